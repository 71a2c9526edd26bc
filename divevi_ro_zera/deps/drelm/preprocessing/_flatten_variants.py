"""Flatten variants of the window transformers (public in ``drazou``).

Every variant turns each forecasting window into one feature row per window
and feature column and one target row per window and target column,
window-major (row k*F + j is column j of window k). The rescaling variants
record per-row statistics at every ``transform`` (``_x_mean``, ``_x_std``,
``_x_last``); ``inverse_transform`` restores predictions with the statistics
of the most recent ``transform``: transform the windows to forecast, predict,
then invert before the same instance transforms anything else.

Target row r is rescaled with the statistics of feature row r. Equal row
counts pair row by row; a single row on either side applies to every row of
the other; any other pairing raises ``ValueError``.

The per-row work (gathering each window column, its statistics and its
rescaled values) runs in one native pass over the windows
(``divevi_ro_zera._native.window``).

The exogenous variants (``...X`` with look-ahead or supporting columns) fit an
inner variant over the target columns and an inner ``Flatten`` over the
supporting columns (or the look-ahead columns), and join their rows.

Every variant, like ``Flatten``, takes new column lists from a pipeline that
renumbers its columns: ``_adjust_indices(target_columns=..., feature_columns=...)``.
"""

import numpy as np
from sklearn.utils.validation import check_is_fitted

from divevi_ro_zera._native import window as _window_native
from divevi_ro_zera.deps.drelm.feature_engineering.base import TargetTransformer
from divevi_ro_zera.deps.drelm.preprocessing._tensor import Flatten, TimeTensorTransformer, adjust_window_columns
from divevi_ro_zera.deps.drelm.utils.platous import get_max_lookback

_MODULE = "divevi_ro_zera.deps.drelm.preprocessing.drazou"
_COLUMNS_MUST_MATCH = "Value of feature_columns and target_columns must match"

__all__ = ["NormalizedFlatten", "DifferenceFlatten", "DifferenceNormalizedFlatten", "LocalizedFlatten",
           "DivisionFlatten", "DivisionFlattenX", "NormalizedFlattenX", "LocalizedFlattenX", "DifferenceFlattenX"]


# ----------------------------------------------------------------------------------------------
# Shared steps


def _windows_of(transformer, X):
    """The forecasting windows (inputs, targets) of ``X``, checks included."""
    inputs, targets = TimeTensorTransformer.transform(transformer, X)
    if np.ndim(inputs) != 3:
        raise IndexError("too many indices for array: array is {}-dimensional, but 3 were indexed"
                         .format(np.ndim(inputs)))
    return inputs, targets


def _float_block(inputs):
    return np.ascontiguousarray(inputs, dtype=np.float64)


def _plain_rows(inputs):
    """(N, L, F) -> (N*F, L): the L values of column j of window k as row k*F + j."""
    return np.ascontiguousarray(inputs.transpose(0, 2, 1)).reshape(-1, inputs.shape[1])


def _target_rows(targets, pred_win):
    """One column of N*T rows (pred_win 1, or 0: the window's own last row) or N*T rows of pred_win
    values, window-major."""
    if pred_win <= 1:
        return targets.reshape(-1, 1)
    return np.ascontiguousarray(targets.transpose(0, 2, 1)).reshape(-1, targets.shape[1])


def _prediction_rows(y, pred_win):
    y = np.asarray(y)
    if pred_win <= 1:
        return y.reshape(-1, 1)
    return y.reshape(-1, pred_win)


def _restore(y, scale=None, shift=None):
    """y * scale + shift, row r of y with row r of the statistics (pairing rule)."""
    stats = [a for a in (scale, shift) if a is not None]
    if y.ndim == 2 and np.result_type(y.dtype, *[a.dtype for a in stats]) == np.float64:
        return _window_native.restore_rows(y, scale, shift)
    out = y
    if scale is not None:
        out = out * scale
    if shift is not None:
        out = out + shift
    return out


