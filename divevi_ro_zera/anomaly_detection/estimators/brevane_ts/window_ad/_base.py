"""Bases of the named window-based anomaly pipelines."""

from divevi_ro_zera.deps.drelm.preprocessing.drazou import TimeTensorTransformer
from divevi_ro_zera.deps.drelm.time_series.pipeline import _common
from divevi_ro_zera.deps.drelm.time_series.pipeline.treisael import WindowAD
from .._named import named_settings, store_further_settings

__all__ = ["Base", "ExtendedBase"]

SLIDING = "sliding"


class Base(WindowAD):
    """The window-based anomaly pipeline with the settings of the named
    pipelines: the eleven settings by name, further named settings of the
    window pipeline passed on, any others stored under their own names.
    ``get_pipeline_name`` gives the class name unless a named pipeline says
    otherwise.

    A setting left at None (the columns, ``lookback_win``) keeps the value
    that each step has of its own; with ``lookback_win`` None the window
    length is that of the first window step. Predictions and scores take the
    data as the continuation of the training series ("sliding") unless asked
    otherwise."""

    _none_keeps_step_values = True

    def __init__(self, steps, *, feature_columns=None, target_columns=None, lookback_win=None, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="iid", scoring_threshold=10, **kwargs):
        known = store_further_settings(self, WindowAD, kwargs)
        super().__init__(**named_settings(locals(), known))

    def _window_length(self):
        if self.lookback_win is not None:
            return self.lookback_win
        for _, step in self.steps[:-1]:
            model = _common.step_model(step)
            if isinstance(model, TimeTensorTransformer):
                return model.lookback_win
        return 1

    def predict(self, X, prediction_type=SLIDING):
        """Labels (-1 anomaly, 1 normal) of the rows of X by the scoring method, or the
        detector's own predictions with "iid"."""
        return super().predict(X, prediction_type)

    def anomaly_score(self, X, prediction_type=SLIDING, return_threshold=False):
        """Anomaly scores of the rows of X (of the training rows when X is None) after the
        scoring method, one column per scored column; with ``return_threshold`` the pair
        (scores, thresholds). The prediction type comes second, as the pipelines' callers
        pass it."""
        return super().anomaly_score(X, return_threshold=return_threshold, prediction_type=prediction_type)

    def decision_function(self, X):
        """The anomaly scores of the rows of X, larger meaning more anomalous: one row per
        row of X and one column per scored column."""
        return self.anomaly_score(X, prediction_type=SLIDING)

    def get_pipeline_name(self):
        """The pipeline's name in the catalogue of named pipelines."""
        return type(self).__name__


class ExtendedBase(Base):
    """The base of the extended window pipelines, whose steps may begin with
    a stationarising step before the flattening one."""
