"""Window transformers: cut a two-dimensional series table into supervised
windows and turn the windows into training rows.

``TimeTensorTransformer`` holds the window parameters and cuts lookback
windows with their targets and look-ahead values (mode "forecasting") or
per-id windows with labels (mode "classification"). ``Flatten`` lays every
window out as one row; ``TensorFlattenTransformer`` and
``TensorAggregateTransformer`` are reduced forms of the base. The flattening
variants with an inverse and the window feature transformers derive from the
same base.

The window gathers run in the native core (``divevi_ro_zera._native.window``).
"""

import numpy as np
import pandas as pd

# Names the module binds for its callers; ``mapper`` is the one the windows resolve features with.
from joblib import Parallel, delayed  # noqa: F401
from sklearn.utils import check_random_state  # noqa: F401
from sklearn.utils.validation import check_array, check_is_fitted  # noqa: F401
from divevi_ro_zera.deps.drelm.feature_engineering.base import DataTransformer, TargetTransformer  # noqa: F401
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.glitrun import mapper  # noqa: F401
from divevi_ro_zera.deps.drelm.utils.platous import get_max_lookback  # noqa: F401

from divevi_ro_zera.deps.drelm.preprocessing import _windows

# The base window transformer and Flatten live in a private sibling module, so that every sibling
# imports on its own; they are public here.
from divevi_ro_zera.deps.drelm.preprocessing._tensor import (  # noqa: F401
    TimeTensorTransformer, Flatten, _fitted_dense_input)


# The window feature transformers and their feature-name tables.
from divevi_ro_zera.deps.drelm.preprocessing._window_features import (  # noqa: E402
    PD_FUNC_LIST_SS,
    FUNC_LIST_ASS,
    FUNC_LIST_WT,
    FUNC_LIST_FFT,
    FUNC_LIST_HOF,
    PD_FUNC_LIST_HOF,
    FUNC_LIST_UNION,
    PD_FUNC_LIST_UNION,
    WaveletFeatures,
    FFTFeatures,
    SummaryStatistics,
    AdvancedSummaryStatistics,
    HigherOrderStatistics,
    TimeSeriesFeatureUnion,
    customTimeSeriesFeatures,
    RandomTimeTensorTransformer,
    RandomTimeSeriesFeatures,
)


class TensorAggregateTransformer(TimeTensorTransformer):
    """Forecasting windows summarised per column.

    With ``flatten_type`` "summary_statistics" every window column is replaced
    by its mean, median, product, sum, sample deviation and sample variance
    (a statistic that is missing in any column is dropped); any other value
    keeps the window whole. Each result becomes one row; the targets one
    vector.
    """

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1,
                 flatten_type="summary_statistics"):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win)
        self.flatten_type = flatten_type

    def transform(self, X, y=None):
        """(rows, targets as one vector) of the windows of ``X``."""
        windows, targets = super().transform(X)
        rows = []
        for window in windows:
            frame = pd.DataFrame(window)
            if self.flatten_type == "summary_statistics":
                frame = frame.agg(["mean", "median", "prod", "sum", "std", "var"]).dropna()
            rows.append(frame.values.flatten())
        if len({len(row) for row in rows}) > 1:
            raise ValueError("windows with missing values keep different numbers of statistics; "
                             "their rows cannot form one table")
        return np.array(rows), np.asarray(targets).flatten()


class TensorFlattenTransformer(TimeTensorTransformer):
    """Forecasting windows laid out as one row each (row-major), targets as one vector."""

    def __init__(self, feature_columns=[0], target_columns=[0], lookback_win=1, pred_win=1):
        super().__init__(feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win)

    def transform(self, X, y=None):
        """(rows, targets as one vector) of the windows of ``X``."""
        windows, targets = super().transform(X)
        return _windows.as_rows(np.asarray(windows)), np.asarray(targets).flatten()


# The flatten variants live in a private sibling module; they are public here.
from divevi_ro_zera.deps.drelm.preprocessing._flatten_variants import (  # noqa: E402
    DifferenceFlatten, DifferenceFlattenX, DifferenceNormalizedFlatten, DivisionFlatten, DivisionFlattenX,
    LocalizedFlatten, LocalizedFlattenX, NormalizedFlatten, NormalizedFlattenX)
