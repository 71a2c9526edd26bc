"""The windowed pipeline estimator's module: what it binds, its classes, their operations and
constructor defaults, and the modules it imports its window steps and helpers from."""
import inspect

import numpy as np
import pytest
from sklearn.base import BaseEstimator
from sklearn.linear_model import LinearRegression

from divevi_ro_zera.deps.drelm import feature_engineering
from divevi_ro_zera.deps.drelm.preprocessing import drazou as window_module
from divevi_ro_zera.deps.drelm.utils import platous
from divevi_ro_zera.drelm.estimators.time_series.models import gleisvem
from divevi_ro_zera.drelm.estimators.time_series.models.gleisvem import (
    DifferenceFlattenAutoEnsembler, DrelmTimeSeriesEstimator, FlattenAutoEnsembler, LocalizedFlattenAutoEnsembler)
from divevi_ro_zera.drelm.estimators.utils import time_series
from divevi_ro_zera.drelm.transformers.feature_engineering import base as marker_module
from divevi_ro_zera.drelm.transformers.preprocessing import drazou as step_module

OPERATIONS = [
    "__init__", "_get_named_steps", "set_scoring", "_multi_variate_col_encoder", "_adjust_indices",
    "set_cross_validation", "_input_data_transformation", "_output_data_transformation", "_validate_steps",
    "_data_fit_transform", "_data_transform", "_init_transformer_and_estimator", "_store_lookback_history_X",
    "_add_lookback_history_to_X", "_display_transformations", "fit", "predict_sliding_window", "_add_exogenous_to_X",
    "__str__", "_recursive_predict_helper", "predict", "_predict", "score", "set_params",
    "predit_recursive_multi_step", "_use_parallel_version_of_multi_step_sliding_window",
    "_use_multioutput_version_of_multi_step_sliding_window", "predict_multi_step_sliding_window",
    "_transformer_helper", "_recursive_predict_proba_helper", "predict_proba", "_reset_fc_cols_and_lookback",
    "get_params", "is_exogenous_pipeline_", "is_future_exogenous_pipeline_", "__setstate__",
]
PRESET_DEFAULTS = {
    "time_column": -1, "init_time_optimization": False, "data_transformation_scheme": None,
    "total_execution_time": 2, "execution_time_per_pipeline": 1, "dag_granularity": "default",
    "execution_platform": "spark_node_random_search", "n_leaders_for_ensemble": 5,
    "n_estimators_for_pred_interval": 30, "max_samples_for_pred_interval": 1.0,
    "multistep_prediction_strategy": None, "multistep_prediction_win": 1, "ensemble_type": "voting",
    "store_lookback_history": False, "n_jobs": -1, "look_ahead_fcolumns": None,
}
PRESETS = [FlattenAutoEnsembler, DifferenceFlattenAutoEnsembler, LocalizedFlattenAutoEnsembler]


def steps():
    return [("flatten", window_module.Flatten(feature_columns=[0], target_columns=[0], lookback_win=3)),
            ("lr", LinearRegression())]


def test_module_binds_its_imports_under_their_names():
    import copy
    import pandas as pd
    from joblib import Parallel, delayed
    from multiprocessing import cpu_count
    from sklearn.metrics import get_scorer
    from sklearn.utils.validation import check_array
    from divevi_ro_zera.drelm.estimators.regression.plogreis import EnsembleRegressor
    from divevi_ro_zera.utils.messages.messages import Messages
    from divevi_ro_zera.utils.score import Score
    expected = {
        "copy": copy, "np": np, "pd": pd, "BaseEstimator": BaseEstimator, "check_array": check_array,
        "TargetTransformer": feature_engineering.base.TargetTransformer, "EnsembleRegressor": EnsembleRegressor,
        "check_object_is_estimator": time_series.check_object_is_estimator, "get_scorer": get_scorer,
        "Parallel": Parallel, "delayed": delayed, "cpu_count": cpu_count,
        "prepare_regressor": time_series.prepare_regressor, "get_optimized_n_jobs": platous.get_optimized_n_jobs,
        "Messages": Messages, "Score": Score, "get_max_lookback": platous.get_max_lookback,
    }
    for name, value in expected.items():
        assert getattr(gleisvem, name) is value, name
    for name in ("Flatten", "DifferenceFlatten", "LocalizedFlatten", "DifferenceFlattenX", "LocalizedFlattenX",
                 "NormalizedFlatten", "DifferenceNormalizedFlatten"):
        # One class object at all three paths, so instance tests see the classes the steps were built from.
        assert getattr(gleisvem, name) is getattr(step_module, name) is getattr(window_module, name)
    assert marker_module.TargetTransformer is feature_engineering.base.TargetTransformer
    assert isinstance(window_module.NormalizedFlatten(), marker_module.TargetTransformer)
    assert not isinstance(window_module.Flatten(), marker_module.TargetTransformer)
    assert {"List", "Optional"} <= set(vars(gleisvem))


