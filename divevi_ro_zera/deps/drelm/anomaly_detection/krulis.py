"""Synthetic-outlier cross-validators: each plants one kind of anomaly in a
copy of the holdout part of the data, round after round, and labels the
altered rows.

A cross-validator's ``split(X)`` takes the data pair (train, holdout), or a
single table that serves as both, and yields ``n_iteration`` rounds
(train, altered holdout, labels); labels are -1 at the altered rows and 1
elsewhere. The anomalies go to every column but those of
``columns_to_ignore``; each column is scaled by its standard deviation over
the holdout (1 where that is 0 or undefined). Draws come from a numpy
generator seeded with ``random_state`` when the split starts, so a seed
gives the same rounds on every split.

Point kinds alter ``max(1, ceil(anomaly_size * h))`` distinct rows per
column of a holdout of h rows; segment kinds alter one run of
``n_consecutive`` rows per column (by default ``max(2, ceil(0.1 * h))``).
"""

import math

import numpy as np

from divevi_ro_zera._native import series as _native

__all__ = ["DeviationbasedExtremeOutlier", "LocalizedExtremeOutlier", "TrendOutlier", "VarianceOutlier",
           "FlatLineOutlier", "ExtremeOutlier", "JitterOutlier", "LevelShiftOutlier"]

# Kinds that the native kernel plants.
_LEVEL_SHIFT, _VARIANCE, _TREND, _LOCALIZED_EXTREME = 0, 1, 2, 3
# Rows either side of a point whose spread scales a localized extreme.
_LOCAL_WINDOW = 5


class _SyntheticOutlierCV:
    """Common settings and the round loop of the synthetic-outlier cross-validators."""

    _pattern = "Point"

    def __init__(self, n_iteration=5, random_state=None, columns_to_ignore=None, anomaly_size=0.01):
        if not isinstance(n_iteration, (int, np.integer)) or isinstance(n_iteration, bool) or n_iteration < 1:
            raise ValueError("n_iteration must be a positive integer, got {!r}".format(n_iteration))
        if not 0 < anomaly_size <= 1:
            raise ValueError("anomaly_size must lie in (0, 1], got {!r}".format(anomaly_size))
        self.n_iteration = n_iteration
        self.random_state = random_state
        self.columns_to_ignore = columns_to_ignore
        self.anomaly_size = anomaly_size

    def get_n_splits(self, X=None, y=None, groups=None):
        """The number of rounds."""
        return self.n_iteration

    def __repr__(self):
        settings = ", ".join("{}={!r}".format(k, v) for k, v in vars(self).items())
        return "{}({})".format(type(self).__name__, settings)

    # ---------------------------------------------------------------- helpers
    def _columns(self, width):
        ignored = set() if self.columns_to_ignore is None else {int(c) for c in np.atleast_1d(self.columns_to_ignore)}
        columns = np.array([c for c in range(width) if c not in ignored], dtype=np.int64)
        if columns.size == 0:
            raise ValueError("every column is ignored: no column to plant anomalies in")
        return columns

    def _segment_length(self, h):
        n = getattr(self, "n_consecutive", None)
        length = max(2, math.ceil(0.1 * h)) if n is None else int(n)
        if not 1 <= length <= h:
            raise ValueError("a segment of {} rows does not fit a holdout of {} rows".format(length, h))
        return length

    def _n_points(self, h):
        return min(h, max(1, math.ceil(self.anomaly_size * h)))

    @staticmethod
    def _scales(holdout, columns):
        with np.errstate(all="ignore"):
            sigma = np.nanstd(holdout[:, columns], axis=0) if holdout.shape[0] else np.ones(len(columns))
        return np.where(np.isfinite(sigma) & (sigma > 0), sigma, 1.0)

    def _draw(self, rng, h, columns):
        """(positions, signs) of one round: one row per column for segment
        kinds, distinct rows per column for point kinds."""
        if self._pattern == "Segment":
            length = self._segment_length(h)
            positions = rng.integers(0, h - length + 1, size=len(columns))
        else:
            k = self._n_points(h)
            positions = np.concatenate([rng.choice(h, size=k, replace=False) for _ in columns])
        signs = rng.choice(np.array([-1.0, 1.0]), size=positions.size)
        return positions.astype(np.int64), signs

    def _plant(self, rng, holdout, columns, sigma):  # pragma: no cover - each kind defines it
        raise NotImplementedError

    # ---------------------------------------------------------------- split
    def split(self, X, y=None, groups=None):
        """Yield ``n_iteration`` rounds (train, altered holdout, labels)."""
        if isinstance(X, tuple) and len(X) == 2:
            train, holdout = X
        else:
            train = holdout = X
        holdout = np.asarray(holdout, dtype=np.float64)
        if holdout.ndim == 1:
            holdout = holdout.reshape(-1, 1)
        if holdout.ndim != 2 or holdout.shape[0] == 0:
            raise ValueError("the holdout must be a non-empty two-dimensional table")
        holdout = np.ascontiguousarray(holdout)
        columns = self._columns(holdout.shape[1])
        sigma = self._scales(holdout, columns)
        rng = np.random.default_rng(self.random_state)
        for _ in range(self.n_iteration):
            altered, labels = self._plant(rng, holdout, columns, sigma)
            yield train, altered, labels


class _NativeKind(_SyntheticOutlierCV):
    _kind = None

    def _plant(self, rng, holdout, columns, sigma):
        positions, signs = self._draw(rng, holdout.shape[0], columns)
        length = self._segment_length(holdout.shape[0]) if self._pattern == "Segment" else 1
        return _native.plant(holdout, self._kind, columns, positions, signs, sigma, length,
                             float(self.anomaly_factor), _LOCAL_WINDOW)


