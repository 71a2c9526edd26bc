"""Series analysis functions: references are statsmodels, scipy, scikit-learn and plain loops."""
import math
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestRegressor
from sklearn.feature_selection import f_regression
from sklearn.model_selection import cross_val_score
from statsmodels.tsa.stattools import acf as sm_acf
from statsmodels.tsa.stattools import adfuller, kpss

from divevi_ro_zera.deps.drelm.utils import platous


def naive_acf(x, k):
    n = len(x)
    m = np.mean(x)
    s1 = 0
    for i in range(k, n):
        s1 = s1 + (x[i] - m) * (x[i - k] - m)
    s2 = 0
    for i in range(n):
        s2 = s2 + (x[i] - m) ** 2
    return float(s1 / s2)


# --- window length --------------------------------------------------------------------------------

@pytest.mark.parametrize("spec, want", [
    (5, 5), ([3, 5, 2], 5), ([[1, 2], [3]], 4), ([2, [1, 4]], 5), ([], -1), ([0], 0), (0, 0), ([[-1]], 0),
    (-1, -1), ([[1]], 2), ([1, [0, 6], 3], 7), ([[1.5]], 2.5),
])
def test_get_max_lookback(spec, want):
    got = platous.get_max_lookback(spec)
    assert got == want and type(got) is type(want)


def test_get_max_lookback_keeps_objects_and_first_of_equals():
    spec = (3, 5)
    assert platous.get_max_lookback(spec) is spec
    assert platous.get_max_lookback(None) is None
    got = platous.get_max_lookback([2.0, 2])
    assert got == 2.0 and isinstance(got, float)
    got = platous.get_max_lookback([4, [1, 2, 3]])
    assert got == 4
    with pytest.raises(ValueError):
        platous.get_max_lookback([[]])
    with pytest.raises(TypeError):
        platous.get_max_lookback(["a"])


# --- autocorrelation and seasonality ------------------------------------------------------------

@pytest.mark.parametrize("k, want", [(1, 0.25), (2, -0.3), (0, 1.0), (4, 0.0), (9, 0.0)])
def test_acf_worked_values(k, want):
    got = platous.acf([1, 2, 3, 4], k)
    assert type(got) is float and got == pytest.approx(want, abs=1e-15)


@pytest.mark.parametrize("seed", range(4))
def test_acf_equals_the_plain_loop_and_statsmodels(seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=int(rng.integers(5, 400))).cumsum()
    lags = min(30, len(x) - 1)
    reference = sm_acf(x, nlags=lags, fft=False)
    for k in range(lags + 1):
        assert platous.acf(x, k) == naive_acf(x, k)  # same summation order: bit for bit
        assert platous.acf(x, k) == pytest.approx(reference[k], abs=1e-12)


def test_acf_failures():
    with pytest.raises(ZeroDivisionError):
        platous.acf([], 1)
    with pytest.warns(RuntimeWarning):
        assert math.isnan(platous.acf([2.0, 2.0, 2.0], 1))
    with pytest.raises(IndexError):
        platous.acf([1.0, 2.0, 3.0], -1)


def naive_seasonality(x, ppy):
    s = naive_acf(x, 1)
    for i in range(2, ppy):
        s = s + naive_acf(x, i) ** 2
    spread = (1 + 2 * s) / len(x)
    limit = 1.645 * math.sqrt(max(spread, 0.0))
    return abs(naive_acf(x, ppy)) > limit


def test_seasonality_test_worked_values():
    assert platous.seasonality_test([0, 1, 0, -1] * 4, 4) is True
    assert platous.seasonality_test([1, 2, 3, 4], 2) is False
    # Strongly alternating: 1 + 2 * acf(1) < 0 leaves no limit; a period-2 series is seasonal at 2.
    assert platous.seasonality_test([1, 0] * 4, 2) is True
    assert platous.seasonality_test([1, 0, 0] * 5, 3) is True
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        assert platous.seasonality_test([3.0] * 10, 4) is False
    with pytest.raises(ZeroDivisionError):
        platous.seasonality_test([], 4)


@pytest.mark.parametrize("seed", range(5))
def test_seasonality_test_matches_the_plain_loop(seed):
    rng = np.random.default_rng(seed)
    n, ppy = int(rng.integers(20, 200)), int(rng.integers(1, 14))
    t = np.arange(n)
    x = np.sin(2 * np.pi * t / ppy) * rng.uniform(0, 2) + rng.normal(size=n)
    assert platous.seasonality_test(x, ppy) == naive_seasonality(x, ppy)


