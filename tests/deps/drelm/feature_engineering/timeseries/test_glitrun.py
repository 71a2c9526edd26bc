"""The feature registry: names, look-ups and random feature sets."""

import random

import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import glitrun
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun import (
    MAPPING,
    get_random_featureset,
    mapper,
)

PANDAS_NAMES = ["mean", "max", "min", "median", "std", "sum", "count", "skew", "kurt"]


def test_table_shape_and_order():
    keys = list(MAPPING)
    assert len(keys) == 150 and len(set(keys)) == 150
    assert keys[0] == "check_single_dimensional_array"
    assert keys[11:20] == PANDAS_NAMES
    assert keys[-1] == "length"
    # A few anchors across the table, 1-based as in the feature catalogue.
    anchors = {26: "absoluate_sum_of_change", 31: "mean_second_derivate_central", 73: "cumsum",
               112: "approximate_entropy", 130: "partial_auto_correlation", 148: "stiplox"}
    for position, name in anchors.items():
        assert keys[position - 1] == name


def test_every_name_leads_to_the_function_of_that_name():
    for key, value in MAPPING.items():
        if key in PANDAS_NAMES:
            assert value == key
        elif key == "absoluate_sum_of_change":
            assert value is F.absoluate_sum_of_changes
        else:
            assert value is getattr(F, key), key
    functions = [v for v in MAPPING.values() if callable(v)]
    assert len(functions) == 141 and len({id(f) for f in functions}) == 141


@pytest.mark.parametrize(
    "name, want",
    [
        ("mean", "mean"),
        ("kurt", "kurt"),
        ("kurtosis", F.kurtosis),
        ("absoluate_sum_of_change", F.absoluate_sum_of_changes),
        ("stiplox", F.stiplox),
        ("check_single_dimensional_array", F.check_single_dimensional_array),
    ],
)
def test_mapper(name, want):
    assert mapper(name) == want
    assert mapper(name=name) == want


@pytest.mark.parametrize("name, closest", [
    ("absoluate_sum_of_changes", ["absoluate_sum_of_change"]),
    ("mean_second_derivative_central", ["mean_second_derivate_central"]),
    ("var", ["variance", "agg_auto_correlation_var"]),
    # names a user tries first: close spellings and the names that hold the word
    ("skewness", ["skew", "pearson_skewness", "bowley_skewness"]),
    ("standard_deviation", ["large_standard_deviation"]),
    ("autocorrelation", ["auto_correlation", "partial_auto_correlation"]),
    ("augmented_dickey_fuller", ["augmented_dickey_fuller_teststat", "augmented_dickey_fuller_p_value",
                                 "augmented_dickey_fuller_used_lag"]),
    ("Kurtosis", ["kurtosis"]),
    ("no_such_feature", []),
    ("wavelet_feature_haar", []),
])
def test_mapper_unknown_name_names_the_closest_keys(name, closest):
    with pytest.raises(KeyError) as caught:
        mapper(name)
    assert type(caught.value) is KeyError and caught.value.__cause__ is None
    text = caught.value.args[0]
    assert text.startswith(f"{name!r} is not a name of the feature registry")
    assert text.endswith("(sorted(MAPPING) lists all 150 names)")
    listed = text.partition("the closest names: ")[2].rpartition(" (")[0]
    named = [part.strip("'") for part in listed.split(", ")] if listed else []
    assert set(closest) <= set(named) and set(named) <= set(MAPPING) and len(named) <= 8
    assert (closest == []) == (named == [])


@pytest.mark.parametrize("name, text", [
    (5, "5 is not a name of the feature registry (sorted(MAPPING) lists all 150 names)"),
    ("", "'' is not a name of the feature registry (sorted(MAPPING) lists all 150 names)"),
])
def test_mapper_unknown_name_of_another_kind(name, text):
    with pytest.raises(KeyError) as caught:
        mapper(name)
    assert caught.value.args == (text,)


def test_mapper_suggests_from_the_current_table(monkeypatch):
    monkeypatch.setitem(MAPPING, "double_last", lambda x: 2 * x[-1])
    with pytest.raises(KeyError, match="'double_last' [(]sorted[(]MAPPING[)] lists all 151 names[)]"):
        mapper("double_lats")


def test_mapper_bad_calls():
    with pytest.raises(TypeError):
        mapper(["mean"])
    with pytest.raises(TypeError):
        mapper()
    with pytest.raises(TypeError):
        mapper("mean", "max")


def test_mapper_reads_the_current_table(monkeypatch):
    def double_last(x):
        return 2 * x[-1]

    monkeypatch.setitem(MAPPING, "double_last", double_last)
    assert mapper("double_last") is double_last


def test_unkeyed_imports_are_module_attributes():
    for name in ("mean", "median", "std", "count", "skew", "mean_second_derivative_central", "random"):
        assert hasattr(glitrun, name)
    assert glitrun.mean is F.mean and glitrun.random is random


@pytest.mark.parametrize("size", [0, 0.0, False])
def test_random_featureset_of_size_zero(size):
    assert get_random_featureset(size) == (None, None)


def test_random_featureset_of_every_name():
    pd_features, np_features = get_random_featureset(150)
    assert sorted(pd_features) == sorted(PANDAS_NAMES)
    assert len(np_features) == 141
    assert set(pd_features) | set(np_features) == set(MAPPING)


def test_random_featureset_of_one_name():
    for seed in range(20):
        random.seed(seed)
        pd_features, np_features = get_random_featureset(1)
        assert (pd_features is None) != (np_features is None)
        drawn = pd_features or np_features
        assert len(drawn) == 1 and drawn[0] in MAPPING


def test_random_featureset_follows_the_process_generator():
    random.seed(12)
    first = get_random_featureset(30)
    random.seed(12)
    assert get_random_featureset(30) == first
    # The draw is random.sample over the keys in table order, split in draw order.
    random.seed(12)
    drawn = random.sample(list(MAPPING), 30)
    assert first == ([n for n in drawn if n in PANDAS_NAMES] or None,
                     [n for n in drawn if n not in PANDAS_NAMES] or None)


@pytest.mark.parametrize("size, error", [(151, ValueError), (-1, ValueError), (2.5, TypeError), (None, TypeError)])
def test_random_featureset_bad_sizes(size, error):
    with pytest.raises(error):
        get_random_featureset(size)


@pytest.mark.parametrize("as_series", [False, True])
def test_every_feature_runs_with_its_defaults(as_series):
    """The window transformers call each feature with one window column and
    nothing else (a pandas Series on the per-window road): every feature must
    give a number or a flat sequence of numbers then."""
    import pandas as pd

    window = np.random.default_rng(0).normal(size=24) + 5.0
    for name, feature in MAPPING.items():
        if not callable(feature):
            continue
        values = np.asarray(feature(pd.Series(window) if as_series else window), dtype=float)
        assert values.ndim <= 1, name
