"""The covariate prediction model.

`Keipraes` trains, for each target column, a multi-layer perceptron that
predicts the column from the other target columns, and scores each row by the
mean squared difference between its target values and their reconstruction.
"""
from sklearn.base import BaseEstimator
from sklearn.neural_network import MLPRegressor
import numpy as np


def _refuse_flat_series(X):
    """Refuse what the column selection by position cannot read: a single series given flat (a
    one-dimensional array, a pandas Series or a list of values), a list of rows or a data frame,
    with a ``WindowInputError`` (an ``IndexError`` and a ``TypeError`` among others) naming the line
    that converts it, and that the target columns are predicted from each other."""
    from divevi_ro_zera.utils._window_input import check_table
    check_table(X, "Keipraes", why="each target column is predicted from the other target columns, so give two or "
                                   "more series side by side")


class Keipraes(BaseEstimator):
    """Covariate prediction model: predicts each variable of a multivariate window from all
    other variables, so as to reconstruct the window."""

    def __init__(self, feature_columns=None, target_columns=None):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Fits one regressor per target column, predicting it from the other target columns;
        keeps them in `graph`, keyed by column position. Without `target_columns` (the default)
        there is nothing to fit: a ``TypeError`` says so."""
        if self.target_columns is None:
            raise TypeError("Keipraes cannot be fitted without target_columns: give it a list of two or more "
                            "column positions of X, each predicted from the others, for example "
                            "Keipraes(target_columns=[0, 1]).")
        if isinstance(self.target_columns, list) and len(self.target_columns) < 2:
            # The regressor's own refusal (a ValueError) would speak of an array of 0 features.
            raise ValueError(f"Keipraes cannot be fitted with target_columns={self.target_columns!r}: each target "
                             "column is predicted from the other target columns, so give it two or more column "
                             "positions of X, for example Keipraes(target_columns=[0, 1]).")
        _refuse_flat_series(X)
        graph = {}
        for item in self.target_columns:
            tmp_x_clm = self.target_columns.copy()
            tmp_x_clm.remove(item)
            Xt_ = X[:, tmp_x_clm]
            yt_ = X[:, item].reshape(-1, 1)
            graph[item] = self._covariate_model(Xt_, yt_)
        self.graph = graph
        return self

    def _covariate_model(self, src, tgt):
        """A default multi-layer perceptron fitted to predict `tgt` (one column) from `src`;
        returns (regressor, what its fit returned)."""
        regressor = MLPRegressor()
        # One target column is handed over as a vector: the same fit, without the
        # column-vector conversion warning.
        history = regressor.fit(src, np.ravel(tgt) if tgt.ndim == 2 and tgt.shape[1] == 1 else tgt)
        return regressor, history

    def predict(self, X):
        """One score per row: the mean over the target columns of the squared difference between
        each value and its prediction from the other target columns."""
        _refuse_flat_series(X)
        y_ = np.zeros((X.shape[0], len(self.target_columns)))
        for i, item in enumerate(self.target_columns):
            tmp_x_clm = self.target_columns.copy()
            tmp_x_clm.remove(item)
            Xt_ = X[:, tmp_x_clm]
            preds = self.graph[item][0].predict(Xt_)
            if preds.ndim > 1 and preds.shape[1] == 1:
                preds = preds.reshape(-1)
            y_[:, i] = preds
        Xt = X[:, self.target_columns]
        anomaly_score = np.power(Xt - y_, 2).mean(axis=1)
        return anomaly_score

    def anomaly_score(self, X):
        """The same as `predict(X)`."""
        return self.predict(X)
