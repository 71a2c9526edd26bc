"""What a search shows while it runs: convergence warnings of its candidates counted in its last
line instead of filling standard error, its progress lines on standard error at verbosity
"high" where no logging is configured and no terminal draws a bar, and the order in which paths
not timed yet start under a budget."""
import logging
import os
import re
import subprocess
import sys
import textwrap
import warnings

import pytest
from sklearn.datasets import make_regression
from sklearn.dummy import DummyRegressor
from sklearn.ensemble import RandomForestRegressor
from sklearn.exceptions import ConvergenceWarning
from sklearn.linear_model import HuberRegressor, LinearRegression
from sklearn.multioutput import MultiOutputRegressor
from sklearn.neighbors import KNeighborsRegressor
from sklearn.neural_network import MLPRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.svm import SVR, LinearSVR
from sklearn.tree import DecisionTreeRegressor

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import (
    _CHEAP, _COSTLY, _MODEST, cost_rank)
from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_single_node_search import drelm_single_node_search
from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
from divevi_ro_zera.deps.drelm.time_series.models.zero import ZeroModel
from slow_estimators import Sleeper

X, Y = make_regression(120, 4, noise=0.1, random_state=0)
SEARCH_LOGGER = "divevi_ro_zera.deps.drelm.pipeline.execution_types"


def paths(stages):
    graph = DrelmGraph()
    graph.set_stages(stages)
    return graph.paths


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_convergence_warnings_of_candidates_are_counted_not_shown(caplog, capfd, n_jobs):
    caplog.set_level(logging.INFO, SEARCH_LOGGER)
    never_converges = MLPRegressor(hidden_layer_sizes=(3,), max_iter=2, random_state=0)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _, scores, _, _ = drelm_single_node_search(X, Y, paths=paths([[LinearRegression(), never_converges]]),
                                                   cv=3, n_jobs=n_jobs)
        warnings.warn("after the search", ConvergenceWarning)  # warnings outside a search are shown again
    assert len(scores) == 2
    assert [str(warning.message) for warning in caught
            if issubclass(warning.category, ConvergenceWarning)] == ["after the search"]
    closing = [message for message in caplog.messages if message.startswith("search of 2 paths")][-1]
    counted = re.search(r", (\d+) convergence warnings of candidates counted, not shown, ", closing)
    if n_jobs == 1:  # in this process, where every warning is shown: three folds and the refit
        assert counted and counted.group(1) == "4"
    else:  # in the workers, as often as their filters show them
        assert counted and int(counted.group(1)) >= 1
    assert "ConvergenceWarning" not in capfd.readouterr().err


def test_other_warnings_of_candidates_still_reach_the_caller():
    class Loud(LinearRegression):
        def fit(self, X, y):
            warnings.warn("a remark of this estimator", UserWarning)
            return super().fit(X, y)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        drelm_single_node_search(X, Y, paths=paths([[Loud()]]), cv=2, n_jobs=1)
    assert [str(warning.message) for warning in caught
            if issubclass(warning.category, UserWarning)] == ["a remark of this estimator"] * 3


SEARCH_SCRIPT = textwrap.dedent("""
    from sklearn.datasets import make_regression
    from sklearn.linear_model import LinearRegression, Ridge
    from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
    X, y = make_regression(60, 3, random_state=0)
    search = DrelmPipeline()
    search.set_stages([[LinearRegression(), Ridge()]])
    search.execute(X, y, exectype="single_node_random_search", n_jobs=1, verbosity={verbosity!r},
                   max_eval_time_minute=-1, total_execution_time=-1)
    print("done")
""")


@pytest.mark.parametrize("verbosity, shown", [("high", True), ("medium", True), ("low", False)])
def test_progress_shows_on_standard_error_without_a_terminal_or_logging(verbosity, shown):
    # A notebook or a CI job: standard error is no terminal and the program configured no logging.
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(__file__)))))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([root, os.path.join(root, "platform_layers")]))
    run = subprocess.run([sys.executable, "-c", SEARCH_SCRIPT.format(verbosity=verbosity)], capture_output=True,
                         text=True, timeout=300, env=env, stdin=subprocess.DEVNULL)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip().endswith("done")
    lines = [line for line in run.stderr.splitlines() if "search of 2 paths" in line]
    if not shown:
        assert lines == []
        return
    assert lines[0].endswith("search of 2 paths (2 parameter combinations): started")
    assert "finished (2 of 2 paths done" in lines[-1]
    assert sum(" best score " in line for line in lines) == 2  # a line as each path finishes


@pytest.mark.parametrize("pipeline, rank", [
    (LinearRegression(), _CHEAP),
    (make_pipeline(StandardScaler(), HuberRegressor()), _CHEAP),
    (LinearSVR(), _CHEAP),
    (DummyRegressor(), _CHEAP),
    (ZeroModel(), _CHEAP),
    (MultiOutputRegressor(LinearRegression()), _CHEAP),
    (make_pipeline(StandardScaler(), MultiOutputRegressor(LinearRegression())), _CHEAP),
    (DecisionTreeRegressor(), _MODEST),
    (KNeighborsRegressor(), _MODEST),
    (RandomForestRegressor(), _COSTLY),
    (MultiOutputRegressor(RandomForestRegressor()), _COSTLY),
    (SVR(), _COSTLY),
    (MLPRegressor(), _COSTLY),
    (Sleeper(), _COSTLY),
])
def test_cost_rank_of_a_path_follows_its_final_estimator(pipeline, rank):
    assert cost_rank(pipeline) == rank