def _difference_rows(inputs):
    """(first differences (N*F, L-1), newest values (N*F, 1)) in the element type of the windows."""
    kind = inputs.dtype.kind
    if kind == "f":
        rows, last = _window_native.difference_rows(_float_block(inputs))
    elif kind in "iu":
        rows, last = _window_native.difference_rows(np.ascontiguousarray(inputs, dtype=np.int64))
    else:
        plain = _plain_rows(inputs)
        return np.diff(plain, axis=1), plain[:, -1:].copy()
    if rows.dtype != inputs.dtype:
        rows, last = rows.astype(inputs.dtype), last.astype(inputs.dtype)
    return rows, last


def _pair_rows(transformer, feature_rows, target_rows):
    """Refuses, before any arithmetic, target rows that cannot take the statistics of the feature rows
    (the pairing rule of the module)."""
    f, t = len(feature_rows), len(target_rows)
    if f != t and f != 1 and t != 1:
        raise ValueError(
            "{} rescales target row r with the statistics of feature row r, so it needs as many target "
            "columns as feature columns (feature columns: {}, target columns: {})".format(
                type(transformer).__name__, len(transformer.feature_columns), len(transformer.target_columns)))


def _same_columns_check(transformer, data_shape):
    """The base check, then feature and target columns equal element by element."""
    TimeTensorTransformer._check_meta_data(transformer, data_shape)

    def _check_col_index():
        for i in range(len(transformer.feature_columns)):
            if transformer.feature_columns[i] != transformer.target_columns[i]:
                return True
        return False

    if len(transformer.feature_columns) != len(transformer.target_columns):
        raise Exception(_COLUMNS_MUST_MATCH)
    if set(transformer.feature_columns) != set(transformer.target_columns):
        raise Exception(_COLUMNS_MUST_MATCH)
    if _check_col_index():
        raise Exception(_COLUMNS_MUST_MATCH)


# ----------------------------------------------------------------------------------------------
# Variants over all feature columns


class NormalizedFlatten(TimeTensorTransformer, TargetTransformer):
    """Rows of each window column standardised by the row's own mean and population deviation.

    Targets are standardised with the statistics of their row; a deviation of
    0 counts as 1, so a constant window gives a row of zeros and targets
    measured from its value.
    """

    __module__ = _MODULE

    _adjust_indices = adjust_window_columns

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, skip_observation=0):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win, skip_observation=skip_observation)

    def transform(self, X, y=None):
        """(feature rows (N*F, L), target rows (N*T, pred_win)), both standardised; ``y`` is not used."""
        inputs, targets = _windows_of(self, X)
        rows, self._x_mean, self._x_std = _window_native.normalized_rows(_float_block(inputs))
        target_rows = _target_rows(targets, self.pred_win)
        _pair_rows(self, rows, target_rows)
        return rows, (target_rows - self._x_mean) / self._x_std

    def inverse_transform(self, y):
        """Predictions times the row deviation plus the row mean of the most recent ``transform``."""
        y = _prediction_rows(y, self.pred_win)
        return _restore(y, self._x_std, self._x_mean)


class DifferenceFlatten(TimeTensorTransformer, TargetTransformer):
    """Rows of first differences of each window column; targets measured from the window's newest value.

    Feature and target columns must be the same list.
    """

    __module__ = _MODULE

    _adjust_indices = adjust_window_columns

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, skip_observation=0):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win, skip_observation=skip_observation)

    def _check_meta_data(self, data_shape):
        _same_columns_check(self, data_shape)

    def transform(self, X, y=None):
        """(differences (N*F, L-1), targets minus the newest value (N*T, pred_win)); ``y`` is not used."""
        inputs, targets = _windows_of(self, X)
        rows, self._x_last = _difference_rows(inputs)
        return rows, _target_rows(targets, self.pred_win) - self._x_last

    def inverse_transform(self, y):
        """Predictions plus the newest window value of the most recent ``transform``."""
        y = _prediction_rows(y, self.pred_win)
        return _restore(y, None, self._x_last)


