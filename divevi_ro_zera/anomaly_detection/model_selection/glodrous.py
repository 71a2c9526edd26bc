"""Repeated validation of an anomaly estimator on synthesised anomalies."""

from divevi_ro_zera.deps.drelm.anomaly_detection.glodrous import (cross_validate_anomaly,  # noqa: F401
                                                                  cross_validate_score_anomaly)

__all__ = ["synthetic_repeated_validation"]


def synthetic_repeated_validation(estimator, X, scoring, cv, n_jobs=None, return_prediction=True):
    """Validate ``estimator`` on the rounds of the cross-validator ``cv``
    (for instance a synthetic-outlier cross-validator) over ``X``; returns
    the result of :func:`cross_validate_anomaly` unchanged."""
    return cross_validate_anomaly(estimator=estimator, X=X, scoring=scoring, cv=cv, n_jobs=n_jobs,
                                  return_prediction=return_prediction)
