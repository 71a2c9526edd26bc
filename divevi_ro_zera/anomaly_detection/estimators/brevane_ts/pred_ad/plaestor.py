"""Prediction-based anomaly pipeline forecasting each target column with its
own trend-to-residual forecaster."""

import warnings

import numpy as np

from divevi_ro_zera.deps.brevane_ts.blocks.forecasting import Plasnas

from .._named import named_settings
from ._base import Base

__all__ = ["PlasnasAD"]


class PlasnasAD(Base):
    """Lookback windows of 10 rows forecast the next row with one trend-to-residual model per target column;
    a row's score is the largest of its columns' scores, and the prediction errors are labelled by Otsu
    thresholds."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=10, pred_win=1,
                 time_column=None, store_lookback_history=True, observation_window=10, distance_metric="euclidean",
                 scoring_method="otsu_label", scoring_threshold=10, **kwargs):
        if steps is None:
            steps = [("mt2r", Plasnas())]
        super().__init__(**named_settings(locals()))

    def get_pipeline_name(self):
        # one catalogue entry covers both trend-to-residual pipelines
        return "Grebou"

    def decision_function(self, X):
        """One score per scored row, the largest of its columns' anomaly
        scores (missing ones ignored; a row with none gives a missing
        value), as a column."""
        scores = self.anomaly_score(X)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # all-missing rows
            return np.nanmax(scores, axis=1).reshape(-1, 1)
