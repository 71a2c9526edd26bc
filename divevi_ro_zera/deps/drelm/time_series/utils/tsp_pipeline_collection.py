"""Forecasting pipelines searched for the prediction-based anomaly runner.

``generate_tsp_models`` searches the forecasting stage table of a
``TSPDAGType`` member with ``TimeSeriesPredictionPipeline`` (every path a
``Forecaster`` scored by the negated mean absolute error of its sliding
forecasts on the last rows) and returns the pipelines it tried with their
scores: the finished ones best first, and every one tried, with NaN as the
score of a pipeline that failed or did not finish within the time budget.
"""
import os

import numpy as np
from joblib import effective_n_jobs
from threadpoolctl import threadpool_limits

from divevi_ro_zera.deps.drelm.pipeline.execution_types._search import path_ends
from divevi_ro_zera.deps.drelm.pipeline.keipreir import TimeSeriesPredictionPipeline

__all__ = ["generate_tsp_models", "worker_threads"]


def worker_threads(n_jobs):
    """Native thread pools limited, for the body of a ``with``, to the share of the processors
    that each of the search's ``n_jobs`` workers had, so that a fit of a searched pipeline takes
    about as long as it took in the search (an unbounded OpenMP pool on a busy machine can be
    a hundred times slower)."""
    return threadpool_limits(max((os.cpu_count() or 1) // max(effective_n_jobs(n_jobs), 1), 1))


def generate_tsp_models(X, feature_columns, target_columns, lookback_win, pred_win=1, dag_type=None,
                        total_execution_time=240, execution_type="single_node_random_search",
                        store_lookback_history=True, num_estimators=4, n_jobs=4, ends=None):
    """(best [(pipeline, score)] best first, all [(pipeline, score)] in path order).

    ``total_execution_time`` is the budget in seconds (not above 0: none) of the search and of
    one more fit of its best pipeline, as the caller's anomaly pipeline makes;
    ``num_estimators`` bounds how many best pipelines are returned (at least one);
    ``dag_type`` is a ``TSPDAGType`` member whose value is the stage table searched. ``ends``, a
    ``Counter``, receives how many paths finished, were stopped by the budget and failed.
    """
    if lookback_win is not None and not isinstance(lookback_win, (int, np.integer)):
        if float(lookback_win) != int(lookback_win):
            raise ValueError("lookback_win must be a whole number, not {}".format(lookback_win))
        lookback_win = int(lookback_win)
    search = TimeSeriesPredictionPipeline(feature_columns=list(feature_columns), target_columns=list(target_columns),
                                          lookback_win=lookback_win, pred_win=int(pred_win),
                                          store_lookback_history=store_lookback_history)
    search.set_stages(dag_type.value)
    # The caller fits the best pipeline once more: the budget keeps room for that fit.
    search.set_environment_config({"TIME_BUDGET": {"reserve_final_fit": True}})
    budget = total_execution_time / 60.0 if total_execution_time and total_execution_time > 0 else -1
    with path_ends() as counted:
        search.execute(np.asarray(X, dtype=float), exectype=execution_type, n_jobs=n_jobs,
                       total_execution_time=budget, max_eval_time_minute=-1)
    if ends is not None:
        ends.update(counted)
    estimators, scores = search.get_best_estimators_and_scores()
    scores = [float(score) if score is not None else np.nan for score in scores]
    all_models_scores = list(zip(estimators, scores))
    finished = [(model, score) for model, score in all_models_scores if not np.isnan(score)]
    finished.sort(key=lambda pair: pair[1], reverse=True)  # higher scores are better; ties keep path order
    return finished[:max(int(num_estimators), 1)], all_models_scores
