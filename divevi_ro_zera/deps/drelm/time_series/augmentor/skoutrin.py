"""Trend-outlier augmentor: linear ramps added to the feature and target
columns of a series."""

import numpy as np

from ._base import BaseAugmentor, apply_columnwise, legacy_generator
from divevi_ro_zera.deps.drelm.utils._columns import joined_columns

__all__ = ["TrendOutlier", "skoutrin"]

# Length of the window that receives a ramp at a random position.
_RANDOM_WINDOW = 10


def skoutrin(x, trend_outlier_ts, outlier_factor, random_state):
    """Add trend ramps to the column ``x`` in place and return it.

    With ``trend_outlier_ts`` equal to the empty list one ramp of ten rows
    goes to a random position; then each window (start, end) of
    ``trend_outlier_ts`` receives the ramp ``sign * outlier_factor * k`` for
    k = 0 ... end - start - 1, with a random sign. A ``random_state`` other
    than None gives every ramp a generator freshly seeded with it.
    """
    if trend_outlier_ts == []:
        rng = legacy_generator(random_state)
        start = rng.choice(range(len(x) - _RANDOM_WINDOW))
        end = start + _RANDOM_WINDOW
        sign = rng.choice([-1, 1])
        x[list(range(start, end))] += sign * outlier_factor * np.arange(end - start)
    for start, end in trend_outlier_ts:
        rng = legacy_generator(random_state)
        sign = rng.choice([-1, 1])
        x[list(range(start, end))] += sign * outlier_factor * np.arange(end - start)
    return x


class TrendOutlier(BaseAugmentor):
    """Adds a linear trend ramp to the feature and target columns of a series.

    Parameters:
        feature_columns (list of int): column positions to perturb.
        target_columns (list of int): further column positions to perturb.
        trend_outlier_ts (list of (start, end)): row windows that receive a
            ramp; the empty list asks for one random window of ten rows.
        outlier_factor (number): slope of the ramp.
        random_state (int or None): seed of the draws, applied afresh to
            every column and every window; None continues numpy's
            process-wide random stream.
    """

    def __init__(
        self,
        feature_columns=[0],
        target_columns=[0],
        trend_outlier_ts=[],
        outlier_factor=8,
        random_state=1,
    ):
        self.trend_outlier_ts = trend_outlier_ts
        self.outlier_factor = outlier_factor
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.random_state = random_state
        BaseAugmentor.__init__(self)

    def transform(self, X):
        """Return a copy of ``X`` with trend ramps in the selected columns."""
        return apply_columnwise(
            X,
            joined_columns(self.feature_columns, self.target_columns),
            skoutrin,
            self.trend_outlier_ts,
            self.outlier_factor,
            self.random_state,
            owner=type(self).__name__,
        )
