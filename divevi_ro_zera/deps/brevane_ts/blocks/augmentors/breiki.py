"""
Block implementation that wraps drelm.time_series.augmentor.TrendOutlier
"""
from divevi_ro_zera.deps.drelm.time_series.augmentor import TrendOutlier as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnTransformerMixin


@block("080ddfc7-d4da-44be-8aac-075ec4c2a575", "Block wrapper for drelm.time_series.augmentor.TrendOutlier", "0.0.1")
class TrendOutlier(SKLearnEstimatorMixin, SKLearnTransformerMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
