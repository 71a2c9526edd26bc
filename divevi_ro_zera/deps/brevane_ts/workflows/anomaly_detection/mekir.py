"""
Workflow implementation that wraps drelm.time_series.pipeline._deeap_ad.DeepAD
"""

from divevi_ro_zera.deps.drelm.time_series.pipeline.lasveis import DeepAD as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import workflow
from ...workflows.gunoum import SKLearnWorkflowMixin  # noqa: F401
from .base import SKLearnAnomalyDetectorWorkflowMixin, DrelmAnomalyMixin


@workflow("0f8b893f-f614-4652-bdc2-0d6bfc3a27aa", "Workflow wrapper for drelm.time_series.pipeline.lasveis.DeepAD", "0.0.1")
class DeepAD(DrelmAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    @classmethod
    def _unwrap_steps(cls, steps):
        """Custom unwrap method because DeepAD steps is a list of objects, not a list of tuples"""
        return [cls._unwrap_object(step) for step in steps]
