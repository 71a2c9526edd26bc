"""
Block implementation that wraps drelm.time_series.pipeline.dreinou.ReconstructAD
"""

from divevi_ro_zera.deps.drelm.time_series.pipeline.dreinou import ReconstructAD as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import workflow
from ...workflows.gunoum import SKLearnWorkflowMixin  # noqa: F401
from .base import SKLearnAnomalyDetectorWorkflowMixin, DrelmAnomalyMixin


@workflow("cc2f109a-420e-4262-8b80-5dd99f8b370b", "Block wrapper for drelm.time_series.pipeline.dreinou.ReconstructAD", "0.0.1")
class ReconstructAD(DrelmAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator
