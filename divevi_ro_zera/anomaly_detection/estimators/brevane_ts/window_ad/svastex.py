"""Extended window-based anomaly pipeline scoring flat lookback windows with
a one-class support-vector machine."""

from sklearn.svm import OneClassSVM

from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection import GeneralizedAnomalyModel
from divevi_ro_zera.deps.brevane_ts.blocks.transformers import Flatten
from .._named import named_settings
from ._base import ExtendedBase

__all__ = ["ExtendedWindowedOneClassSVM"]

# Settings of the default one-class machine.
params = {"nu": 0.5, "kernel": "rbf", "degree": 3, "coef0": 0.0, "tol": 0.001}


class ExtendedWindowedOneClassSVM(ExtendedBase):
    """Flat lookback windows of 10 rows scored by a one-class support-vector
    machine, labelled by Otsu thresholds."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=10, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="otsu_label", scoring_threshold=2, **kwargs):
        if steps is None:
            steps = [("Flatten", Flatten()),
                     ("OneClassSVM", GeneralizedAnomalyModel(base_learner=OneClassSVM(**params), fit_function="fit",
                                                             predict_function="decision_function", score_sign=-1))]
        super().__init__(**named_settings(locals()))

    def get_pipeline_name(self):
        return "ExtendedWindowOneClassSVM"
