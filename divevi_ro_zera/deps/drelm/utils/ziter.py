"""Serving a function or a transformer-only pipeline as a model.

``CustomFunctionEstimator`` answers ``predict`` with a caller's function of
the whole input. ``TransformerPipelineDeployer`` gives a pipeline made only of
transformers the ``predict`` and ``score`` of a model: each call fits the
pipeline on the input and returns the transformed input, and a failure comes
back as a returned value (and is logged) rather than raised. Neither learns
anything: ``fit`` returns the estimator unchanged.

Both take numpy arrays as data frames, labelled with ``column_names`` when it
is given, and return a data-frame result as an array whose first row holds
the column labels.
"""
import logging
from collections.abc import Mapping

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator

__all__ = ["CustomFunctionEstimator", "TransformerPipelineDeployer"]

LOGGER = logging.getLogger(__name__)

_COLUMN_NAMES_SIZE = "Size of column_names must be equal to n_features in the input"


def _keywords(value):
    """A truthy mapping as given, an empty mapping kept as it is, anything falsy as a new empty mapping."""
    return value if value or isinstance(value, Mapping) else {}


def _prepared_input(X, column_names):
    """An array as a data frame, labelled by ``column_names`` when given; any other input as it is."""
    if not isinstance(X, np.ndarray):
        return X
    X = pd.DataFrame(X)
    if column_names is not None and len(column_names) > 0:
        if len(column_names) != X.shape[1]:
            raise Exception(_COLUMN_NAMES_SIZE)
        X.columns = column_names
    return X


def _labelled_values(result):
    """A data frame as an object array whose first row holds its column labels; anything else as it is."""
    if not isinstance(result, pd.DataFrame):
        return result
    header = pd.DataFrame([list(result.columns)], columns=result.columns)
    return pd.concat([header, result], ignore_index=True).values


class CustomFunctionEstimator(BaseEstimator):
    """An estimator whose ``predict`` is ``custom_function(X, **custom_function_args)``.

    Parameters
    ----------
    custom_function : callable of the whole input table.
    custom_function_args : keyword arguments of every call; None for none.
    column_names : column labels given to an array input.
    """

    def __init__(self, custom_function, custom_function_args=None, column_names=None):
        self.custom_function = custom_function
        self.custom_function_args = _keywords(custom_function_args)
        self.column_names = column_names

    def fit(self, X):
        return self

    def predict(self, X):
        X = _prepared_input(X, self.column_names)
        return _labelled_values(self.custom_function(X, **self.custom_function_args))


class TransformerPipelineDeployer(BaseEstimator):
    """A transformer-only pipeline served as a model.

    Parameters
    ----------
    sk_pipeline : pipeline whose steps are all transformers; kept in the
        attribute ``pipeline`` and reported as the parameter ``sk_pipeline``.
    predict_params : keyword arguments of the pipeline's ``fit_transform``
        (``"<step>__<parameter>"`` reaches a step's ``fit``); None for none.
    column_names : column labels given to an array input.
    """

    def __init__(self, sk_pipeline, predict_params=None, column_names=None):
        self.pipeline = sk_pipeline
        self.predict_params = _keywords(predict_params)
        self.column_names = column_names

    def get_params(self, deep=True):
        params = {}
        for key in self._get_param_names():
            value = self.pipeline if key == "sk_pipeline" else getattr(self, key)
            if deep and hasattr(value, "get_params") and not isinstance(value, type):
                params.update((key + "__" + name, item) for name, item in value.get_params().items())
            params[key] = value
        return params

    def set_params(self, **params):
        if "sk_pipeline" in params:
            self.pipeline = params.pop("sk_pipeline")
        return super().set_params(**params)

    def fit(self, X):
        return self

    def score(self, X):
        """The input transformed by the pipeline, fitted on it anew; on failure, the mapping
        {message of the error: its representation}."""
        try:
            X = _prepared_input(X, self.column_names)
            result = self.pipeline.fit_transform(X, **self.predict_params)
            if isinstance(result, tuple):
                return result[0]
            return _labelled_values(result)
        except Exception as error:
            LOGGER.error("Transformer pipeline failed: %r", error)
            return {str(error): repr(error)}

    def predict(self, X):
        return self.score(X)
