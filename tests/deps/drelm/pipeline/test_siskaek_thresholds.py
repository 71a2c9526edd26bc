"""Threshold rules of the anomaly pipeline, called on a bare pipeline as the other
anomaly pipelines call them: statistical rules, Grubbs outlier removal (native
loop against a direct loop), Otsu, two-means and the conformal threshold."""
import math
import warnings

import numpy as np
import pytest
from scipy import stats
from sklearn.cluster import KMeans

from divevi_ro_zera._native import anomaly as native
from divevi_ro_zera.deps.drelm.anomaly_detection.zasnouk import get_ad_threshold
from divevi_ro_zera.deps.drelm.pipeline.siskaek import AnomalyPipeline

P = AnomalyPipeline()
SPREAD = np.array([2, 4, 4, 4, 5, 5, 7, 9.0])


def quiet(function, *args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return function(*args)


@pytest.mark.parametrize("method, args, expected", [
    ("_std_threshold", (SPREAD,), 7.0),
    ("_std_threshold", (np.append(SPREAD, np.nan),), 7.0),
    ("_std_threshold", (SPREAD, 3), 11.0),
    ("_contamination_threshold", (np.array([1, 2, 3, 4.0]),), 3.85),
    ("_contamination_threshold", (np.array([1, 2, np.nan, 3, 4.0]),), 3.85),
    ("_contamination_threshold", (np.arange(101),), 95.0),
    ("_contamination_threshold", (SPREAD, 0), 9.0),
    ("_contamination_threshold", (SPREAD, 1), 2.0),
    ("_contamination_threshold", ([1, 2, 3, 4],), 3.85),
    ("_max_threshold", (np.array([2, np.nan, 5]),), 5.5),
    ("_max_threshold", (np.array([-2, -4.0]), 2), -4.0),
    ("_medianabsolutedev_threshold", (np.array([1, 2, 3, 4, 100.0]),), 3 + 2.5 / 0.6745),
    ("_qfunction_threshold", (SPREAD,), 5 + 2 * stats.norm.isf(0.01)),
    ("_qfunction_threshold", (SPREAD, 0.5), 5.0),
    ("_qfunction_threshold", (SPREAD, 0.975), 5 - 2 * stats.norm.isf(0.025)),
])
def test_statistical_thresholds(method, args, expected):
    result = getattr(P, method)(*args)
    assert np.ndim(result) == 0
    assert result == pytest.approx(expected, rel=1e-12)


def test_statistical_thresholds_against_references():
    rng = np.random.default_rng(5)
    x = rng.gamma(2.0, size=(40, 3))
    x[rng.random(x.shape) < 0.1] = np.nan
    kept = x[~np.isnan(x)]
    med = np.median(kept)
    assert P._medianabsolutedev_threshold(x, 1.5) == pytest.approx(
        med + 1.5 * np.median(np.abs(kept - med)) / 0.6745, rel=1e-12)
    assert P._std_threshold(x, 2) == pytest.approx(kept.mean() + 2 * kept.std(), rel=1e-12)
    assert P._qfunction_threshold(x, 0.05) == pytest.approx(kept.mean() + stats.norm.ppf(0.95) * kept.std(), rel=1e-9)
    assert P._contamination_threshold(x, 0.1) == pytest.approx(np.percentile(kept, 90), rel=1e-12)
    assert P._max_threshold(x) == pytest.approx(1.1 * kept.max(), rel=1e-12)
    for method in ("_std_threshold", "_medianabsolutedev_threshold", "_qfunction_threshold",
                   "_contamination_threshold", "_max_threshold", "_adaptive_contamination_threshold"):
        assert getattr(P, method)(x) == getattr(P, method)(x.ravel())   # several columns: one flat collection


def test_thresholds_of_missing_scores():
    empty, all_nan = np.array([]), np.full(4, np.nan)
    for method in ("_std_threshold", "_medianabsolutedev_threshold", "_qfunction_threshold",
                   "_contamination_threshold", "_max_threshold"):
        assert math.isnan(quiet(getattr(P, method), all_nan))
        if method != "_max_threshold":
            assert math.isnan(quiet(getattr(P, method), empty))
    with pytest.raises(ValueError):
        P._max_threshold(empty)
    with pytest.raises(ValueError):
        P._contamination_threshold(SPREAD, 1.5)
    for x in (empty, all_nan):
        with pytest.raises(ValueError, match="empty sequence"):
            P._adaptive_contamination_threshold(x)
    assert quiet(P._qfunction_threshold, SPREAD, 0) == np.inf
    assert quiet(P._qfunction_threshold, SPREAD, 1) == -np.inf


# ------------------------------------------------------------------ Grubbs
def direct_grubbs(series, alpha, max_outliers):
    """The removal loop step by step: (threshold, removed positions, whether some test was
    within 1e-9 of its critical value)."""
    series = np.asarray(series, dtype=float)
    positions = np.arange(series.size)
    removed, close = [], False
    for _ in range(max_outliers):
        n = series.size
        t = stats.t.ppf(1 - alpha / (2 * n), n - 2)
        critical = (n - 1) * np.sqrt(t * t) / (np.sqrt(n) * np.sqrt(n - 2 + t * t))
        deviations = np.abs(series - series.mean())
        g = deviations.max() / series.std()
        close |= bool(abs(g - critical) < 1e-9 * critical)
        if not g > critical:
            break
        at = int(np.argmax(deviations))
        removed.append(int(positions[at]))
        series, positions = np.delete(series, at), np.delete(positions, at)
    return series.max(), removed, close


@pytest.mark.parametrize("series, max_outliers, threshold, removed", [
    (np.r_[np.ones(19), 10.0], 1, 1.0, [19]),
    (np.arange(1.0, 21.0), 1, 20.0, []),
    (np.r_[np.ones(19), -10.0], 1, 1.0, [19]),
    (np.r_[np.arange(1.0, 40.0), 100.0], 2, 39.0, [39]),
    (np.r_[10.0, np.full(17, 5.0), 0.0], 1, 5.0, [0]),         # equal distances: the earlier goes
    (np.r_[0.0, np.full(17, 5.0), 10.0], 1, 10.0, [0]),
    (np.full(25, 3.5), 5, 3.5, []),                               # constant: 0 / 0 removes nothing
    (np.array([1.0, 9.0]), 3, 9.0, []),                           # two values: NaN critical value
    (np.r_[np.ones(19), 10.0], 0, 10.0, []),
    (np.r_[np.ones(19), 10.0], -2, 10.0, []),
])
def test_grubbs_removal(series, max_outliers, threshold, removed):
    result = quiet(P._get_anomaly_threshold_based_on_grubbs, series, 0.05, max_outliers)
    assert result == threshold
    assert isinstance(result, np.float64)
    assert quiet(direct_grubbs, series, 0.05, max_outliers)[:2] == (threshold, removed)
    if len(series) > 2 and max_outliers >= 0:
        _, positions = native.grubbs_threshold(series, 0.05, max_outliers)
        assert positions.tolist() == removed


def test_grubbs_steps():
    g, at = P._grubbs_stat(np.r_[np.ones(19), 10.0])
    assert g == pytest.approx(4.3589, abs=1e-4) and at == 19
    assert P._grubbs_stat(np.array([0.0, 5, 10]))[1] == 0
    expected = [1.1543, 1.8871, 2.2900, 2.7082, 3.0253, 3.0361, 3.3841]
    for n, value in zip((3, 6, 10, 20, 39, 40, 100), expected):
        assert P._calculate_critical_value(n, 0.05) == pytest.approx(value, abs=5e-5)
        assert native.grubbs_critical_value(n, 0.05) == pytest.approx(P._calculate_critical_value(n, 0.05), rel=1e-9)
    for n, alpha in ((2, 0.05), (1, 0.05), (10, 0.0), (10, 40.0), (10, -1.0)):
        assert math.isnan(quiet(P._calculate_critical_value, n, alpha))
        assert math.isnan(native.grubbs_critical_value(n, alpha))
    assert P._check_G_values(2.0, 2.0) == False  # noqa: E712 - a numpy or Python boolean
    assert P._check_G_values(2.0 + 1e-12, 2.0) == True  # noqa: E712
    assert not P._check_G_values(np.nan, 1.0) and not P._check_G_values(3.0, np.nan)


def test_adaptive_contamination_counts_iterations_from_kept_scores(monkeypatch):
    calls = []
    bare = AnomalyPipeline()
    monkeypatch.setattr(bare, "_get_anomaly_threshold_based_on_grubbs",
                        lambda s, alpha, n: calls.append((s.size, alpha, n)) or 0.0)
    for size, share, iterations in ((19, 0.05, 0), (20, 0.05, 1), (39, 0.05, 1), (40, 0.05, 2), (100, 0.05, 5),
                                    (100, 0.5, 50), (100, 0.0, 0)):
        x = np.r_[np.arange(float(size)), np.nan, np.nan]
        bare._adaptive_contamination_threshold(x, share)
        assert calls[-1] == (size, 0.05, iterations)


def test_grubbs_native_loop_against_direct_loop():
    """Random and tied scores, 3 to 5,000 values, confidence 0.01 to 0.5: the same removals
    and threshold, except where a statistic lies within 1e-9 of its critical value."""
    rng = np.random.default_rng(11)
    compared = close_calls = 0
    for trial in range(80):
        n = int(rng.choice([3, 4, 5, 8, 20, 60, 300, 1000, 5000]))
        tied = trial % 2 == 1
        x = rng.integers(0, 6, n).astype(float) if tied else rng.standard_normal(n)
        spikes = rng.random(n) < rng.uniform(0.0, 0.08)
        x[spikes] += rng.choice([-1, 1], spikes.sum()) * (rng.integers(6, 30, spikes.sum()) if tied
                                                         else rng.uniform(3, 15, spikes.sum()))
        alpha = float(rng.uniform(0.01, 0.5))
        confidence = float(rng.uniform(0.01, 0.5))
        max_outliers = int(n * confidence)
        threshold, removed, close = direct_grubbs(x, alpha, max_outliers)
        if close:
            close_calls += 1
            continue
        position, positions = native.grubbs_threshold(x, alpha, max_outliers)
        assert positions.tolist() == removed, trial
        assert x[position] == threshold
        assert quiet(P._get_anomaly_threshold_based_on_grubbs, x, alpha, max_outliers) == threshold
        compared += 1
    assert compared >= 75 and close_calls <= 5


def test_grubbs_python_loop_for_other_series():
    """NaN, several columns and other element types take the loop of the pipeline itself."""
    with_nan = np.r_[np.ones(10), np.nan, 50.0]
    assert quiet(P._get_anomaly_threshold_based_on_grubbs, with_nan, 0.05, 3) == 50.0
    assert math.isnan(quiet(P._get_anomaly_threshold_based_on_grubbs, np.r_[np.nan, 1.0, 2.0], 0.05, 3))
    column = np.r_[np.ones(19), 10.0].reshape(-1, 1)
    assert P._get_anomaly_threshold_based_on_grubbs(column, 0.05, 1) == 1.0
    grid = np.r_[np.ones(19), 10.0].reshape(10, 2)   # n is the row count, 10: the spike still goes
    assert quiet(P._get_anomaly_threshold_based_on_grubbs, grid, 0.05, 1) == 1.0
    ints = np.r_[np.ones(19, dtype=np.int64), 10]
    result = P._get_anomaly_threshold_based_on_grubbs(ints, 0.05, 1)
    assert result == 1 and isinstance(result, np.int64)
    single = np.r_[np.ones(19), 10.0].astype(np.float32)
    result = P._get_anomaly_threshold_based_on_grubbs(single, 0.05, 1)
    assert result == 1.0 and isinstance(result, np.float32)
    with pytest.raises(TypeError):
        P._get_anomaly_threshold_based_on_grubbs(np.r_[np.ones(19), 10.0], 0.05, 1.0)
    untouched = np.r_[np.ones(19), 10.0]
    P._adaptive_contamination_threshold(untouched)
    assert untouched[-1] == 10.0 and untouched.size == 20


# ------------------------------------------------------------ Otsu, k-means
def otsu_by_splits(x, bins):
    """Otsu's threshold by one pass per split over the histogram."""
    counts, edges = np.histogram(x, bins=bins)
    middles = (edges[:-1] + edges[1:]) / 2
    best, best_value = None, None
    for t in range(bins - 1):
        w1, w2 = counts[:t + 1].sum(), counts[t + 1:].sum()
        if w1 == 0 or w2 == 0:
            return middles[t]   # an undefined variance wins over every number
        m1 = (counts[:t + 1] * middles[:t + 1]).sum() / w1
        m2 = (counts[t + 1:] * middles[t + 1:]).sum() / w2
        value = w1 * w2 * (m1 - m2) ** 2
        if best_value is None or value > best_value:
            best, best_value = t, value
    return middles[best]


def test_otsu_threshold():
    assert P._otsu_threshold(np.r_[np.zeros(100), np.full(100, 10.0)]) == 0.01953125
    assert quiet(P._otsu_threshold, np.full(9, 7.0)) == 7.0 - 0.498046875
    assert quiet(P._otsu_threshold, np.array([])) == 0.001953125
    rng = np.random.default_rng(2)
    for trial in range(12):
        x = np.r_[rng.normal(0, 1, 300), rng.normal(rng.uniform(3, 9), 1, 40)]
        bins = int(rng.choice([4, 16, 256]))
        expected = otsu_by_splits(x, bins)
        assert P._otsu_threshold(x, bins_num=bins) == pytest.approx(expected, rel=1e-12)
        assert P._otsu_threshold(x, True, bins) == P._otsu_threshold(x, False, bins)
        assert P._otsu_threshold(x.reshape(-1, 4), bins_num=bins) == P._otsu_threshold(x, bins_num=bins)
    with pytest.raises(ValueError):
        P._otsu_threshold(np.array([1.0, np.nan]))
    with pytest.raises(ValueError):
        P._otsu_threshold(SPREAD, bins_num=1)


def test_kmean_and_conformal_thresholds():
    rng = np.random.default_rng(4)
    x = np.r_[rng.normal(0, 1, (40, 2)), rng.normal(6, 1, (10, 2))]
    labels = P._kmean_threshold(x)
    assert labels.tolist() == KMeans(n_clusters=2, random_state=0, n_init=1).fit(x).labels_.tolist()
    assert P._kmean_threshold(x, test_length=99).tolist() == labels.tolist()
    assert len(set(labels[:40])) == 1 and len(set(labels[40:])) == 1 and labels[0] != labels[-1]
    with pytest.raises(ValueError):
        P._kmean_threshold(x[:, 0])
    scores = rng.gamma(2.0, size=200)
    assert P._conformal_anomaly_threshold(scores) == get_ad_threshold(scores, prob=0.99)
    assert P._conformal_anomaly_threshold(scores, 0.9) == get_ad_threshold(scores, prob=0.9)


def test_threshold_methods_leave_the_pipeline_alone():
    bare = AnomalyPipeline()
    before = dict(vars(bare))
    x = np.r_[np.random.default_rng(0).normal(size=60), 30.0]
    for name in ("_std_threshold", "_contamination_threshold", "_max_threshold", "_medianabsolutedev_threshold",
                 "_qfunction_threshold", "_adaptive_contamination_threshold", "_otsu_threshold",
                 "_conformal_anomaly_threshold"):
        getattr(bare, name)(x)
    bare._kmean_threshold(x.reshape(-1, 1))
    assert vars(bare).keys() == before.keys()
    assert all(vars(bare)[k] is before[k] for k in before)
