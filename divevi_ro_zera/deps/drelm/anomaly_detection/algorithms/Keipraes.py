"""The covariate prediction model.

`Keipraes` trains, for each target column, a multi-layer perceptron that
predicts the column from the other target columns, and scores each row by the
mean squared difference between its target values and their reconstruction.
"""
from sklearn.base import BaseEstimator
from sklearn.neural_network import MLPRegressor
import numpy as np


class Keipraes(BaseEstimator):
    """Covariate prediction model: predicts each variable of a multivariate window from all
    other variables, so as to reconstruct the window."""

    def __init__(self, feature_columns=None, target_columns=None):
        self.feature_columns = feature_columns
        self.target_columns = target_columns

    def fit(self, X, y=None):
        """Fits one regressor per target column, predicting it from the other target columns;
        keeps them in `graph`, keyed by column position."""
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