class DifferenceNormalizedFlatten(DifferenceFlatten):
    """Difference rows standardised by their own mean and deviation; targets likewise.

    A prediction p of row r is restored as p * std[r] + mean[r] + last[r].
    """

    __module__ = _MODULE

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win)

    def transform(self, X, y=None):
        """(standardised differences (N*F, L-1), standardised level-relative targets); ``y`` is not used."""
        inputs, targets = _windows_of(self, X)
        rows, self._x_last, self._x_mean, self._x_std = _window_native.difference_normalized_rows(
            _float_block(inputs))
        target_rows = _target_rows(targets, self.pred_win) - self._x_last
        return rows, (target_rows - self._x_mean) / self._x_std

    def inverse_transform(self, y):
        """Predictions restored from the standardised scale, then from the window level."""
        y = _prediction_rows(y, self.pred_win)
        y = _restore(y, self._x_std, self._x_mean)
        if y.dtype == np.float64 and y.shape[0] == len(self._x_last):
            # y is a new array of one row per statistics row: the level is added in place.
            return np.add(y, self._x_last, out=y)
        return DifferenceFlatten.inverse_transform(self, y)


class LocalizedFlatten(TimeTensorTransformer, TargetTransformer):
    """Plain rows of each window column and the values that follow it; nothing is rescaled.

    Feature and target columns must be the same list.
    """

    __module__ = _MODULE

    _adjust_indices = adjust_window_columns

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, skip_observation=0):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win, skip_observation=skip_observation)

    def _check_meta_data(self, data_shape):
        _same_columns_check(self, data_shape)

    def transform(self, X, y=None):
        """(feature rows (N*F, L), target rows); ``y`` is not used."""
        inputs, targets = _windows_of(self, X)
        return _plain_rows(inputs), _target_rows(targets, self.pred_win)

    def inverse_transform(self, y):
        """The predictions reshaped to rows of ``pred_win`` values."""
        return _prediction_rows(y, self.pred_win)


class DivisionFlatten(TimeTensorTransformer, TargetTransformer):
    """Plain rows of each window column; targets divided by the window's newest value of that column.

    Feature and target columns must be the same list. A newest value of 0
    gives infinite (or not-a-number) targets, with numpy's warning.
    """

    __module__ = _MODULE

    _adjust_indices = adjust_window_columns

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, skip_observation=0):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win, skip_observation=skip_observation)

    def _check_meta_data(self, data_shape):
        _same_columns_check(self, data_shape)

    def transform(self, X, y=None):
        """(feature rows (N*F, L), targets / newest value); ``y`` is not used."""
        inputs, targets = _windows_of(self, X)
        self._x_last = inputs[:, -1, :].reshape(-1, 1)
        return _plain_rows(inputs), np.true_divide(_target_rows(targets, self.pred_win), self._x_last)

    def inverse_transform(self, y):
        """Predictions times the newest window value of the most recent ``transform``."""
        y = _prediction_rows(y, self.pred_win)
        return _restore(y, self._x_last, None)


class DivisionFlattenX(TimeTensorTransformer, TargetTransformer):
    """Rows of ratios of consecutive values of each window column; targets divided as in ``DivisionFlatten``.

    Target row r is divided by the newest value of feature row r, whichever
    columns the two lists name.
    """

    __module__ = _MODULE

    _adjust_indices = adjust_window_columns

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1, skip_observation=0):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win, skip_observation=skip_observation)

    def transform(self, X, y=None):
        """(ratios (N*F, L-1), targets / newest value); ``y`` is not used."""
        inputs, targets = _windows_of(self, X)
        rows, _ = _window_native.ratio_rows(_float_block(inputs))
        self._x_last = inputs[:, -1, :].reshape(-1, 1)
        target_rows = _target_rows(targets, self.pred_win)
        _pair_rows(self, self._x_last, target_rows)
        return rows, np.true_divide(target_rows, self._x_last)

    def inverse_transform(self, y):
        """Predictions times the newest window value of the most recent ``transform``."""
        y = _prediction_rows(y, self.pred_win)
        return _restore(y, self._x_last, None)


