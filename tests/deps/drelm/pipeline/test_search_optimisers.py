"""The optimising searches: they approach the exhaustive search's best score
with a fraction of its evaluations, try small grids whole and repeat with a seed."""
import logging
import queue

import numpy as np
import pytest
from scipy.stats import loguniform
from sklearn.datasets import make_classification
from sklearn.model_selection import cross_val_score
from sklearn.preprocessing import StandardScaler
from sklearn.svm import SVC
from sklearn.linear_model import LogisticRegression

from divevi_ro_zera.deps.drelm.pipeline.execution_types.bayesian_model_selection import (
    bayesian_search, bayesian_search_async)
from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_single_node_search import drelm_single_node_search
from divevi_ro_zera.deps.drelm.pipeline.execution_types.evolutionary_model_selection import evolutionary_search
from divevi_ro_zera.deps.drelm.pipeline.execution_types.hyperband_model_selection import hyperband_search
from divevi_ro_zera.deps.drelm.pipeline.execution_types.rbfopt_model_selection import rbfopt_search
from divevi_ro_zera.deps.drelm.pipeline.execution_types._optimisers import GridPoints
from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph

X, Y = make_classification(120, 8, n_informative=4, flip_y=0.1, random_state=3)
X_MORE, Y_MORE = make_classification(300, 8, n_informative=4, flip_y=0.1, random_state=3)
GRID = {"svc__C": list(np.logspace(-2, 3, 10)), "svc__gamma": list(np.logspace(-4, 1, 10))}


def paths(stages):
    graph = DrelmGraph()
    graph.set_stages(stages)
    return graph.paths


SVC_PATH = paths([[StandardScaler()], [SVC()]])
TWO_PATHS = paths([[StandardScaler()], [SVC(), LogisticRegression()]])


@pytest.fixture(scope="module")
def exhaustive_best():
    return drelm_single_node_search(X_MORE, Y_MORE, param_grid=GRID, paths=SVC_PATH, n_jobs=4)[1][0]


@pytest.mark.parametrize("search, options, most", [
    (bayesian_search, {"num_option_per_pipeline": 25}, 25),
    (rbfopt_search, {"num_option_per_pipeline": 25}, 25),
    (hyperband_search, {"num_option_per_pipeline": 25}, 25),
    (evolutionary_search, {}, 60),
])
def test_optimisers_near_the_exhaustive_best(exhaustive_best, search, options, most):
    reached = []
    for seed in (0, 1):
        _, scores, combinations, _ = search(X_MORE, Y_MORE, param_grid=GRID, paths=SVC_PATH, n_jobs=4,
                                            random_state=seed, **options)
        assert combinations <= most
        reached.append(scores[0] / exhaustive_best)
    assert min(reached) >= 0.98 and max(reached) >= 0.99


@pytest.mark.parametrize("search, options", [
    (bayesian_search, {"num_option_per_pipeline": 10}), (rbfopt_search, {"num_option_per_pipeline": 10}),
    (evolutionary_search, {})])
def test_small_grids_are_tried_whole(search, options):
    grid = {"svc__C": [0.1, 1.0, 10.0], "logisticregression__C": [0.01, 1.0]}
    estimators, scores, combinations, stds = search(X, Y, param_grid=grid, paths=TWO_PATHS, n_jobs=2,
                                                    random_state=0, **options)
    ref_estimators, ref_scores, ref_combinations, ref_stds = drelm_single_node_search(
        X, Y, param_grid=grid, paths=TWO_PATHS, n_jobs=2)
    assert scores == ref_scores and stds == ref_stds and combinations == ref_combinations
    assert [str(e) for e in estimators] == [str(e) for e in ref_estimators]


@pytest.mark.parametrize("search", [bayesian_search, rbfopt_search, evolutionary_search, hyperband_search])
def test_a_seed_repeats_the_search(search):
    first = search(X, Y, param_grid=GRID, paths=SVC_PATH, n_jobs=2, random_state=7)
    second = search(X, Y, param_grid=GRID, paths=SVC_PATH, n_jobs=2, random_state=7)
    assert first[1:] == second[1:] and str(first[0]) == str(second[0])


def test_halving_scores_are_full_cross_validated_scores():
    grid = {"svc__C": list(np.logspace(-2, 3, 6)), "logisticregression__C": list(np.logspace(-3, 2, 6))}
    estimators, scores, combinations, stds = hyperband_search(
        X, Y, param_grid=grid, paths=TWO_PATHS, num_option_per_pipeline=6, n_jobs=2, random_state=0)
    assert combinations == 12 and np.isnan(scores).sum() <= 1
    for estimator, score in zip(estimators, scores):
        if not np.isnan(score):
            assert score == pytest.approx(cross_val_score(estimator, X, Y, cv=3).mean())
            assert hasattr(estimator, "classes_")                   # refitted on all the data


def test_halving_draws_from_distributions_and_the_grid_optimisers_refuse_them():
    grid = {"svc__C": loguniform(1e-2, 1e3)}
    _, scores, combinations, _ = hyperband_search(X, Y, param_grid=grid, paths=SVC_PATH, n_jobs=2,
                                                  num_option_per_pipeline=9, random_state=0)
    assert combinations == 9 and not np.isnan(scores[0])
    with pytest.raises(TypeError, match="list of candidates"):
        bayesian_search(X, Y, param_grid=grid, paths=SVC_PATH)


def test_the_twins_report_after_each_path():
    results = queue.Queue()
    bayesian_search_async(X, Y, param_grid={"svc__C": [1.0, 10.0]}, paths=TWO_PATHS, n_jobs=2,
                          num_option_per_pipeline=2, result_queue=results)
    items = [results.get_nowait() for _ in range(results.qsize())]
    assert [len(item[1]) for item in items] == [1, 2]


def test_grid_point_encoding():
    points = GridPoints({"a": [1, 10, 100], "b": ["x", "y"], "c": [0.5, 0.25]})
    assert points.size == 12 and points.params((2, 1, 0)) == {"a": 100, "b": "y", "c": 0.5}
    np.testing.assert_allclose(points.encode([(0, 0, 1), (2, 1, 0)]),
                               [[0.0, 1, 0, 0.0], [1.0, 0, 1, 1.0]])
    assert sorted(map(points.point, range(12))) == sorted(
        (a, b, c) for a in range(3) for b in range(2) for c in range(2))
    assert GridPoints({}).size == 1 and GridPoints({}).params(()) == {}
    with pytest.raises(ValueError):
        GridPoints({"a": []})


@pytest.mark.parametrize("search, module", [(bayesian_search, "bayesian_model_selection"),
                                            (hyperband_search, "hyperband_model_selection")])
def test_optimising_searches_log_their_start_and_end(caplog, search, module):
    name = "divevi_ro_zera.deps.drelm.pipeline.execution_types." + module
    with caplog.at_level(logging.INFO, logger=name):
        search(X, Y, param_grid={"svc__C": [1.0, 10.0]}, paths=TWO_PATHS, n_jobs=2, num_option_per_pipeline=2)
    lines = [record.getMessage() for record in caplog.records if record.name == name]
    assert lines[0].startswith("search of 2 paths") and lines[0].endswith(": started")
    assert lines[-1].startswith(lines[0][:-len("started")] + "finished (2 of 2 paths done, ")
