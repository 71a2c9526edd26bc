"""Episode tables."""
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.utils.kreifrouk import generate_episode_data


def observations():
    return pd.DataFrame({"ep": [3, 1, 3, 2, np.nan], "t": [0, 1, 2, 3, 4], "a": [0.1, 0.2, 0.3, 0.4, 0.5],
                         "b": list("vwxyz")})


def test_frame_layout():
    df = observations()
    out = generate_episode_data(df, "ep", ["a"], "t")
    assert list(out.columns) == ["ep", "episode_data"] and list(out.index) == [0, 1, 2]
    assert out["ep"].tolist() == [1, 2, 3]
    pd.testing.assert_frame_equal(out["episode_data"][2], df.loc[[0, 2], ["t", "a"]])
    pd.testing.assert_frame_equal(df, observations())


def test_dictionary_layout_keys_rows_by_input_labels():
    df = observations().set_index(pd.Index([10, 11, 12, 13, 14]))
    out = generate_episode_data(df, "ep", ["a", "b"], episode_data_type=1)
    assert out["episode_data"][2] == {"a": {10: 0.1, 12: 0.3}, "b": {10: "v", 12: "x"}}
    assert generate_episode_data(df, "ep", None, "t", True)["episode_data"][0] == {"t": {11: 1}}


def test_no_columns_selected():
    out = generate_episode_data(observations(), "ep")
    assert out["episode_data"][2].shape == (2, 0)
    assert generate_episode_data(observations(), "ep", episode_data_type=1)["episode_data"][0] == {}


def test_failures():
    with pytest.raises(Exception, match=r"^`episode_data_type` value is invalid. Provide value of either 0 or 1.$"):
        generate_episode_data(observations(), "ep", ["a"], episode_data_type=2)
    with pytest.raises(ValueError):  # no episode at all: the empty-input failure comes first
        generate_episode_data(observations().iloc[:0], "ep", ["a"], episode_data_type=2)
    with pytest.raises(KeyError):
        generate_episode_data(observations(), "ep", ["missing"])
    with pytest.raises(TypeError):
        generate_episode_data(observations(), "ep", ("a",), "t")
    with pytest.raises((KeyError, TypeError, ValueError)):
        generate_episode_data(observations())
