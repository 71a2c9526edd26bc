"""The anomaly-pipeline protocol shared by the reconstruction and relationship pipelines.

``ReconstructAD`` and ``RelationshipAD`` are separate ``Pipeline`` classes with
the same method set; where their methods agree, the work is done here once:
the step configuration and the forward passes through the window steps, the
stored lookback history, the reconstruction error of a window, the score
post-processing, the scores of a prediction type, the labelling step and the
answers given without new data. Each function reads the pipeline it is given
(its parameters and learned attributes) at the time of the call.
"""
import contextlib
import inspect
import numbers
import warnings

import numpy as np
import pandas as pd
from sklearn.exceptions import NotFittedError

from divevi_ro_zera.deps.drelm.preprocessing.drazou import TimeTensorTransformer
from divevi_ro_zera.deps.drelm.time_series.pipeline import _common
from divevi_ro_zera.deps.drelm.utils.platous import get_max_lookback
from divevi_ro_zera.utils._window_input import check_frame_columns, check_window_input

NOT_STORED = "Lookback information is not stored inside model"
NOT_SUPPORTED = "Not supported..."
UNSUPPORTED = "Unsupported prediction type"
PREDICTION_TYPES = ("batch", "training", "sliding", "recent")
WHOLE_SERIES = ("batch", "training")
STEP_PARAMS = ("lookback_win", "target_columns", "feature_columns", "time_column", "distance_metric")
CONTEXTUAL = "Contextual-Anomaly"


def unknown_prediction_type(text, prediction_type, valid=PREDICTION_TYPES):
    """``text`` followed by the prediction type given and the valid ones."""
    return (f"{text}: prediction_type {prediction_type!r}; use one of {list(valid)} (\"recent\" the newest row, "
            "\"sliding\" as many newest rows as X has, the others every row)")


# ---------------------------------------------------------------------- construction
keep_arguments = _common.keep_arguments

# What a scoring setting left at None stands for: the pipelines' own defaults.
SETTING_DEFAULTS = {"scoring_method": "iid", "observation_window": 10, "scoring_threshold": 10}


def setting(pipeline, name):
    """The pipeline's scoring setting ``name`` ("scoring_method", "observation_window",
    "scoring_threshold"), its default where it is None."""
    value = getattr(pipeline, name)
    return SETTING_DEFAULTS[name] if value is None else value


def scoring_method(pipeline):
    """The pipeline's scoring method, "iid" where it is None."""
    return setting(pipeline, "scoring_method")


# ---------------------------------------------------------------------- input rows
def _read_positions(pipeline, n_columns):
    """The positions (from 0) of the columns the pipeline reads: its feature and target columns
    when a window step cuts its windows from them and every step before that one works on column
    positions too; None (every column) otherwise, or when either is not a list of positions."""
    for _, step in pipeline.steps[:-1]:
        if isinstance(_common.step_model(step), TimeTensorTransformer):
            break
        params = step.get_params()
        if "feature_columns" not in params and "target_columns" not in params:
            return None
    else:
        return None  # the final step is given every column
    positions = set()
    for name in ("feature_columns", "target_columns"):
        columns = getattr(pipeline, name, None)
        if not isinstance(columns, (list, tuple)):
            return None
        for column in columns:
            if isinstance(column, bool) or not isinstance(column, numbers.Integral):
                return None
            if -n_columns <= column < n_columns:
                positions.add(int(column) % n_columns)
    return sorted(positions)


def _frame_rows(pipeline, X, owner):
    """The values of the data frame ``X``, once its columns that the pipeline reads are known to
    hold numbers: a float array, or an object array whose read columns hold floats where other
    columns (a time column, a label) hold something else."""
    read = _read_positions(pipeline, X.shape[1])
    X = check_frame_columns(X, owner, read)
    if read is None or len(read) == X.shape[1]:
        return X.to_numpy(dtype=np.float64, copy=True)
    values = X.to_numpy(copy=True)
    if values.dtype.kind in "biuf":
        return values
    values = values.astype(object, copy=False)
    if read:
        values[:, read] = values[:, read].astype(np.float64)
    return values


