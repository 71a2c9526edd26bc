"""Stacked regressors.

``StackRegressor`` trains a list of base regressors on all rows, turns their
predictions on those same rows into meta-features (one column per output of
each base model, in list order) and trains a meta regressor on them, after
the input columns when ``use_meta_features_only`` is true (the default)::

    stack = StackRegressor([Ridge(), KNeighborsRegressor()], LinearRegression())
    stack.fit(X, y).predict(X_new)

A sparse X stays sparse when the meta-features are joined to it.

Loading this module makes the process ignore every ``DeprecationWarning`` and
every ``FutureWarning``.
"""
import warnings

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin, clone
import scipy.sparse as sparse

warnings.filterwarnings("ignore", category=DeprecationWarning)
warnings.filterwarnings("ignore", category=FutureWarning)


class StackRegressor(BaseEstimator, RegressorMixin):
    """Meta regressor over the in-sample predictions of base regressors.

    Parameters
    ----------
    base_models : list of regressors
    meta_model : regressor trained on the meta-features
    use_meta_features_only : bool, true: the input columns followed by the
        meta-features; false: the meta-features alone
    refit : bool, true: train clones of the models; false: train the given objects
    """

    def __init__(self, base_models, meta_model, use_meta_features_only=True, refit=True):
        self.base_models = base_models
        self.meta_model = meta_model
        self.use_meta_features_only = use_meta_features_only
        self.refit = refit

    def _meta_input(self, X):
        meta_features = self._generate_meta_features(X)
        if not self.use_meta_features_only:
            return meta_features
        if sparse.issparse(X):
            return sparse.hstack((X, meta_features))
        return np.hstack((X, meta_features))

    def fit(self, X, y):
        if self.refit:
            self.base_models_ = clone(self.base_models)
            self.meta_model_ = clone(self.meta_model)
        else:
            self.base_models_ = self.base_models
            self.meta_model_ = self.meta_model
        for model in self.base_models_:
            model.fit(X, y)
        self.meta_model_.fit(self._meta_input(X), y)
        return self

    def _generate_meta_features(self, X):
        """Predictions of the fitted base models as columns, in list order."""
        return np.column_stack([model.predict(X) for model in self.base_models_])

    def predict(self, X):
        return self.meta_model_.predict(self._meta_input(X))
