"""Window feature transformers of :mod:`drazou`.

Every transformer here cuts a series table into lookback windows (through
``TimeTensorTransformer``) and turns each window into one row of named
features: for every window column in turn, first the registry features of a
feature list (resolved with the registry's ``mapper``), then the pandas
aggregations of an aggregation list. The rows are stacked into the feature
matrix, and the window targets are reshaped to one row per window.

Feature rows are computed by the native window-feature engine
(``divevi_ro_zera._native.features.window_features``) whenever every name of
both lists is one it computes or a call into the statistics library (the
stationarity tests and the partial autocorrelation, called on every window
column in a joblib pool of ``n_jobs`` workers), and the registry still leads
each name to the library's own function. Otherwise, and for the windows the
engine hands back (see the engine's documentation), each window becomes a
pandas table and the transformer's ``_apply_transformer_func`` computes its row
in a joblib pool of ``n_jobs`` workers. Both roads give the same rows.

The classes are re-exported by :mod:`drazou`, their public module.
"""

import numbers
import os
import sys

import numpy as np
import pandas as pd
from joblib import Parallel, delayed, effective_n_jobs
from sklearn.utils import check_random_state
from sklearn.utils.validation import check_array, check_is_fitted

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as _functions
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import glitrun as _glitrun
from divevi_ro_zera.deps.drelm.preprocessing import _tensor, _windows
from divevi_ro_zera.deps.drelm.preprocessing._tensor import TimeTensorTransformer, _fitted_dense_input, _refuse_unshaped

from divevi_ro_zera._native import features as _features_native

PUBLIC_MODULE = "divevi_ro_zera.deps.drelm.preprocessing.drazou"

# Feature-name tables: aggregation names (applied by the data-frame library)
# and feature registry names (resolved with ``mapper``).
PD_FUNC_LIST_SS = ["mean", "max", "min", "median", "sum", "std", "var"]
FUNC_LIST_ASS = [
    "rate_of_change",
    "sum_of_change",
    "absoluate_sum_of_change",
    "trend_slop",
    "abs_energy",
    "mean_abs_change",
    "mean_change",
    "mean_second_derivate_central",
    "count_above_mean",
    "count_below_mean",
    "last_location_of_maximum",
    "first_location_of_maximum",
    "corr_coefficient",
]
FUNC_LIST_WT = ["stiplox"]
FUNC_LIST_FFT = ["fft_coefficient_real"]
FUNC_LIST_HOF = ["quantile_25", "quantile_75", "quantile_range"]
PD_FUNC_LIST_HOF = ["sum", "skew", "kurt"]
FUNC_LIST_UNION = FUNC_LIST_ASS + FUNC_LIST_FFT + FUNC_LIST_HOF
PD_FUNC_LIST_UNION = PD_FUNC_LIST_SS + PD_FUNC_LIST_HOF

_TABLES = ("PD_FUNC_LIST_SS", "FUNC_LIST_ASS", "FUNC_LIST_WT", "FUNC_LIST_FFT", "FUNC_LIST_HOF",
           "PD_FUNC_LIST_HOF", "FUNC_LIST_UNION", "PD_FUNC_LIST_UNION")

# Registry names the engine computes, with the library function the registry
# must hold for each of them.
_ENGINE_FUNCTIONS = {name: _glitrun.MAPPING[name] for name in _features_native.window_function_names()}
_ENGINE_AGGREGATIONS = frozenset(_features_native.window_aggregation_names())

# Registry names whose library functions are calls into the statistics library:
# the engine leaves a slot for each, filled by calling the function on every
# window column (in a pool of ``n_jobs`` workers).
_LIBRARY_CALLS = {name: _glitrun.MAPPING[name] for name in (
    "partial_auto_correlation", "augmented_dickey_fuller_teststat", "augmented_dickey_fuller_p_value",
    "augmented_dickey_fuller_used_lag")}

# Functions of the feature module that the features above call through the
# public module at each call: rebinding one of them there changes the features,
# so the engine then steps aside.
_CALLEES = {name: getattr(_functions, name) for name in (
    "check_single_dimensional_array", "quantile", "quantile_range", "_tmp_acf", "_time_delay_embed",
    "calculate_stiplox_for_band", "get_Haar_Wavelet")}
_WAVEDEC = vars(_functions).get("wavedec")


