"""
Workflow implementation that wraps drelm.time_series.pipeline.beires.PredAD
"""

import numpy as np

from divevi_ro_zera.deps.drelm.time_series.pipeline.beires import PredAD as WrappedEstimator
from divevi_ro_zera.deps.brevane_core import workflow
from ...workflows.gunoum import SKLearnWorkflowMixin  # noqa: F401
from .base import SKLearnAnomalyDetectorWorkflowMixin, DrelmAnomalyMixin


@workflow("88ade8d9-4657-4c09-8e45-722df2eccd2d", "Workflow wrapper for drelm.time_series.pipeline.beires.PredAD", "0.0.1")
class PredAD(DrelmAnomalyMixin, SKLearnAnomalyDetectorWorkflowMixin):
    __doc__ = __doc__
    _WRAPPED_CLASS = WrappedEstimator

    @property
    def training_error_(self) -> np.ndarray:
        return self._wrapped_model.training_error_

    @property
    def prediction_error(self) -> np.ndarray:
        return self._wrapped_model.prediction_error
