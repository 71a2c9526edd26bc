"""Helpers of the windowed pipeline estimator: the final-step test and the regressor of the presets."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.deps.drelm.utils import platous
from divevi_ro_zera.drelm.estimators.regression.plogreis import EnsembleRegressor
from divevi_ro_zera.drelm.estimators.utils import time_series
from divevi_ro_zera.drelm.estimators.utils.time_series import check_object_is_estimator, prepare_regressor

SETTINGS = dict(dag_granularity="default", total_execution_time=3, execution_time_per_pipeline=1.5,
                r_type="AutoEnsemble", execution_platform="spark_node_random_search", n_leaders_for_ensemble=4,
                n_estimators_for_pred_interval=7, max_samples_for_pred_interval=0.5, ensemble_type="stacked",
                n_jobs=2)


class Exploding:
    @property
    def fit(self):
        raise RuntimeError("no fit here")


@pytest.mark.parametrize("candidate, expected", [
    (LinearRegression(), True), (EnsembleRegressor(), True), (StandardScaler(), False), (LinearRegression, False),
    ("text", False), (None, False), (Exploding(), False),
])
def test_final_step_test(candidate, expected):
    assert check_object_is_estimator(candidate) is expected


def test_series_helpers_are_the_utilities_own():
    assert time_series.get_max_lookback is platous.get_max_lookback
    assert time_series.get_optimized_n_jobs is platous.get_optimized_n_jobs


def test_regressor_of_the_presets():
    name, regressor = prepare_regressor(**SETTINGS)
    assert name == "AutoEnsemble" and isinstance(regressor, EnsembleRegressor)
    assert (regressor.total_execution_time, regressor.execution_time_per_pipeline) == (3, 1.5)
    assert (regressor.n_leaders_for_ensemble, regressor.n_estimators_for_pred_interval) == (4, 7)
    assert (regressor.max_samples_for_pred_interval, regressor.ensemble_type) == (0.5, "stacked")
    assert regressor.stages is None  # "default": the ensemble's own two scalers and five regressors
    # The default Spark platform searches on this machine; any other platform is handed on.
    assert regressor.execution_platform == "single_node_random_search"
    assert prepare_regressor(**dict(SETTINGS, execution_platform="bayesian_search"))[1].execution_platform == \
        "bayesian_search"


@pytest.mark.parametrize("granularity, first_stage", [
    ("tiny", [LinearRegression, Ridge]), ("multioutput_tiny", [LinearRegression, Ridge]),
    ("regression_chain_tiny", [LinearRegression, Ridge]), ("flat", None), ("MIMO_flat", None),
    ("MINO_complete_flat", None), ("multioutput_flat", None), ("optimised_multioutput_flat", None),
    ("regression_chain_flat", None), ("xgboost", ["XGBRegressor"]), ("multi_xgboost", ["XGBRegressor"]),
])
def test_granularities(granularity, first_stage):
    stages = prepare_regressor(**dict(SETTINGS, dag_granularity=granularity))[1].stages
    assert len(stages) == 1
    if first_stage is None:  # the five regressors of the default list, no scalers
        assert [type(r).__name__ for r in stages[0]] == ["LinearRegression", "Ridge", "DecisionTreeRegressor",
                                                         "RandomForestRegressor", "KNeighborsRegressor"]
    elif isinstance(first_stage[0], str):
        assert [type(r).__name__ for r in stages[0]] == first_stage
    else:
        assert [type(r) for r in stages[0]] == first_stage


def test_refusals():
    with pytest.raises(ValueError, match="Unknown dag_granularity 'coarse'"):
        prepare_regressor(**dict(SETTINGS, dag_granularity="coarse"))
    with pytest.raises(ValueError, match="Unknown regressor type 'Forest'"):
        prepare_regressor(**dict(SETTINGS, r_type="Forest"))
    with pytest.raises(TypeError):
        prepare_regressor("default")
    try:
        import lightgbm  # noqa: F401
    except ImportError:
        with pytest.raises(ImportError, match="'lgbm' needs lightgbm"):
            prepare_regressor(**dict(SETTINGS, dag_granularity="lgbm"))


@pytest.mark.usefixtures("few_workers")
def test_tiny_ensemble_fits_several_outputs():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 4))
    y = np.column_stack([X @ [1, 2, 0, 0], X @ [0, 0, 1, -1]])
    _, regressor = prepare_regressor(**dict(SETTINGS, dag_granularity="tiny", ensemble_type="voting",
                                            n_leaders_for_ensemble=2, n_estimators_for_pred_interval=3,
                                            total_execution_time=0.5, execution_time_per_pipeline=0.2))
    regressor.fit(X, y)
    assert regressor.predict(X).shape == (60, 2) and regressor.predict_proba(X).shape == (2, 60, 2)
    assert np.abs(regressor.predict(X) - y).max() < 0.5
