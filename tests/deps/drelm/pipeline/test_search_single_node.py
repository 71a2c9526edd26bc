"""The single-machine search against scikit-learn's GridSearchCV and
RandomizedSearchCV, its time limits, failures and partial results."""
import logging
import queue
import time

import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.datasets import make_classification, make_regression
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.model_selection import GridSearchCV, GroupKFold, KFold, ParameterGrid, RandomizedSearchCV
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.svm import SVC
from sklearn.tree import DecisionTreeClassifier

from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_single_node_search import (
    drelm_single_node_search, drelm_single_node_search_async)
from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.utils import krulis
from slow_estimators import FewRowsOnly, InfinityRefusing, NaNRefusing, Picky, Sleeper

X, Y = make_classification(150, 5, n_informative=3, random_state=0)
GRID = {"logisticregression__C": [0.01, 0.1, 1.0, 10.0], "svc__C": [0.1, 1.0, 10.0], "svc__gamma": ["scale", 0.1],
        "decisiontreeclassifier__max_depth": [1, 2, 4, None], "standardscaler__with_mean": [True, False]}


def paths(stages):
    graph = DrelmGraph()
    graph.set_stages(stages)
    return graph.paths


PATHS = paths([[StandardScaler(), MinMaxScaler()],
               [LogisticRegression(), SVC(), DecisionTreeClassifier(random_state=0)]])


def references(mode, **search):
    pipelines, grids = krulis.gen_pipeline_and_grid(PATHS, GRID)
    for pipeline, grid in zip(pipelines, grids):
        if mode == "exhaustive":
            yield GridSearchCV(pipeline, grid, cv=3, **search).fit(X, Y)
        else:
            yield RandomizedSearchCV(pipeline, grid, n_iter=4, cv=3, random_state=5, **search).fit(X, Y)


@pytest.mark.parametrize("mode", ["exhaustive", "random"])
def test_each_path_equals_scikit_learns_search(mode):
    estimators, scores, combinations, stds = drelm_single_node_search(
        X, Y, param_grid=GRID, paths=PATHS, cv=3, mode=mode, n_jobs=4, num_option_per_pipeline=4, random_state=5)
    refs = list(references(mode))
    assert scores == [ref.best_score_ for ref in refs]
    assert stds == [ref.cv_results_["std_test_score"][ref.best_index_] for ref in refs]
    assert combinations == sum(len(ref.cv_results_["params"]) for ref in refs)
    for estimator, ref in zip(estimators, refs):
        assert {key: estimator.get_params()[key] for key in ref.best_params_} == ref.best_params_
        np.testing.assert_array_equal(estimator.predict(X), ref.best_estimator_.predict(X))
    assert int(np.argmax(scores)) == int(np.argmax([ref.best_score_ for ref in refs]))


def one_grid_search(**search):
    """One GridSearchCV over the candidates of every path, its steps chosen by the grid; and the
    span of each path's candidates among its candidates."""
    pipelines, grids = krulis.gen_pipeline_and_grid(PATHS, GRID)
    combined, spans = [], []
    for pipeline, grid in zip(pipelines, grids):
        names = [name for name, _ in pipeline.steps]
        entry = {f"step{number}": [estimator] for number, (_, estimator) in enumerate(pipeline.steps)}
        entry.update({f"step{names.index(key.split('__')[0])}__{key.split('__', 1)[1]}": values
                      for key, values in grid.items()})
        start = spans[-1][1] if spans else 0
        spans.append((start, start + len(ParameterGrid(grid))))
        combined.append(entry)
    template = Pipeline([("step0", StandardScaler()), ("step1", LogisticRegression())])
    return GridSearchCV(template, combined, cv=3, **search).fit(X, Y), spans


