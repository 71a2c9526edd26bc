import sys
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.neighbors import KNeighborsRegressor
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.drelm.estimators.regression.skaenaen import PredictiveUncertaintyEstimator
from divevi_ro_zera.drelm.estimators.regression.truleik import StackRegressor
from divevi_ro_zera.drelm.joint_optimizers.auto.kreiskel import DrelmAutoPipeline
from divevi_ro_zera.drelm.joint_optimizers.auto.sefreim import AutoRegression

pytestmark = pytest.mark.usefixtures("few_workers")

DEFAULTS = {
    "level": "Early", "save_prefix": "sefreim_output_", "execution_platform": "spark_node_random_search", "cv": 5,
    "scoring": None, "stages": None, "execution_time_per_pipeline": 2,
    "num_options_per_pipeline_for_random_search": 10, "num_option_per_pipeline_for_intelligent_search": 30,
    "total_execution_time": 10, "param_grid": None, "execution_round": 1,
}


class Boom(Exception):
    pass


class FailingRegressor(Ridge):
    def fit(self, X, y):
        raise Boom("no fit")


@pytest.fixture
def data():
    rng = np.random.default_rng(7)
    X = rng.normal(size=(50, 3))
    return X, X @ [2.0, -1.0, 0.5] + rng.normal(scale=0.2, size=50)


@pytest.fixture
def leaders(monkeypatch):
    """Fixed leaders instead of a search; records each request's count."""
    given = [make_pipeline(StandardScaler(), Ridge()), make_pipeline(KNeighborsRegressor(3))]
    calls = []

    def get_leaders(self, *args, **kwargs):
        calls.append((args, kwargs))
        return given
    monkeypatch.setattr(AutoRegression, "get_leaders", get_leaders)
    return given, calls


def test_defaults_and_parameters():
    shell = AutoRegression()
    assert isinstance(shell, DrelmAutoPipeline)
    assert {name: getattr(shell, name) for name in DEFAULTS} == DEFAULTS
    assert shell.bayesian_paramgrid is None and shell.rbopt_paramgrid is None
    assert shell.stacked_ensemble_estimator is None and shell.voting_ensemble_estimator is None
    assert shell.get_params() == {**DEFAULTS, "best_estimator_so_far": None}
    assert shell._initialize_default_stages() is None
    stages = [[Ridge()]]
    assert AutoRegression(stages=stages)._initialize_default_stages() is stages
    # the shell keeps the platform as passed; the base's short names do not survive
    assert AutoRegression(execution_platform="spark").execution_platform == "spark"
    assert AutoRegression(execution_platform=None).execution_platform is None
    assert AutoRegression(anything=1).get_params() == shell.get_params()
    for repeated in ("bayesian_paramgrid", "rbopt_paramgrid"):
        with pytest.raises(TypeError, match="multiple values"):
            AutoRegression(**{repeated: {}})
    with pytest.raises(TypeError):
        AutoRegression(*range(13))


def test_empty_slots_raise_not_fitted(raises_message):
    shell = AutoRegression()
    for operation, code in ((shell.predict_voting_ensemble, "DIVEVIROZERA0015E"),
                            (shell.predict_voting_ensemble_interval, "DIVEVIROZERA0015E"),
                            (shell.predict_stacked_ensemble, "DIVEVIROZERA0014E"),
                            (shell.predict_stacked_ensemble_interval, "DIVEVIROZERA0014E")):
        with raises_message(code, kind=NotFittedError):
            operation([[0.0, 0.0, 0.0]])


def test_plain_fit_and_predict_use_the_best_estimator(data, raises_message):
    X, y = data
    with raises_message("DIVEVIROZERA0016E"):
        AutoRegression().fit(X, y)
    assert AutoRegression().predict(X) is None
    best = make_pipeline(StandardScaler(), LinearRegression()).fit(X[:20], y[:20])
    shell = AutoRegression(best_estimator_so_far=best)
    np.testing.assert_array_equal(shell.predict(X), best.predict(X))
    assert shell.fit(X, y) is shell and shell.best_estimator_so_far is best
    np.testing.assert_allclose(shell.predict(X), LinearRegression().fit(X, y).predict(X))
    assert shell.voting_ensemble_estimator is None and shell.stacked_ensemble_estimator is None
    copy = clone(shell)
    assert copy.best_estimator_so_far is not best and not hasattr(copy.best_estimator_so_far[-1], "coef_")


