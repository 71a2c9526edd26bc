"""A regressor wrapper that serves targets of one or of several columns."""
from sklearn.base import BaseEstimator
from sklearn.multioutput import MultiOutputRegressor


class QuenloWindowedWrappedRegressor(BaseEstimator):
    def __init__(self, regressor=None, n_jobs=None):
        self.regressor = regressor
        self.n_jobs = n_jobs

    def fit(self, X, y):
        self.regressor_ = self.regressor
        if y.ndim > 1 and y.shape[1] > 1:
            self.regressor_ = MultiOutputRegressor(estimator=self.regressor, n_jobs=self.n_jobs)
        self.regressor_.fit(X, y)
        return self

    def predict(self, X):
        return self.regressor_.predict(X)

    @property
    def get_estimators(self):
        try:
            return self.regressor_.estimators_
        except Exception:
            pass
        try:
            return [self.regressor_]
        except Exception:
            pass
        try:
            return [self.regressor]
        except Exception:
            return [None]

    def __repr__(self):
        return type(self).__name__ + "(" + type(self.regressor).__name__ + ")"