# --- stationarity and differencing ---------------------------------------------------------------

def test_stationarity_flags_follow_statsmodels():
    rng = np.random.default_rng(0)
    walk = rng.normal(size=200).cumsum()
    noise = rng.normal(size=200)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for series in (walk, noise):
            assert platous.kpss_stationarity_test(series, 0.05) == (kpss(series, regression="c")[1] < 0.05)
            assert platous.adf_stationarity_test(series, 0.05) == (1.0 - adfuller(series, autolag="AIC")[1] < 0.05)
            assert platous.stationarity_test(series, 0.05) == platous.kpss_stationarity_test(series, 0.05)
            assert platous.stationarity_test(series, 0.05, "adf") == platous.adf_stationarity_test(series, 0.05)
        assert platous.stationarity_test(walk, 0.05, "KPSS") is False


def test_adf_flag_only_for_large_p_values(monkeypatch):
    for p_value, want in [(0.5, False), (0.96, True), (0.01, False)]:
        monkeypatch.setattr(platous, "adfuller", lambda series, autolag: (0.0, p_value))
        assert platous.adf_stationarity_test([1, 2, 3], 0.05) is want


def test_recommend_ndiffs():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert platous.recommend_ndiffs(np.arange(100.0)) == 1
        assert platous.recommend_ndiffs(np.arange(100.0) ** 2) == 2
        assert platous.recommend_ndiffs(np.arange(100.0), max_d=0) == 0
        assert platous.recommend_ndiffs(np.arange(100.0), test_name="other") == 0


def test_recommend_ndiffs_control_flow(monkeypatch):
    calls = []

    def always_differencing(series, alpha, test_name="kpss"):
        calls.append(len(series))
        return True

    monkeypatch.setattr(platous, "stationarity_test", always_differencing)
    assert platous.recommend_ndiffs([3.0] * 7) == 0 and calls == []
    rng = np.random.default_rng(1)
    assert platous.recommend_ndiffs(rng.normal(size=20), max_d=1) == 1
    assert calls == [20, 19]
    assert platous.recommend_ndiffs([1.0, 5.0, 2.0]) == 2  # two differences leave one element: constant
    with pytest.raises(IndexError):
        platous.recommend_ndiffs([])


def test_diff_and_is_constant():
    np.testing.assert_array_equal(platous.diff([1, 4, 9]), [3, 5])
    assert platous.diff([5]).shape == (0,)
    np.testing.assert_array_equal(platous.diff(np.array([[1.0], [4.0], [9.0]])), [3, 5])
    assert platous.is_constant([2, 2, 2]) is True
    assert platous.is_constant([2, 2, np.nan]) is False
    with pytest.raises(IndexError):
        platous.is_constant([])
    with pytest.raises(ValueError):
        platous.diff(np.zeros((3, 2)))


# --- worker count, order look-ups, sMAPE, scores --------------------------------------------------

@pytest.mark.parametrize("cpus, args, want", [
    (8, (), 1), (8, (-1, 20), 7), (8, (4, 2), 2), (8, (0, 5), 1), (8, (-2, 5), 1), (1, (-1, 5), 1), (8, (3, 0), 0),
])
def test_get_optimized_n_jobs(monkeypatch, cpus, args, want):
    monkeypatch.setattr(platous, "cpu_count", lambda: cpus)
    assert platous.get_optimized_n_jobs(*args) == want


def test_check_duplicate():
    results = [((1, 1, 2), 0.3), ((2, 1, 0), 0.1)]
    assert platous.check_duplicate(results, 2, 1, 0) is True
    assert platous.check_duplicate(results, 2, 1, 1) is False
    assert platous.check_duplicate([], 2, 1, 0) is False
    seasonal = [((1, 1, 1, 0, 1, 1, 12), 0.5)]
    assert platous.check_duplicate_all(seasonal, 1, 1, 1, 0, 1, 1, 12) is True
    assert platous.check_duplicate_all(seasonal, 1, 1, 1, 0, 1, 1, 4) is False
    assert platous.check_duplicate(seasonal, 1, 1, 1) is True
    with pytest.raises(IndexError):
        platous.check_duplicate([((1, 1), 0)], 1, 1, 0)


