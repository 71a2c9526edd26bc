import inspect

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import RandomForestRegressor
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.svm import LinearSVC

from divevi_ro_zera.deps.drelm.auto import kreiskel as deps_kreiskel
from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid
from divevi_ro_zera.drelm.joint_optimizers.auto.kreiskel import DrelmAuto, DrelmAutoPipeline
from divevi_ro_zera.drelm.joint_optimizers.pipeline import taestek as optimiser_taestek

SETTINGS = ("level", "save_prefix", "execution_platform", "cv", "scoring", "stages", "execution_time_per_pipeline",
            "num_options_per_pipeline_for_random_search", "num_option_per_pipeline_for_intelligent_search",
            "total_execution_time", "bayesian_paramgrid", "rbopt_paramgrid", "param_grid", "execution_round")


class Shell(DrelmAutoPipeline):
    """The smallest concrete shell: the base's constructor and operations as they are."""

    def __init__(self, level=None, save_prefix=None, execution_platform="single_node_random_search", cv=None,
                 scoring=None, stages=None, execution_time_per_pipeline=None,
                 num_options_per_pipeline_for_random_search=None,
                 num_option_per_pipeline_for_intelligent_search=None, total_execution_time=None,
                 bayesian_paramgrid=None, rbopt_paramgrid=None, param_grid=None, execution_round=None, **kwarg):
        super().__init__(level, save_prefix, execution_platform, cv, scoring, stages, execution_time_per_pipeline,
                         num_options_per_pipeline_for_random_search,
                         num_option_per_pipeline_for_intelligent_search, total_execution_time, bayesian_paramgrid,
                         rbopt_paramgrid, param_grid, execution_round, **kwarg)

    def _initialize_default_stages(self):
        return super()._initialize_default_stages()

    def fit(self, X, y):
        return super().fit(X, y)

    def predict(self, X):
        return super().predict(X)


@pytest.fixture
def data():
    rng = np.random.default_rng(1)
    X = rng.normal(size=(30, 3))
    return X, X @ [1.0, 2.0, -1.0] + 0.5


def test_classes_shape_and_aliases():
    assert [c.__name__ for c in DrelmAutoPipeline.__mro__[:5]] == [
        "DrelmAutoPipeline", "DrelmAuto", "ABC", "BaseEstimator", "object"]
    assert DrelmAuto.__abstractmethods__ == {"fit", "predict"}
    assert DrelmAutoPipeline.__abstractmethods__ == {"__init__", "_initialize_default_stages", "fit", "predict"}
    with pytest.raises(TypeError):
        DrelmAutoPipeline(*range(14))
    assert tuple(inspect.signature(DrelmAutoPipeline.__init__).parameters)[1:15] == SETTINGS
    assert deps_kreiskel.DrelmAutoPipeline is DrelmAutoPipeline
    assert optimiser_taestek.DrelmParamGrid is DrelmParamGrid


def test_constructor_stores_settings_and_bookkeeping():
    values = {name: object() for name in SETTINGS if name != "execution_platform"}
    shell = Shell(execution_platform="x", ignored=1, **values)
    for name, value in values.items():
        assert getattr(shell, name) is value
    assert shell.execution_platform == "x"
    assert (shell._top_k_bottom_nodes, shell._top_k_paths, shell.best_score_so_far, shell.csv_filename,
            shell.dill_filename, shell.estimator_id, shell.best_path_info, shell.number_of_combinations,
            shell.best_estimator_so_far) == (3, 3, None, "", "", 1, None, 0, None)
    other = Shell()
    assert shell.explored_estimator == [] and shell.explored_estimator is not other.explored_estimator
    assert shell.explored_score == [] and shell.explored_score is not other.explored_score
    assert not hasattr(shell, "ignored") and "ignored" not in shell.get_params()
    with pytest.raises(TypeError):  # all fourteen are required by the base
        DrelmAutoPipeline.__init__(shell, *range(13))


