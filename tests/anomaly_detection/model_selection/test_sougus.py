"""Recommendation of synthetic-outlier cross-validators and the repeated
validation on them."""

import logging

import numpy as np
import pytest
from sklearn.ensemble import IsolationForest

from divevi_ro_zera.anomaly_detection.model_selection import glodrous
from divevi_ro_zera.anomaly_detection.model_selection.sougus import (get_anomaly_parameters, get_cv_based_on_type,
                                                                     recommend_cv)
from divevi_ro_zera.deps.drelm.anomaly_detection import krulis


def pair(h):
    return np.zeros((50, 2)), np.zeros((h, 2))


@pytest.mark.parametrize("h, n", [(10, 2), (50, 6), (100, 11), (101, 12)])
def test_segment_lengths(h, n):
    assert get_cv_based_on_type(pair(h), "Segment", "Variance").n_consecutive == n
    trend = get_cv_based_on_type(pair(h), "Segment", "Trend")
    assert (trend.n_consecutive, trend.anomaly_factor) == (n, 2)


def test_checks_in_order(caplog):
    caplog.set_level(logging.INFO)
    with pytest.raises(ValueError, match="^Data is expected to be a tuple of length two"):
        get_cv_based_on_type((1, 2, 3), verbose=True)
    assert not caplog.records
    with pytest.raises(ValueError, match=r"holdout data size : \(9\) should be more than 9 data points.$"):
        get_cv_based_on_type(pair(9), "Segment", "Trend", verbose=True)
    assert [r.getMessage() for r in caplog.records] == [
        "== Perform 5 times of Segment cross validation for anomaly type: Trend "]
    with pytest.raises(ValueError, match="^Unsupported cross-validation type Point Extreme$"):
        get_cv_based_on_type(pair(20))
    with pytest.raises(ValueError, match="^Unsupported cross-validation type segment Trend$"):
        get_cv_based_on_type(pair(20), "segment", "Trend")


def test_recommendation(caplog, monkeypatch):
    cvs = recommend_cv(pair(20), n_iteration=3, random_state=7)
    assert [type(c) for c in cvs] == [krulis.LocalizedExtremeOutlier, krulis.LevelShiftOutlier,
                                      krulis.VarianceOutlier, krulis.TrendOutlier]
    assert all(c.n_iteration == 3 and c.random_state == 7 for c in cvs)
    default = recommend_cv(pair(20))
    assert all((c.n_iteration, c.random_state, c.columns_to_ignore, c.anomaly_size) == (5, None, None, 0.01)
               for c in default)
    assert [repr(c) for c in recommend_cv(pair(20), "empirical")] == [repr(c) for c in default]
    # the recommender's own logger, whatever an earlier test in this process did to the logging set-up
    logger = logging.getLogger(recommend_cv.__module__)
    monkeypatch.setattr(logger, "disabled", False)
    monkeypatch.setattr(logger, "propagate", True)
    monkeypatch.setattr(logging.root.manager, "disable", logging.NOTSET)
    caplog.set_level(logging.DEBUG, logger=logger.name)
    caplog.clear()
    assert recommend_cv(pair(5), verbose=True) == []
    assert sum(r.levelno == logging.INFO for r in caplog.records) == 4
    assert sum(r.levelno == logging.DEBUG for r in caplog.records) == 4  # every dropped row is logged
    caplog.clear()
    recommend_cv(pair(20), verbose=True)
    assert sum(r.levelno == logging.INFO for r in caplog.records) == 8
    caplog.clear()
    recommend_cv(pair(20), "empirical", verbose=True)
    assert not [r for r in caplog.records if r.levelno == logging.INFO]
    assert recommend_cv((1, 2, 3)) == []
    with pytest.raises(NotImplementedError):
        recommend_cv(None, mode="intelligent")
    with pytest.raises(ValueError, match="^Unknown mode: random$"):
        recommend_cv(pair(20), mode="random")
    with pytest.raises(TypeError):
        recommend_cv(pair(20), fold_type="Point")
    table = get_anomaly_parameters()
    table["Variance"]["n_consecutive"][2] = 0.9
    assert get_cv_based_on_type(pair(100), "Segment", "Variance").n_consecutive == 11