@pytest.mark.parametrize("n_jobs, pre_dispatch", [(1, "2*n_jobs"), (2, "2*n_jobs"), (3, 1), (2, "all")])
def test_scores_and_winner_equal_one_grid_search_over_every_path(n_jobs, pre_dispatch):
    estimators, scores, combinations, stds = drelm_single_node_search(
        X, Y, param_grid=GRID, paths=PATHS, cv=3, n_jobs=n_jobs, pre_dispatch=pre_dispatch)
    ref, spans = one_grid_search()
    means, deviations = ref.cv_results_["mean_test_score"], ref.cv_results_["std_test_score"]
    best = [start + int(np.argmax(means[start:end])) for start, end in spans]
    assert scores == [means[index] for index in best] and stds == [deviations[index] for index in best]
    assert combinations == len(means)
    winner = next(path for path, (start, end) in enumerate(spans) if start <= ref.best_index_ < end)
    assert int(np.argmax(scores)) == winner
    np.testing.assert_array_equal(estimators[winner].predict(X), ref.best_estimator_.predict(X))


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_a_candidate_failing_on_one_fold_alone_scores_as_in_grid_search(n_jobs, caplog):
    marked = X.copy()
    marked[0, 0] = 1e6                      # the fold that tests row 0 trains without it
    grid = {"picky__picky": [True, False]}
    with caplog.at_level(logging.WARNING):
        estimators, scores, combinations, _ = drelm_single_node_search(
            marked, Y, param_grid=grid, paths=paths([[Picky()]]), n_jobs=n_jobs)
    with pytest.warns(Warning, match="1 fits failed"):
        ref = GridSearchCV(Pipeline([("picky", Picky())]), grid, cv=3).fit(marked, Y)
    assert np.isnan(ref.cv_results_["mean_test_score"][0])
    assert scores == [ref.best_score_] and combinations == 2
    assert estimators[0].get_params()["picky__picky"] is False
    assert sum("1 of 2 parameter combinations failed" in m and "no marked row" in m for m in caplog.messages) == 1


def test_groups_and_a_scorer_name():
    X, y = make_regression(90, 4, noise=5.0, random_state=1)
    groups = np.repeat(np.arange(9), 10)
    grid = {"ridge__alpha": [0.1, 10.0, 1000.0]}
    path = paths([[StandardScaler()], [Ridge()]])
    _, scores, _, _ = drelm_single_node_search(X, y, param_grid=grid, paths=path, cv=GroupKFold(3), groups=groups,
                                               scorer="neg_mean_absolute_error", n_jobs=1)
    pipeline = krulis.gen_pipeline_and_grid(path, grid)[0][0]
    ref = GridSearchCV(pipeline, grid, cv=GroupKFold(3), scoring="neg_mean_absolute_error").fit(X, y, groups=groups)
    assert scores == [ref.best_score_]


def test_splits_given_once_serve_every_path():
    splits = (split for split in KFold(3).split(X))
    _, scores, _, _ = drelm_single_node_search(X, Y, paths=PATHS[:2], cv=splits, n_jobs=1)
    assert not np.isnan(scores).any()


@pytest.mark.budget
@pytest.mark.parametrize("n_jobs", [1, 2])
def test_a_candidate_past_its_time_limit_is_stopped(n_jobs, caplog):
    start = time.monotonic()
    with caplog.at_level(logging.WARNING):
        estimators, scores, combinations, _ = drelm_single_node_search(
            X, Y, param_grid={"sleeper__seconds": [0.0, 30.0]}, paths=paths([[Sleeper()]]), cv=2, n_jobs=n_jobs,
            max_eval_time_minute=0.01)
    # A fold of the 30 s candidate that ran to its end would take 30 s: the search ends well before,
    # the workers' start-up on a busy machine included.
    assert time.monotonic() - start < 25
    assert not np.isnan(scores[0]) and estimators[0].get_params()["sleeper__seconds"] == 0.0
    assert combinations == 2 and any("ran past the time limit" in m for m in caplog.messages)


def test_nothing_starts_after_the_time_budget():
    estimators, scores, combinations, stds = drelm_single_node_search(
        X, Y, param_grid=GRID, paths=PATHS, total_execution_time=0, n_jobs=2)
    assert np.isnan(scores).all() and np.isnan(stds).all() and combinations == 0
    assert [type(e) for e in estimators] == [Pipeline] * len(PATHS)
    assert not hasattr(estimators[0], "n_features_in_")


