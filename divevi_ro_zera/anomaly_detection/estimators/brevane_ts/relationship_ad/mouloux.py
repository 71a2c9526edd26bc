"""Relationship anomaly pipeline scoring every row by a Gaussian graphical
model learnt with the graphical lasso."""

from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection import (GaussianGraphicalModel,
                                                                    GeneralizedAnomalyModel, GraphQUIC)
from divevi_ro_zera.deps.brevane_ts.blocks.transformers.goglim import Flatten
from .._named import named_settings
from ._drouteim import GraphLassoAD

__all__ = ["UnivariateGraphLassoAD"]


class UnivariateGraphLassoAD(GraphLassoAD):
    """Flat rows scored, each on its own, by the precision matrix of the
    standardised rows that the graphical lasso learns; labelled by Otsu
    thresholds."""

    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=None, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="otsu_label", scoring_threshold=2, **kwargs):
        if steps is None:
            ggm = GaussianGraphicalModel(sliding_window_size=0, base_learner=GraphQUIC(), scale=True)
            steps = [("flatten", Flatten()),
                     ("GGM_GraphLasso", GeneralizedAnomalyModel(base_learner=ggm, predict_function="predict",
                                                                score_sign=1))]
        super().__init__(**named_settings(locals()))
