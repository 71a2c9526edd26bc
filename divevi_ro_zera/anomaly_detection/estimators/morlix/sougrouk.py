"""Point-wise anomaly detection against the prediction intervals of engine forecasters.

``PointwiseBoundedForecastingDetector`` trains one engine forecaster per target column
and labels a point anomalous (-1) when its value lies outside that forecaster's
prediction interval at the detector's confidence level, normal (1) otherwise; the
labels of a row's targets are combined by majority vote.
"""
import logging

import numpy as np
from sklearn.utils.validation import check_is_fitted, check_array  # noqa: F401 - used by the shared steps

from divevi_ro_zera.anomaly_detection.estimators.api.base import TSADEstimator
from divevi_ro_zera.anomaly_detection.estimators.constants import RUNMODE_TEST
from divevi_ro_zera.anomaly_detection.estimators.utils.neitas import MorlixADUtils
from divevi_ro_zera.deps import fennex
from divevi_ro_zera.anomaly_detection.estimators.morlix import _forecast_interval as _steps

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

EXOGENOUS_MODELS = MorlixADUtils.get_exogenous_modelnames()


class PointwiseBoundedForecastingDetector(TSADEstimator):
    """Flags each point outside its target forecaster's prediction interval."""

    def __init__(self, confidence_interval=0.95, algorithm="hw", ts_icol_loc=-1, log_transform=False,
                 lookback_win=1, target_column_indices=-1, feature_column_indices=-1, error_history_length=2,
                 use_full_error_history=False, error_horizon_length=2, max_anomaly_count=-1,
                 algorithm_type="additive", update_with_anomaly=True, run_mode=RUNMODE_TEST, **kwargs):
        self.ts_icol_loc = ts_icol_loc
        self.target_column_indices = target_column_indices
        self.feature_column_indices = feature_column_indices
        self.exog_column_indices = []
        self.debug = False
        self._timestamps = None
        self.prediction_horizon = 1
        self._totalsamples = None
        self.lookback_win = lookback_win
        self.log_transform = False
        self.n_targets_ = -1
        self.n_features_ = -1
        self.run_mode = run_mode
        self.model_family = "PointwiseForecasting"
        self.model_name = self.model_family + "_" + algorithm
        self.model_description = self.model_name
        self.algorithm = algorithm
        self.algorithm_type = algorithm_type
        self.confidence_interval = confidence_interval
        self.update_with_anomaly = update_with_anomaly
        self.anomalies_replaced = False
        self.model = []
        self.error_history_length = error_history_length
        self.use_full_error_history = use_full_error_history
        self.error_horizon_length = error_horizon_length
        self.max_anomaly_count = max_anomaly_count
        self.all_args = kwargs
        self.all_args["algorithm"] = algorithm

    def fit(self, X, y=None, _reset_model=True, **fit_params):
        """Trains one engine forecaster per target column on the rows of ``X``."""
        return _steps.fit(self, X, y, _reset_model, windowed=False,
                          range_message="TTimestamp column not in proper range.")

    def train_forecast_model(self, vals_df_array, exogenous_matrix=None):
        """Teaches each target's forecaster its history (ARIMA and ARMA with restarts)."""
        _steps.train(self, vals_df_array, False, EXOGENOUS_MODELS, logger)

    def get_anomaly_flag(self, bounds, value):
        return None

    def anomaly_score(self, X=None, **predict_params):
        """The prediction interval of every target's forecaster at every row: rows x targets x 2."""
        stamps, values = self._prepare(X)
        n_rows = len(X)
        fast = self._bounds_batch(stamps, values, n_rows)
        if fast is not None:
            return fast
        rows = []
        for r in range(n_rows):
            intervals = []
            for i in range(self.n_targets_):
                try:
                    float(values[i][r])
                    intervals.append(self.model[i].bounds_at(int(stamps[r]), self.confidence_interval))
                except Exception as error:
                    _steps.report(stamps[r], values[i][r], error)
                    intervals.append((np.nan, np.nan))
            rows.append(intervals)
        return np.asarray(rows)

    def predict(self, X=None):
        """-1 (anomaly) or 1 (normal) per row of ``X``, as an array of rows x 1."""
        stamps, values = self._prepare(X)
        n_rows = len(X)
        fast = self._predict_batch(stamps, values, n_rows)
        if fast is not None:
            return fast
        label_rows = []
        for r in range(n_rows):
            labels = []
            for i in range(self.n_targets_):
                try:
                    value = float(values[i][r])
                    detector = fennex.forecasters.anomaly_detector(self.confidence_interval)
                    answer = detector.is_anomaly(self.model[i], int(stamps[r]), value)
                    labels.append(MorlixADUtils.get_anomaly_label(answer))
                except Exception as error:
                    _steps.report(stamps[r], values[i][r], error)
            label_rows.append(labels)
        return _steps.vote(label_rows)

    def get_model_params(self):
        return self.all_args

    # ------------------------------------------------------------------ shared preparation

    def _prepare(self, X):
        _steps.check_fitted(self, logger)
        last = MorlixADUtils.get_last_updated(self)
        _steps.check_input(self, X, logger)
        stamps = _steps.time_block(self, X)
        if stamps is None:
            stamps = _steps.continued(last, MorlixADUtils.get_train_interval(self), len(X))
        return stamps, _steps.target_values(self, X)

    def _batch_inputs(self, stamps, values):
        """Ticks and per-target values when every point converts the plain way, else None."""
        if _steps._native is None or len(values) < self.n_targets_ or len(self.model) < self.n_targets_:
            return None
        ticks = _steps._int64_ticks(stamps)
        if ticks is None:
            return None
        numbers = []
        for i in range(self.n_targets_):
            column = _steps._float_values(values[i])
            if column is None or not isinstance(self.model[i], _steps._native.ForecastModel):
                return None
            numbers.append(column)
        return ticks, numbers

    def _predict_batch(self, stamps, values, n_rows):
        inputs = self._batch_inputs(stamps, values)
        if inputs is None:
            return None
        ticks, numbers = inputs
        labels = _steps.label_values()
        if labels is None:
            return None
        verdicts = np.zeros((n_rows, self.n_targets_), dtype=bool)
        valid = np.ones((n_rows, self.n_targets_), dtype=bool)
        failures = []
        for i in range(self.n_targets_):
            try:
                detector = fennex.forecasters.anomaly_detector(self.confidence_interval)
            except Exception:
                return None  # every point fails: the point-by-point walk reports each
            if not isinstance(detector, _steps._native.BoundedAnomalyDetector):
                return None
            verdicts[:, i], errors = _steps._native.judge_bounded_many(detector, self.model[i], ticks, numbers[i])
            for r, _value_error, message in errors:
                valid[r, i] = False
                failures.append((r, i, message))
        return _steps.batch_labels(verdicts, valid, failures, lambda r, i: stamps[r], values, labels)

    def _bounds_batch(self, stamps, values, n_rows):
        inputs = self._batch_inputs(stamps, values)
        if inputs is None:
            return None
        ticks, _numbers = inputs
        out = np.empty((n_rows, self.n_targets_, 2))
        failures = []
        for i in range(self.n_targets_):
            lower, upper, errors = _steps._native.bounds_many(self.model[i], ticks, float(self.confidence_interval))
            out[:, i, 0] = lower
            out[:, i, 1] = upper
            failures.extend((r, i, message) for r, _value_error, message in errors)
        for r, i, message in sorted(failures):
            _steps.report(stamps[r], values[i][r], message)
        return out
