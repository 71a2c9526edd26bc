"""Prediction-based anomaly pipeline forecasting with a single-target
trend-to-residual forecaster."""

from divevi_ro_zera.deps.brevane_ts.blocks.forecasting import Grebou

from .._named import named_settings
from ._base import Base

__all__ = ["GrebouAD"]


class GrebouAD(Base):
    """Lookback windows of 10 rows forecast the next row with a trend-to-residual model; the prediction errors
    are labelled by Otsu thresholds."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=10, pred_win=1,
                 time_column=None, store_lookback_history=True, observation_window=10, distance_metric="euclidean",
                 scoring_method="otsu_label", scoring_threshold=10, **kwargs):
        if steps is None:
            steps = [("t2r", Grebou())]
        super().__init__(**named_settings(locals()))

    def get_pipeline_name(self):
        return "Grebou"
