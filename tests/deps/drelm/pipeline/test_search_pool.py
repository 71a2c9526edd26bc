"""The single-machine search's worker pool: one task per fold, refits overlapping the other
paths' folds, the data sent to the workers once, and what a task raises."""
import glob
import os
import tempfile

import numpy as np
import pandas as pd
import pytest
from joblib import parallel_backend
from sklearn.datasets import make_classification
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import KFold
from sklearn.naive_bayes import GaussianNB
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import dispatch_ahead
from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_single_node_search import drelm_single_node_search
from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
from slow_estimators import Abort, Aborting, Logged

GRID = {"logisticregression__C": [0.1, 1.0], "gaussiannb__var_smoothing": [1e-9, 1e-3]}


def paths(stages):
    graph = DrelmGraph()
    graph.set_stages(stages)
    return graph.paths


PATHS = paths([[StandardScaler()], [LogisticRegression(), GaussianNB()]])


def data_files():
    folders = ["/dev/shm", tempfile.gettempdir()]
    return {name for folder in folders for name in glob.glob(f"{folder}/search-data-{os.getpid()}-*")}


@pytest.mark.parametrize("pre_dispatch, expected", [
    ("all", None), (3, 3), ("2*n_jobs", 8), ("n_jobs // 3", 1), ("1.5 * n_jobs", 6), ("0", 1), ("-n_jobs", 1)])
def test_tasks_dispatched_ahead(pre_dispatch, expected):
    assert dispatch_ahead(pre_dispatch, 4) == expected


@pytest.mark.parametrize("pre_dispatch", ["__import__('os').getpid()", "n_jobs + workers", "1 / 0", "2 *"])
def test_pre_dispatch_other_than_arithmetic_is_refused(pre_dispatch):
    with pytest.raises(ValueError, match="pre_dispatch"):
        dispatch_ahead(pre_dispatch, 4)


@pytest.mark.parametrize("rows, frame, backend", [
    (8000, False, "loky"),          # above a megabyte: the workers map the arrays from the file
    (300, True, "loky"),            # a small data frame, read once by each worker
    (300, False, "threading"),      # threads see the data themselves
])
def test_workers_see_the_same_data_as_this_process(rows, frame, backend):
    X, y = make_classification(rows, 20, n_informative=6, random_state=3)
    if frame:
        X = pd.DataFrame(X, columns=[f"c{i}" for i in range(X.shape[1])])
    before = data_files()
    here = drelm_single_node_search(X, y, param_grid=GRID, paths=PATHS, n_jobs=1)
    with parallel_backend(backend):
        pooled = drelm_single_node_search(X, y, param_grid=GRID, paths=PATHS, n_jobs=2)
    assert pooled[1] == here[1] and pooled[3] == here[3] and pooled[2] == here[2] == 4
    for ours, reference in zip(pooled[0], here[0]):
        np.testing.assert_array_equal(ours.predict_proba(X), reference.predict_proba(X))
    assert data_files() == before                       # the data's file is gone with the search


def test_a_path_is_refitted_while_other_paths_folds_still_run(tmp_path):
    fast, slow = str(tmp_path / "fast"), str(tmp_path / "slow")
    X, y = np.arange(60.0).reshape(30, 2), np.arange(30.0)
    stages = [[("fast", Logged(0.0, fast)), ("slow", Logged(1.5, slow))]]
    estimators, scores, _, _ = drelm_single_node_search(X, y, paths=paths(stages), cv=KFold(3), n_jobs=2,
                                                        pre_dispatch="all")
    fits = {name: np.loadtxt(log, ndmin=2) for name, log in (("fast", fast), ("slow", slow))}
    refit_start = fits["fast"][fits["fast"][:, 0] == len(X), 1]
    slow_folds_end = fits["slow"][fits["slow"][:, 0] < len(X), 2]
    assert len(refit_start) == 1 and len(slow_folds_end) == 3
    assert refit_start[0] < slow_folds_end.max()
    assert len(fits["slow"]) == 4 and not np.isnan(scores).any()


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_what_a_task_raises_beyond_a_failed_fit_ends_the_search(n_jobs):
    X, y = np.arange(60.0).reshape(30, 2), np.arange(30.0)
    with pytest.raises(Abort, match="stop everything"):
        drelm_single_node_search(X, y, param_grid={"aborting__abort": [False, True]},
                                 paths=paths([[Aborting()]]), n_jobs=n_jobs)
    _, scores, _, _ = drelm_single_node_search(X, y, param_grid={"aborting__abort": [False]},
                                               paths=paths([[Aborting()]]), n_jobs=n_jobs)
    assert len(scores) == 1 and not np.isnan(scores[0])   # the pool serves the next search
