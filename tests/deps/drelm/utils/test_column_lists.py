"""Column lists given as other sequences of integers are read as the lists they stand for, never
added element by element to the other list."""
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.preprocessing import transformer as tr
from divevi_ro_zera.deps.drelm.time_series.augmentor import Jitter, TrendOutlier
from divevi_ro_zera.deps.drelm.time_series.augmentor.dugreir import ExtremeOutlier
from divevi_ro_zera.deps.drelm.utils._columns import column_list, joined_columns


@pytest.mark.parametrize("columns, expected", [
    ([2, 0], [2, 0]), (np.array([0, 1]), [0, 1]), (np.array([3], dtype=np.uint8), [3]), ((1, 2), [1, 2]),
    (range(2), [0, 1]), (np.array([], dtype=np.int64), []),
    (pd.DataFrame(columns=list("abc")).columns.get_indexer(["c", "a"]), [2, 0]),
])
def test_sequences_of_integers_are_lists(columns, expected):
    assert column_list(columns) == expected and type(column_list(columns)) is list
    assert joined_columns(columns, [5]) == expected + [5]


@pytest.mark.parametrize("columns", [0, None, "ab", np.array([0.0, 1.0]), np.array([[0, 1]]), (0, 1.5), (True,)])
def test_other_values_are_refused_as_joining_them_to_a_list_is(columns):
    with pytest.raises(TypeError, match="can only concatenate list"):
        column_list(columns)


def _transformers():
    for cls in (tr.Log, tr.Sqrt, tr.Reciprocal, tr.Anscombe, tr.Fisher, tr.MeanDivision, tr.MeanSubtraction,
                tr.MeanDivisionLog, tr.MeanSubtractionLog, tr.TSMinMaxScaler, tr.TSStandardScaler,
                tr.DataStationarizer):
        yield cls, {}
    for cls in (Jitter, TrendOutlier, ExtremeOutlier):
        yield cls, {"random_state": 3}


@pytest.mark.parametrize("cls, extra", list(_transformers()), ids=lambda v: getattr(v, "__name__", ""))
def test_transformers_change_the_same_columns_for_an_array_as_for_a_list(cls, extra):
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.uniform(0.1, 0.9, 60), np.cumsum(rng.uniform(0.0, 0.01, 60)) + 0.1,
                         rng.uniform(0.1, 0.9, 60)])
    # np.array([0, 1]) + [1] would be array([1, 2]): the wrong columns, without an error
    by_list = cls(feature_columns=[0, 1], target_columns=[1], **extra)
    by_array = cls(feature_columns=np.array([0, 1]), target_columns=[1], **extra)
    want = by_list.fit(X).transform(X)
    got = by_array.fit(X).transform(X)
    np.testing.assert_array_equal(got, want)
    if hasattr(by_list, "inverse_transform") and cls is not tr.DataStationarizer:
        np.testing.assert_array_equal(by_array.inverse_transform(want[:, [1]]), by_list.inverse_transform(want[:, [1]]))
    if not extra:
        np.testing.assert_array_equal(X[:, 2], want[:, 2])   # the other column is left as it was
