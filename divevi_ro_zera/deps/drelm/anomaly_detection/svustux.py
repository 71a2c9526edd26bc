"""Rating anomaly models without labels: excess-mass, mass-volume and AL scores.

A model's values on the data are compared with its values on points drawn
uniformly from a box that holds the data; higher values count as more
normal. Each criterion is the area (trapezoidal rule) under a curve:

- excess mass (EM): the largest excess of the data's share over ``t`` times the
  box volume of every high-value region, over a grid of levels ``t``, cut where
  the curve falls to ``t_max``;
- mass volume (MV): the volume of the smallest high-value region holding each
  mass of the data, over a grid of masses;
- AL: a coarser mass-volume curve from percentiles of the data's values.

``EM_score_parameter``, ``MV_score_parameter`` and ``AL_score_parameter`` bind
the box and the grid and return scorers ``(clf, X, y_true=None)``;
``unsupervised_anomaly_cross_val_score`` cross-validates a model with one of
the criteria, taking the box from each fold's rows.

Uniform points come from numpy's global random generator, which is never
seeded here. The EM and MV curves are computed natively from sorted values
(``divevi_ro_zera._native.anomaly``), equal to the per-threshold loop bit for
bit.
"""

import time

import dill  # noqa: F401  (kept importable beside the scorers)
import numpy as np
import pandas as pd
from sklearn.metrics import auc
from sklearn.model_selection import KFold

from divevi_ro_zera._native import anomaly as _native

__all__ = ["EM_score_parameter", "MV_score_parameter", "AL_score_parameter",
           "unsupervised_anomaly_cross_val_score"]

_CV_GENERATED = 10000
_CV_T_MAX = 0.9
_CV_ALPHA_MIN = 0.9
_CV_ALPHA_MAX = 0.999


def _model_values(values):
    """A model's values as one float64 value per entry."""
    return np.asarray(values, dtype=np.float64).ravel()


def _box_sample(lim_inf, lim_sup, n_features, n_generated):
    """(volume of the box, uniform points of the box): the volume is ``prod`` of the side lengths."""
    volume_support = (lim_sup - lim_inf).prod()
    unif = np.random.uniform(lim_inf, lim_sup, size=(n_generated, n_features))
    return volume_support, unif


def _excess_mass(clf, X, lim_inf, lim_sup, n_features, n_generated, t_max):
    volume_support, unif = _box_sample(lim_inf, lim_sup, n_features, n_generated)
    t = np.arange(0, 100 / volume_support, 0.01 / volume_support)
    s_X = clf.predict(X)
    s_unif = clf.predict(unif)
    em_t = _native.excess_mass_curve(_model_values(s_X), _model_values(s_unif), t, len(s_X),
                                     n_generated, float(volume_support))
    amax = np.argmax(em_t <= t_max) + 1
    if amax == 1:
        amax = -1
    return auc(t[:amax], em_t[:amax])


def _mass_volume(clf, X, lim_inf, lim_sup, n_features, n_generated, alpha_min, alpha_max):
    axis_alpha = np.arange(alpha_min, alpha_max, 0.0001)
    volume_support, unif = _box_sample(lim_inf, lim_sup, n_features, n_generated)
    s_X = clf.predict(X)
    s_unif = clf.predict(unif)
    mv = _native.mass_volume_curve(_model_values(s_X), _model_values(s_unif), axis_alpha, len(s_X),
                                   n_generated, float(volume_support))
    return auc(axis_alpha, mv)


def _al(clf, X, X_range, n_features, n_generated, alpha_min, alpha_max):
    U = np.zeros((n_generated, n_features))
    for feature in range(n_features):
        U[:, feature] = np.random.uniform(X_range[0, feature], X_range[1, feature], n_generated)
    score_U = clf.predict(U)
    score_test = clf.predict(X)
    vol_tot_cube = np.prod(X_range[1, :] - X_range[0, :])
    alphas = np.arange(alpha_min, alpha_max, 0.05)
    offsets_p = np.percentile(score_test, 100 * (1 - alphas))
    vol_p = np.array([np.mean(score_U >= offset) for offset in offsets_p]) * vol_tot_cube
    return auc(alphas, vol_p)


