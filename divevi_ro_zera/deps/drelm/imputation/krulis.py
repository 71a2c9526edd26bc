"""Cross-validation of imputers over masking folds.

A masking splitter does not cut rows into a training and a test part: each fold hides
some known cells of the data matrix (cells that are neither NaN nor ``missing_value``)
and yields ``(masked copy, unmasked copy)``. The masked copy is a 64-bit float copy with
``missing_value`` in every hidden cell; the unmasked copy keeps X's element type and
values. With ``return_index`` the hidden cells are yielded instead, twice.

- ``ImputationKFold``, ``MCARImputationKFold``: single cells drawn uniformly, without
  replacement; ``ImputationKFold`` keeps the first and last rows free unless allowed.
- ``MARImputationKFold``, ``MNARImputationKFold``: in every column a block of 10 % of
  the rows, consecutive in the sort order of another column (MAR) or of the column
  itself (MNAR).
- ``TsIIDConsecutiveKFold``, ``TsVariableConsecutiveKFold``: runs of consecutive rows
  in one column from drawn start cells, of a fixed length or of lengths drawn from a
  run-length table (``_missing_pattern_zipf_trunc``).

Every ``split`` returns a generator; the work, checks included, runs when the first fold
is asked for. The draws come from a ``random.Random(random_state)`` of the call's own,
so an integer seed gives the same folds on every call and the process-wide ``random``
generator is left alone.

``cross_validate_impute`` and ``cross_val_score_impute`` fit a clone of an imputer on
each masked copy (without ``y``) in a joblib pool and score it with the caller's
scorers, which receive the fitted imputer, the masked copy and the unmasked copy::

    def hidden_error(imputer, masked, truth):
        gaps = np.isnan(masked)
        return -np.abs(imputer.transform(masked)[gaps] - truth[gaps]).mean()

    cross_val_score_impute(SimpleImputer(), X, scoring=hidden_error, cv=MCARImputationKFold(5, 0))
"""
import logging
import math
import numbers
import random
import time
import warnings
from random import sample  # noqa: F401 - part of the module's namespace
from traceback import format_exception_only

import numpy as np
import pandas as pd
import scipy.sparse as sp
import sklearn.model_selection._validation as _sk_validation
from joblib import logger
from sklearn.base import clone, is_classifier
from sklearn.exceptions import FitFailedWarning
from sklearn.metrics import check_scoring
from sklearn.model_selection._split import _BaseKFold, check_cv
from sklearn.utils import _safe_indexing, indexable
from sklearn.utils.validation import _is_arraylike, _num_samples

try:
    from sklearn.utils._joblib import Parallel, delayed
except ModuleNotFoundError:  # pragma: no cover - releases without the alias
    from joblib import Parallel, delayed

from divevi_ro_zera._native import mining as _native

LOGGER = logging.getLogger(__name__)

__all__ = ["ImputationKFold", "MCARImputationKFold", "MARImputationKFold", "MNARImputationKFold",
           "TsIIDConsecutiveKFold", "TsVariableConsecutiveKFold", "cross_val_score_impute",
           "cross_validate_impute"]

_NO_MATRIX = "Expects a matrix as an input"
_SHORT_RUNS = "Expect the consecutive length at least 2"
_NO_SINGLE_COLUMN = "timeseries KFold expects a single-column matrix as an input"
_MAR_ONE_COLUMN = "A missing-at-random mask needs at least two columns: each column is hidden in the order of another."
_RAISE_DEPRECATING = ("From version 0.22, errors during fit will result in a cross validation score of nan by "
                      "default. Use error_score='raise' if you want an exception raised or error_score=np.nan to "
                      "adopt the behavior from version 0.22.")
_FIT_FAILED = ("Estimator fit failed. The score on this train-test partition for these parameters will be set "
               "to %f. Details: \n%s")
_BAD_ERROR_SCORE = ("error_score must be the string 'raise' or a numeric value. (Hint: if using 'raise', please "
                    "make sure that it has been spelled correctly.)")
_NO_TRAIN_SCORE = "True value is not supported for return_train_score and return_n_test_samples"
_NO_FOLD = "The cross-validator yielded no fold."


# --------------------------------------------------------------------------- fold building