def rows_of(pipeline, X):
    """The rows of ``X`` as the pipeline's steps read them: a two-dimensional numpy array as it
    is, a data frame as its values (the columns the pipeline reads must hold numbers); a list, a
    series, a one-dimensional or text array is refused with a ``ValueError`` saying what to give."""
    owner = type(pipeline).__name__
    if isinstance(X, pd.DataFrame):
        return _frame_rows(pipeline, X, owner)
    if isinstance(X, (np.ndarray, np.generic, pd.Series, list, tuple)) or not hasattr(X, "shape"):
        return check_window_input(X, owner, frames=True)
    return X


def require_fitted(pipeline, attributes, operation):
    """Refuses, with scikit-learn's ``NotFittedError``, a pipeline that lacks one of the learned
    ``attributes``: it has not been fitted."""
    if not all(hasattr(pipeline, name) for name in attributes):
        raise NotFittedError(f"This {type(pipeline).__name__} is not fitted yet: call fit(X) with the training "
                             f"rows before {operation}.")


def fitted_width(pipeline, operation, learned=("training_error_",)):
    """The column count of the training rows (``train_shape_``; None where unknown), once the
    pipeline is known to be fitted (its ``learned`` attributes exist; else ``NotFittedError``)."""
    require_fitted(pipeline, learned, operation)
    shape = getattr(pipeline, "train_shape_", None)
    return shape[1] if shape is not None and len(shape) > 1 else None


def new_rows(pipeline, X, width):
    """``X`` (new rows for a pipeline fitted on ``width`` columns; None where unknown) as the steps
    read it; a column count other than ``width`` is refused with a ``ValueError`` naming both."""
    X = rows_of(pipeline, X)
    columns = X.shape[1]
    if width is not None and columns != width:
        raise ValueError(f"X has {columns} column{'s' * (columns != 1)}, but this {type(pipeline).__name__} was "
                         f"fitted on {width}: give the new rows with the training data's {width} "
                         f"column{'s' * (width != 1)}, in the same order.")
    return X


# ---------------------------------------------------------------------- steps
def configure_steps(pipeline, skip_none):
    """Hands the pipeline's column and window settings to every step that names them (a None
    setting too, unless ``skip_none``), then sets every window transformer's horizon to 0."""
    _common.push_settings(pipeline.steps, STEP_PARAMS, pipeline, skip_none=skip_none)
    for _, estimator in pipeline.steps:
        if isinstance(_common.step_model(estimator), TimeTensorTransformer) and "pred_win" in estimator.get_params():
            estimator.set_params(pred_win=0)


def _step_output(result, whole_tuple):
    """The data a window step hands on: a tuple whole (``whole_tuple``) or its first item."""
    if isinstance(result, tuple) and not whole_tuple:
        return result[0]
    return result


def forward_fit(steps, X, y, carry_target, whole_tuple):
    """Fits every window step on the output of the one before; returns the last output. With
    ``carry_target`` the second item of a tuple output is the target of the steps after it."""
    for _, step in steps:
        result = _common.fit_transform_step(step, X, y)
        if isinstance(result, tuple) and carry_target:
            y = result[1]
        X = _step_output(result, whole_tuple)
    return X


def forward(steps, X, is_lookback_appended, lookback_win, whole_tuple):
    """X through the fitted window steps; a step whose ``transform`` declares
    ``is_lookback_appended`` or ``lookback_win`` is given them."""
    for _, step in steps:
        declared = inspect.signature(step.transform).parameters
        options = {}
        if "is_lookback_appended" in declared:
            options["is_lookback_appended"] = is_lookback_appended
        if "lookback_win" in declared:
            options["lookback_win"] = lookback_win
        result = step.transform(X, **options) if options else step.transform(X)
        X = _step_output(result, whole_tuple)
    return X


