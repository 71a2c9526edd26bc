"""The fitting, training and prediction steps that the forecast-interval detectors share.

Each function takes the detector as its first argument; the detector classes keep
their own public operations and call these.
"""
import numpy as np
import pandas as pd
from sklearn.utils.validation import check_array, check_is_fitted

from divevi_ro_zera.anomaly_detection.estimators.utils.neitas import MorlixADUtils, unset
from divevi_ro_zera.deps import fennex
from divevi_ro_zera.utils._window_input import check_table, gaps_note

try:
    from divevi_ro_zera._native import forecast as _native
except ImportError:  # pragma: no cover - the native core is always built with the package
    _native = None

EXOGENOUS_REJECTED = "AD with Exogenous not implemented!!!!!!!!!!!!!!!!!"
NOT_FITTED = " Model not Fitted!!"
NO_INPUT = "X Cannot be None"
_INT64_LIMIT = 2.0 ** 63


def has_time_column(ts_icol_loc):
    return not unset(ts_icol_loc) and len(ts_icol_loc) != 0


# ------------------------------------------------------------------ fitting

def check_rows(self, X):
    """``X`` itself when it reads as a table of rows (a two-dimensional array, a data frame, a list or
    tuple of rows); a single series given flat (a one-dimensional array, a pandas Series, a list of
    values) or an array of more dimensions is refused with a ``WindowInputError`` (the ``IndexError``
    and ``TypeError`` its column reads raised, among others) naming the detector, what it was given
    and the line that makes it a column."""
    return check_table(X, type(self).__name__, frames=True, lists=True)


def fit(self, X, y, reset_model, windowed, range_message):
    """The fitting procedure of both detectors; ``windowed`` adds the windowed detectors."""
    X = check_rows(self, X)
    if isinstance(X, pd.DataFrame):  # read by position, as the array of its values
        X = X.to_numpy()
    if not unset(self.target_column_indices):
        self.n_targets_ = len(self.target_column_indices)
    else:
        self.n_targets_ = len(X[0]) - (1 if has_time_column(self.ts_icol_loc) else 0)
    if self.model is None:
        self.model = []
        if windowed:
            self.anomaly_detector = []
    elif reset_model:
        if windowed:
            if len(self.anomaly_detector) > 0:
                for detector in self.anomaly_detector:
                    detector.reset_detector()
            self.model = []
            self.anomaly_detector = []
        else:
            if len(self.model) > 0:
                for m in self.model:
                    m.reset_model()
            self.model = []
    X = np.asarray(X)
    if y is not None:
        y = check_array(y, accept_sparse=True, force_all_finite=False)
    if not unset(self.feature_column_indices) and not unset(self.target_column_indices):
        self.exog_column_indices = sorted(set(self.feature_column_indices) - set(self.target_column_indices))
        if len(self.exog_column_indices) > 0:
            self.n_features_ = len(self.exog_column_indices)
    timestamps = []
    ts_col = -1
    if unset(self.ts_icol_loc) or len(self.ts_icol_loc) == 0:
        timestamps.extend(range(X.shape[0]))
        self._timestamps = timestamps
    else:
        ts_col = self.ts_icol_loc[0]
        self._timestamps = timestamps
        if ts_col < 0 or ts_col >= X.shape[1]:
            raise RuntimeError(range_message)
        for t in X[:, ts_col]:
            timestamps.append(MorlixADUtils.get_unixtimestamp(t))
    vals_df_array = []
    exogenous_matrix = []
    self._totalsamples = len(self._timestamps)
    self.last_exogenous_values = None
    if (not unset(self.exog_column_indices) and len(self.exog_column_indices) > 0
            and len(self.feature_column_indices) > 0):
        exogenous_matrix = self._get_exogenous_matrix(X, self.exog_column_indices, ts_col)
        self.last_exogenous_values = exogenous_matrix[-1]
    MorlixADUtils.generate_ad_models(self, X, ts_col, vals_df_array, y)
    if self.log_transform:
        with np.errstate(invalid="ignore", divide="ignore"):
            lg_val = np.log1p(1 + np.array(vals_df_array))
        if np.isnan(lg_val).any():
            self.log_transformed = False
        else:
            vals_df_array = lg_val
    if windowed:
        if self.history_length == -1 or self.history_length < self.k_nearest_windows + self.window_size:
            self.history_length = len(vals_df_array[0])
        for m in self.model:
            w_ad = fennex.forecasters.windowed_knn_anomaly_detector(
                self.confidence_interval, self.k_nearest_windows, self.min_windows, self.regular_interval,
                self.window_size, self.history_length, self.interpolator)
            adm = fennex.forecasters.windowed_residual_anomaly_detector(
                regular_interval=self.regular_interval, window_size=self.window_size,
                interpolator=self.interpolator, model=m, anomaly_detector=w_ad)
            self.anomaly_detector.append(adm)
    if self.debug:
        print("==============MODELS Created==============", self.model)
        print(str(self.__class__) + " fit \n X==" + str(X) + "\n y=" + str(y))
    if windowed:
        self.train_ad_model(vals_df_array, exogenous_matrix)
    else:
        self.train_forecast_model(vals_df_array, exogenous_matrix)
    m_fitted = True
    for m in self.model:
        if not m.is_initialized():
            m_fitted = False
    if m_fitted:
        self.is_fitted_ = True
    elif hasattr(self, "is_fitted_"):
        del self.is_fitted_
    return self


