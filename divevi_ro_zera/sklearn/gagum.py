"""The time-series pipeline: a scikit-learn pipeline that forecasts without input.

``QuenloTSPipeline.predict()`` with no rows asks the last step for the
forecast that follows the history its steps kept when they were fitted, and
``_adjust_indices`` hands a new choice of target and feature columns to every
step that can take it.
"""
from typing import List, Optional

from sklearn.pipeline import Pipeline


class QuenloTSPipeline(Pipeline):
    def __init__(self, steps, **kwargs):
        super().__init__(steps, **kwargs)

    def predict(self, X=None, **predict_params):
        return super().predict(X, **predict_params)

    def _adjust_indices(self, target_columns: Optional[List[int]] = None,
                        feature_columns: Optional[List[int]] = None):
        if target_columns is None:
            target_columns = []
        if feature_columns is None:
            feature_columns = []
        for _, step in self.steps:
            try:
                adjustable = hasattr(step, "_adjust_indices")
            except Exception:
                adjustable = False
            if adjustable and callable(getattr(step, "_adjust_indices")):
                step._adjust_indices(target_columns=target_columns, feature_columns=feature_columns)

    def name(self):
        return "QuenloTSPipeline"
