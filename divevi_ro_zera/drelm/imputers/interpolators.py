"""Interpolating imputers and the best-interpolator selector.

``InterpolateImputer`` fills the missing cells of a series table (rows in time order)
down each column with pandas' ``DataFrame.interpolate``, with two additions:

* history carry-over: ``fit`` keeps the last five training rows; a table of fewer than
  five rows, or one whose interpolation fails with ``ValueError``, is interpolated with
  those rows in front (which are cut off again), and the interpolation is tried at most
  twice;
* fill chain: with ``enable_fillna``, what the interpolation leaves missing is filled
  forward, then backward, then with 0.0, and infinite cells become 0.

Seven presets fix the method: ``PolynomialImputer``, ``SplineImputer``, ``CubicImputer``,
``QuadraticImputer``, ``AkimaImputer``, ``LinearImputer`` and ``BaryCentricImputer``.

``PreMLImputer`` chooses, for the data it is given, the best of a list of candidate
imputers: it hides a random tenth of the known cells of the latest rows, lets every
candidate fill them, scores each by its mean absolute error on that block and imputes the
whole data with the best. Its window interface (``get_X``, ``get_TS``, ``get_TS_old``)
is that of ``TSImputer``, filling with the chosen candidate.
"""
import math
import warnings

import numpy as np
import pandas as pd
from scipy.interpolate import make_interp_spline
from sklearn.metrics import mean_absolute_error

from divevi_ro_zera.drelm.imputers.base import TSImputer
from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera.utils._window_input import float_frame

__all__ = [
    "InterpolateImputer",
    "PolynomialImputer",
    "SplineImputer",
    "CubicImputer",
    "QuadraticImputer",
    "AkimaImputer",
    "LinearImputer",
    "BaryCentricImputer",
    "PreMLImputer",
]

_HISTORY_ROWS = 5
# Interpolated points evaluated at once, times the known points (bounds the memory of one block).
_BARYCENTRIC_BLOCK = 1 << 20


