"""Prediction-based anomaly pipeline forecasting with a random forest."""

from .._named import named_settings
from ._base import Base
from ._regressors import random_forest, regression_steps

__all__ = ["RandomForestAD"]


class RandomForestAD(Base):
    """Scaled, flattened lookback windows of 50 rows predict the next row with a random forest; the
    prediction errors are labelled by Otsu thresholds."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=50, pred_win=1,
                 time_column=None, store_lookback_history=True, observation_window=10, distance_metric="euclidean",
                 scoring_method="otsu_label", scoring_threshold=2, **kwargs):
        if steps is None:
            steps = regression_steps("randomforest", random_forest())
        super().__init__(**named_settings(locals()))

    def get_pipeline_name(self):
        return "RandomForest"
