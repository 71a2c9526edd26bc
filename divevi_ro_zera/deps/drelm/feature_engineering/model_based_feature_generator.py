"""Features made by a model.

``ModelbasedFeatureGenerator`` wraps one unfitted model and, as a pipeline
step, appends what the fitted model says about each row to the row's
features: a classifier's class probabilities (or its decision scores when it
gives no probabilities), a clusterer's distances to its cluster centres, a
regressor's prediction.
"""
import numpy as np
from scipy import sparse
from sklearn.base import BaseEstimator, TransformerMixin, clone
from sklearn.utils.validation import check_is_fitted

__all__ = ["ModelbasedFeatureGenerator"]


class ModelbasedFeatureGenerator(TransformerMixin, BaseEstimator):
    """Append the outputs of a fitted model to the input columns.

    Parameters
    ----------
    estimator : unfitted classifier, clusterer or regressor. A clone of it is
        fitted at every ``fit``; the given object stays unfitted.

    Attributes
    ----------
    estimator_ : the fitted clone.
    """

    def __init__(self, estimator):
        self.estimator = estimator

    def fit(self, X, y=None, **fit_params):
        self.estimator_ = clone(self.estimator)
        self.estimator_.fit(X, y, **fit_params)
        return self

    def _model_features(self, X):
        model = self.estimator_
        for method in ("predict_proba", "decision_function", "transform"):
            if hasattr(model, method):
                values = getattr(model, method)(X)
                break
        else:
            values = model.predict(X)
        values = np.asarray(values, dtype=float)
        return values.reshape(len(values), -1)

    def transform(self, X):
        """The input's columns followed by the model's outputs, one row per input row."""
        check_is_fitted(self, "estimator_")
        features = self._model_features(X)
        if sparse.issparse(X):
            return sparse.hstack([X, sparse.csr_matrix(features)], format="csr")
        return np.hstack([np.asarray(X), features])