def _known_cells(data, missing_value, excluded_rows=(), columns_to_ignore=None):
    """Flat row-major positions of the known cells of ``data``, outside the excluded rows and the ignored columns."""
    n_columns = data.shape[1] if data.ndim == 2 else 0
    ignored = [c for c in range(n_columns) if columns_to_ignore and c in columns_to_ignore]
    return _native.masking_known_cells(data, missing_value, np.asarray(excluded_rows, dtype=np.int64),
                                       np.asarray(ignored, dtype=np.int64))


def _sample_positions(rng, n, k):
    """``rng.sample(range(n), k)`` as an int64 array: the same draws, and ``rng`` left where that
    call leaves it, drawn natively from the generator's state when it is a plain ``random.Random``."""
    if type(rng) is not random.Random or not (isinstance(k, int) and 0 <= k <= n < 2 ** 32):
        return np.asarray(rng.sample(range(n), k), dtype=np.int64)
    setsize = 21  # the bound below which the host draws through a list of the numbers, not a set
    if k > 5:
        setsize += 4 ** math.ceil(math.log(k * 3, 4))
    version, state, gauss_next = rng.getstate()
    picks, words, position = _native.masking_host_sample(np.asarray(state[:-1], dtype=np.uint32), state[-1], n, k,
                                                         n <= setsize)
    rng.setstate((version, tuple(words.tolist()) + (position,), gauss_next))
    return picks


def _run_cells(data, candidates, picks, lengths, by_run, row_limit):
    """(rows, columns) of the hidden cells: the picked start cells, then the further cells of their runs."""
    picks = np.asarray(picks, dtype=np.int64)
    lengths = np.broadcast_to(np.asarray(lengths, dtype=np.int64), picks.shape)
    return _native.masking_expand_runs(candidates, data.shape[1], picks, np.ascontiguousarray(lengths), by_run,
                                       row_limit)


def _fold(data, rows, cols, missing_value, return_index):
    """The pair a fold yields: (masked float copy, data), or the hidden cells twice."""
    if return_index:
        cells = list(zip(rows, cols))
        return cells, cells
    return _native.masking_copy(data, rows, cols, missing_value), data


def _cell_count(impute_size, n_candidates, per_cell=1.0):
    """How many cells (or runs of mean length ``per_cell``) to draw: a count, or a fraction of the candidates."""
    if isinstance(impute_size, numbers.Integral):
        return math.ceil(float(impute_size) / per_cell)
    return int(math.ceil(impute_size * n_candidates / per_cell))


def _uniform_cells(splitter, X, first_last_free):
    """Folds of single cells drawn uniformly from the known cells (the frame of the two uniform splitters)."""
    rng = random.Random(splitter.random_state)
    for _ in range(splitter.n_splits):
        data = X.copy()
        length = data.shape[0]
        removed_idx_list = []
        if first_last_free:
            if splitter.first_nullable == False:  # noqa: E712 - 0 and False keep the row free, anything else not
                removed_idx_list.append(0)
            if splitter.last_nullable == False:  # noqa: E712
                removed_idx_list.append(length - 1)
        debug = first_last_free and splitter.enable_debug
        if debug:
            xy = np.where(~np.isnan(data) & (data != splitter.missing_value))
            print("data:\n", data)
            print("removed index list: \n", removed_idx_list)
            print("xy:\n", xy)
            print("xy[0]:\n", xy[0])
            print("xy[1]:\n", xy[1])
            print("init_idx:\n", list(zip(xy[0], xy[1])))
        candidates = _known_cells(data, splitter.missing_value, removed_idx_list, splitter.columns_to_ignore)
        k = _cell_count(splitter.impute_size, len(candidates))
        picks = _sample_positions(rng, len(candidates), k)
        rows, cols = _run_cells(data, candidates, picks, 1, False, length)
        if debug:
            print(list(zip(rows, cols)))
            print(length)
        yield _fold(data, rows, cols, splitter.missing_value, splitter.return_index)