class Fragile(BaseEstimator, ClassifierMixin):
    def __init__(self, mode="ok"):
        self.mode = mode

    def fit(self, X, y):
        if self.mode == "fail":
            raise ValueError("cannot fit this")
        self.classes_ = np.unique(y)
        return self

    def predict(self, X):
        return np.full(len(X), self.classes_[0])


def test_failed_candidates_score_nan_as_in_scikit_learn(caplog):
    grid = {"fragile__mode": ["fail", "ok"]}
    with caplog.at_level(logging.WARNING):
        estimators, scores, _, _ = drelm_single_node_search(X, Y, param_grid=grid, paths=paths([[Fragile()]]),
                                                            n_jobs=1)
    with pytest.warns(Warning):
        ref = GridSearchCV(Pipeline([("fragile", Fragile())]), grid, cv=3).fit(X, Y)
    assert scores == [ref.best_score_] and estimators[0].get_params()["fragile__mode"] == "ok"
    assert any("1 of 2 parameter combinations failed" in m and "cannot fit this" in m for m in caplog.messages)
    estimators, scores, _, _ = drelm_single_node_search(X, Y, param_grid={"fragile__mode": ["fail"]},
                                                        paths=paths([[Fragile()]]), n_jobs=1)
    assert np.isnan(scores[0]) and not hasattr(estimators[0].steps[0][1], "classes_")


def test_the_twin_reports_after_each_path():
    results = queue.Queue()
    assert drelm_single_node_search_async(X, Y, GRID, 10, 2, "2*n_jobs", PATHS, 3, None, "exhaustive", None, -1,
                                          None, -1, Pipeline, None, "low", None, results) is None
    items = [results.get_nowait() for _ in range(results.qsize())]
    estimators, scores, _, _ = drelm_single_node_search(X, Y, param_grid=GRID, paths=PATHS, n_jobs=2)
    assert [len(item[1]) for item in items] == list(range(1, len(PATHS) + 1))
    assert items[-1][1] == scores
    assert [str(e) for e in items[-1][0]] == [str(e) for e in estimators]


class Tagged(Pipeline):
    def __init__(self, steps, *, memory=None, verbose=False, tag=None):
        super().__init__(steps, memory=memory, verbose=verbose)
        self.tag = tag


def test_pipeline_type_and_its_settings():
    estimators, scores, _, _ = drelm_single_node_search(
        X, Y, paths=PATHS[:1], n_jobs=1, pipeline_type=Tagged, pipeline_init_param={"tag": "t"})
    assert type(estimators[0]) is Tagged and estimators[0].tag == "t"


def test_scorer_lists_rank_by_their_first_scorer():
    _, first, _, _ = drelm_single_node_search(X, Y, paths=PATHS[:2], n_jobs=1, scorer="f1")
    _, listed, _, _ = drelm_single_node_search(X, Y, paths=PATHS[:2], n_jobs=1, scorer=["f1", "accuracy"])
    _, mapped, _, _ = drelm_single_node_search(X, Y, paths=PATHS[:2], n_jobs=1, scorer={"f": "f1", "a": "accuracy"})
    assert first == listed == mapped


def test_refused_settings():
    with pytest.raises(ValueError, match="mode must be 'exhaustive' or 'random'"):
        drelm_single_node_search(X, Y, paths=PATHS, mode="evolutionary")
    with pytest.raises(ValueError, match="paths"):
        drelm_single_node_search(X, Y)
    with pytest.raises(ValueError, match="Invalid parameter"):
        drelm_single_node_search(X, Y, paths=PATHS[:1], param_grid={"logisticregression__Cx": [1]}, n_jobs=1)


