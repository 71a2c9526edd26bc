import sys
import types

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.datasets import load_diabetes
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.model_selection import GridSearchCV, KFold, cross_val_score
from sklearn.neighbors import KNeighborsRegressor
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.tree import DecisionTreeRegressor

from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.drelm.joint_optimizers.auto import _leaders
from divevi_ro_zera.drelm.joint_optimizers.auto.sefreim import AutoRegression
from divevi_ro_zera.drelm.joint_optimizers.cv.mugroum import TimeSeriesTrainTestSplit

pytestmark = pytest.mark.usefixtures("few_workers")


class Refuses(Ridge):
    def fit(self, X, y):
        raise RuntimeError("refused")


@pytest.fixture(scope="module")
def diabetes():
    X, y = load_diabetes(return_X_y=True)
    return X[:160], y[:160]


def _paths(stages):
    """(step names, estimators) of every path, scalers first, as the graph orders them."""
    return [[(type(a).__name__.lower(), a), (type(b).__name__.lower(), b)] for a in stages[0] for b in stages[1]]


def test_leaders_follow_the_cross_validated_ranking(diabetes):
    X, y = diabetes
    stages = [[StandardScaler(), MinMaxScaler()],
              [LinearRegression(), Ridge(alpha=0.5), KNeighborsRegressor(7), DecisionTreeRegressor(max_depth=3,
                                                                                                random_state=0)]]
    shell = AutoRegression(stages=stages, cv=4)
    ranked = _leaders.rank_leaders(shell, X, y, 5)
    reference = []
    for index, steps in enumerate(_paths(stages)):
        pipeline = Pipeline([(name, clone(step)) for name, step in steps])
        score = cross_val_score(pipeline, X, y, cv=KFold(4), scoring="neg_mean_squared_error").mean()
        reference.append((-score, index, pipeline))
    reference.sort(key=lambda item: item[:2])
    assert [repr(p) for p, _ in ranked] == [repr(p) for _, _, p in reference[:5]]
    np.testing.assert_allclose([s for _, s in ranked], [-s for s, _, _ in reference[:5]], rtol=1e-10)
    assert all(not hasattr(p[-1], "n_features_in_") for p, _ in ranked)  # unfitted
    leaders = shell.get_leaders(3, X, y)
    assert [repr(p) for p in leaders] == [repr(p) for p, _ in ranked[:3]]


def test_ties_keep_path_order_and_few_paths_give_few_leaders(diabetes):
    X, y = diabetes
    # Scaling changes no split of a tree: both paths score the same.
    stages = [[MinMaxScaler(), StandardScaler()], [DecisionTreeRegressor(max_depth=2, random_state=0)]]
    ranked = _leaders.rank_leaders(AutoRegression(stages=stages, cv=3), X, y, 10)
    assert [p.steps[0][0] for p, _ in ranked] == ["minmaxscaler", "standardscaler"]
    assert ranked[0][1] == ranked[1][1]


def test_the_shells_grid_cv_and_scoring_drive_the_search(diabetes):
    X, y = diabetes
    grid = {"ridge__alpha": [0.01, 1.0, 30.0], "kneighborsregressor__n_neighbors": [2, 9]}
    splitter = TimeSeriesTrainTestSplit(n_test_size=40)
    shell = AutoRegression(stages=[[Ridge(), KNeighborsRegressor()]], cv=splitter, scoring="neg_mean_absolute_error",
                           param_grid=grid, execution_platform="single_node_complete_search")
    (best, score), (second, _) = _leaders.rank_leaders(shell, X, y, 2)
    searches = [GridSearchCV(Pipeline([(name, est)]), {key: grid[key]}, cv=splitter,
                             scoring="neg_mean_absolute_error").fit(X, y)
                for name, est, key in (("ridge", Ridge(), "ridge__alpha"),
                                       ("kneighborsregressor", KNeighborsRegressor(),
                                        "kneighborsregressor__n_neighbors"))]
    searches.sort(key=lambda s: -s.best_score_)
    assert repr(best) == repr(searches[0].best_estimator_)
    assert repr(second) == repr(searches[1].best_estimator_)
    assert score == pytest.approx(searches[0].best_score_, rel=1e-12)


@pytest.mark.parametrize("platform, exectype", [
    ("spark_node_random_search", "single_node_random_search"),
    ("spark", "single_node_random_search"),
    (None, "single_node_random_search"),
    ("spark_node_complete_search", "single_node_complete_search"),
    ("celery", "single_node_random_search"),
    ("celery_node_random_search", "single_node_random_search"),
    ("single_node_complete_search", "single_node_complete_search"),
    ("evolutionary_search", "evolutionary_search"),
    ("dummy_search", "dummy_search"),
])
def test_platforms_without_pyspark(platform, exectype):
    assert _leaders.search_type(platform) == exectype


def test_spark_platforms_run_on_spark_when_it_is_there(monkeypatch):
    monkeypatch.setitem(sys.modules, "pyspark", types.ModuleType("pyspark"))
    assert _leaders.search_type("spark") == "spark_node_random_search"
    assert _leaders.search_type("spark_node_complete_search") == "spark_node_complete_search"
    assert _leaders.search_type("celery") == "single_node_random_search"


@pytest.mark.parametrize("platform", ["Spark", "spark_node", "nowhere", 3])
def test_unknown_platforms_are_refused(platform):
    with pytest.raises(ValueError, match="Unknown execution platform"):
        _leaders.search_type(platform)