def operations(cls):
    return [name for name, value in vars(cls).items() if inspect.isfunction(value) or isinstance(value, property)]


def test_classes_and_their_operations_in_order():
    assert DrelmTimeSeriesEstimator.__bases__ == (BaseEstimator,)
    assert operations(DrelmTimeSeriesEstimator) == OPERATIONS
    for preset in PRESETS:
        assert preset.__bases__ == (DrelmTimeSeriesEstimator,)
        assert operations(preset) == ["__init__", "set_params", "name"]
        assert preset.__module__ == gleisvem.__name__
    annotations = inspect.signature(DrelmTimeSeriesEstimator._adjust_indices).parameters
    assert str(annotations["target_columns"].annotation) == "typing.Optional[typing.List[int]]"


def test_constructor_defaults_and_positional_limits():
    model = DrelmTimeSeriesEstimator(steps(), [0], [0])
    assert (model.lookback_win, model.pred_win, model.time_column, model.multistep_prediction_win) == (5, 1, -1, 1)
    assert model.look_ahead_fcolumns == [] and model.look_ahead_fcolumns is not \
        DrelmTimeSeriesEstimator(steps(), [0], [0]).look_ahead_fcolumns
    assert not (model.init_time_optimization or model.multivariate_column_encoding or model.store_lookback_history)
    assert model.data_transformation_scheme is None and model.multistep_prediction_strategy is None
    assert model.algorithm == "_None" and model.cv is None and model.transformer_steps is None
    assert model.is_automate_run is True and not hasattr(model, "estimator")
    assert model.scoring._score_func.__name__ == "mean_absolute_error" and model.scoring._sign == -1
    assert DrelmTimeSeriesEstimator(steps(), [0], [0], data_transformation_scheme="log").algorithm == "_log"
    assert DrelmTimeSeriesEstimator(steps(), [0], [0], estimator="e", other=1).estimator == "e"
    DrelmTimeSeriesEstimator(*([steps(), [0], [0]] + [None] * 10))
    with pytest.raises(TypeError):
        DrelmTimeSeriesEstimator(*([steps(), [0], [0]] + [None] * 11))
    with pytest.raises(TypeError):
        DrelmTimeSeriesEstimator(steps(), [0])


@pytest.mark.parametrize("preset, positional", [(FlattenAutoEnsembler, 20), (DifferenceFlattenAutoEnsembler, 21),
                                                (LocalizedFlattenAutoEnsembler, 21)])
def test_preset_defaults_and_positional_limits(preset, positional):
    parameters = inspect.signature(preset).parameters
    names = [name for name in parameters if name != "kwarg"]
    assert names[:4] == ["feature_columns", "target_columns", "lookback_win", "pred_win"]
    assert all(parameters[name].default is inspect.Parameter.empty for name in names[:4])
    defaults = {name: parameters[name].default for name in names[4:]}
    expected = dict(PRESET_DEFAULTS)
    if preset is not FlattenAutoEnsembler:
        assert names.index("multivariate_column_encoding") == names.index("ensemble_type") + 1
        expected["multivariate_column_encoding"] = False
    assert defaults == expected and len(names) == positional
    model = preset([0], [0], 4, 1)
    for name in ("total_execution_time", "execution_time_per_pipeline", "dag_granularity", "execution_platform",
                 "n_leaders_for_ensemble", "n_estimators_for_pred_interval", "max_samples_for_pred_interval",
                 "ensemble_type"):
        assert getattr(model, name) == PRESET_DEFAULTS[name]
    assert isinstance(model, DrelmTimeSeriesEstimator) and model.predict.__func__ is DrelmTimeSeriesEstimator.predict
    with pytest.raises(TypeError):
        preset(*([[0], [0], 4, 1] + [None] * (positional - 3)))


def test_exogenous_flags_are_read_only():
    model = DrelmTimeSeriesEstimator(steps(), [0], [0])
    for name in ("is_exogenous_pipeline_", "is_future_exogenous_pipeline_"):
        with pytest.raises(AttributeError):
            setattr(model, name, True)
