"""Case tables: hyperparameters that configuring each operator accepts or refuses, and the method
arguments and results that its method schemas admit."""
import importlib

import pytest
from forecaster_operator_cases import OPERATORS
from operator_schema_checks import is_valid


def _module(name):
    return importlib.import_module("divevi_ro_zera.pivra." + name)


def _configures(name, hyperparams):
    operator_name, _, given, _ = OPERATORS[name]
    required = given if name in ("freivis", "snousvus", "kraeglan") else {}
    try:
        getattr(_module(name), operator_name)(**{**required, **hyperparams})
    except ValueError as error:
        assert f"Invalid hyperparameters for operator {operator_name}" in str(error)
        return False
    return True


ENGINE_CASES = [
    ({"algorithm": "arimax_dmlr"}, True), ({"algorithm": "hw_multiplicative"}, True), ({"algorithm": "arma"}, False),
    ({"algorithm_type": None}, True), ({"algorithm_type": "Additive"}, False),
    ({"p_min": -1}, False), ({"p_max": -1}, True), ({"q_max": -1}, True), ({"q_min": -1}, False),
    ({"initial_training_seasons": 2}, True), ({"initial_training_seasons": 1}, False),
    ({"samples_per_season": 2.5}, True), ({"samples_per_season": 12}, True), ({"samples_per_season": "2"}, False),
    ({"ts_icol_loc": -1}, True), ({"ts_icol_loc": [0]}, True), ({"ts_icol_loc": 0}, False),
    ({"target_column_indices": []}, True), ({"target_column_indices": [0, 2]}, True),
    ({"target_column_indices": -2}, False),
    ({"log_transform": None}, True), ({"log_transform": False}, True), ({"log_transform": 1}, False),
    ({"debug": 0}, False), ({"debug": True}, True),
    ({"feature_column_indices": [1, 2]}, True),                     # further names are allowed
]

# hyperparameters -> accepted by (FlattenAutoEnsembler, DifferenceFlattenAutoEnsembler, LocalizedFlattenAutoEnsembler)
FLATTEN_CASES = [
    ({"ensemble_type": "stacked"}, (True, False, False)), ({"ensemble_type": "voting"}, (True, True, True)),
    ({"execution_time_per_pipeline": 1.5}, (True, False, False)), ({"execution_time_per_pipeline": 3}, (True,) * 3),
    ({"data_transformation_scheme": "auto"}, (True,) * 3), ({"data_transformation_scheme": None}, (True,) * 3),
    ({"data_transformation_scheme": "cube"}, (False,) * 3),
    ({"dag_granularity": "MINO_complete_flat"}, (True,) * 3), ({"dag_granularity": "mino_complete_flat"}, (False,) * 3),
    ({"execution_platform": "single_node_random_search"}, (True,) * 3), ({"execution_platform": "spark"}, (False,) * 3),
    ({"multistep_prediction_strategy": None}, (True,) * 3),
    ({"multistep_prediction_strategy": "recursive"}, (True,) * 3),
    ({"multistep_prediction_strategy": "direct"}, (False,) * 3),
    ({"n_jobs": -1}, (True,) * 3), ({"n_jobs": 1}, (True,) * 3), ({"n_jobs": 0}, (False,) * 3),
    ({"n_jobs": -2}, (False,) * 3),
    ({"feature_columns": [0, 3]}, (True,) * 3), ({"feature_columns": [-1]}, (False,) * 3),
    ({"target_columns": None}, (False,) * 3),
    ({"look_ahead_fcolumns": None}, (True,) * 3), ({"look_ahead_fcolumns": []}, (True,) * 3),
    ({"max_samples_for_pred_interval": 0.5}, (True,) * 3), ({"total_execution_time": 0.5}, (False,) * 3),
    ({"estimator": object()}, (True,) * 3),
    ({"multivariate_column_encoding": True}, (False, True, True)),
]

TREND_RESIDUAL_CASES = [
    ({"trend": "Poly"}, True), ({"trend": "Difference"}, False), ({"trend": "linear"}, False),
    ({"residual": "GeneralizedMean"}, True), ({"residual": "Mean"}, False),
    ({"lookback_win": "auto"}, True), ({"lookback_win": 24}, False),
    ({"prediction_win": 12}, True), ({"prediction_win": "12"}, False),
    ({"feature_columns": None}, True), ({"feature_columns": [1, 2]}, True), ({"target_columns": [0.5]}, False),
    ({"time_column": None}, False), ({"n_jobs": 2}, False),
]

