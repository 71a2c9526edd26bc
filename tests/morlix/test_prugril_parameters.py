"""The engine forecaster's construction, parameters, model identifiers and presets."""
import subprocess
import sys

import pytest
from sklearn.base import clone

from divevi_ro_zera.morlix import prugril
from divevi_ro_zera.morlix.prugril import EXOGENOUS_MODELS, MorlixForecaster


def test_default_construction():
    f = MorlixForecaster()
    assert (f.algorithm, f.algorithm_type, f.model_name) == ("hw", "additive", "hw")
    for name in ("ts_icol_loc", "target_column_indices", "feature_column_indices", "exog_column_indices",
                 "n_targets_", "n_features_"):
        assert getattr(f, name) == -1, name
    assert (f.prediction_horizon, f.lookback_win, f.log_transformed, f.is_exogenous_pipeline_) == (1, 1, True, False)
    assert f.model == [] and f.model_dumps == [] and f.model_update_predict is None
    assert (f.model_id, f.model_description, f.model_family) == (None, None, "statistical")
    assert f.all_args == {"algorithm": "hw", "algorithm_type": "additive"}
    assert not hasattr(f, "is_fitted_")
    assert f.name() == "MorlixForecaster"


@pytest.mark.parametrize("kwargs, exog, n_features, exogenous", [
    (dict(algorithm="ARIMAX_RAR"), -1, -1, True),
    (dict(algorithm="arimax"), -1, -1, True),
    (dict(feature_column_indices=[3, 1, 2], target_column_indices=[1]), [2, 3], 2, False),
    (dict(feature_column_indices=[1, 2, 3], target_column_indices=-1), -1, -1, False),
    (dict(feature_column_indices=[1, 2], target_column_indices=[2, 1]), [], -1, False),
])
def test_exogenous_columns_and_flag(kwargs, exog, n_features, exogenous):
    f = MorlixForecaster(**kwargs)
    assert f.exog_column_indices == exog
    assert f.n_features_ == n_features
    assert f.is_exogenous_pipeline_ is exogenous


def test_algorithm_case_is_kept_and_none_means_holt_winters():
    f = MorlixForecaster(algorithm="ARIMAX_RAR")
    assert f.algorithm == f.model_name == f.all_args["algorithm"] == "ARIMAX_RAR"
    for missing in (None, "None"):
        assert MorlixForecaster(algorithm=missing).algorithm == "hw"
    with pytest.raises(AttributeError):
        MorlixForecaster(algorithm=3)
    with pytest.raises(TypeError):
        MorlixForecaster(feature_column_indices=2, target_column_indices=[1])


def test_further_keywords_and_the_log_transform_keyword():
    f = MorlixForecaster(log_transform=False, samples_per_season=12)
    assert f.log_transformed is False
    assert f.all_args == {"log_transform": False, "samples_per_season": 12, "algorithm": "hw",
                          "algorithm_type": "additive"}
    assert f.get_model_params() is f.all_args
    assert f.get_exogenous_modelnames() is EXOGENOUS_MODELS is MorlixForecaster.get_exogenous_modelnames()
    assert EXOGENOUS_MODELS == {"arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"}


def test_clones_keep_the_engine_settings():
    f = MorlixForecaster(algorithm="bats", log_transform=False, training_sample_size=0.25, box_cox_transform=False)
    params = f.get_params()
    assert params["training_sample_size"] == 0.25 and params["box_cox_transform"] is False
    assert "log_transform" not in params and params["log_transformed"] is False
    g = clone(f)
    assert g.all_args == {"training_sample_size": 0.25, "box_cox_transform": False, "algorithm": "bats",
                          "algorithm_type": "additive"}
    assert g.log_transformed is False


def test_set_params_keeps_the_algorithm_and_changes_named_parameters():
    f = MorlixForecaster(samples_per_season=12)
    assert f.set_params(p_max=3) is f
    assert f.all_args == {"samples_per_season": 12, "algorithm": "hw", "algorithm_type": "additive", "p_max": 3}
    assert f.get_params()["p_max"] == 3
    f.set_params(algorithm="arimax", algorithm_type="multiplicative", log_transform=False)
    assert (f.algorithm, f.model_name, f.all_args["algorithm"]) == ("arimax", "arimax", "arimax")
    assert f.all_args["algorithm_type"] == "multiplicative" and f.is_exogenous_pipeline_
    assert f.log_transformed is False
    f.set_params(feature_column_indices=[0, 1], target_column_indices=[0])
    assert (f.exog_column_indices, f.n_features_) == ([1], 1)
    assert f.set_params() is f


