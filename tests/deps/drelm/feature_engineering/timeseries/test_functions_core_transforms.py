"""Value transforms of the feature-function module, checked against their
worked values and against element-by-element pandas references."""

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F

nan, inf = np.nan, np.inf
LEPS = 1e-20


def arr(*values):
    return np.array(values, dtype=float)


# ------------------------------------------------------ variance-stabilising transforms

@pytest.mark.parametrize("name, x, kwargs, expected", [
    ("box_cox", arr(1, 2, 4), {}, [0.0, 1.0, 3.0]),
    ("box_cox", arr(0, -5, inf), {}, [-1.0, -1.0, inf]),
    ("box_cox", arr(0, 1), {"i_lambda": 0}, [-46.0517018599, 0.0]),
    ("box_cox", arr(0, 2, inf), {"i_lambda": -1}, [-1e20, 0.5, 1.0]),
    ("box_cox", arr(2), {"i_lambda": 0.01}, [np.log(2)]),
    ("box_cox", arr(2), {"i_lambda": -0.01}, [np.log(2)]),
    ("box_cox", arr(2), {"i_lambda": 0.02}, [(2 ** 0.02 - 1) / 0.02]),
    ("box_cox", arr(2), {"i_lambda": nan}, [nan]),
    ("logit", arr(0.5, 0.25, 0.75, 0, 1, -0.1, 1.1),
     {}, [0.0, -1.0986122887, 1.0986122887, -inf, inf, nan, nan]),
    ("ans_combe", arr(0, -0.375, -1, inf), {}, [1.2247448714, 0.0, nan, inf]),
    ("fisher", arr(0, 0.5, 1, 2, inf, -1, nan),
     {}, [0.0, 0.5493061443, 9.556913957, 9.556913957, 9.556913957, -9.556913957, nan]),
])
def test_variance_stabilising_worked_values(name, x, kwargs, expected):
    got = getattr(F, name)(x, ignore_nan=False, **kwargs)
    assert isinstance(got, np.ndarray) and got.dtype == np.float64
    np.testing.assert_allclose(got, expected, rtol=1e-9)


def _elementwise(x, f):
    return pd.Series(x).apply(f).values


def test_variance_stabilising_match_elementwise_references():
    rng = np.random.default_rng(2)
    x = np.concatenate([rng.uniform(-2, 3, 500), [0.0, -0.0, 1e-25, inf, -inf, nan]])
    for lam in (1, 0, 0.01, -0.01, 0.5, -1.3, 2):
        logs = _elementwise(x, lambda v: np.log(max(v, LEPS)))
        expected = logs if abs(lam) <= 0.01 else (np.exp(logs * lam) - 1) / lam
        np.testing.assert_array_equal(F.box_cox(x, lam, False), expected)
    np.testing.assert_array_equal(
        F.ans_combe(x, False), _elementwise(x, lambda v: 2 * np.sqrt(v + 0.375)))
    np.testing.assert_array_equal(
        F.fisher(x, False),
        _elementwise(x, lambda v: np.arctanh(np.clip(v, 1e-8 - 1, 1 - 1e-8))))


@pytest.mark.parametrize("name", ["box_cox", "logit", "ans_combe", "fisher"])
def test_variance_stabilising_frame(name):
    f = getattr(F, name)
    for empty in (np.array([]), arr(nan, nan)):
        got = f(empty)
        assert isinstance(got, float) and np.isnan(got)
    assert len(f(arr(0.2, nan, 0.4))) == 2
    kept = f(arr(0.2, nan, 0.4), ignore_nan=False)
    assert len(kept) == 3 and np.isnan(kept[1])
    out = f(pd.Series([0.2, 0.4], index=[10, 20]))
    assert type(out) is np.ndarray
    np.testing.assert_array_equal(f(np.array([0, 1, 2])), f(arr(0, 1, 2)))


def test_box_cox_lambda_without_magnitude():
    with pytest.raises(TypeError):
        F.box_cox(arr(1, 2), "one")


# ---------------------------------------------- difference, quantisation and cumulative

