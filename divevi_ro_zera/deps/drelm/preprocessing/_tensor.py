"""The base window transformer and ``Flatten`` (public in ``drazou``).

They live here, apart from their public module, so that every private
sibling of ``drazou`` (the window feature transformers, the flatten variants)
can be imported on its own, in a fresh interpreter, without a circular
import: the siblings build on these classes, and ``drazou`` re-exports all.
Each class carries the public module path, so pickles name ``drazou``.

Feature names are resolved with the ``mapper`` that the public module holds
at the time of the call (rebinding ``drazou.mapper`` reaches the windows).
"""

import sys

import numpy as np
import pandas as pd
from sklearn.utils.validation import check_is_fitted

from divevi_ro_zera.deps.drelm.feature_engineering.base import DataTransformer
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import glitrun as _glitrun
from divevi_ro_zera.deps.drelm.utils.platous import get_max_lookback

from divevi_ro_zera._native import window as _window_native
from divevi_ro_zera.deps.drelm.preprocessing import _windows
from divevi_ro_zera.utils._window_input import check_frame_columns, check_window_input, checked_array, float_frame

PUBLIC_MODULE = "divevi_ro_zera.deps.drelm.preprocessing.drazou"

__all__ = ["TimeTensorTransformer", "Flatten"]


def mapper(name):
    """The registry function of ``name``, through the ``mapper`` of the public module."""
    public = sys.modules.get(PUBLIC_MODULE)
    return getattr(public, "mapper", _glitrun.mapper)(name)


def adjust_window_columns(self, target_columns=None, feature_columns=None):
    """Take ``target_columns`` and ``feature_columns`` as the transformer's own column lists (None: an
    empty list), as a pipeline that renumbers the columns of its table hands them to its steps.

    The lists are kept as given (not copied); the windows of the next ``fit`` follow them.
    """
    self.target_columns = [] if target_columns is None else target_columns
    self.feature_columns = [] if feature_columns is None else feature_columns


def _read_columns(estimator, n_columns):
    """The positions of the columns that the windows read as numbers (feature, target and
    look-ahead columns), or None when the settings name no valid positions (the windowing then
    reports them)."""
    try:
        columns = []
        for name in ("feature_columns", "target_columns", "look_ahead_columns"):
            value = getattr(estimator, name, None)
            columns += [] if value is None else list(value)
        return sorted(set(_windows.resolve_columns(columns, n_columns)))
    except Exception:
        return None


def _refuse_unshaped(estimator, X):
    """Refuses, naming ``estimator``, an ``X`` without the shape of a table of rows by columns (a list,
    a series given flat); arrays, frames and sparse matrices of rows by columns pass."""
    if len(getattr(X, "shape", ())) != 2:
        check_window_input(X, type(estimator).__name__, frames=True, numeric=False)


def _fitted_dense_input(estimator, X):
    """``X`` checked against the windows and the fitted column count of ``estimator``, as a dense
    array (a data frame gives its values, a sparse matrix its dense form)."""
    _refuse_unshaped(estimator, X)
    estimator._check_meta_data(X.shape)
    if isinstance(X, pd.DataFrame):
        X = float_frame(X)
        used = _read_columns(estimator, X.shape[1])
        if used:
            check_frame_columns(X, type(estimator).__name__, used)
        X = X.values
    X = checked_array(X, accept_sparse=True, dtype=None)
    check_is_fitted(estimator, "n_features_")
    if X.shape[1] != estimator.n_features_:
        raise ValueError("Shape of input is different from what was seenin `fit`")
    if hasattr(X, "toarray"):
        X = X.toarray()
    return X


def _window_columns(estimator, X, lookback, skip):
    """(X, feature, target and look-ahead column positions) of forecasting windows of ``lookback``
    rows after ``skip`` leading rows, every setting checked; a table of objects gives the selected
    columns converted to floats (a text column among them fails here)."""
    for value in (lookback, skip):
        _windows.require_integer(value)
    _windows.require_prediction_window(estimator.pred_win)
    if skip < 0:
        raise ValueError("skip_observation should not be negative")
    n_columns = X.shape[1]
    features = _windows.resolve_columns(estimator.feature_columns, n_columns)
    targets = _windows.resolve_columns(estimator.target_columns, n_columns)
    ahead = _windows.resolve_columns(estimator.look_ahead_columns, n_columns)
    if X.dtype.kind == "O":
        used = sorted(set(features + targets + ahead))
        X = X[:, used].astype(np.float64)
        where = {c: k for k, c in enumerate(used)}
        features = [where[c] for c in features]
        targets = [where[c] for c in targets]
        ahead = [where[c] for c in ahead]
    return X, features, targets, ahead


