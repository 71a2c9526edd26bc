"""Window-based anomaly pipelines scoring flat lookback windows with a local
outlier factor, the distance to the nearest neighbour, or an isolation
forest."""

from sklearn.ensemble import IsolationForest

from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection import (GeneralizedAnomalyModel,
                                                                    NearestNeighborAnomalyModel)
from divevi_ro_zera.deps.brevane_ts.blocks.transformers import Flatten
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grouglak import ExtendedLocalOutlierFactor
from .._named import named_settings
from ._base import Base

__all__ = ["WindowedLOF", "WindowedNN", "WindowedIsolationForest"]

RANDOM_STATE = 42


class WindowedLOF(Base):
    """Flat lookback windows of 100 rows scored by their local outlier factor
    among the windows scored together (20 neighbours), labelled against one
    Otsu threshold of the training and new scores; a row stays anomalous only
    where enough of the labels of the windows from it agree."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=100, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="otsu_global_label", scoring_threshold=2, aggregate_ad_labels=True, **kwargs):
        if steps is None:
            lof = ExtendedLocalOutlierFactor(n_neighbors=20, algorithm="auto", leaf_size=30, metric="minkowski", p=2)
            steps = [("Flatten", Flatten()),
                     ("LocalOutlierFactor", GeneralizedAnomalyModel(base_learner=lof, fit_function="fit",
                                                                   predict_function="fit_predict_score",
                                                                   score_sign=-1))]
        super().__init__(**named_settings(locals(), {"aggregate_ad_labels": aggregate_ad_labels, **kwargs}))

    def get_pipeline_name(self):
        return "WindowLOF"


class WindowedNN(Base):
    """Flat lookback windows of 10 rows scored by the logarithm of the distance
    to their nearest neighbour among the training windows and the windows
    scored together, labelled by Otsu thresholds."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=10, pred_win=1,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="otsu_label", scoring_threshold=2, **kwargs):
        if steps is None:
            nearest = NearestNeighborAnomalyModel(n_neighbors=1, mode="efficient")
            steps = [("Flatten", Flatten()),
                     ("NN", GeneralizedAnomalyModel(base_learner=nearest, fit_function="fit",
                                                    predict_function="decision_function", score_sign=1))]
        super().__init__(**named_settings(locals()))

    def get_pipeline_name(self):
        return "WindowNN"


class WindowedIsolationForest(Base):
    """Flat windows scored by an isolation forest, labelled by Otsu
    thresholds. The window length is the flattening step's own (one row)
    unless ``lookback_win`` is given."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=None, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="otsu_label", scoring_threshold=2, **kwargs):
        if steps is None:
            forest = IsolationForest(random_state=RANDOM_STATE)
            steps = [("Flatten", Flatten()),
                     ("IsolationForest", GeneralizedAnomalyModel(base_learner=forest, fit_function="fit",
                                                                 predict_function="decision_function",
                                                                 score_sign=-1))]
        super().__init__(**named_settings(locals()))

    def get_pipeline_name(self):
        return "WindowIsolationForest"
