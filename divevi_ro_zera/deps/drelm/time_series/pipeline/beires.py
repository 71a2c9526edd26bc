"""The prediction-residual anomaly pipeline.

``PredAD`` is a ``Forecaster`` whose forecasts are compared with the values that
actually followed: the residual of every forecast horizon stands on the row
where the horizon ends, and these residuals are the raw anomaly scores. ``fit``
keeps the residuals of the training rows as ``training_error_`` (NaN on the
leading rows where no horizon ends); new rows are scored behind them.

Residuals (``distance_metric``): "mse" gives, for one target column, the squared
error of every horizon step (at least 1e-10), and for several target columns
the mean symmetric relative error of the row; "euclidean" gives the Euclidean
norm of the row's errors.

Scores (``scoring_method``): "iid" leaves the residuals as they are;
"Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window" and
"Contextual-Anomaly" post-process them with the functions of
``divevi_ro_zera.deps.drelm.time_series.utils.anomaly``. A threshold method (a
name containing "_label") labels rows against thresholds drawn from the
training residuals and the new ones by the threshold rules of
``AnomalyPipeline``: "<family>_oneshot_label" from the training residuals,
"<family>_traintestshot_label" from the training and all new residuals, and
"<family>_label" from the training residuals and the new ones up to each row.

A regressor that reproduces its training rows (a deep tree, one nearest neighbour)
leaves training residuals of (almost) no spread, against which every honest
residual of new data would be an anomaly. When their spread is at most
``EXACT_FIT_SPREAD`` times ``residual_scale_`` (the mean residual of forecasting
the training targets by their mean: the scale of the data in residual units),
``fit`` forecasts the later half of the training rows, rows it did not see, by a
copy of the pipeline fitted on the earlier half. A regressor that fits noiseless
data (a linear fit of a line or a sine) forecasts them as closely: where the
spread of these held-out residuals is at most ``HELD_OUT_SPREAD_FACTOR`` times
the larger of the training residuals' spread and ``EXACT_FIT_SPREAD`` times
``residual_scale_``, the fit carries over to new rows and nothing changes.
Otherwise ``fit`` warns naming the regressor and keeps the held-out residuals as
``reference_error_`` (NaN on the earlier half); new residuals are then scored
behind ``reference_error_`` in place of ``training_error_``, and the threshold
methods draw on it too. Elsewhere ``reference_error_`` is ``training_error_``.
Should the copy fail to fit, nothing shows that the fit carries over: the
reference holds no residual (the warning says so) and new residuals are scored
against the new residuals before them, the one-shot threshold of each new row
included.

Prediction types: "training" and "batch" answer from the training residuals
(no data is given); "recent" scores the data as the continuation of the
training series and answers for its newest row; "sliding" answers for as many
of the newest rows as the data has; any other text answers for every row, the
training rows included.
"""

import copy
import logging
import warnings

import numpy as np
import pandas as pd

from sklearn.base import clone

from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster
from divevi_ro_zera.deps.drelm.time_series.pipeline._forecaster import training_prediction_type
from divevi_ro_zera.deps.drelm.time_series.utils.anomaly import (
    contextual_score, chi_square_score, q_score, adaptive_window_score, window_score)
from divevi_ro_zera.deps.drelm.pipeline.siskaek import AnomalyPipeline  # noqa: F401
from divevi_ro_zera.deps.drelm.time_series.pipeline import _common, _protocol, _thresholds

LOGGER = logging.getLogger(__name__)

__all__ = ["PredAD"]

_DISTANCE_METRICS = ("mse", "euclidean")
# Training residuals whose spread is at most this share of the residual scale of the data come from a
# regressor that reproduces its training rows: they are no reference for the residuals of new rows.
EXACT_FIT_SPREAD = 1e-6
# Residuals of rows such a regressor did not see whose spread is more than this many times the larger of
# the training residuals' spread and the floor above show that its fit does not carry over to new rows.
HELD_OUT_SPREAD_FACTOR = 10
_STORED_ONLY = ("training", "batch")
_THRESHOLD_SCORING = ("iid", "Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window",
                      "Contextual-Anomaly")
