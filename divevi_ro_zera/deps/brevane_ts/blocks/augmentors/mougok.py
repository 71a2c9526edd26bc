"""
Block implementation that wraps drelm.time_series.augmentor.Noise
"""
from divevi_ro_zera.deps.drelm.time_series.augmentor import Noise as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnTransformerMixin


@block("03005fc0-121a-4941-a248-029aad92b142", "Block wrapper for drelm.time_series.augmentor.Noise", "0.0.1")
class Noise(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
