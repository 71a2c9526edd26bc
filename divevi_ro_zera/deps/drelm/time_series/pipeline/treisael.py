"""The window anomaly pipeline.

``WindowAD`` extends a row-by-row outlier detector to time series. Its
transformer steps cut the series into lookback windows (a window step gets
forecast horizon 0, so every row from row ``lookback_win`` - 1 on ends one
window) and its last step, the detector, scores each window. The pipeline puts
each window's score on the row where the window ends (NaN on the leading rows
that end none), keeps the detector's training-window scores as
``training_error_`` and, with ``store_lookback_history``, the last
``lookback_win`` - 1 training rows, so that new rows that continue the
training series get one score each.

Scores are post-processed by a scoring method ("iid" leaves them as they are;
"Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window" and
"Contextual-Anomaly" apply the functions of
``divevi_ro_zera.deps.drelm.time_series.utils.anomaly``) and turned into labels
(-1 anomaly, 1 normal) against their thresholds, or, for a threshold method (a
name containing "_label"), against thresholds drawn from the training scores
and the new ones.

Prediction types: "batch" and "training" treat the data as a series of its
own and answer for every row; "recent" treats it as the continuation of the
training series and answers for its newest row; "sliding" answers for as many
of the newest rows as the data has.
"""

import inspect  # noqa: F401
import logging

import warnings

import numpy as np
import pandas as pd  # noqa: F401
from sklearn.pipeline import Pipeline

from divevi_ro_zera.deps.drelm.pipeline.siskaek import AnomalyPipeline
from divevi_ro_zera.deps.drelm.preprocessing.drazou import TimeTensorTransformer
from divevi_ro_zera.deps.drelm.time_series.utils.anomaly import (
    contextual_score, chi_square_score, q_score, adaptive_window_score, window_score)
from divevi_ro_zera.deps.drelm.time_series.pipeline import _common, _protocol, _thresholds
from divevi_ro_zera._native import anomaly as _native

LOGGER = logging.getLogger(__name__)

__all__ = ["WindowAD"]

_NOT_STORED = "Lookback information is not stored inside model"
_PREDICTION_TYPES = ("batch", "training", "sliding", "recent")
_THRESHOLD_SCORING = ("Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window")
_PUSHED = ("lookback_win", "target_columns", "feature_columns", "time_column")
_OTSU_NAMES = ("otsu", "otsu_label", "otsu_oneshot_label", "otsu_global_label")
# The rows of the threshold table after k-means and Otsu, in the order they are tested.
_THRESHOLD_ROWS = [(("conformal_anomaly_label",), "_conformal_anomaly_threshold", "conformal")] + [
    (_thresholds.family_names(family), operation, family)
    for family, (operation, _) in _thresholds.FAMILIES.items() if family != "otsu"]


def _threshold_family(scoring_method):
    """The family whose row of the threshold table holds ``scoring_method``: "otsu", a key of
    the families, "kmeans", "conformal", or "largest" for any other name."""
    if scoring_method == "kmean_global_label":
        return "kmeans"
    if scoring_method in _OTSU_NAMES:
        return "otsu"
    for names, _, family in _THRESHOLD_ROWS:
        if scoring_method in names:
            return family
    return "largest"


def _label_against(threshold, scores, labels, count):
    """Sets labels[i] to -1 where ``threshold`` <= row i of ``scores``, for the first ``count`` rows."""
    if np.ndim(threshold) == 0 and scores.ndim == 2 and scores.shape[1] == 1:
        with np.errstate(invalid="ignore"):
            labels[:count][threshold <= scores[:count, 0]] = -1
        return
    for i in range(count):
        if threshold <= scores[i]:
            labels[i] = -1