# Threshold table: each family's names (the family alone and its three label forms).
_THRESHOLD_NAMES = {family: _thresholds.family_names(family) + (family + "_traintestshot_label",)
                    for family in _thresholds.FAMILIES}


def _threshold_family(scoring_method):
    """The family whose names hold ``scoring_method``, or "largest" (the largest score)."""
    for family, names in _THRESHOLD_NAMES.items():
        if scoring_method in names:
            return family
    return "largest"


_PREDICTION_TYPES = ("recent", "sliding", "batch", "training")
_SCORING_METHODS = _THRESHOLD_SCORING + tuple(name for names in _THRESHOLD_NAMES.values() for name in names)


def _check_choices(scoring_method, prediction_type=None):
    """Warns of a scoring method or prediction type outside the ones PredAD names, saying what it
    then does and which ones are valid: an unknown prediction type answers every row from the
    training rows on, an unknown scoring method gives the residuals themselves (and no
    threshold), an unknown threshold method takes the largest score as its threshold."""
    if prediction_type is not None and prediction_type not in _PREDICTION_TYPES:
        warnings.warn(f"Unsupported prediction type {prediction_type!r}: the training rows and X are answered "
                      f"together; the prediction types are {list(_PREDICTION_TYPES)} (\"recent\" the newest "
                      "row, \"sliding\" as many newest rows as X has, \"batch\" and \"training\" every row)",
                      UserWarning, stacklevel=3)
    if scoring_method in _SCORING_METHODS:
        return
    if isinstance(scoring_method, str) and "_label" in scoring_method:
        warnings.warn(f"Wrong option for scoring method {scoring_method!r}: it names no threshold family "
                      f"({', '.join(_thresholds.FAMILIES)}), so its threshold is the largest score", UserWarning,
                      stacklevel=3)
        return
    warnings.warn(f"Wrong option for scoring method {scoring_method!r}: the scores are the residuals themselves; "
                  f"the scoring methods are {list(_THRESHOLD_SCORING)} and the threshold methods "
                  "\"<family>_label\", \"<family>_oneshot_label\" and \"<family>_traintestshot_label\" "
                  f"(families: {', '.join(_thresholds.FAMILIES)})", UserWarning, stacklevel=3)


def _horizon(pred_win):
    """``pred_win`` as a count of forecast rows, at least one."""
    if isinstance(pred_win, bool) or not isinstance(pred_win, (int, np.integer)) or pred_win < 1:
        raise ValueError(f"pred_win of PredAD must be an integer of at least 1, got {pred_win!r}")
    return int(pred_win)


def _as_columns(values):
    """``values`` as a two-dimensional array (a vector becomes one column)."""
    values = np.asarray(values)
    return values.reshape(-1, 1) if values.ndim == 1 else values


def _has_score(values):
    """Whether ``values`` hold a value that is not NaN (a threshold can be drawn from them)."""
    return bool((~np.isnan(np.asarray(values, dtype=np.float64))).any())


def _padded(residuals, rows):
    """``residuals`` with NaN rows in front, to ``rows`` rows, as columns."""
    if residuals.shape[0] != rows:
        padding = np.full((rows - residuals.shape[0],) + residuals.shape[1:], np.nan)
        residuals = np.concatenate((padding, residuals), axis=0)
    return _as_columns(residuals)


