"""The reconstruction anomaly pipeline.

``ReconstructAD`` scores multivariate time series by how well an
encoder-decoder model reconstructs their lookback windows. Its window steps
cut the series into windows (every window transformer gets horizon 0, so every
row from the lookback on ends one window); its final model is fitted on the
training windows and reconstructs what it is given (``predict`` returns a
reconstruction of its input's shape). The anomaly score of a window is its
reconstruction error: the mean absolute difference between the window and its
reconstruction, NaN values left out.

The pipeline keeps the error of every training window as ``training_error_``
(one row per training row, NaN on the leading rows that end no window) and,
with ``store_lookback_history``, a copy of the last ``lookback_win`` training
rows as ``lookback_data_X_``, which it puts in front of new data that
continues the training series. It takes a two-dimensional numeric array or a
data frame (read as its values; the columns its window step cuts must hold
numbers) and refuses predictions before fit and new rows of another column
count than the training rows.

Scores are post-processed by a scoring method ("iid" keeps the errors;
"Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window" and
"Contextual-Anomaly" apply the functions of
``divevi_ro_zera.deps.drelm.time_series.utils.anomaly``) and labelled -1
(anomaly, above the threshold) or 1 (normal). Prediction types: "recent" (the
newest position of data that continues the training series), "sliding" (one
answer per new row), "batch" and "training" (the data as a series of its own).
"""
# The scoring functions are looked up in this module's namespace by the score post-processing.
import inspect  # noqa: F401
import logging
import numbers

import numpy as np
import pandas as pd  # noqa: F401
from sklearn.pipeline import Pipeline

from divevi_ro_zera.deps.drelm.preprocessing.drazou import TimeTensorTransformer
from divevi_ro_zera.deps.drelm.time_series.utils.anomaly import (  # noqa: F401
    contextual_score, chi_square_score, q_score, adaptive_window_score, window_score)
from divevi_ro_zera.deps.drelm.time_series.pipeline import _common, _protocol

LOGGER = logging.getLogger(__name__)


