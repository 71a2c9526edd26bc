"""A model that always predicts one value.

``CustomPrediction`` returns, from ``predict``, the object it was built with,
whatever the input.
"""
from sklearn.base import BaseEstimator

__all__ = ["CustomPrediction"]


class CustomPrediction(BaseEstimator):
    """Predicts the ``column_names`` object it was given, unchanged."""

    def __init__(self, column_names=None):
        self.column_names = column_names

    def fit(self, X):
        return self

    def predict(self, X):
        return self.column_names
