"""Zero baseline forecaster.

``ZeroModel`` forecasts 0.0 for every target column and every step: the floor that any
forecaster of a series table should beat. It is the mean baseline with every training
mean replaced by zero, so its parameters, prediction types and output shapes are those of
``MeanModel``.
"""
import numpy as np

from divevi_ro_zera.deps.drelm.time_series.models.mean import MeanModel

__all__ = ["ZeroModel"]


class ZeroModel(MeanModel):
    """Forecasts zero for every target column; the parameters are ``MeanModel``'s."""

    def fit(self, X, y=None):
        """Records one zero per target column; the values of ``X`` are not read."""
        self._mean = np.zeros((1, len(self.target_columns)))
        return self