# ----------------------------------------------------------------------------------------------
# Exogenous variants


def _exogenous_check_meta_data(transformer):
    if transformer.feature_columns is None:
        raise Exception("`feature_columns` is set to `None`. Set the value for `feature_columns`")
    if transformer.target_columns is None:
        raise Exception("`target_columns` is set to `None`. Set the value for `target_columns`")
    if not set(transformer.target_columns).issubset(set(transformer.feature_columns)):
        raise Exception("1 or more `target_columns` are not present in `feature_columns`")


def _exogenous_check_window_params(transformer):
    if isinstance(transformer.lookback_win, list) and len(transformer.lookback_win) != len(
            transformer.feature_columns):
        raise Exception("1 or more feature columns should have mapping lookback window")


def _exogenous_pre_fit(transformer, inner_class, inner_attribute):
    """Builds the inner target transformer and the inner ``Flatten``, both starting at the same row.

    Both inner transformers put their first target at row L + skip_observation
    (L the effective lookback of the whole ``lookback_win``), so their windows
    pair one to one.
    """
    F, T, A = transformer.feature_columns, transformer.target_columns, transformer.look_ahead_columns
    W = transformer.lookback_win
    transformer.diff_lookback_win_ = W
    transformer.flatten_lookback_win_ = W
    transformer.flatten_features_ = []
    if len(A) == 0:
        if len(F) > len(T):
            for column in F:
                if column not in T:
                    transformer.flatten_features_.append(column)
        else:
            raise Exception("feature columns should be larger")
    if isinstance(W, list):
        transformer.diff_lookback_win_ = []
        transformer.flatten_lookback_win_ = []
        for position, column in enumerate(F):
            if column in T:
                transformer.diff_lookback_win_.append(W[position])
            else:
                transformer.flatten_lookback_win_.append(W[position])
    lookback = get_max_lookback(W)
    target_lookback = get_max_lookback(transformer.diff_lookback_win_)
    skip = transformer.skip_observation
    setattr(transformer, inner_attribute,
            inner_class(feature_columns=T, target_columns=T, pred_win=transformer.pred_win,
                        lookback_win=transformer.diff_lookback_win_,
                        skip_observation=lookback - target_lookback + skip))
    if len(A) > 0:
        transformer.flatten_lookback_win_ = target_lookback
    flatten_skip = lookback - get_max_lookback(transformer.flatten_lookback_win_) + skip
    transformer.tmp_flatten_ = Flatten(feature_columns=transformer.flatten_features_, target_columns=T,
                                       look_ahead_columns=A, pred_win=transformer.pred_win,
                                       lookback_win=transformer.flatten_lookback_win_,
                                       skip_observation=flatten_skip)


def _exogenous_fit(transformer, X, y, inner_attribute):
    transformer._check_meta_data()
    transformer._check_window_params()
    transformer._pre_fit(X, y)
    getattr(transformer, inner_attribute).fit(X, y)
    transformer.tmp_flatten_.fit(X, y)
    return transformer


def _exogenous_transform(transformer, X, y, inner_attribute):
    check_is_fitted(transformer, inner_attribute)
    check_is_fitted(transformer, "tmp_flatten_")
    _d_x, _d_y = getattr(transformer, inner_attribute).transform(X, y)
    _f_x, _ = transformer.tmp_flatten_.transform(X, y)
    _f_x = np.repeat(_f_x, repeats=len(transformer.target_columns), axis=0)
    _x = np.concatenate((_d_x, _f_x), axis=1)
    return _x, _d_y


def _exogenous_inverse(transformer, y, inner_attribute):
    check_is_fitted(transformer, inner_attribute)
    return getattr(transformer, inner_attribute).inverse_transform(y)