ROW_STANDARDISER_CASES = [
    ({"lookback_window": 3}, True), ({"lookback_window": None}, True), ({"lookback_window": "3"}, False),
    ({"lookback_window": 2.5}, False), ({"random_state": 1}, False),
]


@pytest.mark.parametrize("name, cases", [("bridreis", ENGINE_CASES), ("nagrei", TREND_RESIDUAL_CASES),
                                         ("snelos", ROW_STANDARDISER_CASES)])
def test_configuring_checks_hyperparameters(name, cases):
    assert [(case, _configures(name, case)) for case, _ in cases] == cases


def test_configuring_flatten_operators_checks_hyperparameters():
    outcome = [(case, tuple(_configures(name, case) for name in ("freivis", "snousvus", "kraeglan")))
               for case, _ in FLATTEN_CASES]
    assert outcome == FLATTEN_CASES


@pytest.mark.parametrize("name", OPERATORS)
def test_every_hyperparameter_is_required_and_the_defaults_pass(name):
    schema = _module(name)._hyperparams_schema
    (body,) = schema["allOf"]
    assert body["required"] == list(body["properties"])
    defaults = {key: sub["default"] for key, sub in body["properties"].items() if "default" in sub}
    assert is_valid(schema, {**OPERATORS[name][2], **defaults})
    if name in ("freivis", "snousvus", "kraeglan"):       # the four without a default must be given
        with pytest.raises(ValueError, match="'pred_win' is a required property"):
            getattr(_module(name), OPERATORS[name][0])(feature_columns=[0], target_columns=[0], lookback_win=3)


X_CASES = {"null": None, "flat": [1.0, 2.0], "nested": [[1.0], [2.0]], "text": "1, 2"}

# (module group, schema) -> which inputs pass: per argument set
METHOD_CASES = [
    # fit of the estimators: X and y required, X an array
    (("bridreis", "freivis", "snousvus", "kraeglan", "nagrei"), "input_fit",
     [({"X": "nested", "y": "flat"}, True), ({"X": "flat", "y": "null"}, True), ({"X": "nested"}, False),
      ({"X": "null", "y": "flat"}, False), ({"X": "text", "y": "flat"}, False),
      ({"X": "flat", "y": "flat", "z": "flat"}, False)]),
    # fit and transform of the row standardiser: X required, y optional
    (("snelos",), "input_fit",
     [({"X": "nested"}, True), ({"X": "nested", "y": "nested"}, True), ({"y": "nested"}, False),
      ({"X": "null"}, False)]),
    (("snelos",), "input_transform",
     [({"X": "nested"}, True), ({"X": "flat", "y": "nested"}, True), ({}, False), ({"X": "null"}, False)]),
    # predict and predict_proba that continue the series: X may be null but must be named
    (("bridreis", "freivis", "snousvus", "kraeglan"), "input_predict",
     [({"X": "null"}, True), ({"X": "flat"}, True), ({"X": "nested"}, True), ({}, False), ({"X": "text"}, False),
      ({"X": "flat", "prediction_type": "flat"}, False)]),
    (("bridreis", "freivis", "snousvus", "kraeglan"), "input_predict_proba",
     [({"X": "null"}, True), ({"X": "flat"}, True), ({"X": "nested"}, True), ({}, False)]),
    (("nagrei",), "input_predict",
     [({"X": "null"}, False), ({"X": "flat"}, True), ({"X": "nested"}, True), ({}, False)]),
]


@pytest.mark.parametrize("names, schema, cases", METHOD_CASES)
def test_method_schemas_admit_their_arguments(names, schema, cases):
    for name in names:
        document = getattr(_module(name), f"_{schema}_schema")
        outcome = [(case, is_valid(document, {key: X_CASES[value] for key, value in case.items()}))
                   for case, _ in cases]
        assert outcome == cases, name


@pytest.mark.parametrize("name, schema", [(name, schema) for name in OPERATORS for schema in
                                          ("output_predict", "output_predict_proba", "output_transform")
                                          if schema in _module(name)._combined_schemas["properties"]])
def test_result_schemas(name, schema):
    document = getattr(_module(name), f"_{schema}_schema")
    matrix_only = schema == "output_transform"
    assert is_valid(document, [[1.0, 2.0], [3.0, 4.0]])
    assert is_valid(document, [1.0, 2.0]) is not matrix_only
    assert not is_valid(document, None) and not is_valid(document, 1.0)
