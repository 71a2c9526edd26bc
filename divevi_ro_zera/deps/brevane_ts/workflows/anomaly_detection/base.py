"""Mixins shared by the anomaly-detection workflows."""
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.base import DrelmAnomalyDetectorMixin
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import TimeSeriesType
from divevi_ro_zera.deps.brevane_ts.workflows.gunoum import SKLearnWorkflowMixin


class DrelmAnomalyMixin(DrelmAnomalyDetectorMixin):
    """First base of the workflows around the library's anomaly pipelines: adds the pipeline's
    anomaly scores (`decision_function`) to the workflow mixin."""


class SKLearnAnomalyDetectorWorkflowMixin(SKLearnWorkflowMixin):
    """The workflow mixin for anomaly pipelines. The pipelines score one series at a time, so a
    data-model input is taken as a single series unless the workflow class says otherwise."""

    _INTERNAL_TIMESERIES_TYPE = TimeSeriesType.SINGLE
