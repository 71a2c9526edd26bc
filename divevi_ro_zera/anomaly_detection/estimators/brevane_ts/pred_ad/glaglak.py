"""Prediction-based anomaly pipeline forecasting with a random forest."""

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
        super().__init__(steps=steps, feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win, time_column=time_column,
                         store_lookback_history=store_lookback_history, distance_metric=distance_metric,
                         observation_window=observation_window, scoring_method=scoring_method,
                         scoring_threshold=scoring_threshold, **kwargs)

    def get_pipeline_name(self):
        return "RandomForest"
