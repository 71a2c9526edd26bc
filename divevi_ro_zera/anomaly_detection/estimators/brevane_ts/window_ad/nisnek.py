"""Extended window-based anomaly pipelines scoring flat lookback windows
with an isolation forest, optionally after making the columns stationary."""

from sklearn.ensemble import IsolationForest

from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection import GeneralizedAnomalyModel
from divevi_ro_zera.deps.brevane_ts.blocks.transformers import Flatten
from divevi_ro_zera.deps.brevane_ts.blocks.transformers import DataStationarizer
from .._named import named_settings
from ._base import ExtendedBase

__all__ = ["ExtendedWindowedIsolationForest", "DSExtendedWindowedIsolationForest"]

RANDOM_STATE = 42


def _forest_step():
    return ("IsolationForest", GeneralizedAnomalyModel(base_learner=IsolationForest(random_state=RANDOM_STATE),
                                                       fit_function="fit", predict_function="decision_function",
                                                       score_sign=-1))


class ExtendedWindowedIsolationForest(ExtendedBase):
    """Flat lookback windows of 50 rows scored by an isolation forest,
    labelled by Otsu thresholds."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=50, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="otsu_label", scoring_threshold=2, **kwargs):
        if steps is None:
            steps = [("Flatten", Flatten()), _forest_step()]
        super().__init__(**named_settings(locals()))

    def get_pipeline_name(self):
        return "ExtendedWindowIsolationForest"


class DSExtendedWindowedIsolationForest(ExtendedBase):
    """Columns detrended or differenced where their stationarity tests call
    for it, then flat lookback windows of 10 rows scored by an isolation
    forest, labelled by Otsu thresholds."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=10, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="otsu_label", scoring_threshold=2, **kwargs):
        if steps is None:
            steps = [("DataStationarity", DataStationarizer()), ("Flatten", Flatten()), _forest_step()]
        super().__init__(**named_settings(locals()))

    def get_pipeline_name(self):
        return "DataStationExtendedWindowIsolationForest"