class NormalizedFlattenX(TimeTensorTransformer, TargetTransformer):
    """Normalised rows of the target columns joined with the flat rows of the supporting columns.

    Without look-ahead columns the supporting columns are the feature columns
    that are not targets (there must be at least one); with look-ahead
    columns the joined values are those columns over each prediction window.
    """

    __module__ = _MODULE

    _adjust_indices = adjust_window_columns

    def __init__(self, feature_columns=[0], target_columns=[0], look_ahead_columns=[], lookback_win=1, pred_win=1,
                 skip_observation=0):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         look_ahead_columns=look_ahead_columns, lookback_win=lookback_win, pred_win=pred_win,
                         skip_observation=skip_observation)

    def _pre_fit(self, X, y=None):
        _exogenous_pre_fit(self, NormalizedFlatten, "tmp_localized_flatten_")

    def _check_meta_data(self):
        _exogenous_check_meta_data(self)

    def _check_window_params(self):
        _exogenous_check_window_params(self)

    def fit(self, X, y=None):
        """Checks the columns and lookback, then builds and fits both inner transformers."""
        return _exogenous_fit(self, X, y, "tmp_localized_flatten_")

    def transform(self, X, y=None):
        """(joined rows (N*T, ...), target rows of the inner transformer)."""
        return _exogenous_transform(self, X, y, "tmp_localized_flatten_")

    def inverse_transform(self, y):
        """The inner transformer's restore of the predictions."""
        return _exogenous_inverse(self, y, "tmp_localized_flatten_")


class LocalizedFlattenX(TimeTensorTransformer, TargetTransformer):
    """Plain rows of the target columns joined with the flat rows of the supporting columns."""

    __module__ = _MODULE

    _adjust_indices = adjust_window_columns

    def __init__(self, feature_columns=[0], target_columns=[0], look_ahead_columns=[], lookback_win=1, pred_win=1,
                 skip_observation=0):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         look_ahead_columns=look_ahead_columns, lookback_win=lookback_win, pred_win=pred_win,
                         skip_observation=skip_observation)

    def _pre_fit(self, X, y=None):
        _exogenous_pre_fit(self, LocalizedFlatten, "tmp_localized_flatten_")

    def _check_window_params(self):
        _exogenous_check_window_params(self)

    def _check_meta_data(self):
        _exogenous_check_meta_data(self)

    def fit(self, X, y=None):
        """Checks the columns and lookback, then builds and fits both inner transformers."""
        return _exogenous_fit(self, X, y, "tmp_localized_flatten_")

    def transform(self, X, y=None):
        """(joined rows (N*T, ...), target rows of the inner transformer)."""
        return _exogenous_transform(self, X, y, "tmp_localized_flatten_")

    def inverse_transform(self, y):
        """The predictions reshaped by the inner transformer."""
        return _exogenous_inverse(self, y, "tmp_localized_flatten_")


class DifferenceFlattenX(TimeTensorTransformer, TargetTransformer):
    """Difference rows of the target columns joined with the flat rows of the supporting columns."""

    __module__ = _MODULE

    _adjust_indices = adjust_window_columns

    def __init__(self, feature_columns=[0], target_columns=[0], look_ahead_columns=[], lookback_win=1, pred_win=1,
                 skip_observation=0):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         look_ahead_columns=look_ahead_columns, lookback_win=lookback_win, pred_win=pred_win,
                         skip_observation=skip_observation)

    def _pre_fit(self, X, y=None):
        _exogenous_pre_fit(self, DifferenceFlatten, "tmp_difference_flatten_")

    def _check_meta_data(self):
        _exogenous_check_meta_data(self)

    def _check_window_params(self):
        _exogenous_check_window_params(self)

    def fit(self, X, y=None):
        """Checks the columns and lookback, then builds and fits both inner transformers."""
        return _exogenous_fit(self, X, y, "tmp_difference_flatten_")

    def transform(self, X, y=None):
        """(joined rows (N*T, ...), target rows of the inner transformer)."""
        return _exogenous_transform(self, X, y, "tmp_difference_flatten_")

    def inverse_transform(self, y):
        """The inner transformer's restore of the predictions."""
        return _exogenous_inverse(self, y, "tmp_difference_flatten_")
