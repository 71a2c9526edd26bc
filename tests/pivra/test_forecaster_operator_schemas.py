"""Schema documents of the forecaster and row-standardiser operators: valid draft-04, laid out alike in
every module, and accepting and refusing the hyperparameters and method arguments they should."""
import importlib
import inspect
import json

import pytest
from jsonschema import Draft4Validator
from forecaster_operator_cases import ESTIMATORS, OPERATORS, WITH_PREDICT_PROBA, recording  # noqa: F401

OUTPUT_DESCRIPTION = "Features; the outer array is over samples."
HYPERPARAM_KEY_ORDERS = {("description", "type", "default"), ("description", "anyOf", "default"),
                         ("description", "enum", "default"), ("description", "type", "default", "minimum"),
                         ("description", "type", "items"), ("description", "type")}
IMPORT_FROM = {"snelos": "divevi_ro_zera.sklearn.kodrel", "bridreis": "divevi_ro_zera.morlix.prugril",
               "nagrei": "divevi_ro_zera.drelm.estimators.time_series.models.Grebou"}


def _module(name):
    return importlib.import_module("divevi_ro_zera.pivra." + name)


def _method_schemas(name):
    if name not in ESTIMATORS:
        return ["input_transform", "output_transform"]
    return ["input_predict", "output_predict"] + (
        ["input_predict_proba", "output_predict_proba"] if name in WITH_PREDICT_PROBA else [])


def _walk(schema):
    yield schema
    for value in schema.values() if isinstance(schema, dict) else schema if isinstance(schema, list) else ():
        yield from _walk(value)


@pytest.mark.parametrize("name", OPERATORS)
def test_combined_schema_document(name):
    module = _module(name)
    document = module._combined_schemas
    Draft4Validator.check_schema(document)
    assert json.loads(json.dumps(document)) == document          # JSON values only
    assert list(document) == ["$schema", "description", "documentation_url", "import_from", "type", "tags",
                              "properties"]
    assert document["$schema"] == "http://json-schema.org/draft-04/schema#"
    assert document["description"].startswith("Operator from `divevi_ro_zera`_.\n\n.. _`divevi_ro_zera`: https://")
    assert document["documentation_url"].endswith(f"/divevi_ro_zera.{name}.html")
    wrapped = module.model_to_be_wrapped
    assert document["import_from"] == wrapped.__module__ == IMPORT_FROM.get(
        name, "divevi_ro_zera.drelm.estimators.time_series.models.gleisvem")
    assert wrapped.__name__ == OPERATORS[name][0]
    assert document["tags"] == {"pre": [], "op": ["estimator", "forecaster"] if name in ESTIMATORS
                                else ["transformer"], "post": []}
    keys = ["hyperparams", "input_fit"] + _method_schemas(name)
    parts = [part for part in _walk(document["properties"]) if isinstance(part, (dict, list))]
    assert len({id(part) for part in parts}) == len(parts)        # no schema shares a dictionary with another
    assert list(document["properties"]) == keys
    for key in keys:
        assert document["properties"][key] is getattr(module, f"_{key}_schema")
        if key.startswith("input_"):
            null_x = key in ("input_predict", "input_predict_proba") and name in WITH_PREDICT_PROBA
            assert list(document["properties"][key]) == (
                ["type", "additionalProperties", "required", "properties"] if null_x
                else ["type", "required", "additionalProperties", "properties"]), key


@pytest.mark.parametrize("name", OPERATORS)
def test_module_binds_only_the_frame_names_in_order(name):
    module = _module(name)
    operator, impl = OPERATORS[name][:2]
    bound = [key for key in vars(module) if not key.startswith("__")]
    assert bound == (["model_to_be_wrapped", "pivra", impl, "_hyperparams_schema", "_input_fit_schema"]
                     + [f"_{key}_schema" for key in _method_schemas(name)] + ["_combined_schemas", operator])
    assert getattr(module, operator).__doc__.startswith("Operator from `divevi_ro_zera`_.")


@pytest.mark.parametrize("name", OPERATORS)
def test_hyperparameter_schema_matches_the_constructor(recording, name):
    module, double = recording(name)
    _, impl, given, _ = OPERATORS[name]
    (body,) = module._hyperparams_schema["allOf"]
    assert list(module._hyperparams_schema) == ["allOf"]
    assert list(body) == ["description", "type", "additionalProperties", "required", "relevantToOptimizer",
                          "properties"]
    assert body["description"] == ("This first object lists all constructor arguments with their types, but "
                                   "omits constraints for conditional hyperparameters.")
    assert body["additionalProperties"] is (name == "bridreis")
    parameters = inspect.signature(getattr(module, impl)).parameters
    named = [p for p in parameters.values() if p.kind is p.POSITIONAL_OR_KEYWORD]
    assert [p.name for p in named] == list(body["properties"]) == body["required"]
    assert set(body["relevantToOptimizer"]) <= set(body["properties"])
    needed = {key: value for key, value in given.items() if parameters[key].default is inspect.Parameter.empty}
    stored = getattr(module, impl)(**needed)._hyperparams         # defaults as the wrapped class gets them
    for p in named:
        schema = body["properties"][p.name]
        assert tuple(schema) in HYPERPARAM_KEY_ORDERS, p.name
        assert ("default" in schema) is (p.default is not p.empty), p.name
        if "default" in schema:
            assert stored[p.name] == schema["default"] and type(stored[p.name]) is type(schema["default"])


@pytest.mark.parametrize("name", OPERATORS)
def test_output_sentence_describes_outputs_only(name):
    module = _module(name)
    for key, schema in module._combined_schemas["properties"].items():
        described = [s for s in _walk(schema) if isinstance(s, dict) and s.get("description") == OUTPUT_DESCRIPTION]
        assert described == ([schema] if key.startswith("output_") else []), key
        if key.startswith("output_"):
            assert list(schema)[0] == "description"