def window_view(estimator, X):
    """(windows, targets) as ``TimeTensorTransformer.transform`` gives them for ``estimator`` in
    forecasting mode, the windows a read-only view over one copy of the feature columns of ``X``
    (consecutive windows share their rows; no window is copied). None where ``transform`` takes
    another road (another mode, a lookback below 1, look-ahead columns, window methods of a
    subclass of its own), so that the caller asks ``transform`` itself."""
    if (estimator.mode != "forecasting" or len(estimator.look_ahead_columns) > 0
            or type(estimator)._transform_forecasting is not TimeTensorTransformer._transform_forecasting):
        return None
    X = _fitted_dense_input(estimator, X)
    lookback = get_max_lookback(estimator.lookback_win)
    if not lookback > 0:
        return None
    skip = estimator.skip_observation
    X, features, targets, _ = _window_columns(estimator, X, lookback, skip)
    empty, target_rows, _ = _window_native.forecasting_windows(
        X, [], targets, [], int(lookback), int(estimator.pred_win), int(skip))
    if empty.ndim != 3:
        return None
    count = empty.shape[0]
    block = X[:, features]
    windows = np.lib.stride_tricks.sliding_window_view(block, int(lookback), axis=0)
    return windows.transpose(0, 2, 1)[skip:skip + count], target_rows