class WindowAD(Pipeline):
    """Window-based anomaly detection: an iid outlier detector over lookback windows.

    Parameters
    ----------
    steps : list of (name, estimator)
        Transformers that turn rows into windows (a stationariser, a ``Flatten`` step, ...),
        then the detector, which scores each window through its ``anomaly_score`` (or else
        its ``decision_function``), larger meaning more anomalous. scikit-learn's outlier
        detectors (``IsolationForest``, ``LocalOutlierFactor`` with ``novelty=True``, ...) have
        no ``anomaly_score`` and a ``decision_function`` that is high for inliers, and the
        library's ``SPAD``, ``ExtendedSPAD`` (``decision_function``), ``SampleSVDD`` and
        ``NeuralNetworkNSA`` (``anomaly_score``) score normal rows high too (sign -1 in the
        detector tables of ``deps.drelm.utils.nalum``): used as they are, they rank the
        anomalies lowest (``fit`` warns). Wrap them as
        ``GeneralizedAnomalyModel(detector, predict_function=<that operation>, score_sign=-1)``,
        as the ready pipelines do.
    feature_columns, target_columns, time_column :
        Handed to every step that has a parameter of the same name when the pipeline is fitted.
    lookback_win : int
        Rows per window; also handed to the steps. ``lookback_win`` - 1 training rows are kept
        as history.
    pred_win : int, default 0
        Kept only: window steps always get forecast horizon 0.
    store_lookback_history : bool, default True
        Keep the last training rows and put them in front of data that continues the series.
    distance_metric : str, default "mse"
        Kept only.
    observation_window : int, default 10
        Window of the post-processing scoring methods.
    scoring_method : str, default "iid"
        "iid", "Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window",
        "Contextual-Anomaly", or a threshold method: "<family>_label" (a threshold for each new
        row from the scores up to it), "<family>_oneshot_label" (one threshold from the training
        scores), "otsu_global_label" / "kmean_global_label" (one threshold from the training and
        new scores) or "conformal_anomaly_label"; families: otsu, contamination,
        adaptivecontamination, qfunction, medianabsolutedev, std, max.
    scoring_threshold : number, default 10
        Parameter of the scoring method or threshold family (a squared deviation for
        "Chi-Square", a tail probability for "Q-Score", deviations for the windows, a share
        for contamination, a factor for max, ...).
    scoring_noise_adjustment : number or None
        Noise level: threshold methods label rows only when the largest score exceeds it.
    reverse_windowing : bool, default False
        Progressive threshold methods: give each reference row the mean score of the windows
        that contain it before drawing thresholds.
    aggregate_ad_score : bool, default False
        Threshold methods: replace each score by the mean of the ``lookback_win`` scores from it.
    aggregate_ad_labels : bool, default False
        Threshold methods: label a row anomalous only when enough of the ``lookback_win`` labels
        from it are.
    remove_past_ad_score : bool, default True
        Progressive threshold methods: leave rows already labelled anomalous out of later
        references.

    Attributes
    ----------
    anomaly_function : callable
        The detector's scoring operation.
    train_shape_ : tuple
    lookback_data_X_ : array or None
        The last ``lookback_win`` - 1 training rows.
    training_error_ : array (training rows, score columns)
        The detector's training-window scores on the rows where the windows end, NaN before.
    """

    def __init__(self, steps, *, feature_columns=None, target_columns=None, lookback_win=None, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="iid", scoring_threshold=10, scoring_noise_adjustment=None,
                 reverse_windowing=False, aggregate_ad_score=False, aggregate_ad_labels=False,
                 remove_past_ad_score=True):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.time_column = time_column
        self.store_lookback_history = store_lookback_history
        self.distance_metric = distance_metric
        self.observation_window = observation_window
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold
        self.scoring_noise_adjustment = scoring_noise_adjustment
        self.reverse_windowing = reverse_windowing
        self.aggregate_ad_score = aggregate_ad_score
        self.aggregate_ad_labels = aggregate_ad_labels
        self.remove_past_ad_score = remove_past_ad_score
        super().__init__(steps=steps)

    # ------------------------------------------------------------------ history
    def _window_length(self):
        """Rows per window, as the history, the aggregations and the reverse windowing count
        them: ``lookback_win``."""
        return self.lookback_win

    def _store_lookback_history_X(self, X):
        """Keeps a copy of the last ``lookback_win`` - 1 rows of X (None for a window of one row)."""
        if not self.store_lookback_history:
            raise Exception(_NOT_STORED)
        window = self._window_length()
        if window > 1:
            self.lookback_data_X_ = X[-(window - 1):, :].copy()
        else:
            self.lookback_data_X_ = None

    def _add_lookback_history_to_X(self, X):
        """The kept history rows followed by X (X itself when no rows are kept)."""
        if not isinstance(X, (np.ndarray, np.generic)):
            raise Exception("X needs to be a numpy array")
        if not self.store_lookback_history:
            raise Exception(_NOT_STORED)
        if self._window_length() > 1:
            return np.concatenate((self.lookback_data_X_, X), axis=0)
        return X

    def _join_history(self, X):
        """(history followed by X, whether rows were put in front, how many)."""
        rows = X.shape[0]
        X = self._add_lookback_history_to_X(X)
        added = X.shape[0] - rows
        return X, added > 0, added

    # ------------------------------------------------------------------ steps
    # Whether a setting left at None keeps each step's own value instead of reaching the steps.
    _none_keeps_step_values = False

    def _set_steps_for_fit(self):
        """Hands the pipeline's columns and lookback to every step that names them; window steps
        get forecast horizon 0."""
        self._check_settings()
        _common.push_settings(self.steps, _PUSHED, self, skip_none=self._none_keeps_step_values)
        for _, estimator in self.steps:
            windows = isinstance(_common.step_model(estimator), TimeTensorTransformer)
            if windows and "pred_win" in estimator.get_params():
                estimator.set_params(pred_win=0)

    def _forward_fit_data_transformation(self, X, y=None):
        """Fits every transformer step on the output of the one before; returns the last output."""
        return _common.fit_transform_steps(self.steps[:-1], X, y)[0]

    def _validate_estimator(self):
        """Binds ``anomaly_function`` to the detector's ``anomaly_score``, or else its
        ``decision_function``."""
        detector = self.steps[-1][1]
        anomaly_score = getattr(detector, "anomaly_score", None)
        decision_function = getattr(detector, "decision_function", None)
        if anomaly_score and callable(anomaly_score):
            self.anomaly_function = detector.anomaly_score
            method = "anomaly_score"
        elif decision_function and callable(decision_function):
            self.anomaly_function = detector.decision_function
            method = "decision_function"
        else:
            raise Exception("The Estimator does not have decision_function or an anomaly_score function")
        # A detector whose scoring operation is high for normal windows ranks the anomalies last:
        # the detector tables' sign says so for the library's detectors, and scikit-learn's outlier
        # detectors' decision_function is high for inliers. A block answers for the model it wraps.
        sign = _common.table_sign(_common.step_model(detector), method)
        if sign == -1 or (sign is None and method == "decision_function"
                          and type(detector).__module__.split(".")[0] == "sklearn"):
            warnings.warn(_common.reversed_score_warning(detector, method, sign, "windows"), UserWarning,
                          stacklevel=3)

    # The detector methods ``anomaly_function`` may be bound to, kept by name in pickles.
    _SCORING_METHODS = ("anomaly_score", "decision_function")

    def __getstate__(self):
        """The pipeline's state, with the scoring method bound to the detector step kept by its
        name: a pickle then names no attribute lookup, and the method is bound again when loaded."""
        state = dict(super().__getstate__())
        function = state.get("anomaly_function")
        detector = self.steps[-1][1] if self.steps else None
        name = getattr(function, "__name__", None)
        if detector is not None and name in self._SCORING_METHODS and getattr(function, "__self__", None) is detector:
            del state["anomaly_function"]
            state["_anomaly_function_name"] = name
        return state

    def __setstate__(self, state):
        state = dict(state)
        name = state.pop("_anomaly_function_name", None)
        if name is not None and name not in self._SCORING_METHODS:
            raise ValueError(f"a window pipeline scores with {' or '.join(self._SCORING_METHODS)}, not {name!r}")
        super().__setstate__(state)
        if name is not None:
            self.anomaly_function = getattr(self.steps[-1][1], name)

    def set_anomaly_scoring_params(self, scoring_method, scoring_threshold):
        """Replaces the scoring method and threshold; the next prediction uses them."""
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold

    def _scoring_method(self):
        """The scoring method, "iid" where it is left at None."""
        return _protocol.scoring_method(self)

    def _scoring_threshold(self):
        """The scoring threshold, 10 where it is left at None."""
        return _protocol.setting(self, "scoring_threshold")

    # ------------------------------------------------------------------ input
    def _training_rows(self, X):
        """Training rows X as the steps read them: a two-dimensional array as it is, a data frame
        as its values (the columns the pipeline reads must hold numbers); other inputs are refused
        naming what to give."""
        return _protocol.rows_of(self, X)

    def _fitted_width(self, operation):
        """The column count of the training rows (None where unknown); a pipeline never fitted is
        refused with ``NotFittedError`` before ``operation``."""
        return _protocol.fitted_width(self, operation)

    def _require_fitted(self, attributes, operation):
        _protocol.require_fitted(self, attributes, operation)

    def _new_rows(self, X, operation):
        """New rows X (None stays None) as the fitted steps read them: a data frame gives its
        values; another column count than at fit is refused."""
        width = self._fitted_width(operation)
        return None if X is None else _protocol.new_rows(self, X, width)

    def _check_settings(self):
        """Refuses, before any step changes, settings that the steps or the history cannot work
        with, naming the setting: a window length that is not a whole number while the history is
        kept, and a window length or columns left at None where window steps would receive None."""
        owner = type(self).__name__
        if not self._none_keeps_step_values:
            for name in ("lookback_win", "feature_columns", "target_columns"):
                if getattr(self, name) is not None:
                    continue
                for step_name, estimator in self.steps[:-1]:
                    if (isinstance(_common.step_model(estimator), TimeTensorTransformer)
                            and name in estimator.get_params()):
                        what = ("lookback_win, the rows of a window, as an integer of at least 1 (such as "
                                "lookback_win=24)" if name == "lookback_win" else
                                "feature_columns and target_columns as lists of column indices of X (such as "
                                "[0]; get_windowad_anomaly_estimator takes target_columns for both)")
                        raise TypeError(f"{owner} hands {name}=None to its window step {step_name!r}, which "
                                        f"cannot cut windows without it: give {what}.")
        window = self._window_length()
        if self.store_lookback_history and (isinstance(window, bool) or not isinstance(window, (int, np.integer))):
            raise TypeError(f"{owner} keeps lookback_win - 1 training rows as history (store_lookback_history=True), "
                            f"but lookback_win is {window!r}: give the rows of a window as an integer of at least 1 "
                            "(such as lookback_win=24), or store_lookback_history=False.")

    def _aligned(self, scores):
        """Scores as a column table with one row per training row, NaN rows first."""
        scores = np.asarray(scores)
        if scores.ndim == 1:
            scores = scores.reshape(-1, 1)
        rows = self.train_shape_[0]
        if scores.shape[0] != rows:
            pad = np.full((rows - scores.shape[0], scores.shape[1]), np.nan)
            scores = np.concatenate((pad, scores), axis=0)
        return scores

    def fit(self, X, y=None):
        """Fits the steps on X (y reaches the transformers only) and keeps the detector's
        training-window scores as ``training_error_``; returns the pipeline. X: a two-dimensional
        array or a data frame (the columns the pipeline reads must hold numbers)."""
        X = self._training_rows(X)
        self._validate_estimator()
        self._set_steps_for_fit()
        self.train_shape_ = X.shape
        if self.store_lookback_history:
            self._store_lookback_history_X(X)
        Xt = self._forward_fit_data_transformation(X, y)
        detector = self.steps[-1][1]
        detector.fit(Xt)
        scores = None
        training_error = getattr(detector, "get_training_error", None)
        if training_error is not None and callable(training_error):
            scores = training_error()
        if scores is not None:
            scores = self._aligned(scores)
        if scores is None:
            scores = self._aligned(self.anomaly_function(Xt))
        self.training_error_ = scores
        return self

    def _forward_data_transformation(self, X, is_lookback_appended, lookback_win):
        """X (copied) through the fitted transformers; a step whose ``transform`` declares
        ``is_lookback_appended`` or ``lookback_win`` is told about the history rows in front."""
        return _protocol.forward(self.steps[:-1], X.copy(), is_lookback_appended, lookback_win, whole_tuple=False)

    # ------------------------------------------------------------------ prediction modes
    def _detector_predictions(self, X, with_history):
        appended, added = False, 0
        if with_history and self.store_lookback_history:
            X, appended, added = self._join_history(X)
        Xt = self._forward_data_transformation(X, appended, added)
        return np.asarray(self.steps[-1][1].predict(Xt))

    def _predict_batch(self, X, prediction_type="batch"):
        """Prediction of types "batch" and "training": one row per row of X (None for other types)."""
        if prediction_type not in ("batch", "training"):
            return None
        if X is None:
            return self._predict_empty_test(X, prediction_type=prediction_type, start_index=0)
        if self._scoring_method() == "iid":
            rows = X.shape[0]
            predictions = self._detector_predictions(X, with_history=False)
            if predictions.ndim == 1:
                predictions = predictions.reshape(-1, 1)
            if predictions.shape[0] != rows:
                pad = np.full((rows - predictions.shape[0], predictions.shape[1]), np.nan)
                predictions = np.concatenate((pad, predictions), axis=0)
            return predictions
        if self._scoring_method() == "Contextual-Anomaly":
            score = self.anomaly_score(X, return_threshold=False, prediction_type=prediction_type)
            return _protocol.label_in_place(score, 0)
        score, threshold = self.anomaly_score(X, return_threshold=True, prediction_type=prediction_type)
        return _protocol.label_in_place(score, threshold)

    def _predict_recent(self, X, prediction_type="recent"):
        """Prediction of type "recent": the newest row of X as the continuation of the training series."""
        if X is None:
            return self._predict_empty_test(X, prediction_type=prediction_type, start_index=-1)
        if self._scoring_method() == "iid":
            return self._detector_predictions(X, with_history=True)[-1:]
        score, threshold = self.anomaly_score(X, return_threshold=True, prediction_type=prediction_type)
        if self._scoring_method() == "Contextual-Anomaly":
            threshold = 0
        return _protocol.label_in_place(score, threshold)

    def _predict_sliding(self, X, prediction_type="sliding"):
        """Prediction of type "sliding": as many of the newest rows as X has; without X, every
        training row."""
        if X is None:
            return self._predict_empty_test(X, prediction_type=prediction_type, start_index=0)
        rows = X.shape[0]
        if self._scoring_method() == "iid":
            predictions = self._detector_predictions(X, with_history=True)
            return predictions[len(predictions) - min(rows, len(predictions)):]
        score, threshold = self.anomaly_score(X, return_threshold=True, prediction_type=prediction_type)
        if np.shape(score) != np.shape(threshold) and score.ndim == 2 and score.shape[1] == 1:
            score = score.reshape(-1)
        if self._scoring_method() == "Contextual-Anomaly":
            threshold = 0
        return _protocol.label_in_place(score, threshold)

    def _predict_empty_test(self, X, prediction_type, start_index):
        """The answer of a prediction mode given no data, from the training scores."""
        if self._scoring_method() == "Contextual-Anomaly":
            return _protocol.label_in_place(self.training_error_.copy(), 0)
        if self._scoring_method() == "iid":
            return self.training_error_[start_index:].copy()
        scores, threshold = self.anomaly_score(X=X, return_threshold=True, prediction_type=prediction_type)
        scores = np.asarray(scores)
        threshold = np.asarray(threshold)
        if scores.ndim > 1:
            scores = scores.reshape(-1)
        if threshold.ndim > 1:
            threshold = threshold.reshape(-1)
        return _protocol.label_in_place(scores, threshold)

    # ------------------------------------------------------------------ thresholds and labels
    def _get_threshold(self, anomaly_scores):
        """The threshold of the scoring method over the non-NaN scores (their largest value for a
        name outside the threshold table)."""
        pipeline = AnomalyPipeline()
        x = anomaly_scores[~np.isnan(anomaly_scores)]
        threshold = np.max(x)
        method = self._scoring_method()
        if method == "kmean_global_label":
            threshold = _kmeans_threshold(pipeline, x)
        if method in _OTSU_NAMES:
            threshold = pipeline._otsu_threshold(x)
        for names, operation, family in _THRESHOLD_ROWS:
            if method in names:
                if family == "qfunction":
                    _thresholds.check_qfunction_share(self._scoring_threshold())
                threshold = getattr(pipeline, operation)(x, self._scoring_threshold())
                break
        return threshold

    def _aggregate_ad_score(self, anomaly_score):
        """Each score replaced, column by column, by the NaN-ignoring mean of the ``lookback_win``
        scores that start at it (fewer at the end)."""
        columns = anomaly_score.shape[1]
        window = _window(self._window_length())
        means = _native.forward_window_means(np.asarray(anomaly_score, dtype=np.float64), window)
        return means.reshape(-1, columns)

    def _aggregate_ad_labels(self, ad_labels):
        """From the first anomaly on, a row is anomalous when at least ``lookback_win`` // 2 of the
        ``lookback_win`` labels that start at it are; earlier rows stay normal."""
        flagged = np.asarray(ad_labels).reshape(-1) == -1
        if not flagged.any():
            return ad_labels
        start = int(np.argmax(flagged))
        window = self._window_length()
        cutoff = int(window / 2)
        counts = np.concatenate(([0], np.cumsum(flagged)))
        rows = np.arange(flagged.size)
        ahead = counts[np.minimum(rows + window, flagged.size)] - counts[rows]
        labels = np.where((rows >= start) & (ahead >= cutoff), -1, 1)
        return labels.astype(int).reshape(-1, 1)

    def _predict_anomaly_label(self, X, prediction_type):
        """Labels (rows of X, 1) of a threshold method: -1 where a score reaches its threshold."""
        test_len = len(X)
        anomaly_score = self.anomaly_score(X, prediction_type=prediction_type)
        if test_len > len(anomaly_score):
            raise _protocol.more_rows_than_scores(self, test_len, len(anomaly_score), prediction_type)
        if anomaly_score.ndim == 1:
            anomaly_score = anomaly_score.reshape(-1, 1)
        if self.aggregate_ad_score:
            anomaly_score = self._aggregate_ad_score(anomaly_score=anomaly_score)
        ad_labels = np.ones(test_len, dtype=int)
        if self._noise_gate_open(anomaly_score):
            method = self._scoring_method()
            if "_global" in method:
                reference = np.concatenate((self.training_error_, anomaly_score), axis=0)
                _label_against(self._get_threshold(reference), anomaly_score, ad_labels, test_len)
            elif "_oneshot" in method or "conformal_anomaly" in method:
                _label_against(self._get_threshold(self.training_error_), anomaly_score, ad_labels, test_len)
            else:
                self._label_progressively(anomaly_score, ad_labels, test_len)
        ad_labels = ad_labels.reshape(-1, 1)
        if self.aggregate_ad_labels and self._window_length() > 1:
            ad_labels = self._aggregate_ad_labels(ad_labels)
        return ad_labels

    def _noise_gate_open(self, anomaly_score):
        return _thresholds.noise_gate_open(anomaly_score, self.scoring_noise_adjustment)

    def _label_progressively(self, anomaly_score, ad_labels, test_len):
        """Row i against the threshold of the training scores and the scores up to row i,
        without the rows already labelled anomalous when ``remove_past_ad_score`` is set."""
        reference_score = np.concatenate((self.training_error_, anomaly_score), axis=0)
        if self.reverse_windowing:
            reference_score = self._adjust_anomaly_score(reference_score)
        family = _threshold_family(self._scoring_method())
        single = anomaly_score.shape[1] == 1
        native = single and type(self)._get_threshold is WindowAD._get_threshold \
            and family not in ("kmeans", "conformal")
        flags = _thresholds.running_flags(
            reference_score, anomaly_score[:test_len, 0] if single else anomaly_score[:test_len],
            family, self._scoring_threshold(), self._get_threshold,
            native=native, inclusive=True, drop_flagged=bool(self.remove_past_ad_score))
        ad_labels[flags] = -1

    def _adjust_anomaly_score(self, scores):
        """Each row's first-column score replaced by the NaN-ignoring mean of the scores of the
        ``lookback_win`` windows that contain that row (the scores of rows i .. i + lookback_win - 1)."""
        column = scores[:, 0]
        return _native.forward_window_means(np.asarray(column, dtype=np.float64), _window(self._window_length()))

    # ------------------------------------------------------------------ public scoring
    def predict(self, X, prediction_type="recent"):
        """Labels (-1 anomaly, 1 normal) of X by the scoring method, or the detector's own
        predictions with "iid"."""
        return _protocol.route(self, self._new_rows(X, "predict"), prediction_type)

    def anomaly_score(self, X, return_threshold=False, prediction_type="recent"):
        """Anomaly scores of X (of the training rows when X is None) after the scoring method;
        with ``return_threshold`` the pair (scores, thresholds)."""
        if prediction_type not in _PREDICTION_TYPES:
            raise Exception(_protocol.unknown_prediction_type("Not supported...", prediction_type))
        X = self._new_rows(X, "anomaly_score")
        if X is not None:
            rows = X.shape[0]
            appended, added = False, 0
            if self.store_lookback_history and prediction_type not in ("training", "batch"):
                X, appended, added = self._join_history(X)
            table_rows = X.shape[0]
            Xt = self._forward_data_transformation(X, appended, added)
            scores = self.anomaly_function(Xt)
        else:
            scores = self.training_error_.copy()
            rows = table_rows = scores.shape[0]
        return self._scored_rows(scores, rows, table_rows, return_threshold, prediction_type)

    def _scored_rows(self, scores, rows, table_rows, return_threshold, prediction_type):
        """The scoring method applied to raw scores of a prediction, cut to the rows asked for.

        ``rows``: rows of the data as given; ``table_rows``: rows after the history was put in
        front (the rows the contextual segments are spread over)."""
        method = self._scoring_method()
        threshold = None
        continues = prediction_type not in ("batch", "training")
        if method not in ("iid", "Contextual-Anomaly") and "_label" not in method:
            if continues:
                if scores is not None:
                    scores = np.concatenate((self.training_error_, np.reshape(scores, (-1, 1))), axis=0)
                else:
                    scores = self.training_error_.copy()
            scores = self._post_process_anomaly(scores, return_threshold)
            if return_threshold and method in _THRESHOLD_SCORING:
                scores, threshold = scores[0], scores[1]
        elif method == "Contextual-Anomaly":
            scores = self._contextual_rows(scores, table_rows, return_threshold)
        elif "_label" in method and scores.ndim == 1:
            scores = scores.reshape(-1, 1)
        if not continues:
            if scores.ndim == 1:
                scores = scores.reshape(-1, 1)
                if threshold is not None:
                    threshold = np.reshape(threshold, (-1, 1))
            if scores.shape[0] != rows:
                dummy = np.full((rows - scores.shape[0], scores.shape[1]), np.nan)
                scores = np.concatenate((dummy, scores), axis=0)
                if threshold is not None:
                    threshold = np.concatenate((dummy, threshold), axis=0)
            start = 0
        elif prediction_type == "recent":
            start = max(len(scores) - 1, 0)
        else:
            start = len(scores) - min(rows, len(scores))
        if not return_threshold:
            return scores[start:]
        if method == "Contextual-Anomaly":
            return scores[start:], np.zeros(scores.shape)
        if threshold is not None:
            return scores[start:], threshold[start:]
        return scores[start:], scores[start:]

    def _contextual_rows(self, scores, table_rows, return_threshold):
        """One score per row of the table: the score of every contextual segment on its rows (a
        window's segment position on the row where the window ends), 0 elsewhere."""
        segments = self._post_process_anomaly(scores, return_threshold)
        return _protocol.spread_segments(segments, table_rows, len(scores))

    def _post_process_anomaly(self, anomaly_score, return_threshold):
        """The scoring method's function applied to the scores: its whole result (scores,
        thresholds) with ``return_threshold``, else its scores; the segments for "Contextual-Anomaly"."""
        return _protocol.post_process(self, anomaly_score, return_threshold, globals())


def _window(lookback_win):
    """``lookback_win`` as a window length of at least one row."""
    if isinstance(lookback_win, bool) or not isinstance(lookback_win, (int, np.integer)):
        raise TypeError(f"lookback_win must be an integer, got {lookback_win!r}")
    if lookback_win < 1:
        raise ValueError(f"lookback_win must be at least 1, got {lookback_win}")
    return int(lookback_win)


def _kmeans_threshold(pipeline, x):
    """The smallest score of the higher of two k-means clusters of the scores (infinite when the
    scores hold fewer than two distinct values: no split exists)."""
    if np.unique(x).size < 2:
        return np.inf
    labels = pipeline._kmean_threshold(x.reshape(-1, 1))
    high = int(x[labels == 1].mean() > x[labels == 0].mean())
    return x[labels == high].min()