def _table(name):
    """A feature-name table as the public module holds it at this moment."""
    module = sys.modules.get(PUBLIC_MODULE)
    return getattr(module, name) if module is not None else globals()[name]


# ---------------------------------------------------------------------------
# Shared extraction
# ---------------------------------------------------------------------------

def _engine_threads(n_jobs):
    """Worker threads for ``n_jobs`` as joblib counts workers, at most one per core; None uses every
    core. None when the count is one joblib refuses (0), so that the pool reports it."""
    if n_jobs is None:
        return 0
    if not isinstance(n_jobs, numbers.Integral) or n_jobs == 0:
        return None
    cores = os.cpu_count() or 1
    if n_jobs > 0:
        return min(int(n_jobs), cores)
    return max(1, cores + 1 + int(n_jobs))


def _engine_covers(estimator, windows, func_list, pd_func_list):
    """Whether the native engine computes these lists exactly as the per-window road does."""
    if func_list is None and pd_func_list is None:
        return False
    if windows.dtype.kind not in "fiu" or windows.size == 0:
        return False
    cls = type(estimator)
    if (cls._apply_transformer_func is not TimeTensorTransformer._apply_transformer_func
            or cls._apply_custom_transformer_func is not TimeTensorTransformer._apply_custom_transformer_func):
        return False
    public = sys.modules.get(PUBLIC_MODULE)
    if public is not None and getattr(public, "mapper", None) is not _glitrun.mapper:
        return False
    for names in (func_list, pd_func_list):
        if names is not None and not (isinstance(names, list) and all(isinstance(n, str) for n in names)):
            return False
    for name in func_list or ():
        expected = _ENGINE_FUNCTIONS.get(name, _LIBRARY_CALLS.get(name))
        if expected is None or _glitrun.MAPPING.get(name) is not expected:
            return False
        if name in ("stiplox", "get_Haar_Wavelet") and "wavedec" not in vars(_functions):
            return False
    module = vars(_functions)
    if any(module.get(name) is not function for name, function in _CALLEES.items()):
        return False
    if _WAVEDEC is not None and module.get("wavedec", _WAVEDEC) is not _WAVEDEC:
        return False
    return all(name in _ENGINE_AGGREGATIONS for name in pd_func_list or ())


def _check_function_names(func_list):
    """A registry name whose entry is an aggregation name cannot be called on a window column."""
    for name in func_list or ():
        if isinstance(name, str) and name in _glitrun.MAPPING and not callable(_glitrun.MAPPING[name]):
            raise TypeError("'{}' is an aggregation name, not a feature function: list it among the "
                            "aggregations (pd_func_list)".format(name))


def _width_error(widths):
    return ValueError("windows give feature rows of different lengths ({}): a feature whose number of values "
                      "depends on the values present (such as the FFT coefficients of a window with missing "
                      "values) cannot form a feature matrix".format(", ".join(str(w) for w in sorted(widths))))


def _stack_rows(rows):
    """The feature matrix of the feature rows (each a sequence of values), in window order."""
    widths = {len(row) for row in rows}
    if len(widths) > 1:
        raise _width_error(widths)
    return np.array(rows)


def _row_values(frame):
    if frame is None:
        raise ValueError("no features to compute: both the feature list and the aggregation list are None")
    return frame.values.flatten().tolist()


# ---------------------------------------------------------------------------
# Tiles of windows
# ---------------------------------------------------------------------------

#: Bytes of window values and feature rows a tile of windows takes at most (but one window a tile).
TILE_BYTES = 64 << 20
#: Windows of a tile; None sizes tiles by ``TILE_BYTES``.
TILE_WINDOWS = None
#: Windows of a tile at most on the per-window road (one pandas table a window).
TABLE_TILE_WINDOWS = 8192


