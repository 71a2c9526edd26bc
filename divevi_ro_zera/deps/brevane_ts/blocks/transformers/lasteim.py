"""Segmentation of series by the engine's regression segmenter."""
from divevi_ro_zera.deps.brevane_core import block
import divevi_ro_zera.deps.fennex as fennex
from divevi_ro_zera.deps.brevane_ts.blocks.transformers.bibroun import FennexSegmenterBase


@block("99f002b3-9a6d-4fbf-b89f-be276d2364bz", "Regression Based Segmentation", "0.0.1")
class Regression(FennexSegmenterBase):
    """Cuts a series into segments along which a least-squares line fits within ``max_error``.

    ``skip`` is the number of observations a segment grows by at a time; with ``use_relative`` the
    error is taken relative to the segment's range of values. Each segment comes back as the list of
    its values.
    """

    def __init__(self, max_error, skip, use_relative=False, *args, **kwargs):
        super().__init__(*args, max_error=max_error, skip=skip, use_relative=use_relative, **kwargs)

    @property
    def _get_transform(self):
        return fennex.functions.segmenters.regression
