"""Prediction-based anomaly pipeline forecasting with a bagging of random forests."""

from sklearn.ensemble import BaggingRegressor

from .._named import named_settings
from ._base import Base
from ._regressors import random_forest, regression_steps

__all__ = ["BaggingAD"]


class BaggingAD(Base):
    """Scaled, flattened lookback windows of 10 rows predict the next row with a bagging of two random
    forests; the prediction errors are labelled by Otsu thresholds."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=10, pred_win=1,
                 time_column=None, store_lookback_history=True, observation_window=10, distance_metric="euclidean",
                 scoring_method="otsu_label", scoring_threshold=10, **kwargs):
        if steps is None:
            steps = regression_steps("blackforest", BaggingRegressor(
                base_estimator=random_forest(), n_estimators=2, max_features=0.5, bootstrap_features=False,
                max_samples=1.0, random_state=42))
        super().__init__(**named_settings(locals()))

    def get_pipeline_name(self):
        return "Bagging"
