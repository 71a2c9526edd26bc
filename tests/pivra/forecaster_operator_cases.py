"""The forecaster and row-standardiser operator modules, with the keyword arguments each builds its
wrapped object with, and a fixture that makes one of them wrap the shared recording double."""
import importlib

import pytest
from operator_recording import wrap_with_recorder


@pytest.fixture
def recording(monkeypatch):
    """``recording(module_name, fit_result=None)``: the operator module, made to wrap a new recording
    class, and that class."""
    def install(name, fit_result=None):
        module = importlib.import_module("divevi_ro_zera.pivra." + name)
        return module, wrap_with_recorder(monkeypatch, module, fit_result)
    return install


_FLATTEN_HEAD = {"feature_columns": [0], "target_columns": [0], "lookback_win": 10, "pred_win": 1,
                 "time_column": -1, "init_time_optimization": False, "data_transformation_scheme": None,
                 "total_execution_time": 2, "execution_time_per_pipeline": 1, "dag_granularity": "default",
                 "execution_platform": "spark_node_random_search", "n_leaders_for_ensemble": 5,
                 "n_estimators_for_pred_interval": 30, "max_samples_for_pred_interval": 1.0,
                 "multistep_prediction_strategy": None, "multistep_prediction_win": 1, "ensemble_type": "voting"}
_FLATTEN_TAIL = {"store_lookback_history": False, "n_jobs": -1, "look_ahead_fcolumns": [], "estimator": None}

# module -> (operator name, implementation class name, the fewest arguments that build it, the keyword
# arguments its wrapped object then receives, in order)
OPERATORS = {
    "snelos": ("StandardRowMeanCenterMTS", "_StandardRowMeanCenterMTSImpl", {"lookback_window": 3},
               {"lookback_window": 3}),
    "bridreis": ("MorlixForecaster", "_MorlixForecasterImpl", {}, {
        "algorithm": "hw", "use_full_error_history": True, "error_horizon_length": 1, "force_model": False,
        "min_training_data": -1, "p_min": 0, "p_max": -1, "q_min": 0, "q_max": 0, "algorithm_type": "additive",
        "samples_per_season": 2, "initial_training_seasons": 2, "compute_seasonality": False,
        "error_history_length": 1, "box_cox_transform": False, "ts_icol_loc": -1, "prediction_horizon": 1,
        "log_transform": True, "lookback_win": 1, "target_column_indices": -1, "debug": False}),
    "freivis": ("FlattenAutoEnsembler", "_FlattenAutoEnsemblerImpl",
                {"feature_columns": [0], "target_columns": [0], "lookback_win": 10, "pred_win": 1},
                {**_FLATTEN_HEAD, **_FLATTEN_TAIL}),
    "snousvus": ("DifferenceFlattenAutoEnsembler", "_DifferenceFlattenAutoEnsemblerImpl",
                 {"feature_columns": [0], "target_columns": [0], "lookback_win": 10, "pred_win": 1},
                 {**_FLATTEN_HEAD, "multivariate_column_encoding": False, **_FLATTEN_TAIL}),
    "kraeglan": ("LocalizedFlattenAutoEnsembler", "_LocalizedFlattenAutoEnsemblerImpl",
                 {"feature_columns": [0], "target_columns": [0], "lookback_win": 10, "pred_win": 1},
                 {**_FLATTEN_HEAD, "multivariate_column_encoding": False, **_FLATTEN_TAIL}),
    "nagrei": ("Grebou", "_GrebouImpl", {}, {
        "time_column": -1, "feature_columns": [0], "target_columns": [0], "trend": "Linear",
        "residual": "Linear", "lookback_win": "auto", "prediction_win": 12}),
}

ESTIMATORS = ("bridreis", "freivis", "snousvus", "kraeglan", "nagrei")
WITH_PREDICT_PROBA = ("bridreis", "freivis", "snousvus", "kraeglan")
