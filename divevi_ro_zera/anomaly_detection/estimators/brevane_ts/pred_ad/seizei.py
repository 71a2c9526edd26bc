"""Prediction-based anomaly pipeline forecasting with gradient-boosted trees."""

from sklearn.multioutput import MultiOutputRegressor
from xgboost import XGBRegressor

from .._named import named_settings
from ._base import Base
from ._regressors import regression_steps

__all__ = ["XGBAD"]


def _xgboost():
    return XGBRegressor(random_state=42, n_estimators=100, learning_rate=0.01, booster="gbtree", tree_method="auto")


class XGBAD(Base):
    """Scaled, flattened lookback windows of 50 rows predict the next row with an XGBoost regressor (one per
    target column when there are several); the prediction errors are labelled by Otsu thresholds.

    With several target columns the steps become the multi-output list unless
    the given steps already end with a multi-output regressor (as a clone's
    do)."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=50, pred_win=1,
                 time_column=None, store_lookback_history=True, observation_window=10, distance_metric="euclidean",
                 scoring_method="otsu_label", scoring_threshold=10, **kwargs):
        n_targets = 0 if target_columns is None else len(target_columns)
        if n_targets > 1 and not (steps and isinstance(steps[-1][1], MultiOutputRegressor)):
            steps = regression_steps("xgboost", MultiOutputRegressor(_xgboost()))
        elif steps is None:
            steps = regression_steps("xgboost", _xgboost())
        super().__init__(**named_settings(locals()))

    def get_pipeline_name(self):
        return "XGB"
