"""Step doubles for the product pipeline's tests: forecasters that record what reaches them."""
import numpy as np
from sklearn.base import BaseEstimator


class Recorder(BaseEstimator):
    """Forecasts, for each target, the last observed value plus 1, 2, ..., ``prediction_horizon``,
    plus the row sums of the supporting features when they are given; records every call in
    ``calls`` as (method, X copy or None, supporting features or None, other keywords)."""

    def __init__(self, target_columns=None, feature_columns=None, prediction_horizon=1):
        self.target_columns = target_columns
        self.feature_columns = feature_columns
        self.prediction_horizon = prediction_horizon
        self.calls = []

    def fit(self, X, y=None, **fit_params):
        self.calls.append(("fit", np.array(X), None, dict(fit_params, y=y)))
        self.last_ = np.array(X[-1, self.targets()], dtype=np.float64)
        return self

    def targets(self):
        return list(self.target_columns) if self.target_columns else [0]

    def predict(self, X=None, supporting_features=None, **predict_params):
        self.calls.append(("predict", None if X is None else np.array(X),
                           None if supporting_features is None else np.array(supporting_features),
                           dict(predict_params)))
        return self.forecast(X, supporting_features)

    def forecast(self, X, supporting_features=None):
        """The forecast rule on its own, for hand-written expectations."""
        last = self.last_ if X is None else np.asarray(X, dtype=np.float64)[-1, self.targets()]
        steps = np.arange(1.0, self.prediction_horizon + 1)[:, None]
        out = last[None, :] + steps
        if supporting_features is not None:
            out = out + np.asarray(supporting_features, dtype=np.float64).sum(axis=1, keepdims=True)
        return out

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        self.calls.append(("adjust", target_columns, feature_columns, {}))
        self.target_columns = target_columns
        self.feature_columns = feature_columns

    def predict_calls(self):
        return [c for c in self.calls if c[0] == "predict"]


class RecordingEnsembler(Recorder):
    """A recorder whose class name marks it as an ensembler without look-ahead columns."""

    @property
    def is_future_exogenous_pipeline_(self):
        return False