def _barycentric(xi, yi, x):
    """The polynomial through (xi, yi) at ``x``, in barycentric form. The weights are those of
    Berrut and Trefethen with the capacity scaling, their products taken in the order of the
    points, so that the same data always give the same values (scipy draws a random order)."""
    n = len(xi)
    if n == 1:
        return np.full(len(x), yi[0])
    scale = 4.0 / (xi.max() - xi.min())
    weights = np.empty(n)
    for i in range(n):
        distance = scale * (xi[i] - xi)
        distance[i] = 1.0
        weights[i] = 1.0 / np.prod(distance)
    out = np.empty(len(x))
    block = max(1, _BARYCENTRIC_BLOCK // n)
    for start in range(0, len(x), block):
        c = x[start:start + block, None] - xi[None, :]
        exact = c == 0
        c[exact] = 1.0
        c = weights / c
        with np.errstate(invalid="ignore", divide="ignore"):
            values = (c @ yi) / c.sum(axis=1)
        hit_rows, hit_points = np.nonzero(exact)
        values[hit_rows] = yi[hit_points]
        out[start:start + block] = values
    return out


def _interpolated(frame, method, options):
    """``frame.interpolate(method=method, **options)``; barycentric interpolation without
    options is computed here, with the same cells filled (leading gaps stay)."""
    if method != "barycentric" or options:
        return frame.interpolate(method=method, **options)
    try:
        x = np.asarray(frame.index, dtype=float)
        values = frame.to_numpy(dtype=float, copy=True)
    except (TypeError, ValueError) as error:
        raise ValueError("barycentric interpolation needs a numeric index and numeric columns") from error
    for column in values.T:
        known = ~np.isnan(column)
        if known.all() or not known.any():
            continue
        wanted = ~known & (np.arange(len(column)) > np.argmax(known))
        column[wanted] = _barycentric(x[known], column[known], x[wanted])
    return pd.DataFrame(values, index=frame.index, columns=frame.columns)


def _is_nan_marker(marker):
    """True when the missing-value marker is NaN (a marker that is not a number raises TypeError)."""
    return bool(np.isnan(marker))


class InterpolateImputer(TSImputer):
    """Imputer that interpolates the missing cells of each column with pandas.

    Parameters
    ----------
    time_column : int, default -1
        Index of the time column, -1 when there is none; it is interpolated like any column.
    missing_values : number, default NaN
        Marker of a missing cell.
    enable_fillna : bool or None, default None
        Fill forward, backward, then with 0.0 what the interpolation leaves, and set
        infinite cells to 0.
    method : str, default "linear"
        Method of ``DataFrame.interpolate``.
    **kwargs
        Further keyword arguments of ``DataFrame.interpolate``.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=None, method="linear", **kwargs):
        self.enable_fillna = enable_fillna
        self.method = method
        self.kwargs = kwargs
        super().__init__(time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna)

    def _interpolate_options(self):
        """The keyword arguments of the interpolation besides ``method``."""
        return self.kwargs

    def _interpolate(self, frame):
        """``frame`` with its gaps interpolated by ``method`` (a new frame)."""
        return _interpolated(frame, self.method, self._interpolate_options())

    def fit(self, X, y=None, **fit_params):
        """Keeps the last five rows of ``X`` (when it has five or more) as the history."""
        super().fit(X, y, **fit_params)
        X = float_frame(X)
        values = X.values if isinstance(X, pd.DataFrame) else np.asarray(X)
        if values.ndim == 1:
            values = values.reshape(-1, 1)
        if values.shape[0] >= _HISTORY_ROWS:
            self.X_last_ = np.array(values[-_HISTORY_ROWS:, :])
        return self

    def _mark_missing(self, frame):
        """``frame`` with the marker cells set to NaN (a new frame; the input is not changed)."""
        if _is_nan_marker(self.missing_values):
            return frame
        return frame.mask(frame == self.missing_values)

    def _with_history(self, frame):
        """A new frame of the history rows followed by the rows of ``frame``, columns by position."""
        joined = np.vstack((self.X_last_, frame.to_numpy()))
        return self._mark_missing(pd.DataFrame(joined))

    def transform(self, X):
        """The imputed table as a two-dimensional array (None for None)."""
        if X is None:
            return None
        frame = float_frame(X) if isinstance(X, pd.DataFrame) else pd.DataFrame(np.asarray(X))
        frame = self._mark_missing(frame)
        if not frame.isnull().values.any():
            return frame.to_numpy(copy=True)
        is_appended = False
        if frame.shape[0] < _HISTORY_ROWS:
            frame = self._with_history(frame)
            is_appended = True
        name = type(self).__name__
        retry_cnt = 1
        while retry_cnt >= 0:
            try:
                frame = self._interpolate(frame)
                retry_cnt = -1
            except ValueError as error:
                if retry_cnt != 1:
                    raise Exception("Error in " + name + " imputation. Please check data!") from error
                warnings.warn("Error in " + name + " imputation. May be, there are not enough true values "
                              "to compute imputed values. Adding history data")
                if not is_appended:
                    frame = self._with_history(frame)
                retry_cnt = 0
                is_appended = True
        if self.enable_fillna:
            frame = frame.ffill().bfill().fillna(value=0.0)
            frame.replace([np.inf, -np.inf], 0, inplace=True)
        values = frame.values
        return values[_HISTORY_ROWS:] if is_appended else values


class _OrderedInterpolateImputer(InterpolateImputer):
    """A preset whose interpolation takes an ``order`` (kept in ``kwargs`` as given at
    construction; the interpolation uses the current ``order``)."""

    def _interpolate_options(self):
        return {**self.kwargs, "order": self.order}


class PolynomialImputer(_OrderedInterpolateImputer):
    """Polynomial interpolation of the given ``order``."""

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=1):
        self.order = order
        super().__init__(time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna,
                         method="polynomial", order=self.order)

    def _interpolate(self, frame):
        """Even orders from 4 on: the interpolating spline of that degree through each column's
        known values, filling the gaps between its first and last known value as the other orders
        do. (The frame library's polynomial method builds its splines with not-a-knot ends, which
        exist for odd degrees and 2 only; here the inner knots lie halfway between data points.)"""
        order = self.order
        if (isinstance(order, bool) or not isinstance(order, (int, np.integer)) or order < 4 or order % 2
                or set(self.kwargs) - {"order"}):
            return super()._interpolate(frame)
        x_all = frame.index.to_numpy(dtype=np.float64)
        result = frame.astype(np.float64)
        for column in range(result.shape[1]):
            values = result.iloc[:, column].to_numpy(copy=True)
            known = ~np.isnan(values)
            if known.all() or not known.any():
                continue
            x, y = x_all[known], values[known]
            if x.size <= order:
                raise ValueError(f"The polynomial interpolation of order {order} needs more than {order} known "
                                 f"values in a column, but it has {x.size}.")
            half = order // 2
            inner = (x[half:x.size - half - 1] + x[half + 1:x.size - half]) / 2.0
            knots = np.concatenate([np.repeat(x[0], order + 1), inner, np.repeat(x[-1], order + 1)])
            spline = make_interp_spline(x, y, k=order, t=knots)
            gaps = ~known & (x_all > x[0]) & (x_all < x[-1])
            values[gaps] = spline(x_all[gaps])
            result.iloc[:, column] = values
        return result


class SplineImputer(_OrderedInterpolateImputer):
    """Smoothing-spline interpolation of degree ``order``."""

    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True, order=1):
        self.order = order
        super().__init__(time_column=time_column, missing_values=missing_values, enable_fillna=enable_fillna,
                         method="spline", order=self.order)


def _preset(name, method, doc):
    def __init__(self, time_column=-1, missing_values=np.nan, enable_fillna=True):
        InterpolateImputer.__init__(self, time_column=time_column, missing_values=missing_values,
                                    enable_fillna=enable_fillna, method=method)

    return type(name, (InterpolateImputer,), {"__init__": __init__, "__doc__": doc, "__module__": __name__})


CubicImputer = _preset("CubicImputer", "cubic", "Cubic-spline interpolation.")
QuadraticImputer = _preset("QuadraticImputer", "quadratic", "Quadratic-spline interpolation.")
AkimaImputer = _preset("AkimaImputer", "akima", "Akima interpolation.")
LinearImputer = _preset("LinearImputer", "linear", "Linear interpolation between neighbouring known values.")
BaryCentricImputer = _preset("BaryCentricImputer", "barycentric", "Barycentric polynomial interpolation.")


_HIDDEN_FRACTION = 0.1


class PreMLImputer(TSImputer):
    """Imputer that picks the best of its candidate imputers for the data.

    Parameters
    ----------
    time_column : int, default -1
        Index of the time column, -1 when there is none; handed to the built-in candidates.
    missing_values : number, default NaN
        Marker of a missing cell.
    random_state : int or None, default 0
        Seed of the draw of hidden cells, applied anew at every ``transform``.
    random_sample_size : None, int or float, default None
        Rows of the scored block: None every row, an integer that many last rows, a float
        that fraction of the rows (rounded up) of the data being transformed.
    """

    def __init__(self, time_column=-1, missing_values=np.nan, random_state=0, random_sample_size=None):
        self.random_state = random_state
        self.random_sample_size = random_sample_size
        super().__init__(time_column=time_column, missing_values=missing_values)

    def _prepare_options(self):
        """Eleven new interpolating imputers with this imputer's time column and marker."""
        t, m = self.time_column, self.missing_values
        return [
            PolynomialImputer(time_column=t, missing_values=m, order=1),
            PolynomialImputer(time_column=t, missing_values=m, order=2),
            PolynomialImputer(time_column=t, missing_values=m, order=3),
            PolynomialImputer(time_column=t, missing_values=m, order=5),
            SplineImputer(time_column=t, missing_values=m, order=3),
            SplineImputer(time_column=t, missing_values=m, order=4),
            SplineImputer(time_column=t, missing_values=m, order=5),
            CubicImputer(time_column=t, missing_values=m),
            LinearImputer(time_column=t, missing_values=m),
            AkimaImputer(time_column=t, missing_values=m),
            QuadraticImputer(time_column=t, missing_values=m),
        ]

    def fit(self, X, y=None, **fit_params):
        """Builds a fresh candidate list, unless ``skip_fit`` is given true. ``X`` is not read."""
        if fit_params.get("skip_fit"):
            return self
        self.default_options = self._prepare_options()
        return self

    @staticmethod
    def _score(imputer, X_original, X_imputed):
        """Mean absolute error of ``imputer`` filling ``X_imputed`` against ``X_original`` over
        the cells known in ``X_original`` (unfilled cells count as 0); NaN when anything fails."""
        try:
            filled = np.array(imputer.fit_transform(X_imputed), dtype=np.float64)
            original = np.array(X_original, dtype=np.float64)
            gaps = np.isnan(original)
            filled[np.isnan(filled)] = 0.0
            original[gaps] = 0.0
            filled[gaps] = 0.0
            return float(mean_absolute_error(original, filled))
        except Exception:
            return np.nan

    def get_best_imputer(self):
        """(chosen candidate, its score) of the last ``transform``."""
        selected = getattr(self, "selected_options", None)
        if selected is None:
            raise Exception(Messages.get_message(message_id="DIVEVIROZERA0059E"))
        return self.default_options[selected[0]], self.options_score[selected[0]]

    def _scored_rows(self, rows):
        """Number of last rows that make the scored block."""
        size = self.random_sample_size
        if size is None:
            return rows
        if isinstance(size, (float, np.floating)):
            size = int(math.ceil(float(size) * rows))
        return min(size, rows)

    def transform(self, X):
        """Scores every candidate on hidden known cells of the latest rows and returns the best
        candidate's imputation of the whole data (None for None)."""
        if X is None:
            return None
        X = float_frame(X)
        data = np.array(X.values if isinstance(X, pd.DataFrame) else X, dtype=np.float64)
        if not _is_nan_marker(self.missing_values):
            data[data == self.missing_values] = np.nan
        if data.ndim == 1:
            data = data.reshape(-1, 1)
        if not hasattr(self, "default_options"):
            self.default_options = self._prepare_options()
        rng = np.random.default_rng(self.random_state)

        rows = data.shape[0]
        block = data[rows - self._scored_rows(rows):].copy()
        known = np.argwhere(~np.isnan(block))
        hidden = rng.choice(len(known), size=int(math.ceil(len(known) * _HIDDEN_FRACTION)), replace=False)
        masked = block.copy()
        masked[known[hidden, 0], known[hidden, 1]] = np.nan

        self.options_score = [self._score(candidate, block, masked.copy()) for candidate in self.default_options]
        scores = np.asarray(self.options_score, dtype=np.float64)
        if len(scores) == 0:
            raise ValueError("PreMLImputer has no candidate imputers to choose from")
        if np.isnan(scores).all():
            self.selected_options = [0]
        else:
            self.selected_options = [int(i) for i in np.flatnonzero(scores == np.nanmin(scores))]
        return self.default_options[self.selected_options[0]].fit_transform(data)

    def get_performance_score(self):
        """Pairs (candidate, score) of the last ``transform``, in candidate order."""
        if not hasattr(self, "default_options") or not hasattr(self, "options_score"):
            raise Exception(Messages.get_message(message_id="DIVEVIROZERA0063E"))
        return list(zip(self.default_options, self.options_score))

    def _window_imputer(self):
        return self.default_options[self.selected_options[0]]
