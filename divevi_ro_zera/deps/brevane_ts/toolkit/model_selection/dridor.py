"""
Block implementation that wraps drelm.anomaly_detection.krulis.DeviationbasedExtremeOutlier
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.krulis import DeviationbasedExtremeOutlier as WrappedEstimator
from divevi_ro_zera.deps.brevane_ts.toolkit.model_selection.base import CrossValidator


class DeviationbasedExtremeOutlier(CrossValidator):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
