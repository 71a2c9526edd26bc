"""What every operator module of the forecasters, the windowed regressor and the window
transformers shares: its module layout, its implementation class and its schema document,
valid JSON Schema draft-04 throughout."""
import inspect
import json

import jsonschema
import pytest

import pivra.operators
from divevi_ro_zera.pivra import (bridreis, brebos, freivis, kraeglan, metun, nagrei, raemek, snelos, snousvus,
                                  sturoul, vistes, ziska)
from operator_recording import wrap_with_recorder
from operator_schema_checks import hyperparams_of, is_valid

FRAME_DESCRIPTION = ("This first object lists all constructor arguments with their types, but omits "
                     "constraints for conditional hyperparameters.")
OUTPUT_DESCRIPTION = "Features; the outer array is over samples."
PREDICT_PAIR = ["input_predict", "output_predict"]
PROBA_PAIR = ["input_predict_proba", "output_predict_proba"]
TRANSFORM_PAIR = ["input_transform", "output_transform"]
FORECASTER, REGRESSOR, TRANSFORMER = ["estimator", "forecaster"], ["estimator", "regressor"], ["transformer"]

GLEISVEM = "divevi_ro_zera.drelm.estimators.time_series.models.gleisvem"
FORECAST_METHODS = ["__init__", "fit", "predict", "predict_proba"]

# module, operator, import path, "op" tags, schema entries after hyperparams and input_fit, impl methods
MODULES = [
    (snelos, "StandardRowMeanCenterMTS", "divevi_ro_zera.sklearn.kodrel", TRANSFORMER,
     TRANSFORM_PAIR, ["__init__", "fit", "transform"]),
    (bridreis, "MorlixForecaster", "divevi_ro_zera.morlix.prugril", FORECASTER,
     PREDICT_PAIR + PROBA_PAIR, FORECAST_METHODS + ["viz_label"]),
    (freivis, "FlattenAutoEnsembler", GLEISVEM, FORECASTER, PREDICT_PAIR + PROBA_PAIR, FORECAST_METHODS),
    (snousvus, "DifferenceFlattenAutoEnsembler", GLEISVEM, FORECASTER, PREDICT_PAIR + PROBA_PAIR, FORECAST_METHODS),
    (kraeglan, "LocalizedFlattenAutoEnsembler", GLEISVEM, FORECASTER, PREDICT_PAIR + PROBA_PAIR, FORECAST_METHODS),
    (nagrei, "Grebou", "divevi_ro_zera.drelm.estimators.time_series.models.Grebou", FORECASTER,
     PREDICT_PAIR, ["__init__", "fit", "predict"]),
    (ziska, "Plasnas", "divevi_ro_zera.drelm.estimators.time_series.models.Plasnas", FORECASTER,
     PREDICT_PAIR + PROBA_PAIR, ["__init__", "fit", "predict", "predict_proba"]),
    (sturoul, "QuenloWindowedWrappedRegressor", "divevi_ro_zera.sklearn.miplin", REGRESSOR,
     PREDICT_PAIR, ["__init__", "fit", "predict"]),
    (vistes, "WindowTransformerMTS", "divevi_ro_zera.sklearn.kodrel", TRANSFORMER,
     TRANSFORM_PAIR, ["__init__", "fit", "transform"]),
    (brebos, "SmallDataWindowTransformer", "divevi_ro_zera.sklearn.snekrem", TRANSFORMER,
     TRANSFORM_PAIR, ["__init__", "fit", "transform"]),
    (metun, "WindowStandardRowMeanCenterMTS", "divevi_ro_zera.sklearn.kodrel", TRANSFORMER,
     TRANSFORM_PAIR, ["__init__", "fit", "transform"]),
    (raemek, "WindowStandardRowMeanCenterUTS", "divevi_ro_zera.sklearn.kodrel", TRANSFORMER,
     TRANSFORM_PAIR, ["__init__", "fit", "transform"]),
]
IDS = [row[0].__name__.rsplit(".", 1)[1] for row in MODULES]
# The modules whose predict and predict_proba take a null X list "additionalProperties" before "required".
NULL_X = (bridreis, freivis, snousvus, kraeglan, ziska)


def schema_attribute(entry):
    return "_" + entry + "_schema"


