"""The pass-through step.

``NoOp`` stands in a stage of candidate estimators as the alternative that
leaves the stage out: fitting it learns nothing and its transforms give their
input back unchanged. It has no parameters.
"""
from sklearn.base import BaseEstimator, TransformerMixin

__all__ = ["NoOp"]


class NoOp(TransformerMixin, BaseEstimator):
    """A pipeline step that passes its input on unchanged."""

    def fit(self, X, y=None, **fit_params):
        return self

    def transform(self, X):
        return X

    def fit_transform(self, X, y=None, **fit_params):
        return X