@pytest.mark.parametrize("platform, options, grid_name", [
    ("spark", 7, "param_grid"), ("hyperband_search", 11, "param_grid"),
    ("bayesian_search", 11, "bayesian_paramgrid"), ("rbfopt_search", 11, "rbopt_paramgrid"),
])
def test_settings_handed_to_the_engine(monkeypatch, platform, options, grid_name):
    seen = {}

    def execute(self, X, y=None, **kw):
        seen.update(kw, scoring=self.scoring, cv=self.cv, stages=self.stages)
        self.best_estimators, self.best_scores = [Pipeline([("ridge", Ridge())])], [-1.0]
        return None, None
    monkeypatch.setattr(DrelmPipeline, "execute", execute)
    shell = AutoRegression(execution_platform=platform, cv=3, execution_time_per_pipeline=1,
                           total_execution_time=4, num_options_per_pipeline_for_random_search=7,
                           num_option_per_pipeline_for_intelligent_search=11, param_grid={"ridge__alpha": [1.0]})
    shell.bayesian_paramgrid = {"ridge__alpha": [2.0]}
    shell.rbopt_paramgrid = {"ridge__alpha": [3.0]}
    shell.get_leaders(1, [[0.0]], [0.0])
    assert seen["num_option_per_pipeline"] == options
    assert isinstance(seen["param_grid"], DrelmParamGrid)
    assert seen["param_grid"].get_param_grid() == getattr(shell, grid_name)
    assert (seen["max_eval_time_minute"], seen["total_execution_time"], seen["random_state"], seen["n_jobs"]) == (
        1, 4, 33, -1)
    assert seen["scoring"] == "neg_mean_squared_error" and seen["cv"] == 3
    assert [[name for name, _ in stage] for stage in seen["stages"]] == [
        ["standardscaler", "minmaxscaler"],
        ["linearregression", "ridge", "decisiontreeregressor", "randomforestregressor", "kneighborsregressor"]]


@pytest.mark.parametrize("count", [0, -2, 2.5, True, "3", None])
def test_leader_count_must_be_a_positive_integer(count):
    with pytest.raises(ValueError, match="positive integer"):
        AutoRegression().get_leaders(count, [[0.0]], [0.0])


def test_no_data_and_no_usable_path_are_clear_errors(diabetes):
    with pytest.raises(ValueError, match="needs training data"):
        AutoRegression().get_leaders(2)
    X, y = diabetes
    shell = AutoRegression(stages=[[Refuses(), Refuses(alpha=2.0)]], cv=3)
    with pytest.raises(RuntimeError, match="no pipeline with a usable score among its 2 paths"):
        shell.get_leaders(2, X, y)
    with pytest.raises(RuntimeError):
        shell.fit_voting_ensemble(X, y)
    assert shell.voting_ensemble_estimator is None


def test_default_stages_voting_ensemble_end_to_end(diabetes):
    X, y = diabetes
    shell = AutoRegression(cv=3, total_execution_time=2)
    shell.fit_voting_ensemble(X[:120], y[:120], num_leader=3, n_estimators=5)
    leaders = shell.voting_ensemble_estimator.base_model
    assert len(leaders) == 3 and all(isinstance(p, Pipeline) and len(p.steps) == 2 for p in leaders)
    band = shell.predict_voting_ensemble_interval(X[120:])
    point = shell.predict_voting_ensemble(X[120:])
    assert band.shape == (40, 2) and point.shape == (40,)
    assert np.all(band[:, 0] <= point) and np.all(point <= band[:, 1])


def test_a_fitted_ensemble_answers_leader_questions_without_data(diabetes):
    from divevi_ro_zera.drelm.estimators.regression.plogreis import EnsembleRegressor
    X, y = diabetes
    stages = [[StandardScaler()], [LinearRegression(), Ridge(alpha=0.5), KNeighborsRegressor(7)]]
    shell = AutoRegression(stages=stages, cv=3)
    model = EnsembleRegressor(n_leaders_for_ensemble=2, n_estimators_for_pred_interval=3, sefreim=shell).fit(X, y)
    assert model.predict(X[:5]).shape == (5,)
    leaders = shell.get_leaders(5)  # as many as have a usable score: three
    expected = [p for p, _ in _leaders.rank_leaders(AutoRegression(stages=stages, cv=3), X, y, 5)]
    assert [repr(p) for p in leaders] == [repr(p) for p in expected]
    assert all(not hasattr(p[-1], "n_features_in_") for p in leaders)  # unfitted copies
    assert [repr(p) for p in shell.get_leaders(1)] == [repr(expected[0])]
    with pytest.raises(ValueError, match="positive integer"):
        shell.get_leaders(0)
    with pytest.raises(ValueError, match="needs training data"):
        AutoRegression(stages=stages).get_leaders(2)


def test_the_search_reports_its_start_and_end_at_info_level(diabetes, caplog):
    X, y = diabetes
    shell = AutoRegression(stages=[[StandardScaler()], [LinearRegression(), Ridge()]], cv=3)
    with caplog.at_level("INFO", logger=_leaders.__name__):
        _leaders.rank_leaders(shell, X, y, 1)
    messages = [r.getMessage() for r in caplog.records if r.name == _leaders.__name__]
    assert len(messages) == 2 and "on 160 rows" in messages[0] and "2 pipelines searched in" in messages[1]