def walk(value):
    """Every dictionary inside ``value``, ``value`` included."""
    if isinstance(value, dict):
        yield value
        for item in value.values():
            yield from walk(item)
    elif isinstance(value, list):
        for item in value:
            yield from walk(item)


@pytest.mark.parametrize("module, operator, import_from, tags, entries, methods", MODULES, ids=IDS)
def test_module_binds_the_frame_names_in_order(module, operator, import_from, tags, entries, methods):
    impl = "_" + operator + "Impl"
    schemas = ["_hyperparams_schema", "_input_fit_schema"] + [schema_attribute(e) for e in entries]
    expected = (["model_to_be_wrapped"] + (["make_pipeline"] if module is sturoul else [])
                + ["pivra", impl] + schemas + ["_combined_schemas", operator])
    assert [name for name in vars(module) if not name.startswith("__")] == expected

    wrapped = module.model_to_be_wrapped
    assert (wrapped.__module__, wrapped.__name__) == (import_from, operator)
    assert module.pivra is pivra
    impl_class = getattr(module, impl)
    assert impl_class.__bases__ == (object,)
    assert [name for name, value in vars(impl_class).items() if inspect.isfunction(value)] == methods

    op = getattr(module, operator)
    assert isinstance(op, pivra.operators.TrainableIndividualOp)
    assert op.name() == operator and op.impl_class() is impl_class
    assert op.__doc__.startswith("Operator from `divevi_ro_zera`_.")


@pytest.mark.parametrize("module, operator, import_from, tags, entries, methods", MODULES, ids=IDS)
def test_combined_schema_is_a_draft_04_document_of_the_module_dictionaries(module, operator, import_from, tags,
                                                                            entries, methods):
    combined = module._combined_schemas
    jsonschema.Draft4Validator.check_schema(combined)
    for entry in ["hyperparams", "input_fit"] + entries:
        jsonschema.Draft4Validator.check_schema(combined["properties"][entry])
    assert json.loads(json.dumps(combined)) == combined
    assert list(combined) == ["$schema", "description", "documentation_url", "import_from", "type", "tags",
                              "properties"]
    assert combined["$schema"] == jsonschema.Draft4Validator.META_SCHEMA["id"]
    description = combined["description"].split("\n")
    assert description[:2] == ["Operator from `divevi_ro_zera`_.", ""]
    assert description[2].startswith(".. _`divevi_ro_zera`: https://") and len(description) == 3
    assert combined["documentation_url"].startswith("https://")
    word = module.__name__.rsplit(".", 1)[1]
    assert combined["documentation_url"].endswith("/divevi_ro_zera." + word + ".html")
    assert combined["import_from"] == import_from and combined["type"] == "object"
    assert combined["tags"] == {"pre": [], "op": tags, "post": []} and list(combined["tags"]) == ["pre", "op", "post"]
    assert list(combined["properties"]) == ["hyperparams", "input_fit"] + entries
    for entry in ["hyperparams", "input_fit"] + entries:
        assert combined["properties"][entry] is getattr(module, schema_attribute(entry))


@pytest.mark.parametrize("module, operator, import_from, tags, entries, methods", MODULES, ids=IDS)
def test_hyperparameter_schema_matches_the_implementation_constructor(monkeypatch, module, operator, import_from,
                                                                      tags, entries, methods):
    assert list(module._hyperparams_schema) == ["allOf"] and len(module._hyperparams_schema["allOf"]) == 1
    params = hyperparams_of(module)
    assert list(params) == ["description", "type", "additionalProperties", "required", "relevantToOptimizer",
                            "properties"]
    assert params["description"] == FRAME_DESCRIPTION
    # Only the engine forecaster's operator takes names beyond its table (on to the forecaster).
    assert params["type"] == "object" and params["additionalProperties"] is (module is bridreis)
    impl_class = getattr(module, "_" + operator + "Impl")
    signature = inspect.signature(impl_class.__init__)
    named = [p for p in list(signature.parameters.values())[1:] if p.kind is p.POSITIONAL_OR_KEYWORD]
    assert list(params["properties"]) == [p.name for p in named]
    assert all(p.kind is p.VAR_KEYWORD for p in list(signature.parameters.values())[1 + len(named):])
    assert set(params["required"]) <= set(params["properties"])
    assert set(params["relevantToOptimizer"]) <= set(params["properties"])
    allowed_orders = {("description", "type", "default"), ("description", "anyOf", "default"),
                      ("description", "enum", "default"), ("description", "type", "default", "minimum"),
                      ("description", "type", "items"), ("description", "type")}
    for p in named:
        schema = params["properties"][p.name]
        assert tuple(schema) in allowed_orders, p.name
        assert ("default" in schema) is (p.default is not p.empty), p.name
        assert "default" not in schema or is_valid(schema, schema["default"]), p.name
    # The schema defaults configure the implementation exactly as its own defaults do.
    wrap_with_recorder(monkeypatch, module)
    needed = {p.name: [0] if p.name.endswith("columns") else 3 for p in named if p.default is p.empty}
    defaults = {name: schema["default"] for name, schema in params["properties"].items() if "default" in schema}
    assert impl_class(**needed, **defaults)._hyperparams == impl_class(**needed)._hyperparams


