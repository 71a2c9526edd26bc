"""Failure-pattern pipeline: construction, feature and model stages, the generators' column
settings, the checks of stages and tables, the graph and the choice of cross-validation."""
import inspect
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.dummy import DummyClassifier
from sklearn.pipeline import FeatureUnion
from sklearn.tree import DecisionTreeClassifier

from divevi_ro_zera.deps.drelm.pipeline.skuskin import FailurePatternAnalysisPipeline

from failure_fleet import COLUMNS, WindowSummary

PARAMS = list(COLUMNS)


def pipeline():
    return FailurePatternAnalysisPipeline(**COLUMNS)


def test_nine_required_parameters_stored_unchecked_and_introspectable():
    assert list(inspect.signature(FailurePatternAnalysisPipeline).parameters) == PARAMS
    with pytest.raises(TypeError):
        FailurePatternAnalysisPipeline(*list(COLUMNS.values())[:8])
    odd = FailurePatternAnalysisPipeline(*range(9))
    assert [getattr(odd, name) for name in PARAMS] == list(range(9))
    fpa = pipeline()
    assert fpa.get_params() == COLUMNS
    assert clone(fpa).get_params() == COLUMNS
    assert (fpa.feature_generators, fpa.model_builders, fpa.cv, fpa._X_names, fpa.best_estimator) == (None,) * 5
    assert not hasattr(fpa, "cv_fold")
    assert fpa.number_of_combinations == 0 and fpa.scoring is None  # the engine's defaults stand


def test_groups_become_single_entries_or_named_unions_of_independent_copies():
    lone, first, second = WindowSummary(), WindowSummary("6H"), WindowSummary("12H", asset_id_column="unit")
    given = [[("lone", lone)], (("a", first), ("b", second))]
    builders = [("dummy", DummyClassifier()), ("tree", DecisionTreeClassifier())]
    fpa = pipeline()
    fpa.set_stages(given, builders)
    (name, single), (joined, union) = fpa.feature_generators
    assert name == "lone" and isinstance(single, WindowSummary) and single is not lone
    assert joined == "a+b" and isinstance(union, FeatureUnion)
    assert [n for n, _ in union.transformer_list] == ["a", "b"]
    assert union.transformer_list[0][1] is not first
    assert fpa.model_builders is builders
    # the caller's generators are untouched; the copies got the pipeline's unset settings only
    assert lone.asset_id_column is None and second.asset_id_column == "unit"
    assert (single.asset_id_column, single.sensor_feature_columns, single.sensor_datetime_column,
            single.sensor_datetime_format) == ("asset", ["x1", "x2"], "time", COLUMNS["sensor_datetime_format"])
    assert union.transformer_list[1][1].asset_id_column == "unit"
    assert union.transformer_list[1][1].window == "12H"
    # every feature entry meets every model builder, feature stage first
    assert [[pair[0] for pair in path] for path in fpa.paths] == [
        ["lone", "dummy"], ["lone", "tree"], ["a+b", "dummy"], ["a+b", "tree"]]


def test_union_names_its_columns_by_member():
    fpa = pipeline()
    fpa.set_stages([[("a", WindowSummary()), ("b", WindowSummary())]], [("dummy", DummyClassifier())])
    union = fpa.feature_generators[0][1]
    assert union.get_feature_names()[:3] == ["a__asset_id", "a__datetime", "a__x1_mean"]
    assert len(union.get_feature_names()) == 12


@pytest.mark.parametrize("unset", [None, "", [], False])
def test_any_empty_setting_is_filled_and_a_given_one_kept(unset):
    fpa = pipeline()
    groups = fpa._auto_set_param_for_feature_extractor(
        [[("g", WindowSummary(sensor_feature_columns=unset, sensor_datetime_column="stamp"))]])
    generator = groups[0][0][1]
    assert generator.sensor_feature_columns == ["x1", "x2"] and generator.sensor_datetime_column == "stamp"


@pytest.mark.parametrize("bad, error", [
    ([("gen", WindowSummary())], AttributeError),   # a pair given as a group: its name is no generator
    ([[]], IndexError),                             # an empty group
])
def test_malformed_groups_fail_and_keep_the_earlier_stages(bad, error):
    fpa = pipeline()
    fpa.set_stages([[("g", WindowSummary())]], [("dummy", DummyClassifier())])
    before = (fpa.feature_generators, fpa.model_builders, fpa.paths)
    with pytest.raises(error):
        fpa.set_stages(bad, [("tree", DecisionTreeClassifier())])
    assert (fpa.feature_generators, fpa.model_builders, fpa.paths) == before


def test_create_graph_needs_both_stages_then_warns_and_draws():
    fpa = pipeline()
    with pytest.raises(Exception, match="^Feature Generators are not set$"):
        fpa.create_graph()
    fpa.feature_generators = []
    with pytest.raises(Exception, match="^Models Builders are not set$"):
        fpa.create_graph()
    fpa.set_stages([[("g", WindowSummary())]], [("dummy", DummyClassifier())])
    with warnings.catch_warnings(record=True) as caught:
        image = fpa.create_graph()
    assert any(issubclass(w.category, DeprecationWarning) for w in caught)
    assert image.endswith(".png")


def test_cross_validation_choice_is_stored_unchecked():
    fpa = pipeline()
    for cv_type, cv_fold in [("time", 5), ("whatever", 2), ("iid", [(np.arange(2), np.arange(2, 4))])]:
        fpa.set_cross_validation(cv_type, cv_fold)
        assert (fpa.cv, fpa.cv_fold) == (cv_type, cv_fold)
    fpa.set_cross_validation()
    assert (fpa.cv, fpa.cv_fold) == ("asset", 5)


SENSORS = pd.DataFrame(columns=["x1", "x2", "asset", "time"])
FAILURES = pd.DataFrame(columns=["asset", "failed_at", "failure"])


@pytest.mark.parametrize("sensors, failures, missing", [
    (SENSORS.drop(columns=["x2", "asset"]), FAILURES, ("Sensor table is missing a column name - ", "x2")),
    (SENSORS.drop(columns=["asset", "time"]), FAILURES, ("Sensor table is missing a column name - ", "asset")),
    (SENSORS.drop(columns=["time"]), FAILURES.drop(columns=["asset"]),
     ("Sensor table is missing a column name - ", "time")),
    (SENSORS, FAILURES.drop(columns=["asset", "failed_at"]), ("Failure table is missing a column name - ", "asset")),
    (SENSORS, FAILURES.drop(columns=["failed_at", "failure"]),
     ("Failure table is missing a column name - ", "failed_at")),
])
def test_first_missing_column_is_reported(sensors, failures, missing):
    with pytest.raises(Exception) as caught:
        pipeline()._check_column_names(sensors, failures)
    assert caught.value.args == missing


def test_column_check_allows_further_columns_and_needs_no_failure_type_or_sensor_time_in_failures():
    pipeline()._check_column_names(SENSORS.assign(extra=1), FAILURES.drop(columns=["failure"]))


def test_data_frame_check():
    class Frame(pd.DataFrame):
        pass
    fpa = pipeline()
    fpa._check_dataframe_instance(Frame({"a": [1]}))
    for value in (np.ones((2, 2)), [[1, 2]], None):
        with pytest.raises(Exception, match="^Input Data is not a pandas dataframe$"):
            fpa._check_dataframe_instance(value)
