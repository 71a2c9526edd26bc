"""The relationship anomaly pipeline.

``RelationshipAD`` finds anomalies in the relationship between the variables
of a multivariate time series. Its window steps (none, often) prepare the
data; its final model learns how the variables depend on each other and scores
every row or window through its own ``anomaly_score`` (``Keipraes``, the
covariate prediction model, predicts each target column from the others and
scores the squared misses). A window step's tuple output goes on whole to a
``Keipraes`` final model, and as its first item to any other.

The pipeline keeps the final model's scores of the training data as
``training_error_`` (one row per training row, NaN on the leading rows that
end no window, one column per score column) and, with
``store_lookback_history``, a copy of the last ``lookback_win`` training rows
as ``lookback_data_X``, put in front of new data that continues the training
series.

Scores are post-processed by a scoring method ("iid" keeps the raw scores;
"Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window",
"Contextual-Anomaly") or labelled by a threshold method: a family (otsu,
contamination, adaptivecontamination, qfunction, medianabsolutedev, std, max)
followed by "_label" (each new row against a threshold drawn from the training
scores and the new scores up to it, computed in one native pass) or by
"_oneshot_label" (one threshold from the training scores). Labels: -1 anomaly,
1 normal.
"""
# The scoring functions are looked up in this module's namespace by the score post-processing.
import inspect  # noqa: F401
import logging
import warnings

import numpy as np
import pandas as pd  # noqa: F401
from sklearn.pipeline import Pipeline

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.Keipraes import Keipraes
from divevi_ro_zera.deps.drelm.preprocessing.drazou import TimeTensorTransformer  # noqa: F401
from divevi_ro_zera.deps.drelm.time_series.utils.anomaly import (  # noqa: F401
    contextual_score, chi_square_score, q_score, adaptive_window_score, window_score)
from divevi_ro_zera.deps.drelm.pipeline.siskaek import AnomalyPipeline  # noqa: F401
from divevi_ro_zera.deps.drelm.time_series.pipeline import _common, _protocol, _thresholds

LOGGER = logging.getLogger(__name__)