def _tile_size(values_per_window, row_width, tables=False):
    """Windows of a tile whose windows hold ``values_per_window`` values and give rows of ``row_width``."""
    if TILE_WINDOWS is not None:
        return max(1, int(TILE_WINDOWS))
    size = max(1, TILE_BYTES // (8 * (values_per_window + max(1, row_width))))
    return min(size, TABLE_TILE_WINDOWS) if tables else size


def _engine_row_width(names, pd_func_list, windows):
    widths = [_features_native.window_function_width(name, windows.shape[1]) for name in names]
    return windows.shape[2] * (sum(widths) + len(pd_func_list))


def _picked(windows, picks, start, stop):
    """Windows ``start`` to ``stop`` of the sequence: of ``windows`` itself, or of the windows that
    ``picks`` (window positions) names, gathered."""
    return windows[start:stop] if picks is None else windows[picks[start:stop]]


def _feature_tiles(estimator, windows, func_list, pd_func_list, whole, picks=None):
    """The feature rows of the windows (or of the windows ``picks`` names, in its order), tile after
    tile: each tile an array of rows, or a list of rows (sequences of values) where windows took the
    per-window road. The engine writes its rows into one matrix of every window when ``whole`` is set
    (the tiles are then slices of it), else into one tile's matrix used again by every tile (a tile
    holds until the next is asked for)."""
    _check_function_names(func_list)
    threads = _engine_threads(estimator.n_jobs)
    count = len(windows) if picks is None else len(picks)
    if threads is not None and _engine_covers(estimator, windows, func_list, pd_func_list):
        names = [name if name in _ENGINE_FUNCTIONS else "" for name in func_list or []]
        width = _engine_row_width(names, pd_func_list or [], windows)
        step = _tile_size(windows[0].size, width)
        rows_out = np.empty((count if whole else min(step, count), width))
        for start in range(0, count, step):
            tile = _picked(windows, picks, start, start + step).astype(np.float64, copy=False)
            destination = rows_out[start:start + len(tile)] if whole else rows_out[:len(tile)]
            matrix, irregular = _features_native.window_features(tile, names, pd_func_list or [], threads,
                                                                 destination)
            _fill_library_calls(estimator, matrix, irregular, tile, names, func_list or [], pd_func_list or [])
            if not irregular.any():
                yield matrix
                continue
            rows = [list(row) for row in matrix]
            for w in np.flatnonzero(irregular):
                table = pd.DataFrame(np.array(tile[w]))
                rows[w] = _row_values(estimator._apply_transformer_func(table, func_list=func_list,
                                                                        pd_func_list=pd_func_list))
            yield rows
        return

    step = _tile_size(windows[0].size if len(windows) else 0, 0, tables=True)
    for start in range(0, count, step):
        tables = [pd.DataFrame(np.array(window)) for window in _picked(windows, picks, start, start + step)]
        frames = Parallel(n_jobs=estimator.n_jobs)(
            delayed(estimator._apply_transformer_func)(table, func_list=func_list, pd_func_list=pd_func_list)
            for table in tables)
        yield [_row_values(frame) for frame in frames]


def _feature_blocks(estimator, windows, func_list, pd_func_list, whole=False, picks=None):
    """The feature rows of the windows as arrays, tile after tile in window order (see
    ``_feature_tiles`` for ``whole`` and ``picks``). Rows of different widths raise once every window is computed,
    naming every width, as stacking all rows would."""
    windows = np.asarray(windows)
    if windows.ndim != 3:
        raise ValueError("window features need windows of at least one row: a lookback window of {} "
                         "cuts no windows".format(estimator.lookback_win))
    if func_list is None and pd_func_list is None:
        raise ValueError("no features to compute: both the feature list and the aggregation list are None")
    widths = set()
    for tile in _feature_tiles(estimator, windows, func_list, pd_func_list, whole, picks):
        widths |= {tile.shape[1]} if isinstance(tile, np.ndarray) else {len(row) for row in tile}
        if len(widths) == 1:
            yield tile if isinstance(tile, np.ndarray) else np.array(tile)
    if len(widths) > 1:
        raise _width_error(widths)


def _at_row(matrix, row, block):
    """Whether ``block`` starts at row ``row`` of ``matrix``."""
    if row >= len(matrix):
        return False
    return block.__array_interface__["data"][0] == matrix[row:].__array_interface__["data"][0]


def _feature_matrix(estimator, windows, func_list, pd_func_list, picks=None):
    """One row of features per window (see the module documentation), computed tile by tile; with
    ``picks``, one row per window position it names, in its order."""
    windows = np.asarray(windows)
    count = 0 if windows.ndim != 3 else len(windows) if picks is None else len(picks)
    out, parts, filled = None, None, 0
    for block in _feature_blocks(estimator, windows, func_list, pd_func_list, whole=True, picks=picks):
        if parts is None and block.dtype == np.float64 and block.ndim == 2:
            if out is None:
                base = block if block.base is None else block.base
                if (isinstance(base, np.ndarray) and base.shape == (count, block.shape[1])
                        and _at_row(base, 0, block)):
                    out = base                          # the engine's own matrix of every window
                else:
                    out = np.empty((count, block.shape[1]))
            if block.shape[1] == out.shape[1]:
                if block is out or (block.base is out and _at_row(out, filled, block)):
                    filled += len(block)                # written in place
                    continue
                out[filled:filled + len(block)] = block
                filled += len(block)
                continue
        if parts is None:
            parts = [] if out is None else [out[:filled]]
        parts.append(block)
    if parts is None:
        return out if out is not None else _stack_rows([])
    if len(parts) == 1:
        return parts[0]
    if len({part.shape[1:] for part in parts}) == 1:
        return np.concatenate(parts)
    # Tiles of rows shaped apart (values that are sequences themselves): one array of every row.
    return np.array([row for part in parts for row in part.tolist()])


def _fill_library_calls(estimator, matrix, irregular, windows, names, func_list, pd_func_list):
    """Writes the library-call features of the regular windows into their slots of ``matrix``."""
    calls = [position for position, name in enumerate(func_list) if name in _LIBRARY_CALLS]
    if not calls:
        return
    length = windows.shape[1]
    widths = [_features_native.window_function_width(name, length) for name in names]
    block = sum(widths) + len(pd_func_list)
    offsets = np.cumsum([0] + widths)[calls]
    regular = np.flatnonzero(~irregular)
    functions = [_LIBRARY_CALLS[func_list[position]] for position in calls]
    jobs = effective_n_jobs(estimator.n_jobs)
    chunks = np.array_split(regular, max(1, min(len(regular), 4 * jobs)))
    parts = Parallel(n_jobs=estimator.n_jobs)(
        delayed(_windows.call_per_column)(functions, windows[chunk]) for chunk in chunks if len(chunk))
    values = np.concatenate(parts) if parts else np.empty((0, windows.shape[2], len(functions)))
    for c in range(windows.shape[2]):
        matrix[np.ix_(regular, c * block + offsets)] = values[:, c, :]


def _target_matrix(estimator, targets):
    """The window targets as one row per window."""
    n_targets = len(estimator.target_columns)
    if estimator.pred_win == 1:
        if n_targets > 1:
            return targets.reshape(-1, n_targets)
        return targets.ravel().reshape(-1, 1)
    if estimator.pred_win > 1:
        if n_targets == 1:
            return targets.reshape(-1, estimator.pred_win)
        return targets.reshape(-1, estimator.pred_win * n_targets)
    return targets.reshape(-1, n_targets)


def _windows_and_targets(estimator, X):
    """The forecasting windows of ``X`` and their targets; the windows a view of ``X``'s rows where
    they can be (see ``window_view``), so that only tiles of them are ever laid out."""
    view = _tensor.window_view(estimator, X)
    return view if view is not None else TimeTensorTransformer.transform(estimator, X)


def _extract(estimator, X, func_list, pd_func_list):
    """(feature matrix, target matrix) of the forecasting windows of ``X``."""
    windows, targets = _windows_and_targets(estimator, X)
    return _feature_matrix(estimator, windows, func_list, pd_func_list), _target_matrix(estimator, targets)


# ---------------------------------------------------------------------------
# Learned means
# ---------------------------------------------------------------------------

def _row_slices(features):
    """Row blocks of a feature matrix (views), a tile's worth of rows each."""
    features = np.asarray(features)
    if features.ndim != 2 or not len(features):
        return [features]
    step = _tile_size(0, features.shape[1])
    return [features[start:start + step] for start in range(0, len(features), step)]


def _fill_missing(estimator, features):
    """Replaces, in place, every NaN of column c by entry c of ``learned_x_mean_``."""
    for block in _row_slices(features):
        rows, cols = np.where(np.isnan(block))
        if rows.size:
            block[rows, cols] = np.take(estimator.learned_x_mean_, cols)
    return features


class _ColumnMeans:
    """numpy ``nanmean`` along axis 0 of a feature matrix given block after block of rows, without its
    warning for all-NaN columns, to the same bits as over the whole matrix: numpy sums a matrix of
    several columns along axis 0 row after row, so the sums go on from block to block; a single
    column it sums pairwise, so its values are kept and summed whole."""

    def __init__(self):
        self.sums = None
        self.counts = None
        self.kept = []

    def add(self, block):
        block = np.asarray(block, dtype=np.float64)
        if self.kept or (self.sums is None and (block.ndim != 2 or block.shape[1] == 1)):
            self.kept.append(block.copy())              # the block's memory may serve the next block
            return
        present = ~np.isnan(block)
        counts = present.sum(axis=0)
        with np.errstate(all="ignore"):
            values = np.where(present, block, 0.0)
            if self.sums is None:
                self.sums, self.counts = values.sum(axis=0), counts
            else:
                self.sums = np.concatenate((self.sums[None, :], values)).sum(axis=0)
                self.counts = self.counts + counts

    def means(self):
        if self.sums is None:
            if not self.kept:
                return _column_means(_stack_rows([]))
            return _column_means(self.kept[0] if len(self.kept) == 1 else np.concatenate(self.kept))
        with np.errstate(all="ignore"):
            return np.where(self.counts > 0, self.sums / self.counts, np.nan)


def _column_means(features):
    """numpy ``nanmean`` along axis 0, without its warning for all-NaN columns."""
    features = np.asarray(features, dtype=np.float64)
    present = ~np.isnan(features)
    counts = present.sum(axis=0)
    with np.errstate(all="ignore"):
        sums = np.where(present, features, 0.0).sum(axis=0)
        return np.where(counts > 0, sums / counts, np.nan)


def _whole_matrix_means(features):
    """Column means of a whole feature matrix, a tile of rows at a time (no copy of the matrix)."""
    means = _ColumnMeans()
    for block in _row_slices(features):
        means.add(block)
    return means.means()


def _streamed_means(estimator, X):
    """Column means of the features of ``X``, computed tile by tile and never held whole; None where
    the transformer computes its features in a way of its own (then its ``_transform`` answers)."""
    if getattr(estimator._transform, "__func__", None) is not _fixed_list_transform:
        return None
    windows, _ = _windows_and_targets(estimator, X)
    means = _ColumnMeans()
    for block in _feature_blocks(estimator, windows, *_feature_lists(estimator)):
        means.add(block)
    return means.means()


def _learn_means(estimator, X, y, keep=True):
    """Sets ``learned_x_mean_`` to the column means of the features of ``X``; returns the pair of
    feature and target matrices, or None when ``keep`` is false (the features are then not held)."""
    estimator.learned_x_mean_ = []
    try:
        means = None if keep else _streamed_means(estimator, X)
        result = estimator._transform(X, y) if means is None else None
        if result is not None:
            means = _whole_matrix_means(result[0])
    except BaseException:
        # No means were learned: the estimator must not look fitted for the fill.
        del estimator.learned_x_mean_
        raise
    estimator.learned_x_mean_ = means
    return result if keep else None


def _fixed_list_fit(estimator, X, y):
    TimeTensorTransformer.fit(estimator, X, y)
    _learn_means(estimator, X, y, keep=False)
    return estimator


def _imputing_transform(estimator, X, y):
    if estimator.apply_mean_imputation:
        check_is_fitted(estimator, "learned_x_mean_")
    features, targets = estimator._transform(X, y)
    if estimator.apply_mean_imputation:
        _fill_missing(estimator, features)
    return features, targets


def _imputing_fit_transform(estimator, X, y):
    if type(estimator).fit in _LEARNING_FITS:
        # The fit would compute the features to learn their means: compute them once.
        TimeTensorTransformer.fit(estimator, X, y)
    else:
        estimator.fit(X, y)
    features, targets = _learn_means(estimator, X, y)
    if estimator.apply_mean_imputation:
        _fill_missing(estimator, features)
    return features, targets


def _feature_lists(estimator):
    """(feature list, aggregation list) of a fixed-list transformer, from the public module's tables."""
    return tuple(None if name is None else _table(name) for name in estimator._FEATURE_TABLES)


def _fixed_list_transform(self, X, y=None):
    """(feature matrix, target matrix) of the windows of ``X``, missing features left NaN."""
    return _extract(self, X, *_feature_lists(self))


# ---------------------------------------------------------------------------
# Fixed-list transformers
# ---------------------------------------------------------------------------

class WaveletFeatures(TimeTensorTransformer):
    """Haar wavelet band statistics of every window column (``FUNC_LIST_WT``).

    ``fit`` learns the mean of every feature over the training windows; with
    ``apply_mean_imputation`` set, ``transform`` and ``fit_transform`` replace
    every missing feature value by its learned mean.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, n_jobs=None,
                 apply_mean_imputation=True):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win)
        self.n_jobs = n_jobs
        self.apply_mean_imputation = apply_mean_imputation

    _FEATURE_TABLES = ("FUNC_LIST_WT", None)
    _transform = _fixed_list_transform

    def transform(self, X, y=None):
        """(feature matrix, target matrix), missing features filled when ``apply_mean_imputation`` is set."""
        return _imputing_transform(self, X, y)

    def fit(self, X, y=None):
        """Checks the windows against ``X`` and learns ``learned_x_mean_``; returns the transformer."""
        return _fixed_list_fit(self, X, y)

    def fit_transform(self, X, y=None):
        """``fit``, then the features of ``X`` with their learned means (filled when set)."""
        return _imputing_fit_transform(self, X, y)


class FFTFeatures(TimeTensorTransformer):
    """Real parts of the FFT coefficients of every window column (``FUNC_LIST_FFT``).

    ``fit`` learns the mean of every feature over the training windows; with
    ``apply_mean_imputation`` set, ``transform`` and ``fit_transform`` replace
    every missing feature value by its learned mean.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, n_jobs=None,
                 apply_mean_imputation=True):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win)
        self.n_jobs = n_jobs
        self.apply_mean_imputation = apply_mean_imputation

    _FEATURE_TABLES = ("FUNC_LIST_FFT", None)
    _transform = _fixed_list_transform

    def transform(self, X, y=None):
        """(feature matrix, target matrix), missing features filled when ``apply_mean_imputation`` is set."""
        return _imputing_transform(self, X, y)

    def fit(self, X, y=None):
        """Checks the windows against ``X`` and learns ``learned_x_mean_``; returns the transformer."""
        return _fixed_list_fit(self, X, y)

    def fit_transform(self, X, y=None):
        """``fit``, then the features of ``X`` with their learned means (filled when set)."""
        return _imputing_fit_transform(self, X, y)