def naive_plant(kind, holdout, columns, positions, signs, sigma, length, factor, window=5):
    out = holdout.copy()
    labels = np.ones(len(holdout), dtype=np.int64)
    per = len(positions) // len(columns)
    for k, c in enumerate(columns):
        for q in range(per):
            p, s = positions[k * per + q], signs[k * per + q]
            seg = slice(p, p + length)
            if kind == 0:
                out[seg, c] += s * factor * sigma[k]
            elif kind == 1:
                m = np.mean(holdout[seg, c])
                out[seg, c] = m + factor * (out[seg, c] - m)
            elif kind == 2:
                out[seg, c] += s * factor * sigma[k] * np.arange(1, length + 1) / length
            else:
                local = np.std(holdout[max(0, p - window):p + window + 1, c])
                out[p, c] += s * factor * (local if local > 0 else sigma[k])
            labels[seg] = -1
    return out, labels


@pytest.mark.parametrize("kind, length", [(0, 7), (1, 7), (2, 7), (3, 1)])
def test_native_planting_matches_a_loop(kind, length):
    from divevi_ro_zera._native import series

    rs = np.random.RandomState(kind)
    holdout = rs.normal(size=(200, 4))
    holdout[:, 3] = 1.0  # a flat column: localized extremes fall back to sigma
    columns = np.array([0, 1, 3])
    per = 3 if kind == 3 else 1
    positions = rs.randint(0, 200 - length + 1, size=3 * per)
    signs = rs.choice([-1.0, 1.0], size=3 * per)
    sigma = np.array([1.0, 2.0, 0.5])
    out, labels = series.plant(holdout, kind, columns, positions, signs, sigma, length, 2.5)
    ref_out, ref_labels = naive_plant(kind, holdout, columns, positions, signs, sigma, length, 2.5)
    np.testing.assert_allclose(out, ref_out, rtol=1e-12, atol=1e-12)
    np.testing.assert_array_equal(labels, ref_labels)
    with pytest.raises(IndexError):
        series.plant(holdout, kind, columns, np.full(3 * per, 200), signs, sigma, length, 2.5)
    with pytest.raises(ValueError):
        series.plant(holdout, kind, np.array([0, 0, 1]), positions, signs, sigma, length, 2.5)


@pytest.mark.parametrize("cls", [getattr(krulis, name) for name in krulis.__all__])
def test_every_cross_validator_plants_labelled_anomalies(cls):
    rs = np.random.RandomState(1)
    train = rs.normal(size=(100, 3))
    holdout = np.column_stack([rs.normal(size=(120, 2)), np.arange(120.0)])
    cv = cls(n_iteration=3, random_state=4, columns_to_ignore=[2], anomaly_size=0.05)
    rounds = list(cv.split((train, holdout)))
    assert len(rounds) == cv.get_n_splits() == 3
    for tr, altered, labels in rounds:
        assert tr is train and altered.shape == holdout.shape
        np.testing.assert_array_equal(altered[:, 2], holdout[:, 2])
        changed = (altered != holdout).any(axis=1)
        assert changed.any() and not changed[labels == 1].any()
        assert set(np.unique(labels)) == {-1, 1}
    again = list(cls(n_iteration=3, random_state=4, columns_to_ignore=[2], anomaly_size=0.05).split((train, holdout)))
    for (_, a, la), (_, b, lb) in zip(rounds, again):
        np.testing.assert_array_equal(a, b)
        np.testing.assert_array_equal(la, lb)
    with pytest.raises(ValueError):
        cls(n_iteration=0)
    with pytest.raises(ValueError):
        next(cls(columns_to_ignore=[0, 1, 2]).split(holdout))


def test_repeated_validation_flags_planted_level_shifts(monkeypatch):
    rs = np.random.RandomState(2)
    train, holdout = rs.normal(size=(400, 2)), rs.normal(size=(200, 2))
    cv = krulis.LevelShiftOutlier(n_iteration=4, random_state=0, anomaly_factor=8, n_consecutive=10)
    result = glodrous.synthetic_repeated_validation(IsolationForest(random_state=0), (train, holdout),
                                                    ["f1", "recall"], cv)
    assert len(result["test_recall"]) == 4 and len(result["predictions"]) == 4
    assert result["test_recall"].mean() > 0.8
    calls = []
    monkeypatch.setattr(glodrous, "cross_validate_anomaly", lambda **kw: calls.append(kw) or "r")
    assert glodrous.synthetic_repeated_validation("e", "X", None, "cv", 4, False) == "r"
    assert calls == [dict(estimator="e", X="X", scoring=None, cv="cv", n_jobs=4, return_prediction=False)]
    with pytest.raises(TypeError):
        glodrous.synthetic_repeated_validation("e", "X", "s")