def test_smape():
    assert platous.smape(np.array([1.0, 3.0]), np.array([1.0, 3.0])) == 0
    assert platous.smape(np.array([1.0, 2.0]), np.array([2.0, 2.0])) == pytest.approx(100 / 3)
    assert platous.smape(np.array([1.0]), np.array([-1.0])) == 200
    with pytest.warns(RuntimeWarning):
        assert math.isnan(platous.smape(np.array([0.0, 1.0]), np.array([0.0, 1.0])))
    assert platous.smape(pd.Series([0.0, 1.0]), pd.Series([0.0, 2.0])) == pytest.approx(100 / 2 * 2 / 3)
    with pytest.raises(ZeroDivisionError, match="^float division$"):
        platous.smape(np.array([]), np.array([]))


@pytest.mark.parametrize("best, score, want", [
    (None, 0.5, 0.5), (0.5, None, 0.5), (0.5, 0.7, 0.7), (0.7, 0.5, 0.7), (-2, -1, -1), (0, -1, -1), (0.3, 0, 0.3),
])
def test_update_best_score(best, score, want):
    assert platous.update_best_score(best, score) == want


# --- frequency detection ---------------------------------------------------------------------------

def test_find():
    np.testing.assert_array_equal(platous.find(np.array([[0, 1], [1, 0]])), [1, 2])


def test_get_frequency_inference_and_numeric_rule():
    assert platous.get_frequency(pd.date_range("2021-01-01", periods=20, freq="D")) == "D"
    assert platous.get_frequency(["2021-01-03", "2021-01-10", "2021-01-17", "2021-01-24"]) == "W-SUN"
    assert platous.get_frequency(["x", "y", "z"]) == "A"
    numeric = {0.25: "Q", 1 / 12: "M", 0.0: "A", 2.0: "A", 1 / 52: "W", 1 / 7: "W", 1 / 365: "D", 1.0: "A"}
    for step, want in numeric.items():
        axis = np.array([5.0, 5.0 + step, 5.0 + 2 * step, 5.0 + 3 * step])
        axis[0] = np.nan  # inference refuses the axis; the first value is never read by the rule
        assert platous.get_frequency(axis) == want, step
    assert platous.get_frequency([1.0, 1.25, 1.5]) == "A"  # host floats do not take the numeric rule
    with pytest.raises(IndexError):
        platous.get_frequency(np.array([np.nan, 1.0]))
    with pytest.raises(IndexError):
        platous.get_frequency([])


def test_zero_crossings_and_spectrum():
    t = np.arange(400)
    assert platous.freq_zero_crossing(np.sin(2 * np.pi * t / 20 + 0.3)) == pytest.approx(20, abs=1e-2)
    with pytest.warns(RuntimeWarning):
        assert math.isnan(platous.freq_zero_crossing(np.arange(10.0)))
    assert platous.frequency_spectrum([1.0], 1) is None
    x = np.sin(2 * np.pi * t / 25) + 0.8 * np.sin(2 * np.pi * t / 8)
    assert platous.frequency_spectrum(x, 1) == pytest.approx(8, rel=0.05)


def test_spectrum_skips_the_zero_bin(monkeypatch):
    monkeypatch.setattr(platous.signal, "periodogram",
                        lambda sig, fs, window, scaling: (np.array([0.0, 0.1, 0.2]), np.array([1.0, 5.0, 0.1])))
    assert platous.frequency_spectrum(np.arange(5.0), 1) == pytest.approx(10.0)


@pytest.mark.parametrize("code, size, want", [
    ("D", 100, [30, 7, 1]), ("D", 730, [365, 30, 7, 1]), ("D", 729, [30, 7, 1]), ("Q", 15, []), ("Q", 16, [4, 1]),
    ("M", 59, []), ("MS", 60, [12, 1]), ("S", 119, []), ("S", 120, [60]), ("W", 7, [1]), ("W-SUN", 8, [4, 1]),
    ("W", 108, [54, 4, 1]), ("H", 48, [24, 1]), ("T", 120, [60, 1]), ("B", 5000, [1]), ("A-DEC", 3, [1]),
])
def test_recommend_seasonal_period(monkeypatch, code, size, want):
    monkeypatch.setattr(platous, "get_frequency", lambda ts: code)
    assert platous.recommend_seasonal_period(np.zeros(size)) == want


