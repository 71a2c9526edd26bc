"""Anomaly detection over windows of forecast residuals.

``WindowedResidualAnomalyDetector`` trains one engine forecaster per target column,
wraps each in an engine windowed residual detector (built around a windowed
nearest-neighbour detector) and labels each new point anomalous (-1) or normal (1);
the labels of a row's targets are combined by majority vote.
"""
import logging

import numpy as np
from sklearn.utils.validation import check_is_fitted, check_array  # noqa: F401 - used by the shared steps

from divevi_ro_zera.anomaly_detection.estimators.api.base import TSADEstimator
from divevi_ro_zera.anomaly_detection.estimators.constants import RUNMODE_TEST
from divevi_ro_zera.anomaly_detection.estimators.utils.neitas import MorlixADUtils
from divevi_ro_zera.deps import fennex  # noqa: F401 - the engine factories are reached through it
from divevi_ro_zera.anomaly_detection.estimators.morlix import _forecast_interval as _steps

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

EXOGENOUS_MODELS = MorlixADUtils.get_exogenous_modelnames()


class WindowedResidualAnomalyDetector(TSADEstimator):
    """Flags points whose forecast residuals form an unusual window."""

    def __init__(self, confidence_interval=0.95, algorithm="hw", algorithm_type="additive", ts_icol_loc=-1,
                 k_nearest_windows=1, min_windows=2, regular_interval=1, window_size=4, history_length=-1,
                 interpolator=None, log_transform=False, lookback_win=1, target_column_indices=-1,
                 feature_column_indices=-1, error_history_length=2, use_full_error_history=False,
                 error_horizon_length=2, update_with_anomaly=True, run_mode=RUNMODE_TEST, **kwargs):
        self.ts_icol_loc = []
        self.target_column_indices = target_column_indices
        self.feature_column_indices = feature_column_indices
        self.exog_column_indices = []
        self.debug = False
        self.run_mode = run_mode
        self._timestamps = None
        self._totalsamples = None
        self.lookback_win = lookback_win
        self.log_transform = False
        self.n_targets_ = -1
        self.n_features_ = -1
        self.model_family = "WindowedResidual"
        self.model_name = self.model_family + "_" + algorithm
        self.model_description = self.model_name
        self.algorithm = algorithm
        self.algorithm_type = algorithm_type
        self.confidence_interval = confidence_interval
        self.update_with_anomaly = update_with_anomaly
        self.model = []
        self.anomaly_detector = []
        self.anomalies_replaced = False
        self.error_history_length = error_history_length
        self.use_full_error_history = use_full_error_history
        self.error_horizon_length = error_horizon_length
        self.history_length = history_length
        self.k_nearest_windows = k_nearest_windows
        self.min_windows = min_windows
        self.regular_interval = regular_interval
        self.window_size = window_size
        self.interpolator = interpolator
        self.all_args = kwargs
        self.all_args["algorithm"] = algorithm

    def get_pipeline_name(self):
        return "WindowResidual" + self.algorithm.upper()

    def fit(self, X, y=None, _reset_model=True, **fit_params):
        """Trains one forecaster and one windowed residual detector per target column."""
        return _steps.fit(self, X, y, _reset_model, windowed=True, range_message="Timestamp column is out of range.")

    def train_ad_model(self, vals_df_array, exogenous_matrix=None):
        """Walks each target's history point by point through its windowed detector."""
        _steps.train(self, vals_df_array, True, EXOGENOUS_MODELS, logger)

    def get_anomaly_flag(self, bounds, value):
        return None

    def anomaly_score(self, X=None, **predict_params):
        raise NotImplementedError("Anomaly score method not yet implemented.")

    def predict(self, X=None):
        """-1 (anomaly) or 1 (normal) per row of ``X``, judged on copies of the fitted detectors."""
        _steps.check_fitted(self, logger)
        _steps.check_input(self, X, logger)
        copies = MorlixADUtils.get_models_copy(self.anomaly_detector)
        block = _steps.time_block(self, X)
        if block is not None:
            stamps = [block] * self.n_targets_
        else:
            stamps = []
            for i in range(self.n_targets_):
                model = self.model[i]
                stamps.append(_steps.continued(model.last_time_updated, model.average_interval, len(X)))
        values = _steps.target_values(self, X)
        n_rows = len(X)
        fast = self._predict_batch(copies, stamps, values, n_rows)
        if fast is not None:
            return fast
        label_rows = []
        for r in range(n_rows):
            labels = []
            for i in range(self.n_targets_):
                try:
                    value = float(values[i][r])
                    answer = copies[i].is_anomaly(int(stamps[i][r]), value)
                    labels.append(MorlixADUtils.get_anomaly_label(answer))
                except Exception as error:
                    _steps.report(stamps[i][r], values[i][r], error)
            label_rows.append(labels)
        return _steps.vote(label_rows)

    def get_model_params(self):
        return self.all_args

    def _predict_batch(self, copies, stamps, values, n_rows):
        """The walk of ``predict`` with one engine call per target; None when a point would not
        convert the plain way (the point-by-point walk then runs)."""
        labels = _steps.label_values()
        if (_steps._native is None or labels is None or len(values) < self.n_targets_
                or len(copies) < self.n_targets_):
            return None
        inputs = []
        for i in range(self.n_targets_):
            ticks = _steps._int64_ticks(stamps[i])
            numbers = _steps._float_values(values[i])
            if ticks is None or numbers is None or not hasattr(copies[i], "is_anomaly_many"):
                return None
            inputs.append((ticks, numbers))
        verdicts = np.zeros((n_rows, self.n_targets_), dtype=bool)
        valid = np.ones((n_rows, self.n_targets_), dtype=bool)
        failures = []
        for i, (ticks, numbers) in enumerate(inputs):
            start = 0
            while start < n_rows:
                try:
                    verdicts[start:, i] = copies[i].is_anomaly_many(ticks[start:], numbers[start:])
                    break
                except Exception as error:
                    index = getattr(error, "index", None)
                    if index is None:
                        raise
                    verdicts[start:start + index, i] = error.verdicts
                    valid[start + index, i] = False
                    failures.append((start + index, i, str(error)))
                    start += index + 1
        return _steps.batch_labels(verdicts, valid, failures, lambda r, i: stamps[i][r], values, labels)
