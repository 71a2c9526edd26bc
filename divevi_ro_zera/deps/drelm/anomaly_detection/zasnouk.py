"""Anomaly scores turned into probabilities against clean scores, and the conformal threshold.

Larger scores mean more anomalous. ``VanillaAnomalyScore2Prob`` maps a score to
the share of healthy scores at or below it; ``ConformalAnomalyScore2Prob``
computes one conformal quantile of the healthy scores per outlier level and
maps a score to the smallest level whose threshold it strictly exceeds (the
last level when it exceeds none). ``get_ad_threshold`` derives an anomaly
threshold from scores of clean training data.

The thresholds of all levels come from one sort of the healthy scores, and
the levels of many scores from one ordering of the thresholds
(``divevi_ro_zera._native.anomaly``); the values are exactly those of
``conformal_percentile`` per level and of a comparison of every score with
every threshold.
"""

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin

from divevi_ro_zera._native import anomaly as _native
from divevi_ro_zera.utils._window_input import float_frame

__all__ = ["VanillaAnomalyScore2Prob", "ConformalAnomalyScore2Prob", "conformal_percentile",
           "get_ad_threshold"]


def _scores_by_row(scores):
    """The scores as one float64 value per row: a sequence, or a single column."""
    values = np.asarray(float_frame(scores))
    if values.ndim == 2 and values.shape[1] == 1:
        values = values[:, 0]
    if values.ndim != 1:
        raise ValueError("anomaly scores must be a sequence or a single column, got shape {}".format(
            values.shape))
    return values.astype(np.float64, copy=False)


class VanillaAnomalyScore2Prob(TransformerMixin, BaseEstimator):
    """Share of the healthy scores that are at or below each score.

    Parameters
    ----------
    conformal : bool, default True
        Divide the count by n + 1 (n healthy scores) instead of n.
    """

    def __init__(self, conformal=True):
        self.conformal = conformal

    def fit(self, s_healthy):
        """Keeps the healthy scores (as given) and returns the transformer."""
        self.s_healthy_ = s_healthy
        return self

    def transform(self, anomaly_score):
        """count(healthy <= score) / (n + 1), or / n without ``conformal``, for every score in order."""
        scores = _scores_by_row(anomaly_score)
        healthy = _scores_by_row(self.s_healthy_)
        n = np.shape(self.s_healthy_)[0]
        ordered = np.sort(healthy[~np.isnan(healthy)])
        counts = np.searchsorted(ordered, scores, side="right")
        counts[np.isnan(scores)] = 0  # NaN compares false with every healthy score
        if self.conformal:
            return counts / (n + 1)
        return counts / n


# The default outlier levels, 0 to 1 in 120 equal steps: a tuple, so that the default compares and
# prints like any other parameter value.
_DEFAULT_OUTLIER_LEVELS = tuple(np.linspace(0, 1, 121).tolist())


class ConformalAnomalyScore2Prob(TransformerMixin, BaseEstimator):
    """Outlier level of each score from conformal quantiles of the healthy scores.

    Parameters
    ----------
    outlier_levels : sequence of float, default 121 levels from 0 to 1
        Level alpha has the threshold ``conformal_percentile(healthy, 100 * (1 - alpha))``.
    """

    def __init__(self, outlier_levels=_DEFAULT_OUTLIER_LEVELS):
        self.outlier_levels = outlier_levels

    def fit(self, s_healthy):
        """One threshold per level, in the order of the levels; returns the transformer."""
        self.s_healthy_ = s_healthy
        self.quantile_list_ = []
        self.alpha_list_ = [alpha for alpha in self.outlier_levels]
        if not self.alpha_list_:
            return self
        scores = np.asarray(float_frame(s_healthy))
        if scores.dtype.kind in "biuf":
            thresholds = _native.conformal_thresholds(
                scores.ravel().astype(np.float64, copy=False), scores.shape[0],
                np.asarray(self.alpha_list_, dtype=np.float64))
            kind = scores.dtype.type if scores.dtype.kind != "b" else np.float64
            self.quantile_list_ = [kind(threshold) for threshold in thresholds]
        else:
            self.quantile_list_ = [conformal_percentile(scores, 100 * (1 - alpha)) for alpha in self.alpha_list_]
        return self

    def transform(self, anomaly_score):
        """The smallest level whose threshold each score strictly exceeds, the last level counting
        as exceeded by every score."""
        scores = _scores_by_row(anomaly_score)
        levels = np.asarray(self.alpha_list_)
        positions = _native.conformal_level_positions(
            np.asarray(self.quantile_list_, dtype=np.float64), levels.astype(np.float64), scores)
        if scores.size == 0:
            return np.array([])
        return levels[positions]


def conformal_percentile(scores, percentile):
    """The sample value at level min(ceil((n + 1) * (percentile / 100)) / n, 1) of the ``n`` scores
    (numpy's quantile with the "higher" rule: no interpolation)."""
    scores = np.asarray(float_frame(scores))
    n = scores.shape[0]
    level = np.ceil((n + 1) * (percentile / 100)) / n
    level = min(level, 1)
    return np.quantile(scores, level, method="higher")


def get_ad_threshold(train_score, prob=0.99):
    """The smallest training score whose conformal anomaly probability reaches ``prob``, or the
    largest training score when no probability exceeds ``prob``.

    The outlier levels are ``linspace(0, 1, m)`` for the ``m`` distinct training scores; a
    score's anomaly probability is 1 minus its level.
    """
    train_score = np.asarray(train_score)
    levels = np.linspace(0, 1, len(np.unique(train_score)))
    calibration = ConformalAnomalyScore2Prob(outlier_levels=levels).fit(train_score)
    anomaly_prob = 1 - calibration.transform(train_score)
    if np.any(anomaly_prob > prob):
        return np.min(train_score[anomaly_prob >= prob])
    return np.max(train_score)
