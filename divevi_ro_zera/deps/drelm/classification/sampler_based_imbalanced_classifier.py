"""A classifier that trains on resampled classes.

``ImbalancedClassifier`` combines a resampler of imbalanced-learn (an
under-sampler, for instance) with a classifier: ``fit`` resamples the training
rows and fits the classifier on the result; prediction uses the classifier
alone. Both given objects are cloned at every ``fit``, so one sampler or model
instance may serve several classifiers.
"""
from sklearn.base import BaseEstimator, ClassifierMixin, clone
from sklearn.utils.metaestimators import available_if
from sklearn.utils.validation import check_is_fitted

__all__ = ["ImbalancedClassifier"]


def _model_has(name):
    def check(self):
        model = getattr(self, "model_", None)
        return hasattr(model if model is not None else self.base_model, name)
    return check


class ImbalancedClassifier(ClassifierMixin, BaseEstimator):
    """Resample with ``base_sampler``, then fit ``base_model``.

    Parameters
    ----------
    base_sampler : resampler with ``fit_resample(X, y)``, unfitted.
    base_model : classifier, unfitted.

    Attributes
    ----------
    sampler_, model_ : the fitted clones.
    classes_ : the classes of the fitted model.
    """

    def __init__(self, base_sampler=None, base_model=None):
        self.base_sampler = base_sampler
        self.base_model = base_model

    def fit(self, X, y, **fit_params):
        if self.base_sampler is None or self.base_model is None:
            raise ValueError("ImbalancedClassifier needs both a base_sampler and a base_model.")
        self.sampler_ = clone(self.base_sampler)
        self.model_ = clone(self.base_model)
        X_res, y_res = self.sampler_.fit_resample(X, y)
        self.model_.fit(X_res, y_res, **fit_params)
        self.classes_ = self.model_.classes_
        return self

    def predict(self, X):
        check_is_fitted(self, "model_")
        return self.model_.predict(X)

    @available_if(_model_has("predict_proba"))
    def predict_proba(self, X):
        check_is_fitted(self, "model_")
        return self.model_.predict_proba(X)