def _value_ordered_mask(X, percent_missing, source, own_order):
    """Mask of 1.0 at the cells to hide: per column a block of m rows consecutive in a sort order.

    m = int(percent_missing / 100 × rows). The order is that of the column itself (``own_order``)
    or of another column drawn by ``source`` (``choice``); the block starts at a rank drawn by
    ``source.randrange`` below rows - m, and the last rank is never hidden while m < rows.
    """
    n_rows, n_columns = X.shape[0], X.shape[1]
    mask = np.zeros(X.shape)
    m = int(percent_missing / 100 * n_rows)
    if m > n_rows:
        raise IndexError(f"Cannot hide {m} of {n_rows} rows in a column.")
    for column in range(n_columns):
        if own_order:
            order_column = column
        else:
            others = [c for c in range(n_columns) if c != column]
            if not others:
                raise ValueError(_MAR_ONE_COLUMN)
            order_column = source.choice(others)
        start = source.randrange(n_rows - m) if m < n_rows else 0
        if m > 0:
            mask[np.argsort(X[:, order_column])[start:start + m], column] = 1
    return mask


def _missing_pattern_zipf_trunc(power_decay_rate, max_miss_duration):
    """Run-length table of a Zipf law truncated at ``max_miss_duration``.

    A frame with the columns "length" (1 … ``max_miss_duration``) and "percentage"
    (1 / length ** ``power_decay_rate``, normalised to sum to 1), sorted by length.
    """
    lengths = list(range(1, max_miss_duration + 1))
    weights = [1 / (length ** power_decay_rate) for length in lengths]
    total = sum(weights)
    table = pd.DataFrame({"length": pd.Series(lengths, dtype=np.int64),
                          "percentage": pd.Series([w / total for w in weights], dtype=float)})
    return table.sort_values(by="length")


# --------------------------------------------------------------------------- splitters


class ImputationKFold(_BaseKFold):
    """Folds that hide single known cells, drawn uniformly, keeping the first and last rows free.

    Parameters
    ----------
    n_iteration : int, default 10
        Number of folds (stored as ``n_splits``).
    random_state : int or None
        Seed of the draws; an integer gives the same folds on every ``split``.
    impute_size : int or float, default 0.1
        An integer is the number of cells to hide per fold; anything else the fraction
        of the candidate cells (rounded up).
    missing_value : float, default NaN
        Marker written into hidden cells; cells holding it are never candidates.
    first_nullable, last_nullable : default False
        Whether cells of the first / last row may be hidden (only a value equal to False
        keeps the row free).
    enable_debug : bool, default False
        Print the settings here and each fold's candidates and draw.
    return_index : bool, default False
        Yield the list of hidden (row, column) cells twice instead of the two copies.
    columns_to_ignore : list or None
        Column positions never hidden.
    """

    def __init__(self, n_iteration=10, random_state=None, impute_size=0.1, missing_value=np.nan,
                 first_nullable=False, last_nullable=False, enable_debug=False, return_index=False,
                 columns_to_ignore=None):
        self.impute_size = impute_size
        self.missing_value = missing_value
        self.random_state = random_state
        self.n_splits = n_iteration
        self.first_nullable = first_nullable
        self.last_nullable = last_nullable
        self.enable_debug = enable_debug
        self.return_index = return_index
        self.columns_to_ignore = columns_to_ignore
        if enable_debug:
            for value in (impute_size, missing_value, random_state, n_iteration, first_nullable, last_nullable):
                print(value)

    def split(self, X, y=None, groups=None):
        """Generator of ``n_splits`` folds; a matrix of two dimensions and at least one column is required."""
        X = np.asarray(X)
        if not (X.ndim == 2 and X.shape[1] >= 1):
            raise ValueError(_NO_MATRIX)
        yield from _uniform_cells(self, X, first_last_free=True)


class _CellMaskingKFold(_BaseKFold):
    """Constructor shared by the splitters that draw cells or masks without row protection."""

    def __init__(self, n_iteration=10, random_state=None, impute_size=0.1, missing_value=np.nan,
                 return_index=False, columns_to_ignore=None):
        self.impute_size = impute_size
        self.missing_value = missing_value
        self.random_state = random_state
        self.n_splits = n_iteration
        self.return_index = return_index
        self.columns_to_ignore = columns_to_ignore