def EM_score_parameter(lim_inf, lim_sup, n_features, n_generated, t_max):
    """A scorer ``EM_score(clf, X, y_true=None)``: the area under the excess-mass curve of ``clf`` on
    ``X`` against ``n_generated`` uniform points of the box [``lim_inf``, ``lim_sup``], up to the
    level where the curve falls to ``t_max``."""

    def EM_score(clf, X, y_true=None):
        return _excess_mass(clf, X, lim_inf, lim_sup, n_features, n_generated, t_max)

    return EM_score


def MV_score_parameter(lim_inf, lim_sup, n_features, n_generated, alpha_min, alpha_max):
    """A scorer ``MV_score(clf, X, y_true=None)``: the area under the mass-volume curve of ``clf`` on
    ``X`` over the masses ``arange(alpha_min, alpha_max, 0.0001)`` (below 1)."""

    def MV_score(clf, X, y_true=None):
        return _mass_volume(clf, X, lim_inf, lim_sup, n_features, n_generated, alpha_min, alpha_max)

    return MV_score


def AL_score_parameter(X_range, n_features, n_generated, alpha_min, alpha_max):
    """A scorer ``compute_scores(clf, X, y_true=None)``: the AL area over the masses
    ``arange(alpha_min, alpha_max, 0.05)``; ``X_range`` holds the lower limits of the features in
    row 0 and the upper limits in row 1."""

    def compute_scores(clf, X, y_true=None):
        return _al(clf, X, X_range, n_features, n_generated, alpha_min, alpha_max)

    return compute_scores


def unsupervised_anomaly_cross_val_score(clf, X, y=None, groups=None, cv=None, scoring="em_score",
                                         return_train_score=False, verbose=0):
    """Cross-validates the anomaly model ``clf`` without labels.

    ``clf`` is fitted on each fold's training rows (no target) and rated on its test rows with
    "em_score", "mv_score" or "al_score". ``cv`` is None or a number of contiguous folds (5 when
    None or 0), or a splitter with ``split(X)``. ``y``, ``groups``, ``return_train_score`` and
    ``verbose`` are accepted and have no effect.

    Returns {"test_score": [...], "fit_time": [...], "score_time": [...]}, one entry per fold.
    """

    def em_score(clf, x, y=None):
        return _excess_mass(clf, x, np.min(x), np.max(x), x.shape[1], _CV_GENERATED, _CV_T_MAX)

    def mv_score(clf, x, y=None):
        return _mass_volume(clf, x, np.min(x), np.max(x), x.shape[1], _CV_GENERATED, _CV_ALPHA_MIN,
                            _CV_ALPHA_MAX)

    def al_score(clf, x, y=None):
        # The box of each feature: its smallest and largest value in the rows rated.
        x_range = np.vstack((np.min(x, axis=0), np.max(x, axis=0)))
        return _al(clf, x, x_range, x.shape[1], _CV_GENERATED, _CV_ALPHA_MIN, _CV_ALPHA_MAX)

    scores = {"test_score": [], "fit_time": [], "score_time": []}
    scorers = {"em_score": em_score, "mv_score": mv_score, "al_score": al_score}
    if not isinstance(scoring, str) or scoring not in scorers:
        raise Exception("scorer not supported")
    scorer = scorers[scoring]

    if isinstance(X, pd.DataFrame):
        X = X.values
    if cv is None or type(cv) is int:
        cv = KFold(n_splits=cv if cv else 5)

    for train_index, test_index in cv.split(X):
        X_train = X[train_index]
        X_test = X[test_index]
        start_time = time.time()
        clf.fit(X_train)
        scores["fit_time"].append(time.time() - start_time)
        start_time = time.time()
        scores["test_score"].append(scorer(clf, x=X_test))
        scores["score_time"].append(time.time() - start_time)
    return scores
