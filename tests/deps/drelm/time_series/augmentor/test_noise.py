"""The noise augmentor against its closed form and its distributions."""

import numpy as np
import pytest
from scipy import stats
from sklearn.base import clone

from divevi_ro_zera.deps.drelm.time_series.augmentor import Noise
from divevi_ro_zera.deps.drelm.time_series.augmentor._noise import _add_noise, _augment_noise


@pytest.fixture
def X():
    return np.random.RandomState(0).normal(size=(100, 3)) * [1.0, 5.0, 2.0]


def test_default_is_the_closed_form_and_repeatable(X):
    before = X.copy()
    out = Noise().transform(X)
    z = np.random.RandomState(1).normal(0, 1, (100, 1))[:, 0]
    v = X[:, 0]
    np.testing.assert_array_equal(out[:, 0], v + 0.1 * z * (v.max() - v.min()))
    np.testing.assert_array_equal(out[:, 1:], X[:, 1:])
    np.testing.assert_array_equal(X, before)
    assert out.dtype == X.dtype and out.shape == X.shape
    np.testing.assert_array_equal(Noise().fit(X).transform(X), out)


@pytest.mark.parametrize(
    "distr, kind, normalize, draw",
    [
        ("laplace", "additive", False, lambda rs, n: rs.laplace(0.0, 1.0, (n, 1))),
        ("flat", "additive", True, lambda rs, n: rs.uniform(-np.sqrt(3), np.sqrt(3), (n, 1))),
        ("gaussian", "multiplicative", True, lambda rs, n: rs.normal(0.0, 1.0, (n, 1))),
    ],
)
def test_other_forms_match_their_closed_form(X, distr, kind, normalize, draw):
    out = Noise(distr=distr, kind=kind, normalize=normalize).transform(X)
    v = X[:, :1]
    noise = draw(np.random.RandomState(1), 100) * 0.1
    if kind != "additive":
        expected = v * (1.0 + noise)
    elif normalize:
        expected = v + noise * (v.max() - v.min())
    else:
        expected = v + noise
    np.testing.assert_array_equal(out[:, :1], expected)


@pytest.mark.parametrize("distr, cdf, var", [("laplace", stats.laplace.cdf, 2.0),
                                             ("uniform", stats.uniform(-np.sqrt(3), 2 * np.sqrt(3)).cdf, 1.0),
                                             ("gaussian", stats.norm.cdf, 1.0)])
def test_standard_draws_follow_their_distribution(distr, cdf, var):
    x = np.zeros((100_000, 1))
    noise = _add_noise(x, distr, 5, 0.0, 1.0, "additive", False)[:, 0]
    assert stats.kstest(noise, cdf).pvalue > 1e-3
    assert abs(noise.var() - var) < 0.05


def test_two_columns_share_selection_and_draws_each_scaled_by_its_range(X):
    out = Noise(feature_columns=[0, 2], target_columns=[2], prob=0.5).transform(X)
    changed = out != X
    np.testing.assert_array_equal(changed[:, 0], changed[:, 2])
    assert not changed[:, 1].any() and 20 < changed[:, 0].sum() < 80
    rows = changed[:, 0]
    for c in (0, 2):
        sel = X[rows, c]
        np.testing.assert_allclose((out[rows, c] - sel) / (sel.max() - sel.min()),
                                   (out[rows, 0] - X[rows, 0]) / (X[rows, 0].max() - X[rows, 0].min()))


def test_per_point_location_and_scale_forms():
    x = np.zeros((2000, 1))
    tup = _add_noise(x, "gaussian", 3, (-1.0, 1.0), 0.0, "additive", False)[:, 0]
    assert tup.min() >= -1.0 and tup.max() < 1.0 and np.unique(tup).size == 2000
    lst = _add_noise(x, "gaussian", 3, [-1.0, 1.0], 0.0, "additive", False)[:, 0]
    assert set(np.unique(lst)) == {-1.0, 1.0}
    # a numpy integer is not a built-in int: it is read as the range 0 .. k-1
    npint = _add_noise(x, "gaussian", 3, np.int64(3), 0.0, "additive", False)[:, 0]
    assert set(np.unique(npint)) == {0.0, 1.0, 2.0}
    # location draws come first, then scale draws, then the standard draws
    rs = np.random.RandomState(3)
    loc, scale = rs.uniform(0, 1, 2000), rs.choice([1.0, 2.0], 2000)
    both = _add_noise(x, "gaussian", 3, (0, 1), [1.0, 2.0], "additive", False)[:, 0]
    np.testing.assert_array_equal(both, rs.normal(0, 1, (2000, 1))[:, 0] * scale + loc)
    # row i's location and scale apply across the row; the range is per column
    block = np.arange(12.0).reshape(4, 3) * [1, 10, 100]
    res = _add_noise(block, "gaussian", 4, 0.0, 0.1, "additive", True)
    z = np.random.RandomState(4).normal(0, 1, (4, 3)) * 0.1
    np.testing.assert_array_equal(res, block + z * np.ptp(block, axis=0, keepdims=True))


def test_edge_values():
    col = np.array([[2.0], [2.0], [2.0]])
    np.testing.assert_array_equal(Noise().transform(col), col)  # zero range
    with_nan = np.array([[1.0], [np.nan], [3.0]])
    assert np.isnan(Noise().transform(with_nan)).all()  # the range is NaN
    out = Noise(normalize=False).transform(with_nan)
    assert np.isnan(out[1, 0]) and np.isfinite(out[[0, 2], 0]).all()
    assert np.isnan(Noise(kind="mult").transform(with_nan)).sum() == 1
    np.testing.assert_array_equal(Noise(prob=0.0).transform(with_nan[[0, 2]]), with_nan[[0, 2]])
    ints = np.arange(0, 1000, 100).reshape(-1, 1)
    out = Noise(scale=0.01).transform(ints)
    assert out.dtype == ints.dtype
    expected = ints[:, 0] + 0.01 * np.random.RandomState(1).normal(0, 1, 10) * 900
    np.testing.assert_array_equal(out[:, 0], expected.astype(int))
    empty = np.zeros((0, 2))
    assert Noise().transform(empty).shape == (0, 2)
    # zeros stay zero under multiplicative noise
    assert (Noise(kind="multiplicative").transform(np.zeros((5, 1))) == 0).all()


def test_repeats_in_the_column_function():
    y = _augment_noise(np.array([1.0, 2.0, 3.0]), "gaussian", 0.0, 0.1, "additive", False, 1, 2, 1.0)
    z = np.random.RandomState(1).normal(0, 1, (6, 1))[:, 0] * 0.1
    np.testing.assert_array_equal(y, np.repeat([1.0, 2.0, 3.0], 2) + z)
    with pytest.raises(ValueError):
        Noise(repeats=2).transform(np.ones((3, 1)))


def test_estimator_protocol_and_seed_none():
    aug = Noise(loc=(0, 1), normalize=False, seed=None)
    params = aug.get_params()
    assert list(params) == sorted(["feature_columns", "target_columns", "loc", "scale", "distr", "kind",
                                   "normalize", "repeats", "prob", "seed"])
    assert clone(aug).get_params() == params
    X = np.ones((50, 1))
    assert not np.array_equal(aug.transform(X), aug.transform(X))
    state = np.random.get_state()[1].copy()
    Noise(seed=None).transform(X)
    np.testing.assert_array_equal(np.random.get_state()[1], state)  # the process-wide generator is untouched
