"""The time budget of the single-machine search and of the prediction-based anomaly runner that
uses it: the budget counts from the moment a worker is ready (its start-up is measured and logged),
the whole run, refits and the runner's final fit included, then ends within it (10 % and a few
seconds of slack), a fit that would overrun is not started or is stopped, even with one job, cheap
candidates get their turn first, and what did finish is kept and counted apart from what was
stopped or failed. A run that finishes nothing says so.

These tests run in a serial phase of `make test` (marker "budget"), and every bound on wall time
allows for the workers' start-up as the search measured it, so a busy machine does not fail them."""
import logging
import re
import time
import uuid
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_regression
from sklearn.linear_model import LinearRegression, Ridge

from divevi_ro_zera.deps.drelm.pipeline.execution_types import _search
from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import _Budget
from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_single_node_search import drelm_single_node_search
from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.utils.types import AnomalyAlgorithmType, AnomalyExecutionModeType
from divevi_ro_zera.deps.drelm.time_series.zemeil import NoPipelineFinished, run_timeseries_deepad, zemeil_wrapper
from slow_estimators import Broken, Sleeper, SlowToLoad, Stubborn

pytestmark = pytest.mark.budget

X, Y = make_regression(200, 4, noise=0.1, random_state=0)
SLACK = 3.0
SEARCH_LOGGER = "divevi_ro_zera.deps.drelm.pipeline.execution_types"


def paths(stages):
    graph = DrelmGraph()
    graph.set_stages(stages)
    return graph.paths


@pytest.fixture
def startup(caplog):
    """The workers' start-up of the search run in the test, as the search logged it."""
    caplog.set_level(logging.INFO, SEARCH_LOGGER)

    def measured():
        found = [float(match.group(1)) for match in
                 (re.match(r"Workers (?:ready|still starting) after ([0-9.]+) s", record.getMessage()) for record in caplog.records)
                 if match]
        assert len(found) == 1, found
        return found[0]
    return measured


def within(budget, elapsed, startup):
    return elapsed <= startup + budget * 1.1 + SLACK


@pytest.mark.parametrize("n_jobs", [1, 2])
def test_a_fit_deaf_to_the_timer_is_abandoned_at_the_deadline_and_the_finished_path_kept(startup, n_jobs):
    # With one job the fits run in a worker process of their own: one in the caller's process
    # could not be stopped, and the search would last as long as that fit.
    budget = 5.0
    start = time.monotonic()
    estimators, scores, _, _ = drelm_single_node_search(
        X, Y, paths=paths([[Ridge(), Stubborn(60.0)]]), cv=2, n_jobs=n_jobs, total_execution_time=budget / 60)
    assert within(budget, time.monotonic() - start, startup())
    assert scores[0] > 0.99 and hasattr(estimators[0][-1], "coef_")  # the quick path, refitted
    assert np.isnan(scores[1])


