"""
Block implementation that wraps drelm.anomaly_detection.krulis.LevelShiftOutlier
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.krulis import LevelShiftOutlier as WrappedEstimator
from divevi_ro_zera.deps.brevane_ts.toolkit.model_selection.base import CrossValidator


class LevelShiftOutlier(CrossValidator):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