@pytest.mark.parametrize("module, operator, import_from, tags, entries, methods", MODULES, ids=IDS)
def test_data_schemas_follow_the_frame(module, operator, import_from, tags, entries, methods):
    outputs = [e for e in entries if e.startswith("output_")]
    for entry in outputs:
        schema = getattr(module, schema_attribute(entry))
        assert next(iter(schema)) == "description" and schema["description"] == OUTPUT_DESCRIPTION
    inputs = ["input_fit"] + [e for e in entries if e.startswith("input_")]
    for entry in inputs:
        schema = getattr(module, schema_attribute(entry))
        assert schema["type"] == "object" and schema["additionalProperties"] is False
        null_x = module in NULL_X and entry in ("input_predict", "input_predict_proba")
        assert list(schema) == (["type", "additionalProperties", "required", "properties"] if null_x
                                else ["type", "required", "additionalProperties", "properties"]), entry
        assert "description" not in schema
        assert not is_valid(schema, {"X": [[1.0]], "sample_weight": [1.0]})
    # The output sentence describes the outputs and nothing else.
    others = [module._hyperparams_schema] + [getattr(module, schema_attribute(e)) for e in inputs]
    assert all(d.get("description") != OUTPUT_DESCRIPTION for schema in others for d in walk(schema))
    # Equal content is never one shared dictionary.
    dictionaries = [d for entry in ["hyperparams", "input_fit"] + entries
                    for d in walk(getattr(module, schema_attribute(entry)))]
    assert len({id(d) for d in dictionaries}) == len(dictionaries)


@pytest.mark.parametrize("operator, accepted, refused", [
    (ziska.Plasnas, {"n_jobs": 1, "trend": "Poly", "lookback_win": 24, "target_columns": None},
     [{"n_jobs": 0}, {"trend": "Difference"}, {"lookback_win": "24"}, {"pred_win": 3}]),
    (sturoul.QuenloWindowedWrappedRegressor, {"n_jobs": -1, "regressor": None},
     [{"n_jobs": 0}, {"n_jobs": 1.5}, {"estimator": None}]),
    (vistes.WindowTransformerMTS, {"lookback_window": 5, "prediction_horizon": 2},
     [{"lookback_window": 2.5}, {"lookback_window": "5"}, {"random_state": 1}]),
    (brebos.SmallDataWindowTransformer, {"lookback_window": None, "cache_last_window_trainset": True},
     [{"lookback_window": 2.5}, {"cache_last_window_trainset": 1}, {"prediction_horizon": 1}]),
    (metun.WindowStandardRowMeanCenterMTS, {"lookback_window": -3, "prediction_horizon": 0},
     [{"lookback_window": None}, {"random_state": 1}]),
    (raemek.WindowStandardRowMeanCenterUTS, {"lookback_window": 0},
     [{"prediction_horizon": 1.0}, {"random_state": 1}]),
], ids=["ziska", "sturoul", "vistes", "brebos", "metun", "raemek"])
def test_configuring_an_operator_checks_the_hyperparameter_schema(operator, accepted, refused):
    configured = operator(**accepted)
    assert configured.hyperparams() == accepted
    assert isinstance(configured.impl, operator.impl_class())
    for hyperparams in refused:
        with pytest.raises(ValueError, match=f"Invalid hyperparameters for operator {operator.name()}"):
            operator(**hyperparams)