class PredAD(Forecaster):
    """Prediction-based anomaly detector: finds anomalous observations by the residuals of the
    forecasts of a forecasting pipeline.

    Parameters
    ----------
    steps : list of (name, estimator)
        Transformers that window the series, then the regressor that forecasts the target columns.
    feature_columns, target_columns : list of int
        Input and forecast columns of X.
    lookback_win : int or list
        Rows per window.
    pred_win : int, default 1
        Rows forecast per window.
    time_column : int or None
    store_lookback_history : bool, default False
        Keep the last training rows, so that new rows are scored as the continuation of the
        training series.
    distance_metric : {"mse", "euclidean"}, default "mse"
        Residual of a forecast: squared errors per horizon step for one target (a symmetric relative
        error averaged over the row for several), or the Euclidean norm of the row's errors.
    observation_window : int, default 10
        Window of the post-processing scoring methods.
    scoring_method : str, default "Chi-Square"
        "iid", "Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window",
        "Contextual-Anomaly", or a threshold method "<family>_label", "<family>_oneshot_label" or
        "<family>_traintestshot_label" (families: otsu, contamination, adaptivecontamination,
        qfunction, medianabsolutedev, std, max).
    scoring_threshold : number, default 10
        Threshold of the scoring method: a squared deviation such as 10 for "Chi-Square", a tail
        probability such as 0.00001 for "Q-Score", deviations such as 4 for "Sliding-Window" and
        "Adaptive-Sliding-Window", deviations for "Contextual-Anomaly"; the tuning value of a
        threshold method's family (deviations for std, a share for contamination, a factor for max).
    scoring_noise_adjustment : number or None
        Noise level: threshold methods label rows only when the largest score exceeds it.
    reverse_windowing : bool, default False
        Kept as a setting.

    Attributes
    ----------
    training_error_ : array (training rows, residual columns)
        Residuals of the training forecasts on the rows where their horizons end, NaN before.
    residual_scale_ : float
        The mean residual of forecasting every training horizon by the mean of the training
        targets: the scale of the data in residual units, against which the spread of
        ``training_error_`` is judged.
    reference_error_ : array, shaped as ``training_error_``
        The residuals new ones are scored behind: ``training_error_``, or, when the regressor
        reproduces its training rows and its fit does not carry over to rows it did not see, the
        residuals of the later half of the training rows forecast by a copy fitted on the earlier
        half (NaN elsewhere; NaN everywhere when no copy could be fitted).
    """

    def __init__(self, steps, *, feature_columns=None, target_columns=None, lookback_win=None, pred_win=1,
                 time_column=None, store_lookback_history=False, distance_metric="mse", observation_window=10,
                 scoring_method="Chi-Square", scoring_threshold=10, scoring_noise_adjustment=None,
                 reverse_windowing=False):
        super().__init__(steps, feature_columns=feature_columns, target_columns=target_columns,
                         lookback_win=lookback_win, pred_win=pred_win, time_column=time_column,
                         store_lookback_history=store_lookback_history)
        self.distance_metric = distance_metric
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        self.EPSILON = 1e-10
        self.scoring_noise_adjustment = scoring_noise_adjustment
        self.reverse_windowing = reverse_windowing

    # ------------------------------------------------------------------ residuals and fit
    def _generate_ground_truth(self, X, target_columns, pred_win):
        """The observed target values of every horizon of ``pred_win`` rows in X: row r holds the
        target values of rows r, ..., r + ``pred_win`` - 1 (n - ``pred_win`` + 1 rows, none when X has
        fewer than ``pred_win`` rows)."""
        targets = np.asarray(X[:, target_columns], dtype=np.float64)
        return _common.horizon_rows(targets, _horizon(pred_win))

    def _compute_residuals(self, predictions, ground_truth, distance_metric="mse"):
        """Residuals of the forecast rows against the last as many rows of the ground truth."""
        predictions = np.asarray(predictions, dtype=np.float64)
        count, horizons = predictions.shape[0], ground_truth.shape[0]
        if count > horizons:
            raise Exception(f"The forecaster gave {count} forecast rows for the {horizons} forecast "
                            "horizons of the data: at most one row per horizon is expected")
        truth = ground_truth[horizons - count:]
        if distance_metric not in _DISTANCE_METRICS:
            raise Exception("Allowed distance metrics in PredAD are ['mse', 'euclidean']")
        if predictions.shape != truth.shape:
            raise Exception(f"Forecasts of shape {predictions.shape} do not match the observed values of "
                            f"shape {truth.shape}: the forecaster must give pred_win values per target column")
        error = truth - predictions
        if distance_metric == "euclidean":
            return np.linalg.norm(error, axis=1).reshape(-1, 1)
        if len(self.target_columns) == 1:
            return np.maximum(error ** 2, self.EPSILON)
        relative = 2 * np.abs(error) / (np.abs(truth) + np.abs(predictions) + self.EPSILON)
        return relative.mean(axis=1).reshape(-1, 1)

    def fit(self, X, y=None):
        """Fits the forecasting pipeline and keeps the residuals of its training forecasts as
        ``training_error_`` (one row per row of X, NaN where no horizon ends); returns the pipeline."""
        _horizon(self.pred_win)
        _check_choices(self.scoring_method)
        if isinstance(X, pd.DataFrame):  # read by position, as its values
            X = _protocol.rows_of(self, X)
        super(PredAD, self).fit(X, y)
        forecasts = _as_columns(super(PredAD, self).predict(
            X, prediction_type=training_prediction_type(self.steps[-1][1])))
        truth = self._generate_ground_truth(X, self.target_columns, self.pred_win)
        residuals = self._compute_residuals(forecasts, truth, distance_metric=self.distance_metric)
        self.training_error_ = _padded(residuals, X.shape[0])
        self.residual_scale_ = self._mean_forecast_residual(truth)
        self.reference_error_ = self.training_error_
        if self._reproduces_training_rows():
            held_out, failure = self._held_out_residuals(X, y)
            if failure is not None or not self._fit_carries_over(held_out):
                self.reference_error_ = held_out
                # One text per regressor and cause: a search fitting many such pipelines warns once for each.
                warnings.warn(
                    f"The regressor {type(self.steps[-1][1]).__name__} of PredAD reproduces its training rows "
                    "(its training residuals have no spread on the scale of the data" + (
                        ", those of rows it did not see have): new residuals are scored against the residuals "
                        "of the later half of the training rows, forecast by a copy fitted on the earlier half"
                        if failure is None else
                        "): new residuals are scored against the new residuals before them (a copy could not be "
                        f"fitted on the earlier half of the training rows: {type(failure).__name__}: {failure})"),
                    UserWarning, stacklevel=2)
        return self

    # ------------------------------------------------------------------ reference of new residuals
    def _mean_forecast_residual(self, truth):
        """The mean residual of forecasting every horizon of ``truth`` by the mean of its columns."""
        if truth.shape[0] == 0:
            return np.nan
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # a column without values
            mean = np.broadcast_to(np.nanmean(truth, axis=0), truth.shape)
            return float(np.nanmean(self._compute_residuals(mean, truth, distance_metric=self.distance_metric)))

    def _reproduces_training_rows(self):
        """Whether the finite training residuals have (almost) no spread on the scale of the data."""
        values = np.asarray(self.training_error_, dtype=np.float64)
        values = values[np.isfinite(values)]
        return values.size > 1 and bool(np.std(values) <= self._spread_floor())

    def _spread_floor(self):
        """The spread of residuals that is none on the scale of the data."""
        return EXACT_FIT_SPREAD * self.residual_scale_

    def _fit_carries_over(self, held_out):
        """Whether the finite ``held_out`` residuals (at least two) have a spread of at most
        ``HELD_OUT_SPREAD_FACTOR`` times the larger of the training residuals' spread and the floor."""
        held_out = np.asarray(held_out, dtype=np.float64)
        held_out = held_out[np.isfinite(held_out)]
        if held_out.size < 2:
            return False
        training = np.asarray(self.training_error_, dtype=np.float64)
        training = training[np.isfinite(training)]
        bound = HELD_OUT_SPREAD_FACTOR * max(float(np.std(training)), self._spread_floor())
        return bool(np.std(held_out) <= bound)

    def _held_out_residuals(self, X, y):
        """(the residuals of the rows of the later half of X forecast by a copy of the pipeline
        fitted on the earlier half, on the rows of ``training_error_`` and NaN elsewhere, None); NaN
        everywhere and the error when the copy cannot be fitted on so few rows, say."""
        reference = np.full(self.training_error_.shape, np.nan)
        half = X.shape[0] // 2
        held_out = clone(self)
        held_out.store_lookback_history = True  # every later row is forecast
        try:
            super(PredAD, held_out).fit(X[:half], None if y is None else y[:half])
            later = _as_columns(held_out.prediction_error(X[half:]))
        except Exception as error:
            return reference, error
        if later.shape[1] == reference.shape[1] and later.shape[0] <= reference.shape[0]:
            reference[reference.shape[0] - later.shape[0]:] = later
        return reference, None

    def _reference_rows(self):
        """The residuals that new residuals are scored behind: ``reference_error_``; of an ensemble,
        its members' combined; ``training_error_`` for a pipeline fitted without them."""
        members = getattr(self, "estimators_", None)
        if members is not None and hasattr(self, "_aggregate_residuals"):
            return self._aggregate_residuals([member._reference_rows() for member in members],
                                             distance_metric=self.distance_metric)
        return getattr(self, "reference_error_", self.training_error_)

    def _sliding_forecast(self, X):
        """The forecasts that ``score`` and the time-series scorer rate (``predict`` gives labels)."""
        return super(PredAD, self).predict(X, prediction_type="sliding")

    # ------------------------------------------------------------------ thresholds and labels
    def _get_threshold(self, anomaly_scores):
        """The threshold of the scoring method's family over the non-NaN scores (their largest value
        for a name outside the threshold table)."""
        return _thresholds.family_threshold(anomaly_scores, _threshold_family(self.scoring_method),
                                            self.scoring_threshold)

    def _predict_anomaly_label(self, X, prediction_type):
        """Labels (rows, 1) of a threshold method: -1.0 where a row's score exceeds its threshold.

        The labelled rows are the rows of X, or every training row for "training" and "batch"."""
        anomaly_score = _as_columns(self.anomaly_score(X, prediction_type=prediction_type))
        test_len = anomaly_score.shape[0] if X is None and prediction_type in _STORED_ONLY else len(X)
        if test_len > anomaly_score.shape[0]:
            raise _protocol.more_rows_than_scores(self, test_len, anomaly_score.shape[0], prediction_type)
        ad_labels = np.ones(test_len)
        if test_len and _thresholds.noise_gate_open(anomaly_score, self.scoring_noise_adjustment):
            method = self.scoring_method
            compared = np.max(anomaly_score[anomaly_score.shape[0] - test_len:], axis=1)
            rows = self._reference_rows()
            if prediction_type in ("recent", "sliding"):
                reference = np.concatenate((rows, anomaly_score), axis=0)
            else:  # the scores already start with the training residuals
                reference = anomaly_score
            # A reference without a residual in place of training residuals: no copy could be fitted.
            unreferenced = not _has_score(rows) and _has_score(self.training_error_)
            if "_oneshot" in method:
                if unreferenced:  # each row against the scores before it, as the warning of fit says
                    flagged = self._progressive_flags(reference[:-1], compared)
                else:
                    flagged = self._exceeds(self._get_threshold(rows), compared)
            elif "_traintestshot" in method:
                if unreferenced and not _has_score(reference):  # every compared score is NaN too
                    flagged = np.zeros(compared.shape[0], dtype=bool)
                else:
                    flagged = self._exceeds(self._get_threshold(reference), compared)
            else:
                flagged = self._progressive_flags(reference, compared)
            ad_labels[flagged] = -1
        return ad_labels.reshape(-1, 1)

    @staticmethod
    def _exceeds(threshold, values):
        with np.errstate(invalid="ignore"):
            return threshold < values

    def _progressive_flags(self, reference, compared):
        """Whether each compared value exceeds the threshold of the reference rows up to its own
        (the last rows of ``reference`` belong to the compared values). Rows before the first
        reference row with a score have no threshold and are not flagged (their own score is NaN)."""
        count = compared.shape[0]
        scored = ~np.isnan(reference).reshape(reference.shape[0], -1).all(axis=1)
        first = int(np.argmax(scored)) if scored.any() else reference.shape[0]
        skip = min(max(first - (reference.shape[0] - count), 0), count)
        flagged = np.zeros(count, dtype=bool)
        compared = np.ascontiguousarray(compared[skip:], dtype=np.float64)
        flagged[skip:] = _thresholds.running_flags(
            reference, compared, _threshold_family(self.scoring_method), self.scoring_threshold,
            self._get_threshold, native=type(self)._get_threshold is PredAD._get_threshold, inclusive=False)
        return flagged

    def predict(self, X, prediction_type="recent"):
        """Labels of the scored rows: -1 where a score exceeds its threshold (where it is above 0 for
        "Contextual-Anomaly"), 1 elsewhere, NaN scores included; a threshold method's labels."""
        _check_choices(self.scoring_method, prediction_type)
        if "_label" in self.scoring_method:
            return self._predict_anomaly_label(X, prediction_type=prediction_type)
        score, threshold = self.anomaly_score(X, return_threshold=True, prediction_type=prediction_type)
        if isinstance(threshold, np.ndarray):
            threshold = threshold.reshape(score.shape)
        with np.errstate(invalid="ignore"):
            anomalous = score > (0 if self.scoring_method == "Contextual-Anomaly" else threshold)
        score[anomalous] = -1
        score[~anomalous] = 1
        return score

    # ------------------------------------------------------------------ scores
    def prediction_error(self, X, append_training_error=False):
        """Residuals of the forecasts of X under the trained forecasting pipeline (X continues the
        training series when history is stored), one row per forecast horizon that ends in X;
        behind ``training_error_`` with ``append_training_error``. Comparable between forecasting
        pipelines."""
        if X is None:
            raise Exception("X is required to compute prediction errors")
        if isinstance(X, pd.DataFrame):
            X = _protocol.rows_of(self, X)
        forecasts = _as_columns(super(PredAD, self).predict(X, prediction_type="sliding"))
        truth = self._generate_ground_truth(X, self.target_columns, self.pred_win)
        residuals = _as_columns(self._compute_residuals(forecasts, truth, distance_metric=self.distance_metric))
        if append_training_error:
            return np.concatenate((self.training_error_, residuals), axis=0)
        return residuals

    def set_anomaly_scoring_params(self, observation_window, scoring_method, scoring_threshold):
        """Replaces the observation window, scoring method and threshold; the next score uses them."""
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold

    def anomaly_score(self, X, return_threshold=False, prediction_type="recent"):
        """Anomaly scores (rows, columns) of the rows asked for after the scoring method; with
        ``return_threshold`` the pair (scores, thresholds)."""
        _check_choices(self.scoring_method, prediction_type)
        if prediction_type not in _STORED_ONLY:
            residuals = np.concatenate((self._reference_rows(), self.prediction_error(X)), axis=0)
        elif X is not None:
            raise Exception("X is not used but passed, check the prediction_type argument")
        else:
            residuals = copy.deepcopy(self.training_error_)
        method = self.scoring_method
        threshold = None
        if method == "iid":
            score = threshold = residuals
        elif method == "Chi-Square":
            score, threshold = self._chisquare_score(residuals, self.observation_window)
        elif method == "Q-Score":
            score, threshold = self._Q_score(residuals, self.observation_window)
        elif method == "Sliding-Window":
            score, threshold = self._window_threshold(residuals, self.observation_window)
        elif method == "Adaptive-Sliding-Window":
            score, threshold = self._adaptive_window_threshold(residuals, self.observation_window)
        elif method == "Contextual-Anomaly":
            score = self._segment_scores(self._contextual_anomaly(residuals, self.observation_window),
                                         residuals.shape[0])
            threshold = np.zeros(score.shape)
        else:
            score = residuals
        if prediction_type == "recent":
            start = max(len(score) - 1, 0)
        elif prediction_type == "sliding":
            start = len(score) - min(X.shape[0], len(score))
        else:
            start = 0
        if not return_threshold:
            return score[start:]
        if threshold is None:
            raise Exception(f"The scoring method {method!r} gives no threshold: use one of "
                            f"{list(_THRESHOLD_SCORING)}, or predict with a threshold method (a name "
                            "containing '_label')")
        return score[start:], threshold[start:]

    @staticmethod
    def _segment_scores(segments, rows):
        """One score column of ``rows`` rows: each segment's score on its rows (first to last,
        inclusive; later segments win), 0 elsewhere."""
        return _protocol.spread_segments(segments, rows, rows).reshape(-1, 1)

    def _chisquare_score(self, train_test_errors, observation_window):
        return chi_square_score(train_test_errors, observation_window, self.scoring_threshold)

    def _Q_score(self, train_test_errors, observation_window):
        return q_score(train_test_errors, observation_window, self.scoring_threshold)

    def _adaptive_window_threshold(self, train_test_errors, observation_window):
        return adaptive_window_score(train_test_errors, observation_window, self.scoring_threshold)

    def _window_threshold(self, train_test_errors, observation_window):
        return window_score(train_test_errors, observation_window, self.scoring_threshold)

    def _contextual_anomaly(self, train_test_errors, observation_window=None):
        return contextual_score(train_test_errors, observation_window)
