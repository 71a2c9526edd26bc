"""
AD Block implementation that wraps fennex.sklearn_wrappers.ad.PointwiseBoundedAnomalyDetector PointwiseBoundedHWMultiplicative
"""

from divevi_ro_zera.deps.fennex.sklearn_wrappers.ad.kumoul import PointwiseBoundedAnomalyDetector
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import SKLearnAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("09add001-9516-4c25-86ef-1f0354e413ba",
       "AD Block wrapper for fennex.sklearn_wrappers.ad.PointwiseBoundedAnomalyDetector PointwiseBoundedHWMultiplicative",
       "0.0.1")
class PointwiseBoundedHWMultiplicative(SKLearnEstimatorMixin, SKLearnPredictorMixin, SKLearnAnomalyDetectorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = PointwiseBoundedAnomalyDetector
    _TS_COL_PARAM = "ts_icol_loc"
    _VAL_COLS_PARAM = "feature_column_indices"

    def __init__(self, *args, **kwargs):
        """Construct with pass through arguments and change only algorithm to specific algorithm
        Kwargs:
            algorithm: change algorithm that is initialized by wrapped class to hw multiplicative
        """
        kwargs = dict(kwargs)
        kwargs["algorithm"] = "hw"
        kwargs["algorithm_type"] = "multiplicative"
        kwargs.setdefault("confidence_interval", 0.95)
        super(PointwiseBoundedHWMultiplicative, self).__init__(*args, **kwargs)
