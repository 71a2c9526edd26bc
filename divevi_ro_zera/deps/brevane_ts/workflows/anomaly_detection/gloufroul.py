"""
Workflow implementation that wraps drelm.time_series.utils.troskir.ExtendedWindowAD
"""

from sklearn.svm import OneClassSVM
from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.utils.troskir import ExtendedWindowAD as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import workflow
from ...workflows.gunoum import SKLearnWorkflowMixin  # noqa: F401
from .base import SKLearnAnomalyDetectorWorkflowMixin, DrelmAnomalyMixin


@workflow("2621e121-16d9-4384-82c8-3228a165ba7e", "Workflow wrapper for drelm.time_series.utils.troskir.ExtendedWindowAD", "0.0.1")
class ExtendedWindowAD(DrelmAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _TS_COL_PARAM = "time_column"
    _VAL_COLS_PARAM = "feature_columns"
