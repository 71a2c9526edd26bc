"""The five imputer operators: their schemas against the imputers they wrap, and real imputation."""
import importlib
import inspect
import json

import jsonschema
import numpy as np
import pandas as pd
import pytest

import pivra.operators as ops
from divevi_ro_zera.transforms import imputers

MODULES = ["fill", "next", "previous", "cubic", "linear"]

TS_ICOL_LOC = ("This parameter tells the forecasting modeling the absolute location of the timestamp column.\n"
               "For specifying time stamp location put value in array e.g., [0] if 0th column is time stamp. "
               "The array is to support\nmultiple timestamps in future. If ts_icol_loc = -1 that means no "
               "timestamp is provided and all data is\ntime series. With ts_icol_loc=-1, the model will assume "
               "all the data is ordered and equally sampled.")
TS_OCOL_LOC = ("This parameter tells the interpolator the absolute location of the timestamp column location in "
               "the output of the\ninterpolator, if set to -1 then timestamp will not be includeded otherwise it "
               "will be included on specified column\nnumber. if ts_ocol_loc is specified outside range i.e., < 0 "
               "or > 'total number of columns' then timestamp is\nappended at 0 i.e., the first column in the "
               "output of the interpolator.")


def module(name):
    return importlib.import_module(f"divevi_ro_zera.pivra.{name}")


def properties(name):
    return module(name)._hyperparams_schema["allOf"][0]["properties"]


@pytest.mark.parametrize("name", MODULES)
def test_operator_wraps_the_catalogue_class_and_publishes_draft4_schemas(name):
    mod = module(name)
    wrapped = getattr(imputers, name)
    assert mod.model_to_be_wrapped is wrapped and mod.np is np
    operator = getattr(mod, name)
    assert isinstance(operator, ops.TrainableIndividualOp) and operator.name() == name
    assert operator.impl_class() is wrapped
    combined = mod._combined_schemas
    jsonschema.Draft4Validator.check_schema(combined)
    assert [combined["properties"][k] is getattr(mod, f"_{k}_schema")
            for k in ("hyperparams", "input_fit", "input_transform", "output_transform")] == [True] * 4
    element, = mod._hyperparams_schema["allOf"]
    assert element["relevantToOptimizer"] == [] and element["additionalProperties"] is False
    # the hyperparameters are the constructor's parameters, in its order, with its defaults
    parameters = inspect.signature(wrapped).parameters
    assert element["required"] == list(element["properties"]) == list(parameters)
    for key, sub in element["properties"].items():
        assert list(sub)[0] == "description" and list(sub)[-1] == "default"
        default = parameters[key].default
        assert sub["default"] == default or (np.isnan(default) and np.isnan(sub["default"]))


def test_texts_are_shared_except_the_documentation_link():
    combined = [module(name)._combined_schemas for name in MODULES]
    assert len({c["documentation_url"] for c in combined}) == 5
    assert all(name in c["documentation_url"] for name, c in zip(MODULES, combined))

    def rest(c):
        return json.dumps({k: v for k, v in c.items() if k != "documentation_url"}
                          | {"properties": {k: v for k, v in c["properties"].items() if k != "hyperparams"}})
    assert len({rest(c) for c in combined}) == 1
    lines = combined[0]["description"].split("\n")
    assert lines[:2] == ["Operator from `divevi_ro_zera`_.", ""] and lines[2].startswith(".. _`divevi_ro_zera`: ")
    assert combined[0]["tags"] == {"pre": [], "op": ["transformer", "imputer"], "post": []}
    assert combined[0]["import_from"] == "divevi_ro_zera.transforms.imputers"