class ReconstructAD(Pipeline):
    """Reconstruction-error anomaly detection over lookback windows.

    Parameters
    ----------
    steps : list of (name, estimator)
        Window steps (a ``Flatten`` or another window transformer, ...), then the final model:
        ``fit(windows)`` and ``predict(windows)`` returning their reconstruction (for windows of
        time steps by one column, a reconstruction of windows by time steps also serves).
    feature_columns, target_columns, time_column, distance_metric :
        Handed to every step that has a parameter of the same name when the pipeline is fitted,
        None included.
    lookback_win : int
        Rows per window; also handed to the steps, and the number of training rows kept as
        history (none for 0 or less). ``fit`` refuses None where a window step would receive it
        or the history is kept.
    pred_win : int, default 0
        Kept only: window transformers always get horizon 0.
    store_lookback_history : bool, default True
        Keep the last ``lookback_win`` training rows and put them in front of new data.
    observation_window : int, default 10
        Window of the post-processing scoring methods.
    scoring_method : str, default "iid"
        "iid", "Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window" or
        "Contextual-Anomaly". A scoring setting left at None means its default.
    scoring_threshold : number or array, default 10
        "iid": the error above which a window is anomalous (a number, or one per window);
        otherwise the parameter of the scoring method.
    scoring_noise_adjustment, reverse_windowing :
        Kept only.

    Attributes
    ----------
    lookback_data_X_ : array or None
        A copy of the last ``lookback_win`` training rows.
    training_error_ : array (training rows, 1)
        The reconstruction error of every training window on the row where it ends, NaN before.
    train_shape_ : tuple
        The shape of the training rows; new rows must have as many columns.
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

    # ------------------------------------------------------------------ input and settings
    def _read_as_given(self, X):
        """Whether X goes to the final model alone as it is: an array of other than two dimensions
        (windows cut beforehand, say) in a pipeline without window steps, for the model to read."""
        return isinstance(X, np.ndarray) and X.ndim != 2 and len(self.steps) == 1

    def _rows(self, X):
        """Rows X as the steps read them: a two-dimensional array as it is, a data frame as its
        values (the columns the window step cuts must hold numbers); other inputs are refused
        naming what to give, but where the final model alone reads them."""
        return X if self._read_as_given(X) else _protocol.rows_of(self, X)

    def _new_rows(self, X, operation):
        """New rows X (None stays None) as the fitted steps read them: a data frame gives its
        values; another column count than at fit is refused; a pipeline never fitted is refused
        with ``NotFittedError``."""
        width = _protocol.fitted_width(self, operation)
        if X is None or self._read_as_given(X):
            return X
        return _protocol.new_rows(self, X, width)

    def _check_lookback_win(self):
        """Refuses, before any step changes and naming it, a ``lookback_win`` the fit cannot work
        with: None where a window step would receive it (it cuts no windows without), and one that
        is not a whole number while the history is kept."""
        window = self.lookback_win
        owner = type(self).__name__
        if window is None:
            for name, step in self.steps[:-1]:
                if isinstance(_common.step_model(step), TimeTensorTransformer) and "lookback_win" in step.get_params():
                    raise TypeError(f"{owner} hands lookback_win=None to its window step {name!r}, which cannot cut "
                                    "windows without it: give lookback_win, the rows of a window, as an integer of "
                                    "at least 1 (such as lookback_win=24).")
        if self.store_lookback_history and (isinstance(window, bool) or not isinstance(window, numbers.Integral)):
            raise TypeError(f"{owner} keeps the last lookback_win training rows as history (store_lookback_history="
                            f"True), but lookback_win is {window!r}: give the rows of a window as an integer (such as "
                            "lookback_win=24; 0 keeps no rows), or store_lookback_history=False.")

    # ------------------------------------------------------------------ steps
    def _set_steps_for_fit(self):
        """Hands ``lookback_win``, the columns and ``distance_metric`` to every step that names
        them (None values too); window transformers get horizon 0."""
        _protocol.configure_steps(self, skip_none=False)

    def _forward_fit_data_transformation(self, X, y=None):
        """Fits the window steps on a copy of X (a tuple output's second item is the target of the
        steps after it); returns the windows."""
        return _protocol.forward_fit(self.steps[:-1], X.copy(), y, carry_target=True, whole_tuple=False)

    def _forward_data_transformation(self, X, is_lookback_appended, lookback_win):
        """A copy of X through the fitted window steps; returns the windows."""
        return _protocol.forward(self.steps[:-1], X.copy(), is_lookback_appended, lookback_win,
                                 whole_tuple=False)

    # ------------------------------------------------------------------ fit and history
    def fit(self, X, y=None, val_data=None):
        """Fits the window steps and the final model on X and keeps the reconstruction error of
        every training window; ``y`` is not used, ``val_data`` only passes through the window
        steps. Returns the pipeline. X (and ``val_data``): a two-dimensional array or a data frame
        (the columns the window step cuts must hold numbers)."""
        X = self._rows(X)
        if val_data is not None:
            val_data = self._rows(val_data)
        self._check_lookback_win()
        self._set_steps_for_fit()
        if self.store_lookback_history:
            self._store_lookback_history_X(X)
        Xt = self._forward_fit_data_transformation(X)  # it works on a copy of X
        if val_data is not None:
            self._forward_data_transformation(val_data.copy(), False, 0)
        model = self.steps[-1][1]
        model.fit(Xt)
        errors = _protocol.reconstruction_errors(Xt, model.predict(Xt))
        self.training_error_ = _protocol.after_nan_rows(errors, X.shape[0])
        self.train_shape_ = X.shape
        return self

    def _store_lookback_history_X(self, X):
        """Keeps a copy of the last ``lookback_win`` rows of X as ``lookback_data_X_``."""
        _protocol.store_history(self, X, "lookback_data_X_")

    def _add_lookback_history_to_X(self, X):
        """The kept rows followed by X (X itself when ``lookback_win`` is 0 or less)."""
        return _protocol.add_history(self, X, "lookback_data_X_")

    # ------------------------------------------------------------------ scores
    def _window_errors(self, X, is_lookback_appended, lookback_win):
        Xt = self._forward_data_transformation(X, is_lookback_appended, lookback_win)
        return _protocol.reconstruction_errors(Xt, self.steps[-1][1].predict(Xt))

    def anomaly_score(self, X, return_threshold=False, prediction_type="recent"):
        """Scores of X (of the training windows without X) by the scoring method, cut to the
        prediction type; with ``return_threshold`` the pair (scores, thresholds). X: rows with the
        training data's columns (a data frame as its values), or None."""
        if prediction_type in _protocol.PREDICTION_TYPES:
            X = self._new_rows(X, "anomaly_score")
        raw, rows = _protocol.raw_scores(self, X, prediction_type, lambda data, appended, added: (
            self._window_errors(data, appended, added), X.shape[0]))
        return _protocol.scores_of(self, raw, X, rows, return_threshold, prediction_type)

    def _post_process_anomaly(self, anomaly_score, return_threshold):
        """The scoring method's function on the scores: its (scores, thresholds) with
        ``return_threshold``, else its scores; the segment records for "Contextual-Anomaly"."""
        return _protocol.post_process(self, anomaly_score, return_threshold, globals())

    # ------------------------------------------------------------------ prediction
    def predict(self, X, prediction_type="recent"):
        """Labels (-1 anomaly, 1 normal) of X for the prediction type "recent", "sliding" or
        "batch". X: rows with the training data's columns (a data frame as its values), or None."""
        return _protocol.route(self, self._new_rows(X, "predict"), prediction_type, batch_types=("batch",),
                               threshold_methods=False)

    def _iid_labels(self, X):
        """The errors of the windows of X (history in front when kept) against
        ``scoring_threshold``, as labels."""
        errors = self._window_errors(*_protocol.iid_data(self, X)).reshape(-1)
        threshold = _protocol.setting(self, "scoring_threshold")
        return _protocol.label_in_place(errors, _protocol.flat_threshold(threshold))

    def _predict_batch(self, X, prediction_type="batch"):
        """Labels of every window of X (types "batch" and "training"; None for other types)."""
        if prediction_type not in _protocol.WHOLE_SERIES:
            return None
        if X is None:
            return self._predict_empty_test(X, prediction_type=prediction_type, start_index=0)
        if _protocol.scoring_method(self) == "iid":
            return self._iid_labels(X).copy()
        if _protocol.scoring_method(self) == _protocol.CONTEXTUAL:
            scores = self.anomaly_score(X, return_threshold=False, prediction_type=prediction_type)
            return _protocol.label_in_place(scores, 0)
        scores, threshold = self.anomaly_score(X, return_threshold=True, prediction_type=prediction_type)
        if np.ndim(scores) > 1:
            scores = scores.reshape(-1)
        return _protocol.label_in_place(scores, _protocol.flat_threshold(threshold))

    def _predict_empty_test(self, X, prediction_type, start_index):
        """The answer without new data: the training errors from ``start_index`` ("iid") or the
        labels of the training scores."""
        return _protocol.empty_test(self, X, prediction_type, start_index)

    def _predict_recent(self, X, prediction_type="recent"):
        """The label of the newest window of X, which continues the training series."""
        if X is None:
            return self._predict_empty_test(X, prediction_type=prediction_type, start_index=-1)
        if _protocol.scoring_method(self) == "iid":
            return self._iid_labels(X).copy()[-1:]
        return _protocol.labelled_scores(self, X, prediction_type)

    def _predict_sliding(self, X, prediction_type="sliding"):
        """One label per row of X (fewer when X ends fewer windows), newest last."""
        if X is None:
            return self._predict_empty_test(X, prediction_type=prediction_type, start_index=0)
        start = -X.shape[0]
        if _protocol.scoring_method(self) == "iid":
            return self._iid_labels(X).copy()[start:]
        scores, threshold = self.anomaly_score(X, return_threshold=True, prediction_type=prediction_type)
        if _protocol.scoring_method(self) == _protocol.CONTEXTUAL:
            threshold = 0
        if np.ndim(scores) > 1:
            scores = scores.reshape(-1)
            threshold = _protocol.flat_threshold(threshold)
        return _protocol.label_in_place(scores, threshold)[start:]

