"""Base class of the time-series anomaly estimators and the anomaly pipeline.

``TSADEstimator`` is the base of detectors whose constructors assign their own
attributes only: nothing here relies on its constructor having run.
``TSADPipeline`` chains transformers and ends with an anomaly estimator.
"""
import numpy as np
from sklearn.base import BaseEstimator
from sklearn.pipeline import Pipeline


class TSADEstimator(BaseEstimator):
    """Base of the time-series anomaly estimators (scikit-learn parameter protocol)."""

    def _get_exogenous_matrix(self, X, exog_column_indices, ts_col):
        """The exogenous columns of ``X``, one row per row of ``X``, in the order of
        ``exog_column_indices``; the time column ``ts_col`` is never among them."""
        X = np.asarray(X)
        if X.ndim != 2:
            raise ValueError("X must be a two-dimensional table, not of shape %s" % (X.shape,))
        columns = [c for c in exog_column_indices if c != ts_col]
        for c in columns:
            if not -X.shape[1] <= c < X.shape[1]:
                raise IndexError("exogenous column %s is outside the %d columns of X" % (c, X.shape[1]))
        return X[:, columns]


class TSADPipeline(Pipeline):
    """A chain of transformers ending with an anomaly estimator.

    ``steps`` is a list of (name, step) pairs; a step may be ``None`` or "passthrough",
    the last one is an estimator. ``fit(X, y, **fit_params)`` fits the chain in place
    (parameters named ``step__param`` go to that step) and ``predict(X, **params)`` returns
    the final estimator's predictions on the transformed ``X``.
    """

    def __init__(self, steps, *, memory=None, verbose=False):
        super().__init__(steps, memory=memory, verbose=verbose)