class MCARImputationKFold(_CellMaskingKFold):
    """Folds that hide single known cells drawn uniformly from the whole matrix (missing completely at random).

    Parameters are those of ``ImputationKFold`` without the row protection and the
    diagnostics: ``n_iteration``, ``random_state``, ``impute_size``, ``missing_value``,
    ``return_index``, ``columns_to_ignore``.
    """

    def split(self, X, y=None, groups=None):
        """Generator of ``n_splits`` folds."""
        yield from _uniform_cells(self, np.asarray(X), first_last_free=False)


class _ValueOrderedKFold(_CellMaskingKFold):
    """Folds of value-ordered masks: in every column 10 % of the rows, consecutive in a sort order."""

    _own_order = False

    def split(self, X, y=None, groups=None):
        """Generator of ``n_splits`` folds; ``return_index`` yields the 0/1 mask twice."""
        X = np.asarray(X)
        rng = random.Random(self.random_state)
        for _ in range(self.n_splits):
            data = X.copy()
            mask = _value_ordered_mask(data, 10, rng, self._own_order)
            if self.return_index:
                yield mask, mask
                continue
            p_data = data.astype(float)
            p_data[mask == 1] = self.missing_value
            yield p_data, data


class MARImputationKFold(_ValueOrderedKFold):
    """Folds that hide, in every column, 10 % of the rows consecutive in the sort order of another column.

    ``impute_size`` and ``columns_to_ignore`` are stored but not used.
    """

    def _generate_missing_mask_MAR(self, X, percent_missing=10):
        """Mask of X's shape with 1.0 at the hidden cells, drawn from the ``random`` module's generator."""
        return _value_ordered_mask(X, percent_missing, random, own_order=False)


class MNARImputationKFold(_ValueOrderedKFold):
    """Folds that hide, in every column, 10 % of the rows consecutive in the column's own sort order.

    ``impute_size`` and ``columns_to_ignore`` are stored but not used.
    """

    _own_order = True

    def _generate_missing_mask_MNAR(self, X, percent_missing=10):
        """Mask of X's shape with 1.0 at the hidden cells, drawn from the ``random`` module's generator."""
        return _value_ordered_mask(X, percent_missing, random, own_order=True)


class TsIIDConsecutiveKFold(_BaseKFold):
    """Folds that hide runs of ``n_consecutive`` rows in one column, from drawn known start cells.

    The hidden cells are listed as the start cells in draw order, then every start
    moved down one row, then two rows, and so on; runs may overlap. With
    ``last_nullable`` False no run reaches the last row; otherwise runs are cut there.
    An integer ``impute_size`` asks for that many cells (ceil(impute_size / n) runs),
    a fraction for that share of the candidate starts. Other parameters as for
    ``ImputationKFold``; ``enable_debug`` only prints the settings.
    """

    def __init__(self, n_iteration=10, random_state=None, impute_size=0.1, missing_value=np.nan, n_consecutive=2,
                 first_nullable=False, last_nullable=False, enable_debug=False, return_index=False,
                 columns_to_ignore=None):
        self.impute_size = impute_size
        self.missing_value = missing_value
        self.random_state = random_state
        self.n_splits = n_iteration
        self.n_consecutive = n_consecutive
        self.first_nullable = first_nullable
        self.last_nullable = last_nullable
        self.return_index = return_index
        self.columns_to_ignore = columns_to_ignore
        if enable_debug:
            for value in (impute_size, missing_value, random_state, n_iteration, n_consecutive, first_nullable,
                          last_nullable):
                print(value)

    def split(self, X, y=None, groups=None):
        """Generator of ``n_splits`` folds."""
        n = self.n_consecutive
        if n < 2:
            raise ValueError(_SHORT_RUNS)
        yield from _run_folds(self, np.asarray(X), range(n), lambda: self.columns_to_ignore, lambda: n,
                              lambda candidates, picks: n, by_run=False)