@pytest.mark.parametrize("platform, stored", [
    ("spark", "spark_node_random_search"), ("celery", "celery_node_random_search"),
    (None, "spark_node_random_search"), ("Spark", "Spark"),
    ("single_node_random_search", "single_node_random_search"),
    ("spark_node_random_search", "spark_node_random_search"),
])
def test_platform_short_names(platform, stored):
    assert Shell(execution_platform=platform).execution_platform == stored


def test_without_best_estimator(raises_message):
    shell = Shell()
    with raises_message("DIVEVIROZERA0016E"):
        shell.fit([[1.0]], [1.0])
    assert shell.predict([[1.0]]) is None and shell.predict_proba([[1.0]]) is None
    assert "best_estimator_so_far" in shell.get_params() and shell.get_params()["best_estimator_so_far"] is None
    assert Shell(best_estimator_so_far=None).best_estimator_so_far is None


def test_best_estimator_is_refitted_in_place_and_served(data):
    X, y = data
    best = make_pipeline(StandardScaler(), LinearRegression()).fit(X[:10], y[:10] * 3)
    shell = Shell(best_estimator_so_far=best)
    np.testing.assert_array_equal(shell.predict(X), best.predict(X))  # before any fit
    assert shell.fit(X, y) is shell and shell.best_estimator_so_far is best
    np.testing.assert_allclose(shell.predict(X), y)
    # An ensemble cannot tell its truth before fit; it is still a best estimator to refit.
    forest = RandomForestRegressor(n_estimators=3, random_state=0)
    assert Shell(best_estimator_so_far=forest).fit(X, y).best_estimator_so_far is forest
    assert len(forest.estimators_) == 3


def test_predict_proba_prefers_probabilities_then_decision_scores(data, raises_message):
    X, y = data
    labels = (y > np.median(y)).astype(int)
    logistic = LogisticRegression().fit(X, labels)
    np.testing.assert_array_equal(Shell(best_estimator_so_far=logistic).predict_proba(X), logistic.predict_proba(X))
    svc = LinearSVC(dual=True, max_iter=5000).fit(X, labels)
    np.testing.assert_array_equal(Shell(best_estimator_so_far=svc).predict_proba(X), svc.decision_function(X))
    with raises_message("DIVEVIROZERA0017E"):
        Shell(best_estimator_so_far=LinearRegression().fit(X, y)).predict_proba(X)
    # A pipeline offers predict_proba only when its last step does.
    with raises_message("DIVEVIROZERA0017E"):
        Shell(best_estimator_so_far=make_pipeline(StandardScaler(), LinearRegression()).fit(X, y)).predict_proba(X)


def test_get_params_and_clone_carry_the_best_estimator(data):
    X, y = data
    best = make_pipeline(StandardScaler(), LinearRegression()).fit(X, y)
    shell = Shell(cv=4, best_estimator_so_far=best)
    shallow = shell.get_params(deep=False)
    assert shallow["best_estimator_so_far"] is best and shallow["cv"] == 4
    assert not any(key.startswith("best_estimator_so_far__") for key in shell.get_params(deep=True))
    assert Shell(**shallow).best_estimator_so_far is best
    copy = clone(shell)
    assert copy.best_estimator_so_far is not best
    assert copy.best_estimator_so_far.get_params(deep=False).keys() == best.get_params(deep=False).keys()
    assert not hasattr(copy.best_estimator_so_far.steps[-1][1], "coef_")
    assert "best_estimator_so_far=Pipeline" in repr(shell)


def test_compact_text_of_pipeline_steps():
    shell = Shell()
    empty = type("Steps", (), {"steps": []})()
    assert shell._get_sklearn_str_repr(empty) == "[]"
    long_step = LogisticRegression(C=0.5, class_weight="balanced", max_iter=300, penalty="l2", solver="saga",
                                   tol=1e-5, warm_start=True, l1_ratio=None, intercept_scaling=2.0)
    assert "\n" in repr(long_step)
    text = shell._get_sklearn_str_repr(make_pipeline(StandardScaler(), long_step))
    assert text.startswith("[('standardscaler',StandardScaler()),('logisticregression',LogisticRegression(")
    assert text.endswith(",]") and " " not in text and "\n" not in text
    with pytest.raises(AttributeError):
        shell._get_sklearn_str_repr(object())