def test_recommend_seasonal_period_of_real_axes():
    assert platous.recommend_seasonal_period(pd.date_range("2020-01-01", periods=100, freq="D")) == [30, 7, 1]
    assert platous.recommend_seasonal_period(pd.date_range("2020-01-01", periods=60, freq="MS")) == [12, 1]


# --- lookback importance, ordering and recommendation ---------------------------------------------

def test_lookback_feature_importance_against_scikit_learn():
    x = np.sin(np.arange(10) / 2.0) + np.arange(10) / 5
    scores = platous.lookback_feature_importance(x, lookback=3, step_ahead=2)
    frame = pd.DataFrame({"signal": x, "signal_1": pd.Series(x).shift(1), "signal_2": pd.Series(x).shift(2),
                          "y": pd.Series(x).shift(-2)}).dropna()
    assert list(frame.index) == [2, 3, 4, 5, 6, 7]
    features, target = frame[["signal", "signal_1", "signal_2"]].values, frame["y"].values
    assert scores[0] == np.max(f_regression(features, target)[0])
    forest = RandomForestRegressor(n_estimators=20, max_depth=4, random_state=0)
    with pytest.raises(ValueError):  # six rows are fine, but the forest needs at least five
        cross_val_score(forest, features[:4], target[:4], cv=5)
    assert scores[2] == np.mean(cross_val_score(forest, features, target, cv=5, scoring="neg_mean_absolute_error"))
    assert scores[3:] == [2, 3]


def test_lookback_feature_importance_edges():
    x = np.random.default_rng(2).normal(size=5000)
    a = platous.lookback_feature_importance(x)
    b = platous.lookback_feature_importance(x, lookback=0)
    assert a[:3] == b[:3] and a[3:] == [1, 1] and b[4] == 0
    assert platous.lookback_feature_importance(x) == a  # the 3000-row sample is the same on every call
    with pytest.raises(ValueError):
        platous.lookback_feature_importance(np.arange(5.0))
    with pytest.raises(TypeError):
        platous.lookback_feature_importance(np.arange(50.0), lookback=2.5)


def fake_scores(table):
    def score(ts, lookback=1, step_ahead=1):
        return list(table[lookback]) + [step_ahead, lookback]
    return score


def test_order_lookback_ranks_and_filters(monkeypatch):
    table = {3: (9.0, 9.0, -1.0), 5: (1.0, 8.0, -5.0), 7: (8.0, 1.0, -4.0), 9: (np.nan, 2.0, -3.0),
             800: (0.0, 0.0, -9.0), 11: (np.inf, 1.0, -1.0)}
    monkeypatch.setattr(platous, "lookback_feature_importance", fake_scores(table))
    X = np.zeros((20, 2))
    assert platous.order_lookback(X, 1, [5, 3, 7, 9, 11], n_jobs=1) == [3, 7, 5]
    assert platous.order_lookback(X, 0, [900, 1000], n_jobs=1) == []
    assert platous.order_lookback(X, 0, [], n_jobs=0) == []
    assert platous.order_lookback(X, 0, [800, 801], n_jobs=-2) == [800]
    assert platous.order_lookback(X, 0, [11, 9], n_jobs=1) == [11, 9]  # nothing rankable: given order


def test_order_lookback_on_a_real_series_in_a_worker_pool():
    t = np.arange(300)
    X = np.column_stack([t, np.sin(2 * np.pi * t / 12) + 0.1 * np.random.default_rng(0).normal(size=300)])
    ranked = platous.order_lookback(X, 1, [1, 12, 6], n_jobs=2)
    assert sorted(ranked) == [1, 6, 12] and ranked == platous.order_lookback(X, 1, [1, 12, 6], n_jobs=1)


def test_recommend_lookback_candidates(monkeypatch):
    monkeypatch.setattr(platous, "freq_zero_crossing", lambda sig: np.nan)
    monkeypatch.setattr(platous, "frequency_spectrum", lambda sig, fs: np.inf)
    X = np.zeros((400, 1))
    assert platous.recommend_lookback(X, 0, opt_order=False) == [7, 30]
    assert platous.recommend_lookback(X, 0, opt_order=False, max_lookback=0) == [7, 30, 365]
    assert platous.recommend_lookback(np.zeros((5, 1)), 0, opt_order=False) == [8]
    assert platous.recommend_lookback(np.zeros((5, 1)), 0, opt_order=False, default_val=0) == [1]
    assert platous.recommend_lookback(np.zeros((5, 1)), 0, opt_order=False, default_val=3) == [3]
    assert platous.recommend_lookback(X, 0, user_lookback=12) == [12]
    pd_frame = pd.DataFrame(X)
    assert platous.recommend_lookback(pd_frame, 0, opt_order=False) == [7, 30]


