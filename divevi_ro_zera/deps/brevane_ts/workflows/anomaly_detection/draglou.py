"""
Workflow implementation that wraps drelm.time_series.pipeline.treisael.WindowAD
"""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.replux import NearestNeighborAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline.treisael import WindowAD as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import workflow
from ...data_model.conversions import TimeSeriesType
from ...workflows.gunoum import SKLearnWorkflowMixin  # noqa: F401
from .base import SKLearnAnomalyDetectorWorkflowMixin, DrelmAnomalyMixin


@workflow("2621e121-16d9-4384-82c8-3228a165bb9e", "Workflow wrapper for drelm.time_series.pipeline.treisael.WindowAD", "0.0.1")
class WindowAD(DrelmAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
    _TS_COL_PARAM = "time_column"
    _VAL_COLS_PARAM = ["feature_columns", "target_columns"]
