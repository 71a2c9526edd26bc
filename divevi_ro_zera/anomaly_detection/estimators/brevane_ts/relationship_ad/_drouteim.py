"""Base of the named graph-lasso relationship anomaly pipeline."""

from divevi_ro_zera.deps.drelm.time_series.pipeline.treiskouk import RelationshipAD
from .._named import named_settings, store_further_settings

__all__ = ["GraphLassoAD"]


class GraphLassoAD(RelationshipAD):
    """The relationship anomaly pipeline with the settings of the named
    pipelines: the eleven settings by name, further named settings of the
    relationship pipeline passed on, any others stored under their own
    names. With ``lookback_win`` None the steps keep their own window length
    and no training rows are kept as history. ``predict`` answers for every
    row of the data given ("sliding") unless asked otherwise."""

    def __init__(self, steps, *, feature_columns=None, target_columns=None, lookback_win=None, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="otsu_label", scoring_threshold=2, **kwargs):
        known = store_further_settings(self, RelationshipAD, kwargs)
        super().__init__(**named_settings(locals(), known))

    def _store_lookback_history_X(self, X):
        if self.lookback_win is None:
            self.lookback_data_X = None
            return
        super()._store_lookback_history_X(X)

    def _add_lookback_history_to_X(self, X):
        if self.lookback_win is None:
            return X
        return super()._add_lookback_history_to_X(X)

    def predict(self, X, prediction_type="sliding"):
        """Labels (-1 anomaly, 1 normal) of the rows of X, taken as the continuation of the
        training series unless another prediction type is asked for."""
        return super().predict(X, prediction_type)

    def get_pipeline_name(self):
        """The pipeline's name in the catalogue of named pipelines."""
        return "GraphLasso"
