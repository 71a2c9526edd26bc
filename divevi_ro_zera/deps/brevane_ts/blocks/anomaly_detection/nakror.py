"""
AD Block implementation that wraps fennex.sklearn_wrappers.ad.PointwiseBoundedAnomalyDetector PointwiseBoundedBATS
"""

from divevi_ro_zera.deps.fennex.sklearn_wrappers.ad.kumoul import PointwiseBoundedAnomalyDetector
from divevi_ro_zera.deps.brevane_core import block
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import SKLearnAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import SKLearnEstimatorMixin, SKLearnPredictorMixin


@block("43e42523-b73d-44d4-b4f7-31cc44040ab9",
       "AD Block wrapper for fennex.sklearn_wrappers.ad.PointwiseBoundedAnomalyDetector PointwiseBoundedBATS",
       "0.0.1")
class PointwiseBoundedBATS(SKLearnEstimatorMixin, SKLearnPredictorMixin, SKLearnAnomalyDetectorMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = PointwiseBoundedAnomalyDetector
    _TS_COL_PARAM = "ts_icol_loc"
    _VAL_COLS_PARAM = ["target_column_indices", "feature_column_indices"]
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE

    def __init__(self, *args, **kwargs):
        """Construct with pass through arguments and change only algorithm to specific algorithm
        Kwargs:
            algorithm: change algorithm that is initialized by wrapped class to bats
        """
        kwargs = dict(kwargs)
        kwargs["algorithm"] = "bats"
        kwargs.setdefault("confidence_interval", 0.95)
        super(PointwiseBoundedBATS, self).__init__(*args, **kwargs)