class LocalizedExtremeOutlier(_NativeKind):
    """Point anomalies: each chosen value moves by ``anomaly_factor`` times
    the spread of its neighbourhood (five rows either side), up or down."""

    _kind = _LOCALIZED_EXTREME

    def __init__(self, n_iteration=5, random_state=None, columns_to_ignore=None, anomaly_size=0.01, anomaly_factor=2):
        super().__init__(n_iteration, random_state, columns_to_ignore, anomaly_size)
        self.anomaly_factor = anomaly_factor


class LevelShiftOutlier(_NativeKind):
    """Segment anomalies: a run of rows shifted by ``anomaly_factor`` times
    the column's standard deviation, up or down."""

    _pattern = "Segment"
    _kind = _LEVEL_SHIFT

    def __init__(self, n_iteration=5, random_state=None, columns_to_ignore=None, anomaly_size=0.01, anomaly_factor=2,
                 n_consecutive=None):
        super().__init__(n_iteration, random_state, columns_to_ignore, anomaly_size)
        self.anomaly_factor = anomaly_factor
        self.n_consecutive = n_consecutive


class VarianceOutlier(_NativeKind):
    """Segment anomalies: the deviations of a run of rows from its mean are
    multiplied by ``anomaly_factor``."""

    _pattern = "Segment"
    _kind = _VARIANCE

    def __init__(self, n_iteration=5, random_state=None, columns_to_ignore=None, anomaly_size=0.01, n_consecutive=None,
                 anomaly_factor=3):
        super().__init__(n_iteration, random_state, columns_to_ignore, anomaly_size)
        self.n_consecutive = n_consecutive
        self.anomaly_factor = anomaly_factor


class TrendOutlier(_NativeKind):
    """Segment anomalies: a ramp over a run of rows, rising (or falling) to
    ``anomaly_factor`` times the column's standard deviation."""

    _pattern = "Segment"
    _kind = _TREND

    def __init__(self, n_iteration=5, random_state=None, columns_to_ignore=None, anomaly_size=0.01, anomaly_factor=2,
                 n_consecutive=None):
        super().__init__(n_iteration, random_state, columns_to_ignore, anomaly_size)
        self.anomaly_factor = anomaly_factor
        self.n_consecutive = n_consecutive


class _ArrayKind(_SyntheticOutlierCV):
    """Kinds planted by array operations: ``_alter(rng, column, rows, signs,
    sigma)`` returns the new values of the rows of one column."""

    def _plant(self, rng, holdout, columns, sigma):
        h = holdout.shape[0]
        positions, signs = self._draw(rng, h, columns)
        per = positions.size // len(columns)
        altered = holdout.copy()
        labels = np.ones(h, dtype=np.int64)
        length = self._segment_length(h) if self._pattern == "Segment" else 1
        for k, c in enumerate(columns):
            starts = positions[k * per:(k + 1) * per]
            rows = (starts[:, None] + np.arange(length)).ravel()
            altered[rows, c] = self._alter(rng, holdout[:, c], rows, np.repeat(signs[k * per:(k + 1) * per], length),
                                           sigma[k])
            labels[rows] = -1
        return altered, labels


class ExtremeOutlier(_ArrayKind):
    """Point anomalies: a value beyond the column's extremes by
    ``anomaly_factor`` standard deviations (above the maximum or below the
    minimum)."""

    def __init__(self, n_iteration=5, random_state=None, columns_to_ignore=None, anomaly_size=0.01, anomaly_factor=2):
        super().__init__(n_iteration, random_state, columns_to_ignore, anomaly_size)
        self.anomaly_factor = anomaly_factor

    def _alter(self, rng, column, rows, signs, sigma):
        high, low = np.nanmax(column), np.nanmin(column)
        return np.where(signs > 0, high + self.anomaly_factor * sigma, low - self.anomaly_factor * sigma)


class DeviationbasedExtremeOutlier(_ArrayKind):
    """Point anomalies: a value ``anomaly_factor`` standard deviations away
    from the column's mean."""

    def __init__(self, n_iteration=5, random_state=None, columns_to_ignore=None, anomaly_size=0.01, anomaly_factor=3):
        super().__init__(n_iteration, random_state, columns_to_ignore, anomaly_size)
        self.anomaly_factor = anomaly_factor

    def _alter(self, rng, column, rows, signs, sigma):
        return np.nanmean(column) + signs * self.anomaly_factor * sigma


class JitterOutlier(_ArrayKind):
    """Segment anomalies: normal noise of ``outlier_factor`` standard
    deviations added to a run of rows."""

    _pattern = "Segment"

    def __init__(self, n_iteration=5, random_state=None, columns_to_ignore=None, anomaly_size=0.01, outlier_factor=2,
                 n_consecutive=None):
        super().__init__(n_iteration, random_state, columns_to_ignore, anomaly_size)
        self.outlier_factor = outlier_factor
        self.n_consecutive = n_consecutive

    def _alter(self, rng, column, rows, signs, sigma):
        return column[rows] + rng.normal(0.0, self.outlier_factor * sigma, size=rows.size)


class FlatLineOutlier(_ArrayKind):
    """Segment anomalies: a run of rows held at the value of its first row."""

    _pattern = "Segment"

    def __init__(self, n_iteration=5, random_state=None, columns_to_ignore=None, anomaly_size=0.01, n_consecutive=None):
        super().__init__(n_iteration, random_state, columns_to_ignore, anomaly_size)
        self.n_consecutive = n_consecutive

    def _alter(self, rng, column, rows, signs, sigma):
        length = self._segment_length(column.shape[0])
        return np.repeat(column[rows[::length]], length)