# ---------------------------------------------------------------------- lookback history
def steps_window(steps):
    """The longest window (rows) that the steps cut by their own ``lookback_win`` (a list of lags
    counts by its longest lag), 0 when no step has a whole number there."""
    longest = 0
    for _, step in steps:
        params = step.get_params()
        if "lookback_win" not in params:
            continue
        window = get_max_lookback(params["lookback_win"])
        if isinstance(window, numbers.Integral) and not isinstance(window, bool):
            longest = max(longest, int(window))
    return longest


def _kept_rows(pipeline, rows):
    return pipeline.lookback_win if rows is None else rows


def store_history(pipeline, X, attribute, rows=None):
    """Keeps a copy of the last ``rows`` rows of X (``lookback_win`` by default; all of them when
    X has fewer) under ``attribute``; None when that is 0 or less."""
    if not pipeline.store_lookback_history:
        raise Exception(NOT_STORED)
    rows = _kept_rows(pipeline, rows)
    if rows > 0:
        setattr(pipeline, attribute, np.array(X[-rows:, :], copy=True))
    else:
        setattr(pipeline, attribute, None)


def add_history(pipeline, X, attribute, rows=None):
    """The stored rows followed by X (a new array); X itself when ``rows`` (``lookback_win`` by
    default) is 0 or less; without X a copy of the stored rows (or None)."""
    if not pipeline.store_lookback_history:
        raise Exception(NOT_STORED)
    if not _kept_rows(pipeline, rows) > 0:
        return None if X is None else X
    stored = getattr(pipeline, attribute, None)
    if stored is None:
        raise Exception(NOT_STORED)
    if X is None:
        return stored.copy()
    return np.concatenate((stored, X), axis=0)


def with_history(pipeline, X):
    """(X with the stored rows in front, True, the number of rows put in front)."""
    rows = X.shape[0]
    X = pipeline._add_lookback_history_to_X(X)
    return X, True, X.shape[0] - rows


def raw_scores(pipeline, X, prediction_type, score):
    """(raw scores, rows) of a prediction: without X the training scores and their rows; else
    ``score(data, appended, added)`` on X, with the stored rows in front when the pipeline keeps a
    history and the prediction type continues the training series. An unknown prediction type is
    refused."""
    if prediction_type not in PREDICTION_TYPES:
        raise Exception(unknown_prediction_type(NOT_SUPPORTED, prediction_type))
    if X is None:
        raw = pipeline.training_error_.copy()
        return raw, raw.shape[0]
    data, appended, added = X, False, 0
    if pipeline.store_lookback_history and prediction_type not in WHOLE_SERIES:
        data, appended, added = with_history(pipeline, X)
    return score(data, appended, added)


def iid_data(pipeline, X):
    """(X with the stored rows in front when the pipeline keeps a history, whether they were put
    in front, how many rows): the input of the prediction routes' own scoring."""
    if pipeline.store_lookback_history:
        return with_history(pipeline, X)
    return X, False, 0


# ---------------------------------------------------------------------- scores
def _quiet_nanmean(values, axis):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmean(values, axis=axis)


def reconstruction_errors(Xt, reconstruction):
    """One error per window, as a column: the NaN-ignoring mean absolute difference between a
    window and its reconstruction (for windows of time steps by columns, over the time steps and
    then over the columns). A reconstruction of windows by time steps stands for one column."""
    Xt = np.asarray(Xt)
    reconstruction = np.asarray(reconstruction)
    if Xt.ndim == 2:
        errors = _quiet_nanmean(np.abs(Xt - reconstruction), axis=1)
    elif Xt.ndim == 3:
        if Xt.shape[2] == 1 and reconstruction.shape != Xt.shape and reconstruction.ndim == 2:
            reconstruction = reconstruction.reshape(reconstruction.shape + (1,))
        errors = _quiet_nanmean(_quiet_nanmean(np.abs(Xt - reconstruction), axis=1), axis=1)
    else:
        raise Exception("Reshape input data")
    return np.asarray(errors, dtype=float).reshape(-1, 1)


def column(scores):
    """Scores of one dimension as a column; others as they are."""
    scores = np.asarray(scores)
    return scores.reshape(-1, 1) if scores.ndim == 1 else scores