class RelationshipAD(Pipeline):
    """Anomaly detection in the relationship between variables.

    Parameters
    ----------
    steps : list of (name, estimator)
        Window steps, if any, then the final model: ``fit(X, y)`` and ``anomaly_score(X)``
        giving one score per row or window (a vector, or a table of score columns), larger
        meaning more anomalous; its ``predict`` answers the "iid" predictions.
    feature_columns, target_columns, lookback_win, time_column, distance_metric :
        Handed to every step that has a parameter of the same name when the pipeline is fitted;
        a setting left at None keeps the step's own value. ``lookback_win`` is also the number
        of training rows kept as history.
    pred_win : int, default 0
        Kept only: window transformers always get horizon 0.
    store_lookback_history : bool, default True
        Keep the last ``lookback_win`` training rows and put them in front of new data.
    observation_window : int, default 10
        Window of the post-processing scoring methods.
    scoring_method : str, default "iid"
        "iid", "Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window",
        "Contextual-Anomaly", or a threshold method "<family>_label" / "<family>_oneshot_label".
    scoring_threshold : number, default 10
        Parameter of the scoring method or of the threshold family (a share for contamination,
        a tail probability for qfunction, deviations for std and medianabsolutedev, a factor for
        max; Otsu takes none).
    scoring_noise_adjustment : number or None
        Threshold methods label rows only when the largest new score exceeds it.
    reverse_windowing : bool, default False
        Kept only.

    Attributes
    ----------
    train_shape_ : tuple
        Shape of the last training data.
    lookback_data_X : array or None
        A copy of the last ``lookback_win`` training rows.
    training_error_ : array (training rows, score columns)
        The final model's scores of the training data, NaN on the rows that end no window.
    """

    def __init__(self, steps, *, feature_columns=None, target_columns=None, lookback_win=None, time_column=None,
                 pred_win=0, store_lookback_history=True, distance_metric=None, observation_window=10,
                 scoring_method="iid", scoring_threshold=10, scoring_noise_adjustment=None,
                 reverse_windowing=False):
        _protocol.keep_arguments(self, locals())
        super().__init__(steps=steps)

    def set_anomaly_scoring_params(self, scoring_method, scoring_threshold):
        """Replaces the scoring method and threshold; the next scores and predictions use them."""
        self.scoring_method = scoring_method
        self.scoring_threshold = scoring_threshold

    def _scoring_method(self):
        """The scoring method, "iid" where it is left at None."""
        return _protocol.scoring_method(self)

    def _scoring_threshold(self):
        """The scoring threshold, 10 where it is left at None."""
        return _protocol.setting(self, "scoring_threshold")

    def _new_rows(self, X, operation):
        """New rows X (None stays None) as the fitted steps read them: a data frame gives its
        values; another column count than at fit is refused; a pipeline never fitted is refused
        with ``NotFittedError``."""
        width = _protocol.fitted_width(self, operation)
        return None if X is None else _protocol.new_rows(self, X, width)

    def _validate_estimator(self):
        """Refuses a final model without a callable ``anomaly_score``; warns when the detector
        tables give that ``anomaly_score`` sign -1 (high for normal rows)."""
        model = _common.step_model(self.steps[-1][1])
        anomaly_score = getattr(model, "anomaly_score", None)
        if anomaly_score and callable(anomaly_score):
            sign = _common.table_sign(model, "anomaly_score")
            if sign == -1:
                warnings.warn(_common.reversed_score_warning(model, "anomaly_score", sign, "rows"), UserWarning,
                              stacklevel=3)
            return None
        raise Exception("The Estimator does not have anomaly_score function")

    # ------------------------------------------------------------------ steps
    def _set_steps_for_fit(self):
        """Hands the settings that are not None (``lookback_win``, the columns,
        ``distance_metric``) to every step that names them; window transformers get horizon 0."""
        _protocol.configure_steps(self, skip_none=True)

    def _whole_tuples(self):
        return isinstance(self.steps[-1][1], Keipraes)

    def _forward_fit_data_transformation(self, X, y=None):
        """Fits the window steps on X, each with ``y``; returns their output."""
        return _protocol.forward_fit(self.steps[:-1], X, y, carry_target=False, whole_tuple=self._whole_tuples())

    def _forward_data_transformation(self, X, is_lookback_appended, lookback_win):
        """X through the fitted window steps; returns their output."""
        return _protocol.forward(self.steps[:-1], X, is_lookback_appended, lookback_win,
                                 whole_tuple=self._whole_tuples())

    # ------------------------------------------------------------------ fit and history
    def fit(self, X, y=None):
        """Fits the window steps on a copy of X and the final model on their output (with ``y``),
        and keeps the final model's scores of it. Returns the pipeline. X: a two-dimensional array
        or a data frame (the columns the pipeline reads must hold numbers)."""
        X = _protocol.rows_of(self, X)
        self.train_shape_ = X.shape
        self._validate_estimator()
        self._set_steps_for_fit()
        data = X.copy()
        if self.store_lookback_history:
            self._store_lookback_history_X(data)
        Xt = self._forward_fit_data_transformation(data)
        model = self.steps[-1][1]
        model.fit(Xt, y)
        scores = _common.step_model(model).anomaly_score(Xt)
        self.training_error_ = _protocol.after_nan_rows(scores, self.train_shape_[0])
        return self

    def _history_rows(self):
        """How many training rows the history keeps: ``lookback_win``; where it is None (each step
        keeps its own window), the longest window of the steps, 0 when no step has one."""
        if self.lookback_win is not None:
            return self.lookback_win
        return _protocol.steps_window(self.steps)

    def _store_lookback_history_X(self, X):
        """Keeps a copy of the last ``lookback_win`` rows of X as ``lookback_data_X``."""
        _protocol.store_history(self, X, "lookback_data_X", self._history_rows())

    def _add_lookback_history_to_X(self, X):
        """The kept rows followed by X (X itself when ``lookback_win`` is 0 or less)."""
        return _protocol.add_history(self, X, "lookback_data_X", self._history_rows())

    # ------------------------------------------------------------------ scores
    def anomaly_score(self, X, return_threshold=False, prediction_type="recent"):
        """Scores of X (of the training data without X) by the scoring method, cut to the
        prediction type; with ``return_threshold`` the pair (scores, thresholds)."""
        if prediction_type in _protocol.PREDICTION_TYPES:
            X = self._new_rows(X, "anomaly_score")

        def final_scores(data, appended, added):
            Xt = self._forward_data_transformation(data.copy(), appended, added)
            model = _common.step_model(self.steps[-1][1])
            with _protocol.adjusted(model, "sliding_window",
                                    lambda size: Xt.shape[0] - 1 if size < Xt.shape[0] else None):
                return model.anomaly_score(Xt), data.shape[0]

        raw, rows = _protocol.raw_scores(self, X, prediction_type, final_scores)
        return _protocol.scores_of(self, raw, X, rows, return_threshold, prediction_type,
                                   raw_scores="_label" in self._scoring_method())

    def _post_process_anomaly(self, anomaly_score, return_threshold):
        """The scoring method's function on the scores: its (scores, thresholds) with
        ``return_threshold``, else its scores; the segment records for "Contextual-Anomaly"."""
        return _protocol.post_process(self, anomaly_score, return_threshold, globals())

    # ------------------------------------------------------------------ thresholds and labels
    def _get_threshold(self, anomaly_scores):
        """The threshold of the scoring method's family over the non-NaN scores (their largest
        value for a name of no family)."""
        return _thresholds.family_threshold(anomaly_scores, _thresholds.family_of(self._scoring_method()),
                                            self._scoring_threshold())

    def _predict_anomaly_label(self, X, prediction_type):
        """Labels (rows of X, 1) of a threshold method: -1 where the row's largest score lies
        above its threshold."""
        scores = self.anomaly_score(X, prediction_type=prediction_type)
        rows = len(scores) if X is None else X.shape[0]
        if rows > len(scores):
            raise _protocol.more_rows_than_scores(self, rows, len(scores), prediction_type)
        scores = _protocol.column(scores)
        labels = np.ones(rows)
        if _thresholds.noise_gate_open(scores, self.scoring_noise_adjustment):
            largest = _protocol.row_maxima(scores[:rows])
            if "_oneshot" in self._scoring_method():
                labels[self._get_threshold(self.training_error_) < largest] = -1
            else:
                labels[self._running_flags(scores, largest)] = -1
        return labels.reshape(-1, 1)

    def _running_flags(self, scores, largest):
        """Row i against the threshold of the training scores and the scores up to row i."""
        reference = np.concatenate((self.training_error_, scores), axis=0)
        return _thresholds.running_flags(
            reference, largest, _thresholds.family_of(self._scoring_method()), self._scoring_threshold(),
            self._get_threshold, native=type(self)._get_threshold is RelationshipAD._get_threshold,
            inclusive=False)

    # ------------------------------------------------------------------ prediction
    def predict(self, X, prediction_type="recent"):
        """Labels (-1 anomaly, 1 normal) of X, or the final model's own predictions with "iid"."""
        return _protocol.route(self, self._new_rows(X, "predict"), prediction_type)

    def _model_predictions(self, X):
        """The final model's ``predict`` of X as the prediction routes see it (history in front
        when kept); a ``sliding_window_size`` above the number of windows is lowered for the call."""
        Xt = self._forward_data_transformation(*_protocol.iid_data(self, X))
        model = self.steps[-1][1]
        with _protocol.adjusted(model, "sliding_window_size",
                                lambda size: Xt.shape[0] - 1 if size > Xt.shape[0] else None):
            return model.predict(Xt)

    def _predict_batch(self, X, prediction_type="batch"):
        """Labels of every window of X (types "batch" and "training"; None for other types); with
        "iid" the final model's predictions."""
        if prediction_type not in _protocol.WHOLE_SERIES:
            return None
        if X is None:
            return self._predict_empty_test(X, prediction_type=prediction_type, start_index=0)
        if self._scoring_method() == "iid":
            return self.steps[-1][1].predict(self._forward_data_transformation(X, False, 0))
        return _protocol.labelled_scores(self, X, prediction_type)

    def _predict_empty_test(self, X, prediction_type, start_index):
        """The answer without new data: the training scores from ``start_index`` ("iid") or the
        labels of the training scores."""
        return _protocol.empty_test(self, X, prediction_type, start_index)

    def _predict_recent(self, X, prediction_type="recent"):
        """The answer for the newest window of X, which continues the training series."""
        if X is None:
            return self._predict_empty_test(X, prediction_type=prediction_type, start_index=-1)
        if self._scoring_method() == "iid":
            return self._model_predictions(X)[-1:]
        return _protocol.labelled_scores(self, X, prediction_type)

    def _predict_sliding(self, X, prediction_type="sliding"):
        """One answer per row of X (fewer when X ends fewer windows), newest last."""
        if X is None:
            return self._predict_empty_test(X, prediction_type=prediction_type, start_index=0)
        X_shape = X.shape
        if self._scoring_method() == "iid":
            return self._model_predictions(X)[-X_shape[0]:]
        return _protocol.labelled_scores(self, X, prediction_type)