# ------------------------------------------------------------------ training

def _as_list(values):
    return values.tolist() if hasattr(values, "tolist") else list(values)


def _restart_loop(self, col, vals_df_array, history):
    initialised = False
    attempt = 0
    while not initialised and attempt < 5:
        try:
            size = MorlixADUtils.get_arima_init_size(attempt, history)
            attempt += 1
            self.all_args["min_training_data"] = size
            self.model[col] = MorlixADUtils.create_model(caller_self=self, **self.all_args)
            self.model[col].update_model(self._timestamps, _as_list(vals_df_array[col]))
            initialised = self.model[col].is_initialized()
        except Exception as error:
            raise Exception(str(error)) from error


def train(self, vals_df_array, windowed, exogenous_models, logger):
    """Teaches every target's forecaster (or windowed detector) its history, target by target."""
    history = len(self._timestamps)
    for col in range(self.n_targets_):
        try:
            name = self.algorithm.lower()
            if (name == "arima" or name == "arma") and history > 50:
                _restart_loop(self, col, vals_df_array, history)
                if windowed:
                    self.model[col].reset()
            elif name in exogenous_models:
                self.is_exogenous_pipeline_ = True
                raise ValueError(EXOGENOUS_REJECTED)
            elif windowed:
                _feed_unlearned(self, col, vals_df_array[col], logger)
            else:
                self.model[col].update_model(self._timestamps, _as_list(vals_df_array[col]))
            vals_df_array[col] = None
        except Exception as error:
            logger.warning(self.all_args)
            logger.warning("Failed to train Model.")
            values = vals_df_array[col]
            raise gaps_note(Exception(str(error)), [] if values is None else values, what=f"target {col}") from error


def _learned_until(detector):
    """The last tick an updatable windowed detector has learned, or None when it has learned
    nothing (or does not say)."""
    engine = getattr(detector, "_j_anomaly_detector", detector)
    last = getattr(getattr(engine, "model", None), "last_time_updated", -1)
    return None if last == -1 else last


def _feed_unlearned(self, col, values, logger):
    """Feeds target ``col``'s history to its windowed detector. A detector kept from an earlier fit
    (``fit`` with ``_reset_model`` false) has learned the ticks up to its last update already: the
    leading points at or before that tick are skipped, and only the later ones are fed."""
    detector = self.anomaly_detector[col]
    timestamps = self._timestamps
    # Each fit appends one detector per forecaster, so the detectors beyond that count are kept ones.
    kept = len(self.anomaly_detector) - len(self.model)
    last = _learned_until(detector) if col < kept else None
    if last is not None:
        ticks = np.asarray(timestamps)
        later = np.flatnonzero(ticks > last)
        start = int(later[0]) if later.size else len(timestamps)
        if start > 0:
            logger.debug("Target %d: the kept detector has learned up to tick %s; %d of %d history points "
                         "at or before it are skipped", col, last, start, len(timestamps))
            timestamps, values = timestamps[start:], values[start:]
    feed_history(detector, timestamps, values)


def _int64_ticks(entries):
    """The entries as int64 ticks, truncated as ``int()`` truncates, or None when an entry would not
    convert exactly that way (not a number, out of range, a block of several columns)."""
    a = entries if isinstance(entries, np.ndarray) else np.asarray(entries)
    if a.ndim == 2 and a.shape[1] == 1:
        a = a[:, 0]
    if a.ndim != 1:
        return None
    if a.dtype.kind in "iub":
        if a.dtype.kind == "u" and a.size and a.max() >= 2 ** 63:
            return None
        return a.astype(np.int64)
    if a.dtype.kind == "f":
        with np.errstate(invalid="ignore"):
            if not (np.isfinite(a).all() and (np.abs(a) < _INT64_LIMIT).all()):
                return None
        return np.trunc(a).astype(np.int64)
    return None