def after_nan_rows(scores, rows):
    """Window scores (a column or a table) behind NaN rows, ``rows`` rows in all."""
    scores = np.asarray(column(scores), dtype=float)
    missing = rows - scores.shape[0]
    if missing > 0:
        return np.concatenate((np.full((missing, scores.shape[1]), np.nan), scores), axis=0)
    return scores


def post_process(pipeline, anomaly_score, return_threshold, functions):
    """The scoring method's function on the scores: (scores, thresholds) with ``return_threshold``,
    else the scores; the segments records for "Contextual-Anomaly". ``functions``: the namespace
    (a pipeline module's) in which the five scoring functions are looked up by name."""
    return_threshold = bool(return_threshold)
    method = scoring_method(pipeline)
    window, threshold = setting(pipeline, "observation_window"), setting(pipeline, "scoring_threshold")
    if method == "Chi-Square":
        result = functions["chi_square_score"](anomaly_score, window, threshold)
    elif method == "Q-Score":
        result = functions["q_score"](anomaly_score, window, threshold)
    elif method == "Sliding-Window":
        result = functions["window_score"](anomaly_score, window, threshold)
    elif method == "Adaptive-Sliding-Window":
        result = functions["adaptive_window_score"](anomaly_score, window, threshold)
    elif method == CONTEXTUAL:
        return functions["contextual_score"](anomaly_score, scoring_threshold=threshold, observation_window=window)
    else:
        raise Exception(f"Wrong option for scoring method {method!r}: use \"iid\", \"Chi-Square\", \"Q-Score\", "
                        "\"Sliding-Window\", \"Adaptive-Sliding-Window\", \"Contextual-Anomaly\" or a threshold "
                        "method (a name containing \"_label\")")
    return result if return_threshold else result[0]


def spread_segments(segments, rows, windows):
    """One score per row: each segment's score on the rows where its windows end (the last of
    ``windows`` window scores on the last of ``rows`` rows), later segments over earlier ones, 0
    where no segment lies."""
    scores = np.zeros(rows, dtype=float)
    offset = rows - windows
    for record in pd.DataFrame(segments).itertuples(index=False):
        first = max(int(record[0]) + offset, 0)
        last = min(int(record[1]) + offset + 1, rows)
        if first < last:
            scores[first:last] = record[2]
    return scores


def start_of(prediction_type, X, training_error):
    """Where the answer of a prediction type starts: the newest entry ("recent"), as many newest
    entries as X has rows ("sliding"; the training rows without X), or every entry."""
    if prediction_type == "recent":
        return -1
    if prediction_type == "sliding":
        return -(training_error.shape[0] if X is None else X.shape[0])
    return 0


def scores_of(pipeline, raw, X, rows, return_threshold, prediction_type, raw_scores=False):
    """The scores of a prediction type from the raw window scores: the scoring method applied
    (behind the training scores where the data continues the training series), cut from the
    start of the prediction type; with ``return_threshold`` also the thresholds. ``rows``: the
    rows over which contextual segments are spread; ``raw_scores``: a threshold method's scores,
    which stay raw (a column)."""
    method = scoring_method(pipeline)
    thresholds = None
    if method == "iid":
        scores = raw
    elif method == CONTEXTUAL:
        segments = pipeline._post_process_anomaly(raw, return_threshold)
        scores = spread_segments(segments, rows, np.shape(raw)[0])
    elif raw_scores:
        scores = column(raw)
    else:
        series = raw
        if prediction_type not in WHOLE_SERIES:
            series = np.concatenate((pipeline.training_error_, column(raw)), axis=0)
        scores = pipeline._post_process_anomaly(series, return_threshold)
        if return_threshold:
            scores, thresholds = scores[0], scores[1]
    start = start_of(prediction_type, X, pipeline.training_error_)
    if not return_threshold:
        return scores[start:]
    if method == CONTEXTUAL:
        return scores[start:], np.zeros(scores.shape)
    if thresholds is None:
        return scores[start:], scores[start:]
    return scores[start:], thresholds[start:]