class TsVariableConsecutiveKFold(_BaseKFold):
    """Folds that hide runs of drawn lengths in a single-column series, from drawn known start cells.

    Run lengths are drawn from ``consecutive_dist`` (columns "length" and "percentage";
    by default ``_missing_pattern_zipf_trunc(1.5, 3)``) by a numpy generator seeded with
    ``random_state`` in every fold, so an integer seed draws the same lengths in each
    fold. The number of runs is the cells asked for over the mean run length. The
    hidden cells are the start cells in draw order, then the further cells run by run.
    With an integer ``impute_size`` each run is logged at DEBUG level on ``LOGGER``.
    """

    def __init__(self, n_iteration=10, random_state=None, impute_size=0.1, missing_value=np.nan,
                 consecutive_dist=None, first_nullable=False, last_nullable=False, enable_debug=False,
                 return_index=False, columns_to_ignore=None):
        self.impute_size = impute_size
        self.missing_value = missing_value
        self.random_state = random_state
        self.n_splits = n_iteration
        self.first_nullable = first_nullable
        self.last_nullable = last_nullable
        self.return_index = return_index
        self.columns_to_ignore = columns_to_ignore
        self.consecutive_dist = _missing_pattern_zipf_trunc(1.5, 3) if consecutive_dist is None else consecutive_dist
        if enable_debug:
            for value in (impute_size, missing_value, random_state, n_iteration, self.consecutive_dist,
                          first_nullable, last_nullable):
                print(value)

    def split(self, X, y=None, groups=None):
        """Generator of ``n_splits`` folds; X must have two dimensions and exactly one column."""
        X = np.asarray(X)
        if not (X.ndim == 2 and X.shape[1] == 1):
            raise ValueError(_NO_SINGLE_COLUMN)
        table = self.consecutive_dist

        def mean_length():
            return (table["length"] * table["percentage"]).sum()

        def draw_lengths(candidates, picks):
            lengths = np.random.default_rng(seed=self.random_state).choice(
                table["length"].to_numpy(), size=len(picks), p=table["percentage"].to_numpy())
            if isinstance(self.impute_size, numbers.Integral) and LOGGER.isEnabledFor(logging.DEBUG):
                for k, (pick, run) in enumerate(zip(picks, lengths)):
                    LOGGER.debug("number:  %s %s %s", k, np.array([candidates[pick], 0]), run)
            return lengths

        yield from _run_folds(self, X, range(1), lambda: None, mean_length, draw_lengths, by_run=True)


def _run_folds(splitter, X, tail, columns_to_ignore, mean_length, draw_lengths, by_run):
    """Folds of runs from drawn known start cells (the frame of the two consecutive-gap splitters).

    Row 0 is no start unless ``first_nullable``; the rows ``length - 1 - i`` for i in ``tail``
    are none unless ``last_nullable``, which also decides whether a run may reach the last row.
    ``mean_length()`` sizes the draw, ``draw_lengths(candidates, picks)`` gives the run lengths.
    """
    rng = random.Random(splitter.random_state)
    for _ in range(splitter.n_splits):
        data = X.copy()
        length = data.shape[0]
        last_free = splitter.last_nullable == False  # noqa: E712 - 0 and False keep the row free
        removed_idx_list = [0] if splitter.first_nullable == False else []  # noqa: E712
        if last_free:
            removed_idx_list += [length - 1 - i for i in tail]
        candidates = _known_cells(data, splitter.missing_value, removed_idx_list, columns_to_ignore())
        picks = _sample_positions(rng, len(candidates), _cell_count(splitter.impute_size, len(candidates),
                                                                      mean_length()))
        lengths = draw_lengths(candidates, picks)
        rows, cols = _run_cells(data, candidates, picks, lengths, by_run, length - 1 if last_free else length)
        yield _fold(data, rows, cols, splitter.missing_value, splitter.return_index)


# --------------------------------------------------------------------------- scoring


def _unwrapped(score):
    if hasattr(score, "item"):
        try:
            score = score.item()
        except ValueError:
            pass  # an array of more than one value stays as it is (and is refused as a score)
    return score


def _score(estimator, X_test, y_test, scorer, is_multimetric=False):
    """Score of a fitted estimator; a dictionary of scores when ``is_multimetric``."""
    if is_multimetric:
        return _multimetric_score(estimator, X_test, y_test, scorer)
    score = _unwrapped(scorer(estimator, X_test) if y_test is None else scorer(estimator, X_test, y_test))
    if not isinstance(score, numbers.Number):
        raise ValueError("scoring must return a number, got " + str(score) + " (" + str(type(score))
                         + ") instead. (scorer=" + repr(scorer) + ")")
    return score


