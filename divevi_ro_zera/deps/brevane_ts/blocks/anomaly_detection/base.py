"""Mixins shared by the anomaly-detection blocks."""
from divevi_ro_zera.deps.brevane_ts.data_model import AnyTimeSeriesType


def _score(block, X, *args, **kwargs):
    """The wrapped detector's `decision_function` of the block's converted input (its
    `anomaly_score` when it has no `decision_function`)."""
    with block._convert_to_internal_timeseries_type(X, **kwargs) as (X, kwargs):
        model = block._wrapped_model
        scorer = getattr(model, "decision_function", None)
        if scorer is None:
            scorer = getattr(model, "anomaly_score", None)
        if scorer is None:
            raise AttributeError(f"{type(model).__name__} has neither decision_function nor anomaly_score")
        return scorer(X, *args, **kwargs)


class DrelmAnomalyDetectorMixin:
    """First base of the blocks around the library's own anomaly detectors: adds the detector's
    anomaly scores to the estimator and predictor mixins."""

    def decision_function(self, X: AnyTimeSeriesType, *args, **kwargs):
        """One anomaly score per row of X, as the wrapped detector computes it."""
        return _score(self, X, *args, **kwargs)


class SKLearnAnomalyDetectorMixin:
    """Last base of the anomaly blocks around engine detectors: adds the detector's anomaly
    scores where the estimator and predictor mixins define nothing of that name."""

    def decision_function(self, X: AnyTimeSeriesType, *args, **kwargs):
        """One anomaly score per row of X, as the wrapped detector computes it."""
        return _score(self, X, *args, **kwargs)