class SummaryStatistics(TimeTensorTransformer):
    """Mean, max, min, median, sum, std and var of every window column (``PD_FUNC_LIST_SS``).

    ``fit`` learns the mean of every feature over the training windows; with
    ``apply_mean_imputation`` set, ``transform`` and ``fit_transform`` replace
    every missing feature value by its learned mean.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, n_jobs=None,
                 apply_mean_imputation=True):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win)
        self.n_jobs = n_jobs
        self.apply_mean_imputation = apply_mean_imputation

    _FEATURE_TABLES = (None, "PD_FUNC_LIST_SS")
    _transform = _fixed_list_transform

    def transform(self, X, y=None):
        """(feature matrix, target matrix), missing features filled when ``apply_mean_imputation`` is set."""
        return _imputing_transform(self, X, y)

    def fit(self, X, y=None):
        """Checks the windows against ``X`` and learns ``learned_x_mean_``; returns the transformer."""
        return _fixed_list_fit(self, X, y)

    def fit_transform(self, X, y=None):
        """``fit``, then the features of ``X`` with their learned means (filled when set)."""
        return _imputing_fit_transform(self, X, y)


class AdvancedSummaryStatistics(TimeTensorTransformer):
    """Change, energy, count, location and correlation features of every window column (``FUNC_LIST_ASS``).

    ``fit`` learns the mean of every feature over the training windows; with
    ``apply_mean_imputation`` set, ``transform`` and ``fit_transform`` replace
    every missing feature value by its learned mean.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, n_jobs=None,
                 apply_mean_imputation=True):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win)
        self.n_jobs = n_jobs
        self.apply_mean_imputation = apply_mean_imputation

    _FEATURE_TABLES = ("FUNC_LIST_ASS", None)
    _transform = _fixed_list_transform

    def transform(self, X, y=None):
        """(feature matrix, target matrix), missing features filled when ``apply_mean_imputation`` is set."""
        return _imputing_transform(self, X, y)

    def fit(self, X, y=None):
        """Checks the windows against ``X`` and learns ``learned_x_mean_``; returns the transformer."""
        return _fixed_list_fit(self, X, y)

    def fit_transform(self, X, y=None):
        """``fit``, then the features of ``X`` with their learned means (filled when set)."""
        return _imputing_fit_transform(self, X, y)


