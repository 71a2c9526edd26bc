"""Mean baseline forecaster.

``MeanModel`` predicts, for every target column, the column's mean over the training
rows, repeated over the horizon and over as many rows as the prediction type asks for.
"""
import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator

from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator
from divevi_ro_zera.utils._window_input import check_window_input, fill_advice, gaps_in, warn_user

__all__ = ["MeanModel"]


class MeanModel(StateSpaceEstimator, BaseEstimator):
    """Forecasts the training mean of every target column.

    Parameters
    ----------
    time_column, feature_columns : list of int, default [0]
        Kept for reference only.
    target_columns : list of int, default [0]
        The target columns, any number of them.
    pred_win : int, default 1
        Number of future rows of every prediction.
    """

    def __init__(self, time_column=[0], feature_columns=[0], target_columns=[0], pred_win=1):
        self.time_column = time_column
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.pred_win = pred_win

    def fit(self, X, y=None):
        X = check_window_input(X, type(self).__name__, frames=True, numeric=False)
        if isinstance(X, pd.DataFrame):
            X = X.values
        targets = np.asarray(X[:, self.target_columns], dtype=float)
        self._mean = np.array([np.mean(targets, axis=0)])
        if not np.isfinite(self._mean).all():  # the mean of a column with gaps is not a number, nor its forecast
            found = gaps_in(X, self.target_columns)
            warn_user(f"MeanModel forecasts the mean of each target column, and {found}: its forecast is not a "
                      f"number. To forecast it, {fill_advice(found)}.")
        return self

    def predict(self, X=None, prediction_type="forecast"):
        """One row of the means for every step ("forecast"), one per window of ``X``
        ("sliding") or one per row of ``X`` ("training"); the k means repeat step by step."""
        rows = 1
        if prediction_type == "sliding":
            if X is None:
                raise Exception("X cannot be None for this option")
            rows = X.shape[0] - self.pred_win + 1
            if rows <= 0:
                raise Exception("X must be > pred_win for this option")
        if prediction_type == "training":
            if X is None:
                raise Exception("X cannot be None for this option")
            rows = X.shape[0]
        return np.tile(self._mean, (rows, self.pred_win))
