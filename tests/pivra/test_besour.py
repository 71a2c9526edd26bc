"""Shared hyperparameter schema fragments of the anomaly operators."""
import jsonschema
import pytest

from divevi_ro_zera.pivra import besour

BUILDERS = ["get_schema_feature_columns", "get_schema_target_columns", "get_schema_time_column",
            "get_schema_lookback_win", "get_schema_scoring_method", "get_schema_pred_win",
            "get_schema_two_steps"]
READY = ["schema_feature_columns", "schema_target_columns", "schema_time_column", "schema_lookback_win",
         "schema_store_lookback_history", "schema_distance_metric", "schema_observation_window",
         "schema_scoring_threshold", "schema_aggregate_ad_labels", "schema_aggregate_ad_score",
         "schema_reverse_windowing", "schema_remove_past_ad_score", "schema_scoring_noise_adjustment"]


def test_star_import_binds_the_builders_fragments_and_typing_names():
    namespace = {}
    exec("from divevi_ro_zera.pivra.besour import *", namespace)
    public = {name for name in namespace if name != "__builtins__"}
    assert public == set(BUILDERS) | set(READY) | {"Any", "Dict", "JSON_TYPE"}


@pytest.mark.parametrize("name", READY)
def test_ready_fragments_are_draft4_schemas_whose_default_they_accept(name):
    fragment = getattr(besour, name)
    jsonschema.Draft4Validator.check_schema(fragment)
    assert jsonschema.Draft4Validator(fragment).is_valid(fragment["default"])


@pytest.mark.parametrize("builder, default", [
    ("get_schema_feature_columns", [0, 3]), ("get_schema_target_columns", -1),
    ("get_schema_time_column", "time"), ("get_schema_lookback_win", 100),
    ("get_schema_scoring_method", "otsu_global_label"), ("get_schema_pred_win", 0),
])
def test_builders_put_their_argument_itself_into_a_valid_fragment(builder, default):
    fragment = getattr(besour, builder)(default)
    jsonschema.Draft4Validator.check_schema(fragment)
    assert fragment["default"] is default
    assert jsonschema.Draft4Validator(fragment).is_valid(default)
    assert list(fragment)[-1] in ("default", "transient")


@pytest.mark.parametrize("builder, expected", [
    ("get_schema_feature_columns", [0]), ("get_schema_target_columns", [0]),
    ("get_schema_time_column", -1), ("get_schema_lookback_win", 1),
    ("get_schema_scoring_method", "otsu_label"), ("get_schema_pred_win", 0),
])
def test_builder_defaults_and_new_objects_per_call(builder, expected):
    first, second = getattr(besour, builder)(), getattr(besour, builder)()
    assert first["default"] == expected
    assert first == second and first is not second
    for key in first:
        if isinstance(first[key], (list, dict)):
            assert first[key] is not second[key]
    if isinstance(expected, list):
        assert first["default"] is not second["default"]


def test_only_none_is_replaced_in_column_fragments():
    assert besour.get_schema_feature_columns(-1)["default"] == -1
    assert besour.get_schema_time_column(None)["default"] is None
    assert besour.get_schema_target_columns(None)["default"] == [0]
    assert besour.schema_feature_columns["transient"] == "alwaysPrint"
    assert list(besour.schema_time_column) == ["description", "anyOf", "default"]


def test_builders_check_nothing_against_their_fragment():
    lookback = besour.get_schema_lookback_win(0)
    assert (lookback["minimum"], lookback["default"]) == (1, 0)
    assert besour.get_schema_scoring_method("no-such-method")["default"] == "no-such-method"
    assert "minimum" not in besour.get_schema_pred_win()


def test_scoring_methods_and_distance_metrics():
    fragment = besour.get_schema_scoring_method()
    assert "type" not in fragment and "type" not in besour.schema_distance_metric
    names = fragment["enum"]
    assert (len(names), names[0], names[-1]) == (28, "iid", "max_label")
    assert len(set(names)) == 28
    assert names[names.index("otsu"):names.index("otsu") + 4] == [
        "otsu", "otsu_label", "otsu_oneshot_label", "otsu_global_label"]
    assert [n for n in names if n.endswith("_global_label")] == ["otsu_global_label"]
    assert fragment["description"].split("\n")[1].startswith(" " * 8 + "or statistical")


def test_two_steps_describes_the_default_steps_and_checks_its_type():
    fragment = besour.get_schema_two_steps("the defaults")
    jsonschema.Draft4Validator.check_schema(fragment)
    steps, none = fragment["anyOf"]
    assert none == {"enum": [None], "description": "the defaults"} and fragment["default"] is None
    assert besour.get_schema_two_steps(None)["anyOf"][1]["description"] is None
    validator = jsonschema.Draft4Validator(fragment)
    assert validator.is_valid([["a", None], ["b", "passthrough"]]) and validator.is_valid(None)
    assert not validator.is_valid([["a"]])
    assert not validator.is_valid([["a", None, None]])
    assert not validator.is_valid([[1, None]])
    assert steps["items"]["pivraType"] == "tuple"

    class Text(str):
        pass

    for bad, kind in [(3, "int"), (Text("x"), "Text"), (b"x", "bytes")]:
        with pytest.raises(TypeError, match=rf"Argument 'default' has incorrect type \(expected str, got {kind}\)"):
            besour.get_schema_two_steps(bad)
    with pytest.raises(TypeError):
        besour.get_schema_two_steps()
    with pytest.raises(TypeError):
        besour.get_schema_lookback_win(1, 2)
    with pytest.raises(TypeError):
        besour.get_schema_pred_win(value=1)
