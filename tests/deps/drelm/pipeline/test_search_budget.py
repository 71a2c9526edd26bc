"""The time budget of the single-machine search and of the prediction-based anomaly runner that
uses it: the whole run, refits and the runner's final fit included, ends within the budget (10 %
and a few seconds of slack), a fit that would overrun is not started or is stopped, and what did
finish is kept."""
import logging
import time
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_regression
from sklearn.linear_model import Ridge

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import _Budget
from divevi_ro_zera.deps.drelm.pipeline.execution_types.drelm_single_node_search import drelm_single_node_search
from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.zemeil import run_timeseries_deepad
from slow_estimators import Sleeper, Stubborn

X, Y = make_regression(200, 4, noise=0.1, random_state=0)
SLACK = 3.0


def paths(stages):
    graph = DrelmGraph()
    graph.set_stages(stages)
    return graph.paths


def within(budget, elapsed):
    return elapsed <= budget * 1.1 + SLACK


def test_a_fit_deaf_to_the_timer_is_abandoned_at_the_deadline_and_the_finished_path_kept():
    budget = 10.0  # room for the workers to start on a busy machine
    start = time.monotonic()
    estimators, scores, _, _ = drelm_single_node_search(
        X, Y, paths=paths([[Ridge(), Stubborn(60.0)]]), cv=2, n_jobs=2, total_execution_time=budget / 60)
    assert within(budget, time.monotonic() - start)
    assert scores[0] > 0.99 and hasattr(estimators[0][-1], "coef_")  # the quick path, refitted
    assert np.isnan(scores[1])


def test_a_refit_expected_to_end_past_the_budget_does_not_start(caplog):
    # One fold on half the rows takes 2 s, so the refit on all of them is expected to take 4 s:
    # it would end past the budget however soon the fold ends.
    budget = 5.0
    half = np.arange(len(X) // 2)
    start = time.monotonic()
    with caplog.at_level(logging.INFO):
        estimators, scores, combinations, _ = drelm_single_node_search(
            X, Y, paths=paths([[Ridge(), Sleeper(2.0)]]), cv=[(half, np.arange(len(X) // 2, len(X)))], n_jobs=2,
            total_execution_time=budget / 60)
    assert time.monotonic() - start < budget
    assert scores[0] > 0.99 and np.isnan(scores[1]) and combinations == 2
    assert any("Path 1 is not refitted" in message for message in caplog.messages)
    assert not hasattr(estimators[1][-1], "n_features_in_")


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


@pytest.mark.parametrize("models, finished", [
    ([("ridge", Ridge()), ("stubborn", Stubborn(60.0))], 1),
    ([("stubborn", Stubborn(60.0))], 0),
])
def test_the_prediction_runner_keeps_its_budget_with_a_fit_that_would_overrun(models, finished):
    budget = 6
    train, test = frames()
    table = SimpleNamespace(value=[[("flatten", Flatten())], models])
    start = time.monotonic()
    if not finished:  # nothing finished: no best pipeline to build the anomaly pipeline from
        with pytest.raises(IndexError):
            run_timeseries_deepad(train, test, ["value"], ["value"], "Time", lookback_win=12, num_estimators=1,
                                  total_execution_time=budget, dag_type=table, n_jobs=2)
        assert within(budget, time.monotonic() - start)
        return
    results = run_timeseries_deepad(train, test, ["value"], ["value"], "Time", lookback_win=12, num_estimators=1,
                                    total_execution_time=budget, dag_type=table, n_jobs=2)
    assert within(budget, time.monotonic() - start)
    assert results["num_pipelines_explored"] == 2 and results["num_pipelines_finished"] == finished
    assert "Ridge" in results["model_summary"] and len(results["anomaly_score"]) == 1
