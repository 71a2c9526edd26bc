"""Window-based anomaly pipeline scoring flat lookback windows with the
time-series isolation forest."""

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.fredouk import TSIsolationForest
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.plaepra import GeneralizedAnomalyModel
from divevi_ro_zera.deps.brevane_ts.blocks.transformers.goglim import Flatten
from .._named import named_settings
from ._base import Base

__all__ = ["WindowedTSIsolationForest"]

RANDOM_STATE = 42


def _default_steps():
    forest = TSIsolationForest(random_state=RANDOM_STATE, n_extra_estimators=200, fit_mode="offline")
    return [("Flatten", Flatten()),
            ("IsolationForest", GeneralizedAnomalyModel(base_learner=forest, fit_function="fit",
                                                        predict_function="decision_function", score_sign=-1))]


class WindowedTSIsolationForest(Base):
    """Flat lookback windows of one row scored by a time-series isolation
    forest (200 extra trees grown on the scored data), labelled by Otsu
    thresholds."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=1, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="otsu_label", scoring_threshold=2, **kwargs):
        if steps is None:
            steps = _default_steps()
        super().__init__(**named_settings(locals()))

    def get_pipeline_name(self):
        return "WindowTSIsolationForest"