# ---------------------------------------------------------------------- prediction
def route(pipeline, X, prediction_type, batch_types=WHOLE_SERIES, threshold_methods=True):
    """The answer of the prediction route for the prediction type: with ``threshold_methods`` a
    scoring method whose name contains "_label" takes the label route whatever the type; then
    "recent", "sliding", or ``batch_types``; any other type is refused."""
    if threshold_methods and "_label" in scoring_method(pipeline):
        return pipeline._predict_anomaly_label(X, prediction_type=prediction_type)
    if prediction_type == "recent":
        return pipeline._predict_recent(X, prediction_type=prediction_type)
    if prediction_type == "sliding":
        return pipeline._predict_sliding(X, prediction_type=prediction_type)
    if prediction_type in batch_types:
        return pipeline._predict_batch(X, prediction_type=prediction_type)
    raise Exception(unknown_prediction_type(UNSUPPORTED, prediction_type, ("recent", "sliding") + tuple(batch_types)))


# ---------------------------------------------------------------------- labels
def row_maxima(scores):
    """The largest non-NaN value of every row of a score table (NaN for a row without one), as
    float64."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmax(np.asarray(scores, dtype=np.float64), axis=1)


def label_in_place(scores, threshold):
    """Writes -1 where a score lies above its threshold and 1 everywhere else (NaN included) into
    ``scores``; returns it."""
    with np.errstate(invalid="ignore"):
        anomalous = scores > threshold
    scores[anomalous] = -1
    scores[~anomalous] = 1
    return scores


def _is_number(value):
    return isinstance(value, numbers.Number) or (isinstance(value, np.ndarray) and value.ndim == 0)


def flat_threshold(threshold):
    """A number as it is; an array of several dimensions flattened."""
    if _is_number(threshold):
        return threshold
    threshold = np.asarray(threshold)
    return threshold.reshape(-1) if threshold.ndim > 1 else threshold


def empty_test(pipeline, X, prediction_type, start_index):
    """The answer of a prediction route given no new data, from the training scores."""
    method = scoring_method(pipeline)
    if method == CONTEXTUAL:
        return label_in_place(pipeline.training_error_.copy(), 0)
    training = pipeline.training_error_.copy()
    if method == "iid":
        return training[start_index:]
    scores, threshold = pipeline.anomaly_score(X=X, return_threshold=True, prediction_type=prediction_type)
    scores = np.asarray(scores)
    if scores.ndim > 1:
        scores = scores.reshape(-1)
    return label_in_place(scores, flat_threshold(threshold))


def labelled_scores(pipeline, X, prediction_type):
    """The scores of ``anomaly_score`` labelled against its thresholds (against 0 for
    "Contextual-Anomaly"), in the shape ``anomaly_score`` gave them."""
    scores, threshold = pipeline.anomaly_score(X, return_threshold=True, prediction_type=prediction_type)
    if scoring_method(pipeline) == CONTEXTUAL:
        threshold = 0
    return label_in_place(scores, threshold)


@contextlib.contextmanager
def adjusted(model, name, adjust):
    """For the duration of the block, the model's attribute ``name`` (when it has one) becomes
    ``adjust(value)`` unless that is None; the value is restored afterwards."""
    if not hasattr(model, name):
        yield
        return
    value = getattr(model, name)
    changed = adjust(value)
    if changed is None:
        yield
        return
    setattr(model, name, changed)
    try:
        yield
    finally:
        setattr(model, name, value)


def more_rows_than_scores(pipeline, rows, scored, prediction_type):
    """The fixed refusal ("Wrong value") of labels asked for ``rows`` rows of X where the scores of
    ``prediction_type`` cover ``scored`` rows, with a note saying what the call takes instead."""
    error = Exception("Wrong value")
    error.add_note(f"{type(pipeline).__name__}.predict labels the rows that the scores of the prediction type "
                   f"{prediction_type!r} cover, so with it it takes X of at most {scored} row"
                   f"{'s' * (scored != 1)}, not {rows}: pass prediction_type=\"sliding\" to label every row of X.")
    return error
