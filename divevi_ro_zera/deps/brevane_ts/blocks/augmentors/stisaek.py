"""
Block implementation that wraps drelm.time_series.augmentor.Jitter
"""
from divevi_ro_zera.deps.drelm.time_series.augmentor import Jitter as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnTransformerMixin


@block("d31a1082-f9b4-42c9-9367-d9b4d76224d2", "Block wrapper for drelm.time_series.augmentor.Jitter", "0.0.1")
class Jitter(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