def _multimetric_score(estimator, X_test, y_test, scorers):
    """Dictionary from each scorer name of ``scorers`` to its number."""
    scores = {}
    for name, scorer in scorers.items():
        score = _unwrapped(scorer(estimator, X_test) if y_test is None else scorer(estimator, X_test, y_test))
        scores[name] = score
        if not isinstance(score, numbers.Number):
            raise ValueError("scoring must return a number, got " + str(score) + " (" + str(type(score))
                             + ") instead. (scorer=" + str(name) + ")")
    return scores


def _index_param_value(X, v, indices):
    """``v`` itself, or its rows ``indices`` when it is array-like with one entry per row of X."""
    if not _is_arraylike(v) or _num_samples(v) != _num_samples(X):
        return v
    if sp.issparse(v):
        v = v.tocsr()
    return _safe_indexing(v, indices)


_sk_validation._index_param_value = _index_param_value

_LIST_PREFIX = "The list/tuple elements must be unique strings of predefined scorers. "


def _check_multimetric_scoring(estimator, scoring=None):
    """(dictionary from score name to scorer, whether several metrics were asked for)."""
    if callable(scoring) or scoring is None or isinstance(scoring, str):
        return {"score": check_scoring(estimator, scoring=scoring)}, False
    quoted = repr(repr(scoring))
    if isinstance(scoring, (list, tuple, set)):
        try:
            keys = set(scoring)
        except TypeError:
            raise ValueError(_LIST_PREFIX) from None
        if len(keys) != len(scoring):
            raise ValueError(_LIST_PREFIX + "Duplicate elements were found in the given list. " + quoted)
        if not keys:
            raise ValueError(_LIST_PREFIX + "Empty list was given. " + quoted)
        if not all(isinstance(k, str) for k in keys):
            if any(callable(k) for k in keys):
                raise ValueError(_LIST_PREFIX + "One or more of the elements were callables. Use a dict of score "
                                 "name mapped to the scorer callable. Got " + quoted)
            raise ValueError(_LIST_PREFIX + "Non-string types were found in the given list. Got " + quoted)
        scorers = {name: check_scoring(estimator, scoring=name) for name in scoring}
    elif isinstance(scoring, dict):
        if not all(isinstance(k, str) for k in scoring):
            raise ValueError("Non-string types were found in the keys of the given dict. scoring=" + quoted)
        if not scoring:
            raise ValueError("An empty dict was passed. " + quoted)
        scorers = {name: check_scoring(estimator, scoring=scorer) for name, scorer in scoring.items()}
    else:
        raise ValueError("scoring should either be a single string or callable for single metric evaluation or a "
                         "list/tuple of strings or a dict of scorer name mapped to the callable for multiple metric "
                         "evaluation. Got " + repr(scoring) + " of type " + str(type(scoring)))
    return scorers, True


# --------------------------------------------------------------------------- cross-validation


def _aggregate_score_dicts(scores):
    """Dictionary from each key of the first score dictionary to the array of its values over ``scores``."""
    return {key: np.asarray([score[key] for score in scores]) for key in scores[0]}


def cross_validate_impute(estimator, X, y=None, groups=None, scoring=None, cv="warn", n_jobs=None, verbose=0,
                          fit_params=None, pre_dispatch="2*n_jobs", return_train_score=False,
                          return_estimator=False, error_score="raise-deprecating"):
    """Cross-validates an imputer over masking folds.

    Every fold fits a clone of ``estimator`` on the masked copy (``y`` is never used in
    fitting) and calls each scorer with the fitted clone, the masked copy and the
    unmasked copy. ``cv`` is a masking splitter; the default ``"warn"`` stands for
    ``MCARImputationKFold()``. Returns a dictionary of arrays: "fit_time",
    "score_time", "estimator" (a tuple, with ``return_estimator``) and "test_<name>"
    per score name. ``return_train_score`` is not supported (every fold refuses it).
    ``error_score``: "raise", "raise-deprecating" (a ``FutureWarning``, then raise) or
    a number that a failed fit scores, with a ``FitFailedWarning``.
    """
    X, y, groups = indexable(X, y, groups)
    if isinstance(cv, str) and cv == "warn":
        cv = MCARImputationKFold()
    else:
        cv = check_cv(cv, y, classifier=is_classifier(estimator))
    scorers, _ = _check_multimetric_scoring(estimator, scoring=scoring)
    parallel = Parallel(n_jobs=n_jobs, verbose=verbose, pre_dispatch=pre_dispatch)
    results = parallel(
        delayed(_fit_and_score_impute)(clone(estimator), X, y, scorers, trainX, testX, verbose, None, fit_params,
                                       return_train_score=return_train_score, return_times=True,
                                       return_estimator=return_estimator, error_score=error_score)
        for trainX, testX in cv.split(X, y, groups))
    if not results:
        raise ValueError(_NO_FOLD)
    columns = list(zip(*results))
    if return_estimator:
        fitted = columns.pop()
    test_scores, fit_times, score_times = columns
    test_scores = _aggregate_score_dicts(test_scores)
    result = {"fit_time": np.array(fit_times), "score_time": np.array(score_times)}
    if return_estimator:
        result["estimator"] = fitted
    for name in scorers:
        result["test_%s" % name] = np.array(test_scores[name])
    return result


