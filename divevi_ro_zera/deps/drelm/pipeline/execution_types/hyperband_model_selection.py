"""Successive halving across the paths of a stage graph.

``num_option_per_pipeline`` settings are drawn from every path's grid and all
of them, whatever their path, compete together: each rung cross-validates the
remaining candidates on three times more training rows than the rung before
and keeps the best third, until the last rung trains on the whole training
folds. Paths without a candidate at the last rung have no score (NaN). The
fits of each rung run in one joblib pool.
"""
import logging

from divevi_ro_zera.deps.drelm.pipeline.execution_types._optimisers import halving

LOGGER = logging.getLogger(__name__)


def hyperband_search(X, y, param_grid=None, paths=None, cv=3, scorer=None, pre_dispatch="2*n_jobs", n_jobs=None,
                     num_option_per_pipeline=10, random_state=None, verbosity="low"):
    """Successive halving of every path's candidates; (best pipelines, scores, combinations, score deviations)."""
    return halving(X, y, param_grid=param_grid, paths=paths, cv=cv, scorer=scorer, pre_dispatch=pre_dispatch,
                   n_jobs=n_jobs, num_option_per_pipeline=num_option_per_pipeline, random_state=random_state,
                   verbosity=verbosity, result_queue=None, logger=LOGGER)


def hyperband_search_async(X, y, param_grid=None, paths=None, cv=3, scorer=None, pre_dispatch="2*n_jobs",
                           n_jobs=None, num_option_per_pipeline=10, random_state=None, verbosity="low",
                           result_queue=None):
    """:func:`hyperband_search`, reporting to ``result_queue`` once the last rung has run."""
    halving(X, y, param_grid=param_grid, paths=paths, cv=cv, scorer=scorer, pre_dispatch=pre_dispatch,
            n_jobs=n_jobs, num_option_per_pipeline=num_option_per_pipeline, random_state=random_state,
            verbosity=verbosity, result_queue=result_queue, logger=LOGGER)
