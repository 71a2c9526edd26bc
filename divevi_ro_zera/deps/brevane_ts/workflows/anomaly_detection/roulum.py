"""
Workflow implementation that wraps drelm.time_series.pipeline.treiskouk.RelationshipAD
"""

from divevi_ro_zera.deps.drelm.time_series.pipeline.treiskouk import RelationshipAD as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import workflow
from ...workflows.gunoum import SKLearnWorkflowMixin  # noqa: F401
from .base import SKLearnAnomalyDetectorWorkflowMixin, DrelmAnomalyMixin


@workflow("39ff44fb-5d2b-4769-87dd-e5837d3f51ba", "Block wrapper for drelm.time_series.pipeline.treiskouk.RelationshipAD", "0.0.1")
class RelationshipAD(DrelmAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
