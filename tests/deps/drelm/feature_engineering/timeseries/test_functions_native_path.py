"""Feature functions answered by their native kernels: for float64 arrays with the
parameters at their defaults (any ``ignore_nan``, any non-negative int ``lag``) the kernel
gives the very same value, of the very same type, as the function's own road; every other
call takes that road."""
import inspect

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera._native import features as native_features
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F

NATIVE = sorted(name for name, f in vars(F).items()
                if callable(f) and hasattr(f, "__wrapped__") and f.__module__ == F.__name__)


def series_set():
    rng = np.random.default_rng(0)
    out = [rng.normal(size=n) * s for n in (4, 5, 8, 17, 64, 1000) for s in (1e-3, 1.0, 300.0)]
    out += [np.round(rng.normal(size=n) * 2) for n in (6, 30)]          # ties, signed zeros
    out += [rng.integers(0, 4, 50).astype(float), np.full(9, 2.5), np.abs(rng.normal(size=40)) + 0.1,
            rng.uniform(0.01, 0.99, 64), np.r_[rng.normal(size=20), np.nan, rng.normal(size=5)],
            np.r_[rng.normal(size=10), np.inf], np.r_[np.nan, 1.0, 2.0, np.nan, 3.0]]
    return out


def outcome(call):
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - both roads must fail alike
        return type(error)


def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, type):
        return a is b
    return a == b or (np.isnan(a) and np.isnan(b))


def test_the_covered_functions():
    assert {"abs_energy", "count_above_mean", "mean_crossing_points", "auto_correlation", "index_mass_quantile",
            "approximate_entropy", "quantile", "ratio_beyond_r_sigma"} <= set(NATIVE)
    assert len(NATIVE) > 70


@pytest.mark.parametrize("name", NATIVE)
def test_the_native_road_gives_the_functions_own_value_and_type(name):
    f = getattr(F, name)
    for x in series_set():
        with np.errstate(all="ignore"):
            assert same(outcome(lambda: f(x)), outcome(lambda: f.__wrapped__(x))), (name, x)


@pytest.mark.parametrize("name", ["ratio_beyond_r_sigma", "quantile", "auto_correlation", "abs_energy"])
def test_signature_and_other_calls_are_the_functions_own(name, monkeypatch):
    f = getattr(F, name)
    original = f.__wrapped__
    assert inspect.signature(f) == inspect.signature(original)
    assert f.__defaults__ == original.__defaults__ and f.__doc__ == original.__doc__
    assert f.__module__ == F.__name__ and f.__name__ == name
    calls = []
    monkeypatch.setitem(f.__globals__, "_function", lambda *a: calls.append(a) or "own road")
    x = np.random.default_rng(1).normal(size=30)
    assert f(x) != "own road"                                           # the kernel answers
    assert f(x, *original.__defaults__[:-1], False) != "own road"      # nothing missing: nothing to keep
    with_missing = np.r_[x, np.nan]
    for args in ((x.astype(np.float32),), (pd.Series(x),), (list(x),), (x[:3],), (x[::2].reshape(3, 5),),
                 (with_missing, *original.__defaults__[:-1], False), (x, *original.__defaults__[:-1], 0)):
        assert f(*args) == "own road"
    assert len(calls) == 7


LAGGED = ["auto_correlation", "c3", "time_reversal_asymmetry_statistic", "agg_auto_correlation_var",
          "agg_auto_correlation_median", "agg_auto_correlation_mean", "agg_auto_correlation_std"]


@pytest.mark.parametrize("name", LAGGED)
def test_any_lag_gives_the_functions_own_value_and_type(name):
    # Lags at and around the ends of what each function computes, series past the array
    # library's 8192-value reduction buffer and the aggregates' switch to the FFT.
    f = getattr(F, name)
    rng = np.random.default_rng(3)
    for x in [rng.normal(size=n).cumsum() for n in (4, 9, 64, 1250, 1251, 10_000)] + [np.r_[1.0, np.nan, 2, 3, 5, 8]]:
        n = len(x)
        for lag in {None, 0, 1, 2, 7, n // 4, n // 2 - 1, n // 2, n // 2 + 1, n - 1, n, n + 2, np.int64(2), True, -1}:
            for ignore_nan in (True, False):
                with np.errstate(all="ignore"):
                    got = outcome(lambda: f(x, lag, ignore_nan))
                    want = outcome(lambda: f.__wrapped__(x, lag, ignore_nan))
                assert same(got, want), (name, n, lag, ignore_nan, got, want)


def test_abs_energy_of_long_and_odd_series_keeps_the_running_total():
    # The contiguous single pass against the function's own road: past the array library's
    # reduction buffer, strided, the shortest native length, overflow, and the values that
    # send the call back to the general road (NaN, infinity).
    big = np.random.default_rng(4).normal(size=20_000) * 1e3
    for x in (big, big[::2], big[:4], np.full(6, 1e200), np.r_[big[:5000], np.nan],
              np.r_[big[:5000], -np.inf, 1.0]):
        for ignore_nan in (True, False):
            assert same(F.abs_energy(x, ignore_nan), F.abs_energy.__wrapped__(x, ignore_nan)), (len(x), ignore_nan)
    assert F.abs_energy(big) == np.cumsum(big * big)[-1]


def test_cid_ce_with_either_normalize_gives_the_functions_own_value_and_type():
    # Random levels and scales, past the array library's 8192-value reduction buffer, the
    # shortest native lengths, missing values (kept or dropped), constants (the function's own
    # 0.0), a series constant once its missing values are dropped, and values whose mean overflows.
    rng = np.random.default_rng(7)
    series = [rng.normal(size=n) * rng.uniform(1e-3, 1e3) + rng.uniform(-1e4, 1e4)
              for n in (1, 3, 4, 5, 17, 1000, 8193, 20_001) for _ in range(3)]
    series += [np.r_[rng.normal(size=40), np.nan, rng.normal(size=9)], np.full(12, -2.5),
               np.r_[3.0, np.nan, 3.0, 3.0, 3.0, np.nan], np.full(5, np.nan), np.full(8, 1e308),
               np.r_[1e308, -1e308, 1e308, 5.0], rng.normal(size=2000)[::3], np.r_[rng.normal(size=9), np.inf]]
    for x in series:
        for normalize in (True, False):
            for ignore_nan in (True, False):
                with np.errstate(all="ignore"):
                    got = outcome(lambda: F.cid_ce(x, normalize, ignore_nan))
                    want = outcome(lambda: F.cid_ce.__wrapped__(x, normalize, ignore_nan))
                assert same(got, want), (len(x), normalize, ignore_nan, got, want)


def test_cid_ce_native_road_takes_only_a_plain_normalize(monkeypatch):
    calls = []
    monkeypatch.setitem(F.cid_ce.__globals__, "_function", lambda *a: calls.append(a) or "own road")
    x = np.random.default_rng(2).normal(size=30)
    assert F.cid_ce(x, normalize=True) != "own road" and F.cid_ce(x, True, False) != "own road"
    for normalize in (1, np.bool_(True), None, "yes"):
        assert F.cid_ce(x, normalize) == "own road"
    assert F.cid_ce(np.full(6, 4.0), True) == "own road"                # constant: the function's 0.0
    assert len(calls) == 5
    with pytest.raises(ValueError, match="normalize"):                   # a feature without the option
        native_features.single_feature(native_features.window_function_code("abs_energy"), x, normalize=True)