def test_cumsum_and_differencing():
    for empty in (np.array([]), arr(nan)):
        assert F.cumsum(empty) == 0 and type(F.cumsum(empty)) is int
        assert isinstance(F.differencing(empty), float) and np.isnan(F.differencing(empty))
    np.testing.assert_array_equal(F.cumsum(arr(1, nan, 2)), [1.0, 3.0])
    np.testing.assert_array_equal(F.cumsum(arr(1, nan, 2), False), [1.0, nan, nan])
    assert F.cumsum(np.array([True, True])).dtype == np.int64
    np.testing.assert_array_equal(F.cumsum(arr(4.5)), [4.5])
    got = F.differencing(np.array([1, 4, 9]))
    assert got.dtype.kind == "i" and got.tolist() == [3, 5]
    np.testing.assert_array_equal(F.differencing(arr(1, nan, 4), False), [nan, nan])
    assert F.differencing(arr(3)).shape == (0,)


def _relative_reference(x):
    df = pd.Series(x)
    df1 = df.apply(lambda v: v if abs(v) > LEPS else LEPS)
    shifted = df1.shift(1)
    rate = (df1 - shifted) / shifted
    rate.iloc[0] = 0.0
    return rate.clip(-1.0e8, 1.0e8).values.astype(np.float64)


@pytest.mark.parametrize("x, ignore_nan, expected", [
    (arr(2, 4, 0, 5), True, [0.0, 1.0, -1.0, 1.0e8]),
    (arr(-2, -1), True, [0.0, -0.5]),
    (arr(2, nan, 3), False, [0.0, -1.0, 1.0e8]),
    (arr(2, nan, 3), True, [0.0, 0.5]),
    (arr(7), True, [0.0]),
    (arr(-1e-30, 1), True, [0.0, 1.0e8]),
])
def test_relative_differencing_worked_values(x, ignore_nan, expected):
    got = F.relative_differencing(x, ignore_nan)
    assert got.dtype == np.float64
    np.testing.assert_array_equal(got, expected)


def test_relative_differencing_matches_pandas_reference():
    rng = np.random.default_rng(4)
    x = rng.normal(size=300)
    x[::17] = 0.0
    x[::23] = nan
    x[5] = inf
    x[6] = inf
    np.testing.assert_array_equal(F.relative_differencing(x, False), _relative_reference(x))
    assert np.isnan(F.relative_differencing(np.array([])))


def _quantize_reference(x, quantiles):
    sig = pd.Series(x)
    with np.errstate(all="ignore"):
        m_curve = {i: sig.quantile(i / quantiles) for i in range(quantiles)}

    def signal2quant(z):
        return min(m_curve.keys(), key=lambda i: abs(float(m_curve[i]) - z))

    return np.array([signal2quant(z) for z in sig], dtype=np.int64)


@pytest.mark.parametrize("x, quantiles, ignore_nan, expected", [
    (arr(1, 2, 3, 4, 5), 4, True, [0, 1, 2, 3, 3]),
    (arr(5, 5, 5, 9), 4, True, [0, 0, 0, 3]),
    (arr(3, nan, 1), 3, False, [2, 0, 0]),
    (arr(6, 6, 6), 10, True, [0, 0, 0]),
    (arr(1, 8, 3), 1, True, [0, 0, 0]),
    (arr(2.5), 50, True, [0]),
])
def test_quantize_worked_values(x, quantiles, ignore_nan, expected):
    got = F.quantize(x, quantiles, ignore_nan)
    assert got.dtype == np.int64 and got.tolist() == expected


def test_quantize_matches_the_nearest_edge_scan():
    rng = np.random.default_rng(9)
    cases = [rng.normal(size=200), rng.integers(0, 6, 120).astype(float),
             np.concatenate([rng.normal(size=30), [inf, inf, -inf, nan]])]
    for x in cases:
        for quantiles in (1, 3, 7, 50):
            np.testing.assert_array_equal(
                F.quantize(x, quantiles, False), _quantize_reference(x, quantiles))


def test_quantize_refuses_bad_code_counts():
    assert np.isnan(F.quantize(np.array([]), 0))
    with pytest.raises(ValueError):
        F.quantize(arr(1, 2), 0)
    with pytest.raises(TypeError):
        F.quantize(arr(1, 2), 2.5)