class HigherOrderStatistics(TimeTensorTransformer):
    """Quartiles, quartile range, sum, skewness and kurtosis of every window column
    (``FUNC_LIST_HOF`` and ``PD_FUNC_LIST_HOF``).

    ``fit`` learns the mean of every feature over the training windows; with
    ``apply_mean_imputation`` set, ``transform`` and ``fit_transform`` replace
    every missing feature value by its learned mean.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, n_jobs=None,
                 apply_mean_imputation=True):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win)
        self.n_jobs = n_jobs
        self.apply_mean_imputation = apply_mean_imputation

    _FEATURE_TABLES = ("FUNC_LIST_HOF", "PD_FUNC_LIST_HOF")
    _transform = _fixed_list_transform

    def transform(self, X, y=None):
        """(feature matrix, target matrix), missing features filled when ``apply_mean_imputation`` is set."""
        return _imputing_transform(self, X, y)

    def fit(self, X, y=None):
        """Checks the windows against ``X`` and learns ``learned_x_mean_``; returns the transformer."""
        return _fixed_list_fit(self, X, y)

    def fit_transform(self, X, y=None):
        """``fit``, then the features of ``X`` with their learned means (filled when set)."""
        return _imputing_fit_transform(self, X, y)


class TimeSeriesFeatureUnion(TimeTensorTransformer):
    """The advanced-summary, FFT and higher-order registry features and the summary and
    higher-order aggregations of every window column (``FUNC_LIST_UNION``, ``PD_FUNC_LIST_UNION``).
    Missing feature values stay NaN."""

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, n_jobs=None):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win)
        self.n_jobs = n_jobs

    def transform(self, X, y=None):
        """(feature matrix, target matrix) of the windows of ``X``."""
        return _extract(self, X, _table("FUNC_LIST_UNION"), _table("PD_FUNC_LIST_UNION"))


class customTimeSeriesFeatures(TimeTensorTransformer):
    """Caller-chosen registry features (``func_list``) and aggregations (``pd_func_list``) of
    every window column; either list may be None. Missing feature values stay NaN."""

    def __init__(self, func_list, pd_func_list, feature_columns=[0], target_columns=[0], lookback_win=1,
                 pred_win=1, n_jobs=None):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win)
        self.n_jobs = n_jobs
        self.func_list = func_list
        self.pd_func_list = pd_func_list

    def transform(self, X, y=None):
        """(feature matrix, target matrix) of the windows of ``X``."""
        return _extract(self, X, self.func_list, self.pd_func_list)


# ---------------------------------------------------------------------------
# Random-interval transformers
# ---------------------------------------------------------------------------

def _window_count(n_intervals, n_rows):
    if isinstance(n_intervals, str) and n_intervals == "sqrt":
        count = int(np.sqrt(n_rows))
    elif isinstance(n_intervals, str) and n_intervals == "log":
        count = int(np.log(n_rows))
    elif isinstance(n_intervals, (float, np.floating)) and 0 < n_intervals <= 1:
        count = int(n_rows * n_intervals)
    elif (isinstance(n_intervals, (numbers.Integral, np.integer)) and not isinstance(n_intervals, bool)
          and n_intervals > 0):
        count = int(n_intervals)
    else:
        raise ValueError('Number of intervals must be either "sqrt", a positive integer, or a float value '
                         'between 0 and 1, but found {}.'.format(n_intervals))
    return int(np.maximum(1, count))


class RandomTimeTensorTransformer(TimeTensorTransformer):
    """Windows and targets at randomly drawn window ends.

    ``transform`` draws ``n_intervals`` window ends (``"sqrt"``, ``"log"`` of the
    row count, a fraction in (0, 1] of it, or a positive count; at least one)
    uniformly with replacement, using ``random_state``, and returns the windows
    and targets at those ends in time order. ``predict_transform`` returns the
    windows of every position.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, n_intervals="sqrt",
                 random_state=None):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win)
        self.n_intervals = n_intervals
        self.random_state = random_state

    def predict_transform(self, X, y=None):
        """The windows and targets of every window end, in time order."""
        return TimeTensorTransformer.transform(self, X, y)

    def _draw(self, X):
        """(``X`` checked, the drawn window ends in time order)."""
        X = _fitted_dense_input(self, X)
        n_rows = X.shape[0]
        if not self.lookback_win > 0:
            raise Exception("Not Supported...")
        _windows.require_prediction_window(self.pred_win)
        count = _window_count(self.n_intervals, n_rows)
        generator = check_random_state(self.random_state)
        ends = generator.randint(self.lookback_win, n_rows - self.pred_win + 1, size=count)
        ends.sort()
        return X, ends

    def _targets_at(self, X, ends):
        if self.pred_win > 1:
            return X[ends[:, None] + np.arange(self.pred_win)][:, :, self.target_columns]
        return X[ends + self.pred_win - 1][:, self.target_columns]

    def transform(self, X, y=None):
        """The windows and targets at randomly drawn window ends, in time order."""
        X, ends = self._draw(X)
        window_rows = ends[:, None] + np.arange(-self.lookback_win, 0)
        windows = X[window_rows][:, :, self.feature_columns]
        return windows, self._targets_at(X, ends)