def test_a_refit_expected_to_end_past_the_budget_does_not_start(caplog, startup):
    # One fold on half the rows takes 2 s, so the refit on all of them is expected to take 4 s:
    # it would end past the budget however soon the fold ends.
    budget = 5.0
    half = np.arange(len(X) // 2)
    start = time.monotonic()
    estimators, scores, combinations, _ = drelm_single_node_search(
        X, Y, paths=paths([[Ridge(), Sleeper(2.0)]]), cv=[(half, np.arange(len(X) // 2, len(X)))], n_jobs=2,
        total_execution_time=budget / 60)
    assert time.monotonic() - start < startup() + budget
    assert scores[0] > 0.99 and np.isnan(scores[1]) and combinations == 2
    assert any("Path 1 is not refitted" in message for message in caplog.messages)
    assert not hasattr(estimators[1][-1], "n_features_in_")


def test_workers_slow_to_start_leave_the_budget_to_the_candidates(caplog, startup):
    # Every worker takes 5 s to load the candidates (a busy machine, heavy imports) of a search with
    # a budget of 6 s: counted from the start, the budget would have passed before a worker could
    # fit. Its clock starts once one is ready: both quick paths finish.
    budget = 6.0
    start = time.monotonic()
    _, scores, _, _ = drelm_single_node_search(
        X, Y, paths=paths([[Ridge(), SlowToLoad(5.0, token=uuid.uuid4().hex)]]), cv=2, n_jobs=2,
        total_execution_time=budget / 60)
    elapsed = time.monotonic() - start
    assert scores[0] > 0.99 and scores[1] > 0.99
    assert startup() >= 4.9 and within(budget, elapsed, startup())


def test_the_budget_counts_from_the_start_up_allowance_when_no_worker_gets_ready(monkeypatch):
    monkeypatch.setattr(_search, "STARTUP_ALLOWANCE", 1.0)
    waited = []

    class Stuck:  # a pool whose workers never get ready
        def warm_up(self, payload, timeout):
            waited.append(timeout)
            return False

    for budget, allowance in ((0.5, 1.0), (3.0, 3.0)):
        evaluator = _search.Evaluator(X, Y, total_execution_time=budget / 60)
        evaluator._began -= 0.25  # the search began a moment ago
        evaluator._start_clock(Stuck(), [Ridge()])
        assert waited[-1] == pytest.approx(allowance - 0.25, abs=0.05)
        assert evaluator.startup == pytest.approx(0.25, abs=0.05)  # Stuck returns at once here
        assert evaluator.deadline == pytest.approx(time.time() + budget, abs=0.05)


def test_cheap_candidates_get_their_turn_before_dear_ones():
    # One worker, dear paths first in path order: their first folds alone would outlast the budget.
    # The linear path, expected to be cheap, is timed first and finishes; the others are stopped.
    budget = 4.0
    _, scores, _, _ = drelm_single_node_search(
        X, Y, paths=paths([[Sleeper(6.0), Sleeper(6.5), LinearRegression()]]), cv=2, n_jobs=1,
        total_execution_time=budget / 60)
    assert np.isnan(scores[0]) and np.isnan(scores[1]) and scores[2] > 0.99


def test_the_closing_line_counts_finished_stopped_and_failed_paths_apart(caplog):
    caplog.set_level(logging.INFO, SEARCH_LOGGER)
    _, scores, _, _ = drelm_single_node_search(
        X, Y, paths=paths([[Ridge(), Stubborn(60.0), Broken()]]), cv=2, n_jobs=2, total_execution_time=4 / 60)
    assert scores[0] > 0.99 and np.isnan(scores[1]) and np.isnan(scores[2])
    closing = [message for message in caplog.messages if message.startswith("search of 3 paths")][-1]
    assert "finished (3 of 3 paths done: 1 finished, 1 stopped by the time budget, 1 failed, " in closing
    assert "workers ready after " in closing


def test_the_reserve_for_a_final_fit_follows_the_best_refitted_choice():
    cases = [  # (path, score, expected seconds, admitted, reserve afterwards)
        (0, 1.0, 4.0, True, 4.0),      # 4 + 4 fits in 10
        (1, 0.5, 3.0, True, 4.0),      # worse: needs 3 more and the reserve of 4
        (2, 2.0, 6.0, False, 4.0),     # better: 6 and a final 6 do not fit
        (3, 2.0, 4.5, True, 4.5),      # better: 4.5 and a final 4.5 fit, the reserve follows it
        (4, 0.1, 6.0, False, 4.5),     # worse: 6 and the reserve of 4.5 do not fit
    ]
    budget = _Budget(time.time() + 10.0, reserve_final_fit=True)
    for path, score, seconds, admitted, reserve in cases:
        assert budget.admit(path, score, seconds) is admitted, path
        assert budget.reserve() == reserve, path
    assert budget.pool_deadline() == pytest.approx(budget.deadline - 4.5)
    assert budget.release(3) and budget.reserve() == 4.0 and not budget.release(3)
    plain = _Budget(time.time() + 10.0)
    assert plain.admit(0, 1.0, 8.0) and plain.reserve() == 0.0 and not plain.admit(1, 2.0, 11.0)
    assert _Budget(None, reserve_final_fit=True).admit(0, 1.0, 1e9)


def frames(rows=240, split=200):
    times = pd.date_range("2021-01-01", periods=rows, freq="h")
    values = np.sin(np.arange(rows) * 2 * np.pi / 24) + 0.05 * np.random.default_rng(0).normal(size=rows)
    data = pd.DataFrame({"Time": times, "value": values})
    return data.iloc[:split].copy(), data.iloc[split:].copy()


def test_the_prediction_runner_keeps_its_budget_with_a_fit_that_would_overrun(startup):
    budget = 6
    train, test = frames()
    table = SimpleNamespace(value=[[("flatten", Flatten())], [("ridge", Ridge()), ("stubborn", Stubborn(60.0))]])
    start = time.monotonic()
    results = run_timeseries_deepad(train, test, ["value"], ["value"], "Time", lookback_win=12, num_estimators=1,
                                    total_execution_time=budget, dag_type=table, n_jobs=2)
    assert within(budget, time.monotonic() - start, startup())
    assert results["num_pipelines_explored"] == 2 and results["num_pipelines_finished"] == 1
    assert "Ridge" in results["model_summary"] and len(results["anomaly_score"]) == 1


@pytest.mark.parametrize("models, n_jobs, error", [
    # the budget ran out: the record says so and how to give more, not an error of the empty ensemble
    ([("stubborn", Stubborn(60.0))], 2,
     "Error during training: no pipeline finished within the 6 s search budget (1 explored); give a larger -te."),
    ([("stubborn", Stubborn(60.0)), ("stubborn too", Stubborn(61.0))], 1,
     "Error during training: no pipeline finished within the 6 s search budget (2 explored); give a larger -te."),
    # every pipeline failed at once: more time would not help
    ([("broken", Broken())], 2,
     "Error during training: no pipeline finished: all 1 explored failed (their errors are logged as warnings)."),
])
@pytest.mark.parametrize("algorithm", [AnomalyAlgorithmType.PREDAD, AnomalyAlgorithmType.DEEPAD])
def test_a_job_that_finishes_no_pipeline_says_why_in_its_record(startup, capsys, models, n_jobs, error, algorithm):
    budget = 6
    train, test = frames()
    table = SimpleNamespace(value=[[("flatten", Flatten())], models])
    start = time.monotonic()
    record = zemeil_wrapper(pd.concat([train, test]), execution_mode=AnomalyExecutionModeType.STREAM,
                            train_test_split_ratio=40, feature_columns=["value"], target_columns=["value"],
                            time_column="Time", algorithm_type=algorithm, dag_type=table,
                            total_execution_time=budget, lookback_win=12, n_jobs=n_jobs)
    assert record == {"error": error}
    assert within(budget, time.monotonic() - start, startup())
    assert "NoPipelineFinished" in capsys.readouterr().out  # the trace, as for any error of the job
    assert issubclass(NoPipelineFinished, RuntimeError)


def test_a_search_function_without_ends_still_tells_failures_from_a_spent_budget(startup, monkeypatch):
    """A search function of the eleven keywords that runs the library's search: how its paths ended
    is counted around the call, so that failed pipelines are not taken for a budget run out."""
    from divevi_ro_zera.deps.drelm.time_series import zemeil
    from divevi_ro_zera.deps.drelm.time_series.utils import tsp_pipeline_collection

    def eleven(X, feature_columns, target_columns, lookback_win, pred_win, dag_type, total_execution_time,
               execution_type, store_lookback_history, num_estimators, n_jobs):
        return tsp_pipeline_collection.generate_tsp_models(
            X=X, feature_columns=feature_columns, target_columns=target_columns, lookback_win=lookback_win,
            pred_win=pred_win, dag_type=dag_type, total_execution_time=total_execution_time,
            execution_type=execution_type, store_lookback_history=store_lookback_history,
            num_estimators=num_estimators, n_jobs=n_jobs)

    monkeypatch.setattr(zemeil, "generate_tsp_models", eleven)
    train, test = frames()
    table = SimpleNamespace(value=[[("flatten", Flatten())], [("broken", Broken())]])
    with pytest.raises(NoPipelineFinished, match=r"^no pipeline finished: all 1 explored failed"):
        run_timeseries_deepad(train, test, ["value"], ["value"], "Time", lookback_win=12, num_estimators=1,
                              total_execution_time=6, dag_type=table, n_jobs=2)
    startup()
