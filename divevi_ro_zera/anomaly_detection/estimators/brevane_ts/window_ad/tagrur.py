"""Window-based anomaly pipeline scoring flat lookback windows by their
principal-component reconstruction error."""

from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection import AnomalyPCA
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection import GeneralizedAnomalyModel
from divevi_ro_zera.deps.brevane_ts.blocks.transformers import Flatten
from .._named import named_settings
from ._base import Base

__all__ = ["WindowedPCA"]

RANDOM_STATE = 42


def _default_steps():
    pca = AnomalyPCA(random_state=RANDOM_STATE, anomaly_score_option="reconstruction", n_components=0.9)
    return [("Flatten", Flatten()),
            ("PCA", GeneralizedAnomalyModel(base_learner=pca, fit_function="fit",
                                            predict_function="decision_function", score_sign=1))]


class WindowedPCA(Base):
    """Flat lookback windows of 150 rows scored by their reconstruction error
    from the principal components explaining 90 % of the variance, labelled
    against one Otsu threshold of the training and new scores."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=150, pred_win=1,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="otsu_global_label", scoring_threshold=2, **kwargs):
        if steps is None:
            steps = _default_steps()
        super().__init__(**named_settings(locals()))

    def get_pipeline_name(self):
        return "WindowPCA"