class TimeTensorTransformer(DataTransformer):
    """Base window transformer.

    Cuts a table of rows in time order into lookback windows of the feature
    columns, with the target rows and look-ahead rows of the prediction window
    that follows each window (mode "forecasting"), or into windows per id
    group with one label each (mode "classification").

    Parameters
    ----------
    feature_columns : list
        Columns whose values form the input windows.
    target_columns : list
        Columns whose future values are the targets (forecasting) or whose
        single column gives the labels (classification).
    look_ahead_columns : list
        Columns whose values over each prediction window are returned beside
        the targets; None means none.
    id_column, time_column : column labels, classification mode only.
    lookback_win : int or list
        Rows per window, or one entry per feature column (a length or a list
        of lags, lag 1 being the newest row of the window).
    pred_win : int
        Rows predicted per window (forecasting); 0 pairs every window with
        the target values of its own last row, so n rows give
        n - L - skip_observation + 1 windows. Negative values are refused.
    skip_observation : int
        Leading rows left out by the forecasting windows.
    mode : str
        "forecasting" or "classification".
    """

    def __init__(self, feature_columns=[0], target_columns=[0], look_ahead_columns=[], id_column=None,
                 time_column=None, lookback_win=1, pred_win=1, skip_observation=0, mode="forecasting"):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.look_ahead_columns = [] if look_ahead_columns is None else look_ahead_columns
        self.id_column = id_column
        self.time_column = time_column
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.skip_observation = skip_observation
        self.mode = mode

    def _check_meta_data(self, data_shape):
        if self.feature_columns is None:
            raise Exception("`feature_columns` is set to `None`. Set the value for `feature_columns`")
        if self.target_columns is None:
            raise Exception("`target_columns` is set to `None`. Set the value for `target_columns`")
        lookback = get_max_lookback(self.lookback_win)
        if lookback + self.pred_win + self.skip_observation > data_shape[0]:
            raise Exception(
                "sum of history window size ({})".format(lookback)
                + " and prediction window size({})".format(self.pred_win)
                + " and skip observations ({})".format(self.skip_observation)
                + " should be less than data set size({})".format(data_shape[0]))

    def _check_window_params(self):
        if isinstance(self.lookback_win, list) and len(self.lookback_win) != len(self.feature_columns):
            raise Exception("1 or more feature columns should have mapping lookback window")
        if self.skip_observation < 0:
            raise Exception("skip observation should be greater than 0")

    def _apply_custom_transformer_func(self, func_list, values, col_prefix=""):
        features = []
        names = []
        for name in func_list:
            result = mapper(name)(values)
            if isinstance(result, pd.Series):  # a feature that hands back (part of) the window column
                result = result.to_numpy()
            if isinstance(result, (list, np.ndarray)):
                for position, value in enumerate(result):
                    features.append(value)
                    names.append(col_prefix + name + "_" + str(position))
            else:
                features.append(result)
                names.append(col_prefix + name)
        return pd.DataFrame(np.array([features]), columns=names)

    def _apply_transformer_func(self, df, func_list=None, pd_func_list=None):
        result = None
        for col in df.columns:
            prefix = "c" + str(col) + "_"
            if func_list is not None:
                part = self._apply_custom_transformer_func(func_list, df[col], prefix)
                result = pd.concat([result, part], axis=1) if isinstance(result, pd.DataFrame) else part
            if pd_func_list is not None:
                values = [df[col].agg(name) for name in pd_func_list]
                frame = pd.DataFrame([values], columns=[prefix + name for name in pd_func_list])
                result = frame if result is None else pd.concat([result, frame], axis=1)
        return result

    def _fit_classification(self, X, y=None):
        return None

    def fit(self, X, y=None):
        """Record the column count of ``X`` after checking the window against it."""
        _refuse_unshaped(self, X)
        self._check_meta_data(X.shape)
        if isinstance(X, (np.ndarray, np.generic)):
            X = checked_array(X, accept_sparse=True, dtype=None)
        self.n_features_ = X.shape[1]
        return self

    def _transform_classification(self, X, y=None):
        _refuse_unshaped(self, X)
        self._check_meta_data(X.shape)
        X = pd.DataFrame(X) if isinstance(X, np.ndarray) else X.copy()
        if y is not None:
            y = pd.DataFrame(y) if isinstance(y, np.ndarray) else y.copy()
            if X.shape[0] != y.shape[0]:
                raise ValueError("X and y are not in same length.")
        for col in list(self.feature_columns) + [self.id_column, self.time_column]:
            if col is not None and col not in X.columns:
                raise ValueError("{} is not in X.".format(col))
        if y is not None:
            for col in list(self.target_columns) + [self.id_column, self.time_column]:
                if col is not None and col not in y.columns:
                    raise ValueError("{} is not in y.".format(col))
            if not (isinstance(self.target_columns, list) and len(self.target_columns) == 1):
                raise ValueError("target_columns needs to be a list with a single value.")

        lookback = get_max_lookback(self.lookback_win)
        if lookback <= 0:
            self.context_ = []
            return [], []

        if y is not None:
            X["label"] = self._event_labels(y)

        # Rows grouped by id: ids ascending, rows in table order, missing ids dropped.
        if self.id_column is None:
            group_of_row = np.zeros(X.shape[0], dtype=np.int64)
        else:
            group_of_row = X.groupby(self.id_column, sort=True).ngroup().fillna(-1).to_numpy(dtype=np.int64)
        kept = np.flatnonzero(group_of_row >= 0)
        order = kept[np.argsort(group_of_row[kept], kind="stable")]
        counts = np.bincount(group_of_row[kept]) if kept.size else np.zeros(0, dtype=np.int64)
        offsets = np.concatenate(([0], np.cumsum(counts))).astype(np.int64)

        block = X[list(self.feature_columns)].to_numpy()
        _windows.require_integer(lookback)
        if block.dtype.kind == "O":
            starts = [offsets[g] + i - lookback for g in range(len(counts)) for i in range(lookback, counts[g] + 1)]
            index = order[np.add.outer(np.asarray(starts, dtype=np.int64), np.arange(lookback))] \
                if starts else np.zeros((0, lookback), dtype=np.int64)
            windows = block[index]
            last_rows = index[:, -1] if starts else np.zeros(0, dtype=np.int64)
        else:
            windows, last_rows = _window_native.grouped_windows(
                block, order.astype(np.int64).tolist(), offsets.tolist(), list(range(block.shape[1])),
                int(lookback))
        n_windows = len(last_rows)

        labels = X["label"].to_numpy()[last_rows] if y is not None else np.array([])
        context_columns = [X[c].to_numpy() if c is not None else np.full(X.shape[0], None, dtype=object)
                           for c in (self.id_column, self.time_column)]
        if n_windows == 0:
            self.context_ = np.array([])
            return np.array([]), labels if labels.size else np.array([])
        if context_columns[0].dtype == context_columns[1].dtype:
            pairs = np.column_stack([c[last_rows] for c in context_columns])
        else:
            pairs = np.empty((n_windows, 2), dtype=object)
            pairs[:, 0] = context_columns[0][last_rows]
            pairs[:, 1] = context_columns[1][last_rows]
        self.context_ = pairs.reshape(n_windows, 1, 2)
        return windows, labels

    def _event_labels(self, y):
        """Column ``target_columns[0]`` of ``y`` with events spread over ``pred_win`` rows within each id."""
        labels = y[self.target_columns[0]]
        if self.pred_win == 0:
            return labels
        marks = labels.where(labels != 0)
        limit = abs(self.pred_win)
        if self.id_column is None:
            filled = marks.bfill(limit=limit) if self.pred_win > 0 else marks.ffill(limit=limit)
        else:
            grouped = marks.groupby(y[self.id_column], sort=False)
            filled = grouped.bfill(limit=limit) if self.pred_win > 0 else grouped.ffill(limit=limit)
            filled = filled.reindex(marks.index)
        marks = marks.copy()
        marks[filled == 1] = 1
        return marks.fillna(0)

    def _transform_forecasting(self, X, y=None):
        X = _fitted_dense_input(self, X)

        lookback = get_max_lookback(self.lookback_win)
        skip = self.skip_observation
        with_ahead = len(self.look_ahead_columns) > 0
        if lookback > 0:
            X, features, targets, ahead = _window_columns(self, X, lookback, skip)
            windows, target_rows, ahead_rows = _window_native.forecasting_windows(
                X, features, targets, ahead, int(lookback), int(self.pred_win), int(skip))
        elif lookback <= -1:
            _windows.require_integer(skip)
            if skip < 0:
                raise ValueError("skip_observation should not be negative")
            windows = X[skip:, self.feature_columns].flatten()
            if windows.dtype.kind == "O":
                windows = windows.astype(np.float64)
            target_rows = windows.copy()
            ahead_rows = np.array([]) if with_ahead else None
        else:
            raise Exception("Not Supported...")
        if with_ahead:
            return windows, target_rows, ahead_rows
        return windows, target_rows

    def transform(self, X, y=None):
        """The windows of the configured mode (see the class documentation)."""
        if self.mode == "forecasting":
            return self._transform_forecasting(X, y)
        if self.mode == "classification":
            return self._transform_classification(X, y)
        raise ValueError("mode is classification or forecasting")

    def fit_transform(self, X, y=None, **fit_params):
        """``fit(X, y)`` then ``transform(X, y)``."""
        return self.fit(X, y).transform(X, y)