@pytest.mark.parametrize("name, params, expected", [
    ("HW", dict(algorithm_type="Additive", compute_seasonality=False, use_full_error_history=False), "st_1"),
    ("hw", dict(algorithm_type="multiplicative", compute_seasonality=False, use_full_error_history=False), "st_"),
    ("hw", dict(algorithm_type="multiplicative", compute_seasonality=False), "st_2"),
    ("hw", dict(algorithm_type="additive", compute_seasonality=False, use_full_error_history=False,
                is_season_length=False, number_of_samples=0), "st_16"),
    ("hw", dict(algorithm_type="multiplicative", compute_seasonality=False, is_season_length=False,
                number_of_samples=10), "st_27"),
    ("hw", dict(algorithm_type="additive", compute_seasonality=0, use_full_error_history=False), "st_"),
    ("bats", {}, "st_"),
    ("bats", dict(box_cox_transform=False), "st_3"),
    ("bats", dict(box_cox_transform=True), "st_"),
    ("arima", dict(use_full_error_history=True, force_model=True, min_training_data=-1.0), "st_4"),
    ("arima", dict(use_full_error_history=True, force_model=True), "st_"),
    ("arima", dict(use_full_error_history=True, force_model=1, min_training_data=-1), "st_"),
    ("AutoForecaster", dict(p_max=3), "st_5"),
    ("arma", dict(box_cox_transform=False, algorithm_type="additive"), "st_"),
])
def test_model_identifiers(name, params, expected):
    assert MorlixForecaster.get_model_id(name, **params) == expected


def test_model_identifier_needs_a_variant_for_holt_winters_only():
    with pytest.raises(AttributeError):
        MorlixForecaster.get_model_id("hw")
    with pytest.raises(AttributeError):
        MorlixForecaster.get_model_id(None)
    assert MorlixForecaster().get_model_id(algorithm_name="bats") == "st_"


def test_presets():
    presets = MorlixForecaster.get_estimators()
    assert [(p.algorithm, p.algorithm_type) for p in presets] == [
        ("hw", "additive"), ("hw", "multiplicative"), ("arima", "additive"), ("bats", "additive")]
    for p in presets:
        assert type(p) is MorlixForecaster and not hasattr(p, "is_fitted_")
        assert (p.prediction_horizon, p.lookback_win, p.ts_icol_loc, p.target_column_indices) == (-1, 1, -1, -1)
        assert p.log_transformed is False and p.is_exogenous_pipeline_ is False
    assert presets[0].all_args == {"min_training_data": 0.99, "log_transform": False, "algorithm": "hw",
                                   "algorithm_type": "additive"}
    assert presets[2].all_args == {"use_full_error_history": True, "force_model": False, "min_training_data": -1,
                                   "log_transform": False, "algorithm": "arima", "algorithm_type": "additive"}
    assert presets[3].all_args == {"training_sample_size": 0.25, "box_cox_transform": False, "log_transform": False,
                                   "algorithm": "bats", "algorithm_type": "additive"}
    again = MorlixForecaster().get_estimators(log_transform=True, time_column_index=[0],
                                              target_column_indices=[1, 2])
    assert all(p.log_transformed is False and p.all_args["log_transform"] is False for p in again)
    assert all(p.ts_icol_loc == [0] and p.target_column_indices == [1, 2] for p in again)
    assert not set(map(id, presets)) & set(map(id, again))


def test_alias_path_is_the_same_class():
    from divevi_ro_zera.deps.fennex.sklearn_wrappers.forecasters import prugril as alias

    assert alias.MorlixForecaster is MorlixForecaster


def test_loading_sets_the_lazy_engine_start():
    import os

    assert os.environ["FENNEX_LAZY_JVM"] == "true"
    assert prugril.logger.name == "divevi_ro_zera.morlix.prugril" and prugril.logger.level == 30


def test_a_failed_engine_layer_load_is_printed_and_construction_still_works():
    script = (
        "import sys\n"
        "import divevi_ro_zera.utils.score, divevi_ro_zera.utils.tikrir\n"
        "sys.modules['divevi_ro_zera.utils.morlix'] = None\n"
        "from divevi_ro_zera.morlix.prugril import MorlixForecaster\n"
        "f = MorlixForecaster(algorithm='bats')\n"
        "print(f.algorithm)\n"
        "try:\n"
        "    MorlixForecaster.get_estimators()\n"
        "except NameError as error:\n"
        "    print('NameError', error)\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == ["Exception importing fennex", "Exception importing fennex twice", "bats",
                                "NameError name 'mx' is not defined"]