def test_hyperparameter_texts():
    fill = properties("fill")
    assert fill["ts_icol_loc"]["description"] == TS_ICOL_LOC == properties("linear")["ts_icol_loc"]["description"]
    assert fill["ts_ocol_loc"]["description"] == TS_OCOL_LOC
    lines = fill["append_tranform"]["description"].split("\n")
    assert [len(line) - len(line.lstrip(" ")) for line in lines] == [0, 0] + [16] * 8 + [0, 0] + [16] * 4
    assert lines[9].strip() == "timestamp, transformed_col_b, col_a, col_b" and lines[11] == "will be dropped."
    assert properties("cubic")["ts_icol_loc"]["description"] == "Time column."
    assert properties("previous") == {k: v for k, v in fill.items() if not k.startswith("imputer_")}


def test_default_value_defaults_serialise_as_the_schemas_give_them():
    assert [json.dumps(properties(name)["default_value"]["default"]) for name in ("fill", "next", "previous")] \
        == ["0", "0.0", "0"]


@pytest.mark.parametrize("value, fill_family, cubic_family", [
    ([0], True, False), ([], True, False), ((0, 2), True, False), (np.array([1]), True, False),
    (-1, True, True), (2, False, True), (0, False, True), ([0.5], False, False), ("time", False, False),
])
def test_time_column_location(value, fill_family, cubic_family):
    for name in MODULES:
        valid = ops.HyperparamValidator(module(name)._hyperparams_schema).is_valid(
            {k: v["default"] for k, v in properties(name).items()} | {"ts_icol_loc": value})
        assert valid is (fill_family if name in ("fill", "next", "previous") else cubic_family), name


def test_data_schemas():
    mod = module("fill")
    fit, transform = ops.HyperparamValidator(mod._input_fit_schema), ops.HyperparamValidator(mod._input_transform_schema)
    assert fit.is_valid({"X": [[1.0, None]], "y": None, "sample_weight": [1]})
    assert transform.is_valid({"X": [[1.0, 2.0]]}) and not transform.is_valid({"X": [[1.0]], "y": [1]})
    assert not fit.is_valid({"y": [1]}) and not transform.is_valid({})


def test_fill_type_and_value_through_the_operator():
    from divevi_ro_zera.pivra.fill import fill
    X = np.array([[1.0], [np.nan], [5.0]])
    for fill_type in ("mean", "median"):
        out = fill(imputer_fill_type=fill_type, imputer_fill_value=None).fit(X).transform(X)
        np.testing.assert_allclose(out, [[1.0], [3.0], [5.0]])
    configured = fill(imputer_fill_value=None)          # valid for the schema, refused by the imputer
    with pytest.raises(Exception, match="The fill value must be an integer or a floating-point number"):
        configured.fit(X)
    with pytest.raises(ValueError, match="operator fill.*'imputer_fill_type'"):
        fill(imputer_fill_type="mode")
    with pytest.raises(ValueError, match="operator fill.*'missing'"):
        fill(missing=0)


def complete_series():
    """A cubic and a line: cubic interpolation recovers both exactly."""
    t = np.arange(12.0)
    return np.c_[0.1 * t ** 3 - t ** 2 + 2 * t + 1, 3 * t]


def series():
    X = complete_series()
    X[[3, 7], 0] = np.nan
    X[5, 1] = np.nan
    return X


@pytest.mark.parametrize("name, hyperparams, reference", [
    ("fill", {"imputer_fill_value": -9.5}, lambda X: pd.DataFrame(X).fillna(-9.5)),
    ("next", {}, lambda X: pd.DataFrame(X).bfill()),
    ("previous", {}, lambda X: pd.DataFrame(X).ffill()),
    ("linear", {}, lambda X: pd.DataFrame(X).interpolate()),
    ("cubic", {"enable_fillna": False}, lambda X: complete_series()),
])
def test_each_operator_imputes(name, hyperparams, reference):
    X = series()
    trained = getattr(module(name), name)(**hyperparams).fit(X)
    out = trained.transform(X)
    np.testing.assert_allclose(np.asarray(out, dtype=float), np.asarray(reference(series()), dtype=float),
                               atol=1e-9)
    assert np.isnan(X).sum() == 3                         # the input is left as it was