def test_voting_ensemble_defaults_and_predictions(data, leaders):
    X, y = data
    given, calls = leaders
    shell = AutoRegression()
    assert shell.fit_voting_ensemble(X, y) is shell
    assert calls == [((5,), {})]
    ensemble = shell.voting_ensemble_estimator
    assert isinstance(ensemble, PredictiveUncertaintyEstimator) and ensemble.base_model is given
    assert (ensemble.n_estimators, ensemble.aggr_type, ensemble.bootstrap, ensemble.max_samples) == (
        30, "median", True, 1.0)
    by_hand = PredictiveUncertaintyEstimator(base_model=given, n_estimators=30, aggr_type="median",
                                             bootstrap=True, max_samples=1.0).fit(X, y)
    np.testing.assert_array_equal(shell.predict_voting_ensemble(X[:7]), by_hand.predict(X[:7]))
    np.testing.assert_array_equal(shell.predict_voting_ensemble_interval(X[:7]), by_hand.predict_interval(X[:7], 95))
    np.testing.assert_array_equal(shell.predict_voting_ensemble_interval(X[:7], 50),
                                  by_hand.predict_interval(X[:7], 50))


def test_stacked_ensemble_wraps_a_stack_of_the_leaders(data, leaders):
    X, y = data
    given, calls = leaders
    shell = AutoRegression().fit_stacked_ensemble(X, y, num_leader=3, n_estimators=4, aggr_type="mean",
                                                  max_samples=0.8)
    assert calls == [((3,), {})]
    ensemble = shell.stacked_ensemble_estimator
    assert len(ensemble.base_model) == 1 and isinstance(ensemble.base_model[0], Pipeline)
    (name, stack), = ensemble.base_model[0].steps
    assert isinstance(stack, StackRegressor) and stack.base_models is given
    assert type(stack.meta_model) is LinearRegression and stack.meta_model.get_params() == LinearRegression().get_params()
    members = ensemble.bagging_models[0].estimators_
    assert len(members) == 4 and all(len(m[-1].base_models_) == 2 for m in members)
    stack_of_members = np.array([m.predict(X[:5]) for m in members])
    np.testing.assert_allclose(shell.predict_stacked_ensemble(X[:5]), stack_of_members.mean(0))
    np.testing.assert_allclose(shell.predict_stacked_ensemble_interval(X[:5]),
                               np.column_stack([np.percentile(stack_of_members, 2.5, 0),
                                                np.percentile(stack_of_members, 97.5, 0)]))
    with pytest.raises(NotFittedError):  # the slots are independent
        shell.predict_voting_ensemble(X)


def test_failed_training_leaves_the_new_untrained_ensemble(data, monkeypatch):
    X, y = data
    monkeypatch.setattr(AutoRegression, "get_leaders", lambda self, n: [FailingRegressor()])
    shell = AutoRegression()
    with pytest.raises(Boom):
        shell.fit_voting_ensemble(X, y, n_estimators=2)
    assert isinstance(shell.voting_ensemble_estimator, PredictiveUncertaintyEstimator)
    with pytest.raises(NotFittedError, match="holds 0 of its 2 members"):
        shell.predict_voting_ensemble(X)
    previous = shell.voting_ensemble_estimator

    def no_leaders(self, n):
        raise Boom("no leaders")
    monkeypatch.setattr(AutoRegression, "get_leaders", no_leaders)
    with pytest.raises(Boom):
        shell.fit_voting_ensemble(X, y)
    with pytest.raises(Boom):
        shell.fit_stacked_ensemble(X, y)
    assert shell.voting_ensemble_estimator is previous and shell.stacked_ensemble_estimator is None


def test_ensemble_fit_hands_its_data_to_the_search_and_keeps_none(data, monkeypatch):
    X, y = data
    seen = []

    def rank(shell, X_, y_, num_leader):
        seen.append((X_, y_, num_leader))
        return [(make_pipeline(Ridge()), -1.0)]
    monkeypatch.setattr("divevi_ro_zera.drelm.joint_optimizers.auto.sefreim.rank_leaders", rank)
    shell = AutoRegression()
    shell.fit_voting_ensemble(X, y, num_leader=2, n_estimators=2)
    # the whole ranking is asked for and kept (no data): a later get_leaders answers from it
    assert len(seen) == 1 and seen[0][0] is X and seen[0][1] is y and seen[0][2] == sys.maxsize
    assert not hasattr(shell, "_leader_data") and len(shell.get_leaders(2)) == 1 and len(seen) == 1
    assert pickle.loads(pickle.dumps(shell)).predict_voting_ensemble(X[:3]).shape == (3,)
    with pytest.raises(Boom):
        monkeypatch.setattr(AutoRegression, "get_leaders", lambda self, n: (_ for _ in ()).throw(Boom()))
        shell.fit_stacked_ensemble(X, y)
    assert not hasattr(shell, "_leader_data")