class Flatten(TimeTensorTransformer):
    """Lays every window out as one training row.

    A row holds the window's lookback values (row-major over the window for
    an integer ``lookback_win``; column by column, with each column's own
    length or lags, for a list) followed by the look-ahead values of its
    prediction window; the targets form a table with one row per window.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], id_column=None, time_column="time",
                 lookback_win=1, pred_win=1, skip_observation=0, look_ahead_columns=[], mode="forecasting"):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         look_ahead_columns=look_ahead_columns, id_column=id_column, time_column=time_column,
                         lookback_win=lookback_win, pred_win=pred_win, skip_observation=skip_observation,
                         mode=mode)

    _adjust_indices = adjust_window_columns

    def _list_lookback_rows(self, windows):
        lookback = get_max_lookback(self.lookback_win)
        if windows.ndim != 3:
            if len(self.lookback_win) == 0:
                return np.empty((windows.shape[0], 0), dtype=np.float64)
            raise IndexError("too many indices for array: array is 1-dimensional, but 2 were indexed")
        rows, cols = [], []
        for position, entry in enumerate(self.lookback_win):
            if isinstance(entry, list):
                for lag in entry:
                    rows.append(_windows.lag_row(lookback, lag))
                    cols.append(position)
            else:
                picked = list(range(lookback))[-entry:]
                rows.extend(picked)
                cols.extend([position] * len(picked))
        return _window_native.pick_window_cells(windows.astype(np.float64, copy=False), rows, cols)

    def transform(self, X, y=None):
        """(flat rows, targets) of the windows of ``X``."""
        with_ahead = len(self.look_ahead_columns) > 0
        if with_ahead:
            windows, targets, ahead = super().transform(X, y)
        else:
            windows, targets = super().transform(X, y)
            ahead = None

        if isinstance(self.lookback_win, list):
            rows = self._list_lookback_rows(windows)
        else:
            rows = _windows.as_rows(windows)

        n_targets = len(self.target_columns)
        if self.mode == "forecasting":
            if self.pred_win == 1:
                targets = targets.reshape(-1, n_targets if n_targets > 1 else 1)
                if with_ahead:
                    n_ahead = len(self.look_ahead_columns)
                    ahead = ahead.reshape(-1, n_ahead if n_ahead > 1 else 1)
            elif self.pred_win > 1:
                targets = targets.reshape(-1, self.pred_win if n_targets == 1 else self.pred_win * n_targets)
                if with_ahead:
                    n_ahead = len(self.look_ahead_columns)
                    ahead = ahead.reshape(-1, self.pred_win if n_ahead == 1 else self.pred_win * n_ahead)
            else:
                # pred_win 0: the targets of each window's own last row, and no look-ahead values
                targets = targets.reshape(-1, n_targets)
                if with_ahead:
                    ahead = _windows.as_rows(ahead)
        else:
            targets = targets.reshape(-1, n_targets)

        if with_ahead and ahead.shape[0] > 0:
            rows = np.hstack((rows, ahead))
        return rows, targets


for _cls in (TimeTensorTransformer, Flatten):
    _cls.__module__ = PUBLIC_MODULE
del _cls
