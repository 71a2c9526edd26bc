"""Input helpers of the magnitude-time feature package."""

import numpy as np
import pandas as pd
import pytest

messages = pytest.importorskip("divevi_ro_zera.utils.messages.messages")

from divevi_ro_zera.drelm.transformers.utils.baegran import (  # noqa: E402
    check_single_dimensional_array,
    remove_nan_single_dimensional_array,
    remove_zero_single_dimensional_array,
)

NOT_AN_ARRAY = messages.Messages.get_message(message_id="DIVEVIROZERA0019E")
NOT_ONE_DIMENSIONAL = messages.Messages.get_message(message_id="DIVEVIROZERA0020E")


def test_catalogue_holds_both_texts():
    assert NOT_AN_ARRAY and NOT_ONE_DIMENSIONAL and NOT_AN_ARRAY != NOT_ONE_DIMENSIONAL


@pytest.mark.parametrize(
    "x",
    [np.array([1.0, 2.0]), np.array(5.0), np.array([]), np.array([1, "a", None], dtype=object)],
    ids=["floats", "zero-dimensional", "empty", "objects"],
)
def test_arrays_pass_unchanged(x):
    assert check_single_dimensional_array(x) is x


def test_series_becomes_its_array():
    s = pd.Series([1.5, 2.5], index=[10, 20])
    got = check_single_dimensional_array(s)
    assert isinstance(got, np.ndarray) and got.dtype == np.float64
    np.testing.assert_array_equal(got, [1.5, 2.5])
    assert check_single_dimensional_array(pd.Series([1, 2])).dtype == np.int64  # nothing cast


@pytest.mark.parametrize(
    "x, text",
    [
        ([1.0, 2.0], NOT_AN_ARRAY),
        ((1.0, 2.0), NOT_AN_ARRAY),
        (np.float64(1.0), NOT_AN_ARRAY),
        (pd.Index([1.0]), NOT_AN_ARRAY),
        (pd.DataFrame({"a": [1.0, 2.0]}), NOT_ONE_DIMENSIONAL),
        (pd.DataFrame({"a": [1.0], "b": [2.0]}), NOT_ONE_DIMENSIONAL),
        (np.ones((3, 1)), NOT_ONE_DIMENSIONAL),
    ],
)
def test_refused_inputs(x, text):
    with pytest.raises(ValueError) as raised:
        check_single_dimensional_array(x)
    assert raised.value.args == (text,)


def test_filters():
    np.testing.assert_array_equal(
        remove_nan_single_dimensional_array(np.array([1.0, np.nan, np.inf, -np.inf])), [1.0, np.inf, -np.inf]
    )
    ints = np.array([3, 0, 2])
    kept = remove_nan_single_dimensional_array(ints)
    np.testing.assert_array_equal(kept, ints)
    assert kept is not ints
    np.testing.assert_array_equal(
        remove_zero_single_dimensional_array(np.array([0.0, -0.0, 2.5, np.nan])), [2.5, np.nan]
    )
    for f in (remove_nan_single_dimensional_array, remove_zero_single_dimensional_array):
        assert f(np.array([])).size == 0
    with pytest.raises(TypeError):
        remove_nan_single_dimensional_array(np.array(["a", "b"]))