class RandomTimeSeriesFeatures(RandomTimeTensorTransformer):
    """Features of a randomly drawn feature set on randomly drawn windows.

    The first ``fit`` draws ``n_random_features`` names from the feature
    registry (with the process-wide generator of the ``random`` module) and adds
    ``baseline_feature``; the set is kept by later fits. ``transform`` computes
    the features on windows drawn as ``RandomTimeTensorTransformer`` draws them,
    ``predict_transform`` on every window.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, n_intervals="sqrt",
                 random_state=None, n_random_features=3, baseline_feature="identity", n_jobs=None):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win, n_intervals=n_intervals,
                         random_state=random_state)
        self.n_jobs = n_jobs
        self.n_random_features = n_random_features
        self.baseline_feature = baseline_feature
        self.func_list = None
        self.pd_func_list = None

    def _init_features_bundle(self):
        """Draws the feature set unless one is set."""
        if (isinstance(self.func_list, list) and len(self.func_list) > 0) or (
                isinstance(self.pd_func_list, list) and len(self.pd_func_list) > 0):
            return
        from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun import get_random_featureset

        self.pd_func_list, self.func_list = get_random_featureset(self.n_random_features)
        if self.baseline_feature:
            if isinstance(self.func_list, list) and len(self.func_list) > 0:
                if self.baseline_feature not in self.func_list:
                    self.func_list.append(self.baseline_feature)
            else:
                self.func_list = [self.baseline_feature]

    def fit(self, X, y=None):
        """Checks the windows against ``X``, records ``n_features_`` and draws the feature set."""
        _refuse_unshaped(self, X)
        self._check_meta_data(X.shape)
        check_array(X, accept_sparse=True, dtype=None)
        self.n_features_ = X.shape[1]
        self._init_features_bundle()
        return self

    def _transform(self, X, y=None, mode="train"):
        picks = None
        if mode == "train":
            if (isinstance(self.feature_columns, list) and isinstance(self.lookback_win, numbers.Integral)
                    and not isinstance(self.lookback_win, bool)):
                # The drawn windows are gathered a tile at a time from a view of every window.
                X, ends = self._draw(X)
                windows = np.lib.stride_tricks.sliding_window_view(X[:, self.feature_columns], self.lookback_win,
                                                                   axis=0).transpose(0, 2, 1)
                picks = ends - self.lookback_win
                targets = self._targets_at(X, ends)
            else:
                windows, targets = RandomTimeTensorTransformer.transform(self, X)
        elif mode == "predict":
            windows, targets = _windows_and_targets(self, X)        # every window: a view, computed in tiles
        else:
            raise Exception("Not Supported...")
        return (_feature_matrix(self, windows, self.func_list, self.pd_func_list, picks),
                _target_matrix(self, targets))

    def transform(self, X, y=None):
        """(feature matrix, target matrix) of randomly drawn windows."""
        return self._transform(X, y, "train")

    def predict_transform(self, X, y=None):
        """(feature matrix, target matrix) of every window."""
        return self._transform(X, y, "predict")


# ``fit`` of the fixed-list transformers: it learns the means by computing the features.
_LEARNING_FITS = frozenset(cls.fit for cls in (WaveletFeatures, FFTFeatures, SummaryStatistics,
                                                AdvancedSummaryStatistics, HigherOrderStatistics))

_CLASSES = (WaveletFeatures, FFTFeatures, SummaryStatistics, AdvancedSummaryStatistics, HigherOrderStatistics,
            TimeSeriesFeatureUnion, customTimeSeriesFeatures, RandomTimeTensorTransformer,
            RandomTimeSeriesFeatures)
for _cls in _CLASSES:
    _cls.__module__ = PUBLIC_MODULE
del _cls

__all__ = [*_TABLES, *(cls.__name__ for cls in _CLASSES)]
