"""Helpers of the product's imputation step.

* ``examine_missing_values``: whether a data array has missing values, refusing it when a
  column has a larger share of them than a threshold;
* ``search_best_imputer``: the candidate imputer that best restores hidden known values of a
  data set (scored by a ``PreMLImputer`` on at most the last 3000 rows);
* ``impute_list`` and ``impute_multi_array``: gaps filled with the previous known value (a
  default before the first one), for one series through the engine interpolator, for chosen
  columns of a table in one native pass;
* ``get_skip_imputer_params``: the fit parameters that keep a pipeline's imputer steps from
  refitting.
"""
import copy
import inspect
import logging

import numpy as np
from sklearn.pipeline import Pipeline

from divevi_ro_zera.drelm.imputers.interpolators import PreMLImputer
from divevi_ro_zera.morlix.skoustoux import MorlixInterpolator
from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera._native import impute as _native

LOGGER = logging.getLogger(__name__)

__all__ = ["search_best_imputer", "examine_missing_values", "get_skip_imputer_params", "impute_list",
           "impute_multi_array"]

_SAMPLE_ROWS = 3000
_FILL_KEYS = ("imputer_fill_type", "imputer_fill_value")


def search_best_imputer(X, imputers, **imputer_params):
    """(best imputer, its score, [(imputer, score), ...]) for the data ``X``.

    Each candidate fills a tenth of the known cells of the last 3000 rows (at most), hidden
    at random with a fixed seed; the lowest mean absolute error wins, the earliest on a tie,
    the first when none can be scored. The winner is then fitted on the whole of ``X``. One
    candidate is returned with score 0.0 without being fitted. ``imputer_fill_type`` and
    ``imputer_fill_value`` are not applied: a warning is logged when they will have no effect
    on the imputer chosen.
    """
    best_imputer, best_score, scores = None, 0.0, []
    if len(imputers) == 0:
        raise Exception(Messages.get_message(message_id="DIVEVIROZERA0061E"))
    if len(imputers) == 1:
        best_imputer = imputers[0]
        scores = [(best_imputer, 0.0)]
    else:
        selector = PreMLImputer(random_sample_size=_SAMPLE_ROWS if len(X) > _SAMPLE_ROWS else None)
        selector.default_options = imputers
        selector.transform(copy.copy(X))
        best_imputer, best_score = selector.get_best_imputer()
        scores = selector.get_performance_score()
    if type(best_imputer).__name__ != "fill":
        if any(key in imputer_params for key in _FILL_KEYS):
            LOGGER.warning(Messages.get_message(message_id="DIVEVIROZERA0003W"))
    elif imputer_params.get("imputer_fill_type", None) in ("mean", "median") and "imputer_fill_value" in imputer_params:
        LOGGER.warning(Messages.get_message(message_id="DIVEVIROZERA0002W"))
    return best_imputer, best_score, scores


def examine_missing_values(X, missing_val_identifier, imputation_threshold, only_detect=True, X_column_name=None):
    """False when ``X`` is None or has no missing cell (NaN, or equal to a numeric marker);
    otherwise True, unless ``only_detect`` is false and a column's share of missing cells
    exceeds ``imputation_threshold``, which raises ``DIVEVIROZERA0060E`` for the first such
    column (named by ``X_column_name``, else by its 1-based number)."""
    if X is None:
        return False
    mask = np.isnan(X) if np.isnan(missing_val_identifier) else np.equal(X, missing_val_identifier)
    if np.count_nonzero(mask) == 0:
        return False
    if only_detect:
        return True
    rows, columns = mask.shape[0], mask.shape[1]
    for i in range(columns):
        share = np.count_nonzero(mask[:, i]) / rows
        if share > imputation_threshold:
            name = X_column_name[i] if X_column_name is not None else str(i + 1)
            raise Exception(Messages.get_message(round(share, 3), name, imputation_threshold,
                                                 message_id="DIVEVIROZERA0060E"))
    return True


def get_skip_imputer_params(pipeline):
    """``{"<step>__skip_fit": True}`` for every step of a scikit-learn ``Pipeline`` whose name ends
    in "_imputer" and whose ``fit`` takes ``**fit_params``; empty for anything else."""
    params = {}
    if isinstance(pipeline, Pipeline):
        for name in pipeline.named_steps:
            if name.endswith("_imputer") and "fit_params" in inspect.signature(pipeline.named_steps[name].fit).parameters:
                params[name + "__skip_fit"] = True
    return params


def _previous_value_fill(default_value, missing_val_identifier, ts_icol_loc=-1):
    return MorlixInterpolator(interpolator_type="prev", missing_val_identifier=missing_val_identifier,
                              default_value=default_value, ts_icol_loc=ts_icol_loc, debug=False)


def impute_list(x, default_value=0, missing_val_identifier=np.nan, ts_icol_loc=-1):
    """The series ``x`` as a flat float array, each missing value (NaN, or equal to the marker)
    replaced by the previous known one, and by ``default_value`` before the first."""
    table = [[value] for value in x]
    filled = _previous_value_fill(default_value, missing_val_identifier, ts_icol_loc).transform(table)
    return np.array(filled).flatten()


def _stacked_columns(X, default_values, chosen, missing_val_identifier):
    """The table rebuilt column by column, the chosen columns through ``impute_list``."""
    columns = []
    for i in range(X.shape[1]):
        column = X[:, i]
        if i in chosen:
            column = impute_list(column, missing_val_identifier=missing_val_identifier,
                                 default_value=default_values[chosen.index(i)])
        columns.append(column)
    return np.atleast_2d(columns).T


def _as_number(value):
    """``value`` as a float, or None when it is not a number."""
    try:
        return float(value)
    except (TypeError, ValueError):
        return None


def impute_multi_array(X, default_values, impute_column_indices, missing_val_identifier=np.nan):
    """``X`` with every column whose position is in ``impute_column_indices`` filled with the previous
    known value; the defaults (one per entry) go to the chosen columns in left-to-right order.

    Numeric arrays are filled in one native pass; the result equals filling each chosen column
    with ``impute_list`` and stacking the columns.
    """
    if len(impute_column_indices) != len(default_values):
        raise Exception("Function impute_multi_array: Length of X is not same as default values for interpolation")
    n_columns = X.shape[1]
    chosen = [i for i in range(n_columns) if i in impute_column_indices]
    defaults = [_previous_value_fill(default_values[k], missing_val_identifier).default_value
                for k in range(len(chosen))]
    numbers = [_as_number(value) for value in defaults]
    marker = _as_number(missing_val_identifier)
    native = (isinstance(X, np.ndarray) and X.ndim == 2 and X.dtype.kind in "biuf" and n_columns > 0
              and all(number is not None for number in numbers) and (marker is not None or not chosen))
    if native and chosen:
        native = np.result_type(X.dtype, np.float64) == np.float64
    if not native:
        return _stacked_columns(X, default_values, chosen, missing_val_identifier)
    if not chosen:
        return np.array(X)
    table = np.array(X, dtype=np.float64, order="C")
    _native.fill_previous(table, chosen, numbers, marker)
    return table