def _float_values(values):
    """The values as float64 when ``float()`` of each would give the same number, else None."""
    a = values if isinstance(values, np.ndarray) else np.asarray(values)
    if a.ndim != 1 or a.dtype.kind not in "biuf":
        return None
    return a.astype(np.float64)


def feed_history(detector, timestamps, values):
    """Feeds every point, in order, to an updatable detector (``is_anomaly`` per point); the first
    error ends the walk."""
    many = getattr(detector, "is_anomaly_many", None)
    ticks = _int64_ticks(timestamps) if many is not None else None
    numbers = _float_values(values) if ticks is not None else None
    if numbers is not None and len(ticks) >= len(numbers):
        many(ticks[:len(numbers)], numbers)
        return
    for i in range(len(values)):
        detector.is_anomaly(timestamps[i], values[i])


# ------------------------------------------------------------------ prediction

def check_fitted(self, logger):
    try:
        check_is_fitted(self, "is_fitted_", msg=NOT_FITTED)
    except Exception as error:
        logger.warning(self.model_description + NOT_FITTED)
        raise Exception(str(error)) from error


def check_input(self, X, logger):
    """Refuses a missing ``X`` or one without rows ("X Cannot be None"), then one that is no table
    of rows (``check_rows``)."""
    if X is None or len(X) == 0:
        logger.warning(NO_INPUT)
        raise ValueError(NO_INPUT)
    check_rows(self, X)


def time_block(self, X):
    """The converted timestamp block of ``X`` (one entry per row), or None without a time column."""
    if not unset(self.ts_icol_loc) and isinstance(self.ts_icol_loc, list) and len(self.ts_icol_loc) > 0:
        X = np.asarray(X)
        return MorlixADUtils.get_vectorize_unixts()(X[:, self.ts_icol_loc])
    return None


def target_values(self, X):
    """The target columns of ``X`` in ascending column order."""
    X = np.asarray(X)
    values = []
    ts = self.ts_icol_loc
    for c in range(X.shape[1]):
        if isinstance(ts, list) and c in ts:
            continue
        if unset(self.target_column_indices) or c in self.target_column_indices:
            values.append(X[:, c])
    return values


def continued(last, interval, count):
    """``count`` timestamps after ``last``, each the one before plus ``interval`` (added one at a
    time, so floating-point sums round exactly as a running total does)."""
    if type(interval) is float and type(last) in (int, float) and abs(last) < 2.0 ** 53:
        steps = np.full(count + 1, interval)
        steps[0] = last
        return np.cumsum(steps)[1:].tolist()  # numpy accumulates in order, one addition per step
    out = []
    t = last
    for _ in range(count):
        t = t + interval
        out.append(t)
    return out


def report(timestamp, value, error):
    print("Skipping Update model, current Timestamp", str(timestamp), "Current Value ", str(value))
    print(str(error))


def label_values():
    """The three label values when all are plain integers (the batch vote needs them so), else None."""
    values = (MorlixADUtils.ANOMALY, MorlixADUtils.NON_ANOMALY, MorlixADUtils.UNKNOWN_ANOMALY)
    return values if all(type(v) is int for v in values) else None


def batch_labels(verdicts, valid, failures, stamp_of, values, labels):
    """Reports the failed points in row order, then votes each row over the targets that judged it:
    the rows x 1 labels, as ``vote`` gives them."""
    for r, i, message in sorted(failures):
        report(stamp_of(r, i), values[i][r], message)
    anomaly, normal, unknown = labels
    winners, _has = _native.vote_rows(np.where(verdicts, anomaly, normal), valid, anomaly, normal, unknown)
    return winners.reshape(-1, 1)


def vote(label_rows):
    """One label per row: the majority of the row's labels, ``UNKNOWN_ANOMALY`` for a row that no
    target could judge; an array of rows x 1."""
    voted = []
    for labels in label_rows:
        winner = MorlixADUtils.majority_vote(labels)
        voted.append(winner if winner is not None else [MorlixADUtils.UNKNOWN_ANOMALY])
    return np.asarray(voted)
