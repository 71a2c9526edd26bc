"""Base of the named prediction-based anomaly pipelines."""

from divevi_ro_zera.deps.drelm.time_series.pipeline.beires import PredAD
from .._named import named_settings, store_further_settings

__all__ = ["Base"]


class Base(PredAD):
    """The prediction-based anomaly pipeline with the settings of the named
    pipelines: the eleven settings by name, further named settings of the
    prediction pipeline passed on, any others stored under their own names.
    ``get_pipeline_name`` gives the class name unless a named pipeline says
    otherwise."""

    def __init__(self, steps, *, feature_columns=None, target_columns=None, lookback_win=None, pred_win=1,
                 time_column=None, store_lookback_history=True, distance_metric="euclidean", observation_window=10,
                 scoring_method="otsu_label", scoring_threshold=10, **kwargs):
        known = store_further_settings(self, PredAD, kwargs)
        super().__init__(**named_settings(locals(), known))

    def get_pipeline_name(self):
        """The pipeline's name in the catalogue of named pipelines."""
        return type(self).__name__
