"""The variance-outlier augmentor against the array formulation of its steps."""

import random

import numpy as np
import pytest
from sklearn.base import clone

from divevi_ro_zera.deps.drelm.time_series.augmentor.sarok import VarianceOutlier, sarok


def reference(x, spans, factor):
    """The steps written with arrays, span after span."""
    x = x.copy()
    for start, end in spans:
        d = np.diff(x[start - 1:end]) if start > 0 else np.insert(np.diff(x[start:end]), 0, 0)
        rows = list(range(start, end))
        v = x[rows]
        v += (factor - 1) * d
        x[rows] = v
    return np.asarray(x, dtype="float32")


@pytest.mark.parametrize(
    "x, spans, factor, expected",
    [
        ([0, 1, 3, 6, 10, 15], [(2, 5)], 3, [0, 1, 7, 12, 18, 15]),
        ([5, 7, 4, 4], [(0, 3)], 2, [5, 9, 1, 4]),
        ([5, 7, 4, 4], [(0, 4)], 0, [5, 5, 7, 4]),
        ([0.1, 0.2, 0.7], [(0, 3)], 1, [0.1, 0.2, 0.7]),
        ([0, 1, 3, 6], [(1, 3), (2, 4)], 2, [0, 2, 8, 7]),
        ([0, 1, 3, 6], [(3, 1)], 2, [0, 1, 3, 6]),
    ],
)
def test_worked_examples(x, spans, factor, expected):
    out = sarok(np.array(x, dtype=float), spans, factor, None)
    assert out.dtype == np.float32
    np.testing.assert_array_equal(out, np.array(expected, dtype=np.float32))


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("factor", [8, 0.37, -2.5])
def test_bit_equal_to_the_array_steps_on_random_spans(dtype, factor):
    rs = np.random.RandomState(2)
    x = rs.normal(size=500).astype(dtype)
    x[rs.choice(500, 10)] = np.nan
    spans = [tuple(sorted(rs.randint(0, 501, 2))) for _ in range(30)] + [(0, 7), (490, 500)]
    expected = reference(x, spans, factor)
    np.testing.assert_array_equal(sarok(x.copy(), spans, factor, None), expected)
    # a strided column is changed in place too
    wide = np.repeat(x[:, None], 2, axis=1)
    out = sarok(wide[:, 1], spans, factor, None)
    np.testing.assert_array_equal(out, expected)


def test_nan_carried_to_the_next_row():
    out = sarok(np.array([1.0, np.nan, 3.0, 4.0, 5.0]), [(2, 4)], 1, None)
    assert np.isnan(out[[1, 2]]).all() and out[3] == 4.0 and out[4] == 5.0


def test_in_place_and_types():
    x64 = np.arange(20.0)
    out = sarok(x64, [(2, 5)], 3, None)
    assert out is not x64 and x64[2] == 4.0  # the caller's array changed
    x32 = np.arange(20, dtype=np.float32)
    assert sarok(x32, [(2, 5)], 3, None) is x32
    ints = np.array([0, 1, 3, 6, 10, 15])
    np.testing.assert_array_equal(sarok(ints, [(2, 5)], 3, None), [0, 1, 7, 12, 18, 15])


def test_errors():
    x = np.arange(12.0)
    with pytest.raises(IndexError):
        sarok(x, [(1, 3), (5, 20)], 2, None)
    assert x[1] == 2.0  # the first span was applied
    with pytest.raises(IndexError):
        sarok(np.arange(10.0), [], 2, 1)
    with pytest.raises(ValueError):
        sarok(np.arange(10.0), [(1, 2, 3)], 2, 1)
    with pytest.raises(TypeError):
        sarok(np.arange(20.0), [], 2, [1])


def test_random_span_matches_a_seeded_generator_and_leaves_the_global_one_alone():
    x = np.cumsum(np.random.RandomState(3).normal(size=100))
    state = random.getstate()
    start = random.Random(1).choice(range(90))
    np.testing.assert_array_equal(sarok(x.copy(), [], 8, 1), reference(x, [(start, start + 10)], 8))
    assert random.getstate() == state
    # eleven rows: the start is always 0
    np.testing.assert_array_equal(sarok(np.arange(11.0) ** 2, [], 2, 5), reference(np.arange(11.0) ** 2, [(0, 10)], 2))
    # a caller's generator is used as given
    a, b = random.Random(9), random.Random(9)
    s = b.choice(range(90))
    np.testing.assert_array_equal(sarok(x.copy(), [], 3, a), reference(x, [(s, s + 10)], 3))
    # None draws from the process-wide generator
    random.seed(4)
    s = random.choice(range(90))
    random.seed(4)
    np.testing.assert_array_equal(sarok(x.copy(), [], 3, None), reference(x, [(s, s + 10)], 3))
    # an empty tuple is no span at all
    np.testing.assert_array_equal(sarok(x.copy(), (), 3, 1), x.astype(np.float32))


def test_transform():
    X = np.cumsum(np.random.RandomState(5).normal(size=(100, 3)), axis=0)
    before = X.copy()
    out = VarianceOutlier().transform(X)
    np.testing.assert_array_equal(X, before)
    assert out.shape == X.shape and out.dtype == X.dtype
    np.testing.assert_array_equal(out[:, 1:], X[:, 1:])
    changed = np.flatnonzero(out[:, 0] != X[:, 0].astype(np.float32))
    start = random.Random(1).choice(range(90))
    assert set(changed) <= set(range(start, start + 10)) and len(changed) >= 9
    np.testing.assert_array_equal(VarianceOutlier().transform(X), out)
    two = VarianceOutlier(feature_columns=[0, 2], target_columns=[2], timestamps=[(3, 8)], outlier_factor=4).transform(X)
    for c in (0, 2):
        np.testing.assert_array_equal(two[:, c], reference(X[:, c], [(3, 8)], 4))
    np.testing.assert_array_equal(two[:, 1], X[:, 1])
    aug = VarianceOutlier(timestamps=[(1, 2)], random_state=None)
    assert clone(aug).get_params() == aug.get_params()
    assert sorted(aug.get_params()) == ["feature_columns", "outlier_factor", "random_state", "target_columns",
                                        "timestamps"]