def _fit_and_score_impute(estimator, X, y, scorer, trainX, testX, verbose, parameters, fit_params,
                          return_train_score=False, return_parameters=False, return_n_test_samples=False,
                          return_times=False, return_estimator=False, error_score="raise-deprecating"):
    """Fits ``estimator`` on the masked copy ``trainX``, scores it against ``testX`` and returns the fold's list:
    test scores, then (with ``return_times``) fit and score times, ``parameters``, the estimator."""
    if return_train_score or return_n_test_samples:
        raise ValueError(_NO_TRAIN_SCORE)
    # The masked copy holds every row of X, so a per-row fit parameter goes to fit whole.
    fit_params = fit_params or {}
    if fit_params:
        every_row = np.arange(_num_samples(X))
        fit_params = {k: _index_param_value(X, v, every_row) for k, v in fit_params.items()}
    if parameters is not None:
        estimator.set_params(**parameters)
    start_time = time.time()
    is_multimetric = not callable(scorer)
    try:
        estimator.fit(trainX, **fit_params)
    except Exception as e:
        fit_time = time.time() - start_time
        score_time = 0.0
        if isinstance(error_score, str) and error_score == "raise":
            raise
        if isinstance(error_score, str) and error_score == "raise-deprecating":
            warnings.warn(_RAISE_DEPRECATING, FutureWarning)
            raise
        if not isinstance(error_score, numbers.Number):
            raise ValueError(_BAD_ERROR_SCORE) from e
        test_scores = dict.fromkeys(scorer, error_score) if is_multimetric else error_score
        warnings.warn(_FIT_FAILED % (error_score, format_exception_only(type(e), e)[0]), FitFailedWarning)
    else:
        fit_time = time.time() - start_time
        test_scores = _score(estimator, trainX, testX, scorer, is_multimetric=is_multimetric)
        score_time = time.time() - start_time - fit_time
    if verbose > 1:
        msg = ""
        if verbose > 2:
            if is_multimetric:
                for name, score in test_scores.items():
                    msg += ", " + str(name) + "=" + str(score)
            else:
                msg += ", score=%s" % (test_scores,)
        end_msg = msg + ", total=" + logger.short_format_time(score_time + fit_time)
        print("[CV] " + "." * (64 - len(end_msg)) + " " + end_msg)
    ret = [test_scores]
    if return_times:
        ret.extend([fit_time, score_time])
    if return_parameters:
        ret.append(parameters)
    if return_estimator:
        ret.append(estimator)
    return ret


def cross_val_score_impute(estimator, X, y=None, groups=None, scoring=None, cv="warn", n_jobs=None, verbose=0,
                           fit_params=None, pre_dispatch="2*n_jobs", error_score="raise-deprecating"):
    """One score per fold of an imputer's cross-validation (see ``cross_validate_impute``)."""
    scorer = check_scoring(estimator, scoring=scoring)
    result = cross_validate_impute(estimator=estimator, X=X, y=y, groups=groups, scoring={"score": scorer}, cv=cv,
                                   return_train_score=False, n_jobs=n_jobs, verbose=verbose, fit_params=fit_params,
                                   pre_dispatch=pre_dispatch, error_score=error_score)
    return result["test_score"]
