"""Helpers shared by the forecasting, classification and anomaly pipelines."""

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.metrics import get_scorer
from sklearn.pipeline import Pipeline


def step_model(step):
    """The model a pipeline step runs: a block's wrapped model, else the step
    itself."""
    model = getattr(step, "_wrapped_model", None)
    return step if model is None else model


def default_scorer():
    """The mean-absolute-error scorer (sign -1) that a pipeline class shares among its instances."""
    return get_scorer("neg_mean_absolute_error")


def keep_arguments(pipeline, arguments):
    """Stores each constructor argument (the constructor's ``locals()``) but ``steps`` unchanged
    as the pipeline's attribute of the same name."""
    for name, value in arguments.items():
        if name not in ("self", "steps", "__class__"):
            setattr(pipeline, name, value)


def refuse_missing_columns(pipeline):
    """Refuses a pipeline whose ``feature_columns`` or ``target_columns`` is None, as the column
    selection of an array would (its ``TypeError`` text first), naming the fix."""
    names = ("feature_columns", "target_columns")
    missing = [name for name in names if getattr(pipeline, name) is None]
    if missing:
        raise TypeError("unsupported operand type(s) for +: "
                        + " and ".join(repr(type(getattr(pipeline, name)).__name__) for name in names)
                        + f": {' and '.join(missing)} of the pipeline are not set; give lists of column "
                        "indices of X, such as feature_columns=[0], target_columns=[0]")


def check_X(X, feature_columns, target_columns):
    """A copy of a numpy array ``X`` of element type object whose feature and target columns hold
    floats; any other input is returned itself."""
    if not isinstance(X, (np.ndarray, np.generic)):
        return X
    if np.ndim(X) != 2:
        raise IndexError(f"too many indices for array: array is {np.ndim(X)}-dimensional, but 2 were indexed: the "
                         "pipeline takes a two-dimensional array of rows by columns; give a single series as a "
                         "column, X.reshape(-1, 1)")
    given = X
    X = X.copy()
    if X.dtype != "object":
        X = X.astype("object")
    columns = list(set(feature_columns + target_columns))
    if given.dtype.kind == "f" and given.dtype.itemsize <= 8 and given.ndim == 2:
        # The object copy of a float64 (or narrower) table already holds these floats; the
        # selection only refuses columns that do not exist.
        X[:, columns]
    elif given.dtype.kind in "biu" and given.ndim == 2:
        # The same floats as converting the objects, read straight from the numbers.
        X[:, columns] = given[:, columns].astype(float)
    else:
        X[:, columns] = X[:, columns].astype(float)
    return X


def push_settings(steps, names, pipeline, skip_none=False):
    """Sets, on every step's estimator, the pipeline's value of each setting in ``names`` that the
    estimator's ``get_params()`` names (one ``set_params`` call per estimator that names any); with
    ``skip_none`` a setting the pipeline leaves at None keeps the step's own value."""
    for step in steps:
        estimator = step[1]
        settings = {}
        for name in names:
            if name in estimator.get_params():
                value = getattr(pipeline, name)
                if value is None and skip_none:
                    continue
                settings[name] = value
        if settings:
            estimator.set_params(**settings)


def fit_transform_step(transformer, X, y):
    """The fit-time result of one transformer step: ``fit_transform(X, y)``, or ``fit(X, y)`` and
    then ``transform(X)`` on what ``fit`` returned."""
    if hasattr(transformer, "fit_transform"):
        return transformer.fit_transform(X, y)
    return transformer.fit(X, y).transform(X)


def split_output(result, y):
    """(new input, new target) of a transformer step's result: the first two items of a tuple
    (further items, such as look-ahead values, are dropped), or the result itself with ``y``."""
    if isinstance(result, tuple):
        return result[0], result[1]
    return result, y


def fit_transform_steps(steps, X, y=None):
    """Fits every (name, transformer) step in turn on the output of the one before; returns
    (X, y) as they come out of the last."""
    for _, transformer in steps:
        X, y = split_output(fit_transform_step(transformer, X, y), y)
    return X, y


def future_rows(X, exogenous, pred_win, look_ahead_columns):
    """``X`` followed by ``pred_win`` rows that hold ``exogenous`` (one column per look-ahead column, or
    one column given flat) in the look-ahead columns and NaN elsewhere.

    A wrong shape of ``exogenous`` is refused with ``AssertionError`` always, also when the
    interpreter skips assertions: the columns would otherwise broadcast silently.
    """
    exogenous = np.asarray(exogenous)
    if exogenous.ndim <= 1:
        exogenous = exogenous.reshape(-1, 1)
    if pred_win != exogenous.shape[0]:
        raise AssertionError("number of rows in exogenous cols should match with pred win.")
    if len(look_ahead_columns) != exogenous.shape[1]:
        raise AssertionError("exogenous cols not in proper format.")
    block = np.full((pred_win, X.shape[1]), np.nan)
    for position, column in enumerate(look_ahead_columns):
        block[:, column] = exogenous[:, position]
    return np.vstack((X, block))