@pytest.mark.parametrize("estimates, want", [((0.2, 1.0), [8]), ((0.2, 0.2), [1]), ((1.0, 1.0), [1]),
                                              ((0.2, 5.0), [5])])
def test_recommend_lookback_small_candidates(monkeypatch, estimates, want):
    zero_crossing, spectrum = estimates
    monkeypatch.setattr(platous, "freq_zero_crossing", lambda sig: zero_crossing)
    monkeypatch.setattr(platous, "frequency_spectrum", lambda sig, fs: spectrum)
    assert platous.recommend_lookback(np.zeros((6, 1)), 0, opt_order=False) == want


def test_recommend_lookback_orders_and_falls_back_when_nothing_is_ranked(monkeypatch):
    monkeypatch.setattr(platous, "freq_zero_crossing", lambda sig: np.nan)
    monkeypatch.setattr(platous, "frequency_spectrum", lambda sig, fs: 900.0)
    seen = []

    def order(X, column, candidates, n_jobs):
        seen.append(list(candidates))
        return [c for c in candidates if c <= 800][::-1]

    monkeypatch.setattr(platous, "order_lookback", order)
    X = np.zeros((1000, 2))
    assert platous.recommend_lookback(X, 1) == [30, 7]
    assert platous.recommend_lookback(X, 1, max_lookback=1000) == [365, 30, 7]
    monkeypatch.setattr(platous, "frequency_spectrum", lambda sig, fs: np.nan)
    monkeypatch.setattr(platous, "recommend_seasonal_period", lambda ts: [900])
    assert platous.recommend_lookback(X, 1, time_column=0, max_lookback=0) == [8]
    assert platous.recommend_lookback_MTS(X, [0, 1], time_col=0, max_lookback=0) == [1, 1]


def test_recommend_lookback_single_value_table_fails():
    with pytest.raises(TypeError):
        platous.recommend_lookback(np.array([[1.0]]), 0)


@pytest.mark.parametrize("choices, option, max_lookback, want", [
    ([100, 50, 20], 1, 200, [66, 50, 20]), ([100, 50, 20], 2, 200, [50, 20]), ([100, 90, 80], 2, 200, [66]),
    ([20, 50, 100], 1, 200, [66, 50, 20]), ([3, 3, 3], 1, 2, [1, 1, 1]),
])
def test_recommend_lookback_mts(monkeypatch, choices, option, max_lookback, want):
    per_column = dict(enumerate(choices))
    monkeypatch.setattr(platous, "recommend_lookback", lambda X, column, *args: [per_column[column], 999])
    assert platous.recommend_lookback_MTS(np.zeros((5, 3)), [0, 1, 2], option=option,
                                          max_lookback=max_lookback) == want


def test_recommend_lookback_mts_single_column_and_user_lookback(monkeypatch):
    X = np.zeros((50, 3))
    assert platous.recommend_lookback_MTS(X, [0, 1, 2], user_lookback=12) == [12, 12, 12]
    monkeypatch.setattr(platous, "recommend_lookback", lambda *args: [5, 4])
    assert platous.recommend_lookback_MTS(X, [1]) == [5, 4]
    with pytest.raises(ZeroDivisionError):
        platous.recommend_lookback_MTS(X, [])


def test_module_interface():
    names = ["get_optimized_n_jobs", "kpss_stationarity_test", "adf_stationarity_test", "stationarity_test",
             "is_constant", "diff", "seasonality_test", "acf", "recommend_ndiffs", "smape", "update_best_score",
             "check_duplicate", "check_duplicate_all", "find", "get_frequency", "freq_zero_crossing",
             "frequency_spectrum", "lookback_feature_importance", "order_lookback", "recommend_seasonal_period",
             "recommend_lookback", "recommend_lookback_MTS", "get_max_lookback"]
    public = [n for n, v in vars(platous).items()
              if callable(v) and not n.startswith("_") and getattr(v, "__module__", None) == platous.__name__]
    assert public == names
    assert platous.get_optimized_n_jobs.__doc__ == "return optimized n_jobs based on n_jobs and no_outputs"
    assert platous.get_max_lookback.__doc__ == "function to return max window"
