"""The Hotelling T-squared model.

`HotellingT2` learns the column means and the covariance matrix of normal
data and scores a whole batch of rows by the two-sample Hotelling T-squared
statistic between the training data and the batch's complete rows: one number
per batch, larger when the batch departs further from normal behaviour.
"""
from sklearn.base import BaseEstimator, TransformerMixin
import numpy as np
import pandas as pd


def _refuse_flat_series(X):
    """Refuse a single series given flat (a one-dimensional array, a pandas Series or a list of
    values), which has no column count to read, and a list of rows, which has no shape, with a
    ``WindowInputError`` (an ``IndexError`` among others, and for a list the ``AttributeError`` of
    reading its shape) naming the line that converts it, and that one column alone scores None. Returns
    ``X``, a frame of pandas' nullable dtypes as the float frame it equals."""
    from divevi_ro_zera.utils._window_input import check_table
    return check_table(X, "HotellingT2", frames=True,
                       why="with one column every score is None, so give two or more series side by side")


class HotellingT2(BaseEstimator, TransformerMixin):
    """HotellingT2"""

    def __init__(self):
        self.train_mean = None
        self.train_cov = None
        self.train_num_col = None
        self.train_num_rows = None

    def fit(self, X, y=None):
        """Records the shape, column means and sample covariance (divisor rows - 1) of X."""
        X = _refuse_flat_series(X)
        self.train_num_col = X.shape[1]
        self.train_num_rows = X.shape[0]
        if isinstance(X, pd.DataFrame):
            X = X.values
        self.train_mean = np.mean(X, axis=0)
        self.train_cov = np.cov(X.T)
        return self

    def predict(self, X):
        """The T-squared score of the batch X (see `anomaly_score`)."""
        if self.train_cov is None or self.train_mean is None:
            raise Exception("You must call fit method")
        if isinstance(X, pd.DataFrame):
            X = _refuse_flat_series(X).values
        return self.anomaly_score(X)

    def anomaly_score(self, X):
        """The two-sample Hotelling T-squared statistic of the complete rows of X against the
        training data, under the covariance pooled over n1 + n2 - 1; None when that covariance
        cannot be inverted."""
        X = _refuse_flat_series(X)
        if self.train_num_col != X.shape[1]:
            raise Exception("Column does not match")
        X = pd.DataFrame(X).dropna().values
        n1 = self.train_num_rows
        n2 = X.shape[0]
        difbar = self.train_mean - np.mean(X, axis=0)
        v = ((n1 - 1) * self.train_cov + (n2 - 1) * np.cov(X.T)) / (n1 + n2 - 1.0)
        try:
            t2 = n1 * n2 * np.dot(np.dot(difbar, np.linalg.inv(v)), difbar) / (n1 + n2)
        except np.linalg.LinAlgError:
            return None
        return t2

    def decision_function(self, X):
        """The same as `anomaly_score(X)`."""
        return self.anomaly_score(X)