def horizon_rows(targets, pred_win):
    """The observed values of every forecast horizon of ``pred_win`` rows in ``targets`` (rows in time
    order, one column per target): row r holds rows r, r + 1, ..., r + ``pred_win`` - 1 side by side,
    so the columns run by horizon step, then by target. ``targets`` of n rows gives
    n - ``pred_win`` + 1 rows, none when it has fewer than ``pred_win`` rows; a new array of
    ``targets``' element type."""
    rows, width = targets.shape[0], targets.shape[1]
    count = rows - pred_win + 1
    if count <= 0:
        return np.empty((0, width * pred_win), dtype=targets.dtype)
    windows = sliding_window_view(targets, pred_win, axis=0)  # (count, width, pred_win)
    return windows.transpose(0, 2, 1).reshape(count, width * pred_win)


def signed_score(scoring, y_true, y_pred, sample_weight):
    """The scorer's sign times its metric of (``y_true``, ``y_pred``) with its options, and with
    ``sample_weight`` when given."""
    if sample_weight is not None:
        value = scoring._score_func(y_true, y_pred, sample_weight=sample_weight, **scoring._kwargs)
    else:
        value = scoring._score_func(y_true, y_pred, **scoring._kwargs)
    return scoring._sign * value


class OwnFitPipelineMixin:
    """For pipelines whose ``fit`` prepares the data its own way (windows, history, stages built
    at fit time): the combined calls go through that ``fit``, and the base pipeline's ``memory``
    and ``verbose`` have their defaults (no caching, no step timing)."""

    memory = None
    verbose = False

    def _fit_own(self, X, y, fit_params):
        if y is None and not fit_params:
            return self.fit(X)  # some of these pipelines' fit takes the rows alone
        return self.fit(X, y, **fit_params)

    def fit_predict(self, X, y=None, **fit_params):
        """``fit`` on X (and y), then ``predict`` of X."""
        return self._fit_own(X, y, fit_params).predict(X)

    def fit_transform(self, X, y=None, **fit_params):
        """``fit`` on X (and y), then ``transform`` of X."""
        return self._fit_own(X, y, fit_params).transform(X)


_TABLE_SIGNS = None


def table_sign(detector, method):
    """The sign that the library's detector tables (``deps.drelm.utils.nalum``) give to the
    detector's ``method``: -1 where its output is high for normal rows, 1 where it grows with
    anomaly, None for a detector class or method that no row names. The tables are read once,
    when first asked."""
    global _TABLE_SIGNS
    if _TABLE_SIGNS is None:
        from divevi_ro_zera.deps.drelm.utils import nalum as tables

        signs = {}
        for rows in (tables.extended_nalum, tables.outlier_algorithms):
            for row_detector, sign, row_method, _ in rows:
                signs.setdefault((type(row_detector), row_method), sign)
        _TABLE_SIGNS = signs
    return _TABLE_SIGNS.get((type(detector), method))


def reversed_score_warning(detector, method, sign, scored):
    """The warning for a detector whose ``method`` is high for normal ``scored`` (windows, rows)
    while the pipeline takes larger scores as more anomalous; ``sign`` is the detector table's, or
    None where no row names the detector."""
    named = f" (sign {sign} in the detector table)" if sign is not None else ""
    return (f"{type(detector).__name__}'s {method} is high for normal {scored}{named}, but the pipeline takes "
            "larger scores as more anomalous: wrap the detector as GeneralizedAnomalyModel(detector, "
            f"predict_function=\"{method}\", score_sign=-1) (deps.drelm.anomaly_detection.leilen) to rank "
            "anomalies first")


def _from_scikit_learn(model):
    return type(model).__module__.split(".")[0] == "sklearn"


def _multioutput_only(model):
    """Whether a scikit-learn estimator takes a table of targets only (its tags say so)."""
    try:
        tags = model.__sklearn_tags__()
        return not getattr(tags.target_tags, "single_output", True)
    except Exception:
        pass
    try:
        return bool(model._get_tags().get("multioutput_only", False))
    except Exception:
        return False


def targets_for(estimator, y):
    """``y`` in the shape that ``estimator`` fits on: a single target column as a vector for a
    scikit-learn estimator (their convention for one output, where a column warns of a conversion),
    unless it takes tables of targets only; anything else unchanged. A scikit-learn pipeline is
    judged by its last step."""
    if not isinstance(y, np.ndarray) or y.ndim != 2 or y.shape[1] != 1:
        return y
    model = step_model(estimator)
    while isinstance(model, Pipeline) and _from_scikit_learn(model) and model.steps:
        model = model.steps[-1][1]
    if not _from_scikit_learn(model) or _multioutput_only(model):
        return y
    return y.ravel()