def test_the_engine_agrees_with_grid_search_on_its_default_search():
    engine = DrelmPipeline()
    engine.set_stages([[StandardScaler(), MinMaxScaler()],
                       [LogisticRegression(), SVC(), DecisionTreeClassifier(random_state=0)]])
    best, score = engine.execute(X, Y, n_jobs=2, param_grid=_grid())
    refs = list(references("exhaustive"))
    winner = refs[int(np.argmax([ref.best_score_ for ref in refs]))]
    assert score == winner.best_score_
    np.testing.assert_array_equal(best.predict(X), winner.best_estimator_.predict(X))
    engine.fit(X, Y)
    assert engine.score(X, Y) == winner.best_estimator_.score(X, Y)


def _grid():
    from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid
    grid = DrelmParamGrid()
    grid.set_param_grid(GRID)
    return grid


SEARCH_LOGGER = "divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_single_node_search"


@pytest.mark.parametrize("verbosity, path_level, bar", [("low", logging.DEBUG, False), ("medium", logging.INFO, True),
                                                        ("high", logging.INFO, True)])
def test_the_search_reports_its_progress_as_paths_finish(monkeypatch, caplog, capsys, verbosity, path_level, bar):
    from divevi_ro_zera.utils import progress
    monkeypatch.setattr(progress, "on_terminal", lambda stream=None: True)
    search = DrelmPipeline()
    search.set_stages([[StandardScaler(), MinMaxScaler()], [LogisticRegression(), SVC()]])
    with caplog.at_level(logging.DEBUG, logger=SEARCH_LOGGER):
        search.execute(X, Y, n_jobs=2, verbosity=verbosity)
    records = [record for record in caplog.records if record.name == SEARCH_LOGGER]
    head = "search of 4 paths (4 parameter combinations): "
    assert (records[0].levelno, records[0].getMessage()) == (logging.INFO, head + "started")
    assert records[-1].levelno == logging.INFO and records[-1].getMessage().startswith(
        head + "finished (4 of 4 paths done, ")
    done = [record for record in records if " over 1 parameter combinations (" in record.getMessage()]
    # one line per path, as it finishes, counting up; the summary line of "medium" is not repeated
    assert [record.getMessage().split("(")[-1].split(",")[0] for record in done] == [
        f"{count} of 4 paths done" for count in (1, 2, 3, 4)]
    assert sorted(int(record.getMessage().split()[8]) for record in done) == [0, 1, 2, 3]
    assert {record.levelno for record in done} == {path_level}
    err = capsys.readouterr().err
    assert (head.rstrip(": ") + ":" in err and "/4 [" in err) == bar


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_failures_of_one_cause_are_one_warning_naming_how_many_paths_it_took(n_jobs, caplog):
    """Four paths fail with two errors and the refits of two others with a third: three warnings,
    each with the count and the first path; the log keeps every path at debug level."""
    failing = paths([[StandardScaler(), MinMaxScaler()],
                     [NaNRefusing(), InfinityRefusing(), FewRowsOnly(), LogisticRegression()]])
    with caplog.at_level(logging.DEBUG, logger="divevi_ro_zera.deps.drelm.pipeline"):
        _, scores, _, _ = drelm_single_node_search(X, Y, paths=failing, cv=3, n_jobs=n_jobs)
    assert np.isnan(scores).sum() == 6
    search = [record for record in caplog.records if record.name.startswith("divevi_ro_zera.deps.drelm.pipeline")]
    warned = [record.getMessage() for record in search if record.levelno == logging.WARNING]
    assert len(warned) == 3, warned
    for cause in ("ValueError: Input contains NaN", "ValueError: Input contains infinity"):
        assert sum(message.startswith(f"2 of 2 parameter combinations failed on 2 paths with {cause} (the first: "
                                      "path ") for message in warned) == 1, warned
    assert sum(message.startswith("The best pipelines of 2 paths failed to fit on all the data with ValueError: "
                                  "150 rows are too many (the first: path ") for message in warned) == 1, warned
    detail = [record.getMessage() for record in search if record.levelno == logging.DEBUG]
    assert sum("1 of 1 parameter combinations failed on path" in message for message in detail) == 4
    assert sum("failed to fit on all the data: ValueError: 150 rows" in message for message in detail) == 2
