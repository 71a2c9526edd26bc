"""Scorers of forecasting pipelines by their sliding forecasts.

``make_ts_scorer(metric)`` gives a scorer for scikit-learn's model selection
(``cross_validate``, searches) that rates a ``Forecaster`` on a scoring table X
by its sliding forecasts of X against the target columns of X shifted over the
forecast horizon: row r of the ground truth holds the target values of rows
r, ..., r + ``pred_win`` - 1 of X, in the layout of the forecasts (horizon step
first, then target). A ``y_true`` handed to the scorer is not used.
"""

from functools import partial

import numpy as np
# The scorer base and its method caller are scikit-learn's private interfaces: reached here only.
from sklearn.metrics._scorer import _BaseScorer, _cached_call

from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster
from divevi_ro_zera.deps.drelm.time_series.pipeline import _common

__all__ = ["make_ts_scorer"]


class _TSPredictScorer(_BaseScorer):
    """Scorer of a ``Forecaster``'s sliding forecasts against the shifted target columns of X."""

    def __call__(self, estimator, X, y_true=None, sample_weight=None):
        return self._score(partial(_cached_call, None), estimator, X, y_true, sample_weight=sample_weight)

    def _score(self, method_caller, estimator, X, y_true=None, sample_weight=None):
        if not isinstance(estimator, Forecaster):
            raise ValueError("estimator must be instance of Forecaster")
        pred_win = estimator.pred_win
        if isinstance(pred_win, bool) or not isinstance(pred_win, (int, np.integer)) or pred_win < 1:
            raise ValueError(f"The forecaster's pred_win must be an integer of at least 1 to score, got {pred_win!r}")
        y_pred = method_caller(estimator, "_sliding_forecast", X)
        ground_truth = _common.horizon_rows(X[:, estimator.target_columns], int(pred_win))
        return _common.signed_score(self, ground_truth, y_pred, sample_weight)


def make_ts_scorer(score_func, *, greater_is_better=True, **kwargs):
    """A scorer that rates a ``Forecaster`` by ``score_func(ground truth, sliding forecasts, **kwargs)``,
    negated when ``greater_is_better`` is false (so that larger is always better)."""
    sign = 1 if greater_is_better else -1
    return _TSPredictScorer(score_func, sign, kwargs)
