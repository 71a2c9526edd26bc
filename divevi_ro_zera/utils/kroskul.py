"""Rule book of the checks run on a user's data set and parameters.

``DataHelper.process_data`` runs every check in a fixed order and returns
the cleaned frame with its column positions and the holdout size. A failed
check raises ``Exception`` whose text is a catalogue message; a milder
finding is a catalogue text appended to the caller's ``warn_msg`` list.
"""
from typing import Union
from fractions import Fraction
import datetime
import functools
import inspect
import re
import statistics

import pandas as pd
import numpy as np

from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera.utils.constants import (
    DataType,
    COLUMN_ROLE_TARGET,
    COLUMN_ROLE_FEATURE,
    COLUMN_ROLE_SUPPORTING_FEATURE,
    COLUMN_ROLE_TIMESTAMP,
    COLUMN_ROLE_ANOMALY_LABEL,
    MIN,
    MAX,
    COLUMN,
    ROW,
    THRESHOLD,
    HOLDOUT_MAX_RATIO,
    HOLDOUT_MIN,
    HOLDOUT_MAX,
    INPUT_DATA_LIMITATION,
    LEARNING_TYPE_TIMESERIES_FORECASTING,
    LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
    TSHIRT_SIZE_SMALL,
    TSHIRT_SIZE_MEDIUM,
    TSHIRT_SIZE_LARGE,
    TSHIRT_SIZE_EXTRA_LARGE,
)

_TYPE_ERROR = "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"


def _typed(func):
    """Refuse, before ``func`` runs, a value of a parameter annotated ``str`` or
    ``list`` whose type is not exactly that type (None passes)."""
    signature = inspect.signature(func)
    checked = [(name, parameter.annotation) for name, parameter in signature.parameters.items()
               if parameter.annotation is str or parameter.annotation is list]

    @functools.wraps(func)
    def wrapper(*args, **kwargs):
        try:
            arguments = signature.bind(*args, **kwargs).arguments
        except TypeError:
            return func(*args, **kwargs)  # the interpreter's own wording of the call error
        for name, expected in checked:
            value = arguments.get(name)
            if value is not None and type(value) is not expected:
                raise TypeError(_TYPE_ERROR % (name, expected.__name__, type(value).__name__))
        return func(*args, **kwargs)

    return wrapper


def _error(*values, message_id):
    """The exception of a failed check: ``Exception`` with the catalogue text."""
    return Exception(Messages.get_message(*values, message_id=message_id))


def _prepared_text(value):
    """The text of ``value`` without the double quotes at its start and end."""
    return str(value).strip('"')


def _text_to_float(text):
    return np.nan if text == "" else float(text)


# Plain ISO date and date-time texts, each shape with the one format that reads it.
_ISO_SHAPES = [
    (re.compile(r"(?a)\d{4}-\d\d-\d\d"), "%Y-%m-%d"),
    (re.compile(r"(?a)\d{4}-\d\d-\d\d \d\d:\d\d"), "%Y-%m-%d %H:%M"),
    (re.compile(r"(?a)\d{4}-\d\d-\d\dT\d\d:\d\d"), "%Y-%m-%dT%H:%M"),
    (re.compile(r"(?a)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"), "%Y-%m-%d %H:%M:%S"),
    (re.compile(r"(?a)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d"), "%Y-%m-%dT%H:%M:%S"),
    (re.compile(r"(?a)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}"), "%Y-%m-%d %H:%M:%S.%f"),
    (re.compile(r"(?a)\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}"), "%Y-%m-%dT%H:%M:%S.%f"),
]


def _parse_plain_iso_texts(texts):
    """Date-times of a column of texts that all have one plain ISO shape,
    read on the whole column at once; None when the column is not of that
    kind or a text does not read, so that the general parser decides."""
    if len(texts) == 0:
        return None
    first = texts.iat[0]
    for shape, time_format in _ISO_SHAPES:
        if isinstance(first, str) and shape.fullmatch(first):
            if not texts.str.fullmatch(shape.pattern).all():
                return None
            try:
                return pd.to_datetime(texts, format=time_format, exact=True)
            except Exception:
                return None
    return None


def _zoned(column):
    """Whether a parsed time column holds date-times with a zone (None: it holds no date-times)."""
    if pd.api.types.is_datetime64_any_dtype(column):
        return column.dt.tz is not None
    values = column.tolist()
    if values and all(isinstance(v, datetime.datetime) for v in values):
        zoned = {v.tzinfo is not None for v in values}
        return zoned.pop() if len(zoned) == 1 else None
    return None


def _in_utc(column):
    """A column of date-times in UTC: naive ones read as UTC, zoned ones brought to UTC."""
    if pd.api.types.is_datetime64_any_dtype(column):
        return column.dt.tz_localize("UTC") if column.dt.tz is None else column.dt.tz_convert("UTC")
    return pd.Series([pd.Timestamp(v).tz_localize("UTC") if v.tzinfo is None else pd.Timestamp(v).tz_convert("UTC")
                      for v in column.tolist()], index=column.index, dtype="datetime64[ns, UTC]")


def _same_zones(train_df, holdout_df, time_col):
    """When one of the two parsed time columns holds zoned date-times and the other naive ones (a
    column of texts without zones beside a date-time column, which is brought to UTC), both are
    brought to UTC in place, naive ones read as UTC, so that they compare and join."""
    zones = (_zoned(train_df[time_col]), _zoned(holdout_df[time_col]))
    if None in zones or zones[0] == zones[1]:
        return
    train_df[time_col] = _in_utc(train_df[time_col])
    holdout_df[time_col] = _in_utc(holdout_df[time_col])


def _is_text_column(column):
    """Whether ``column`` holds texts: a string dtype, or an object column of
    nothing but texts (an empty object column counts)."""
    if isinstance(column.dtype, np.dtype) and column.dtype.kind == "O":
        return len(column) == 0 or pd.api.types.infer_dtype(column, skipna=False) == "string"
    if isinstance(column.dtype, pd.CategoricalDtype):
        return column.dtype.categories.inferred_type == "string"
    return pd.api.types.is_string_dtype(column)


def _time_deltas_by_value(column):
    """Differences of consecutive values; a time span counts as its seconds."""
    timestamps = column.tolist()
    timedeltas = []
    for previous, current in zip(timestamps, timestamps[1:]):
        delta = current - previous
        if isinstance(delta, datetime.timedelta):  # pandas' Timedelta included
            delta = delta.total_seconds()
        timedeltas.append(delta)
    return timedeltas


def _time_deltas(column):
    """The values of ``_time_deltas_by_value``, computed on whole arrays for
    date-time, floating-point and integer columns."""
    if pd.api.types.is_datetime64_any_dtype(column) and not column.isna().any():
        nanoseconds = column.to_numpy(dtype="datetime64[ns]").view(np.int64)
        # A time span's seconds count whole microseconds, rounded down.
        microseconds = np.diff(nanoseconds) // 1000
        if len(microseconds) == 0 or np.abs(microseconds).max() < 2 ** 53:
            return (microseconds / 1e6).tolist()
    elif isinstance(column.dtype, np.dtype) and column.dtype.kind == "f":
        return np.diff(column.to_numpy()).tolist()
    elif isinstance(column.dtype, np.dtype) and column.dtype.kind == "i":
        return np.diff(column.to_numpy().astype(object)).tolist()
    return _time_deltas_by_value(column)


class DataHelper:
    """Checks of a user's data set and parameters; ``process_data`` runs them."""

    @staticmethod
    @_typed
    def process_data(df: pd.DataFrame, learning_type: str, target_columns: Union[list, int, str],
                     feature_columns: Union[list, int, str], timestamp_column: Union[int, float, str],
                     anomaly_label_column: Union[int, float, str], holdout_size: Union[float, int],
                     user_holdout_df: pd.DataFrame, tshirt_size: str, warn_msg: list):
        """Validate ``df`` and its parameters.

        Returns (frame, user holdout frame, holdout size as a row count,
        target positions, feature positions, time position or -1, label
        position or None).
        """
        helper = DataHelper()
        helper.validate_input_params(learning_type, target_columns, feature_columns, user_holdout_df, tshirt_size)
        if not isinstance(target_columns, list):
            target_columns = [] if target_columns == -1 else [target_columns]
        if not isinstance(feature_columns, list):
            feature_columns = [] if feature_columns == -1 else [feature_columns]
        holdout_size = helper.validate_input_data(df, learning_type, holdout_size, warn_msg, user_holdout_df)
        target_column_indexes = helper.get_cols_idx(df, target_columns, COLUMN_ROLE_TARGET, learning_type)
        feature_column_indexes = helper.get_cols_idx(df, feature_columns, COLUMN_ROLE_FEATURE, learning_type,
                                                     warn_msg=warn_msg)
        helper.validate_input_data_col_num(learning_type, tshirt_size, target_column_indexes, feature_column_indexes)

        timestamp_column_idx = -1
        if timestamp_column is not None and timestamp_column != -1:
            timestamp_column_idx = helper.get_cols_idx(df, [timestamp_column], COLUMN_ROLE_TIMESTAMP, learning_type)
        timestamp_column_name = None
        if timestamp_column_idx != -1:
            timestamp_column_name = df.columns[timestamp_column_idx]
            helper.check_time_col_specified_twice(timestamp_column_idx, timestamp_column_name,
                                                  target_column_indexes, COLUMN_ROLE_TARGET)
            helper.check_time_col_specified_twice(timestamp_column_idx, timestamp_column_name,
                                                  feature_column_indexes, COLUMN_ROLE_FEATURE)

        anomaly_label_column_idx = anomaly_label_column
        label_is_resolved = False
        if anomaly_label_column is not None and learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
            anomaly_label_column_idx = helper.get_cols_idx(df, [anomaly_label_column], COLUMN_ROLE_ANOMALY_LABEL,
                                                           learning_type)
            label_is_resolved = True

        if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
            helper.str2float(df, target_column_indexes, COLUMN_ROLE_FEATURE)
            helper.check_missing(df, target_column_indexes)
        else:
            helper.str2float(df, target_column_indexes, COLUMN_ROLE_TARGET)
        feat_column_indexes = [idx for idx in feature_column_indexes if idx not in target_column_indexes]
        helper.str2float(df, feat_column_indexes, COLUMN_ROLE_FEATURE)
        if anomaly_label_column_idx is not None:
            # A label column that the learning type leaves unresolved is located
            # for its conversion only, so a name converts like a position; the
            # caller still gets the label argument back as given.
            label_position = anomaly_label_column_idx if label_is_resolved else helper.get_cols_idx(
                df, [anomaly_label_column_idx], COLUMN_ROLE_ANOMALY_LABEL, learning_type)
            helper.str2float(df, [label_position], COLUMN_ROLE_ANOMALY_LABEL)

        df, user_holdout_df, holdout_size = helper.process_data_by_time_col(
            df, user_holdout_df, timestamp_column_name, learning_type, holdout_size, warn_msg)
        df = helper.validate_data_len(df, learning_type, tshirt_size, warn_msg)
        return (df, user_holdout_df, holdout_size, target_column_indexes, feature_column_indexes,
                timestamp_column_idx, anomaly_label_column_idx)

    @_typed
    def validate_input_data_col_num(self, learning_type: str, tshirt_size: str, target_columns: list = None,
                                    feature_columns: list = None):
        """Refuse more target or feature columns than the size class allows."""
        roles = []
        count = 0
        if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and target_columns is not None:
            roles.append(COLUMN_ROLE_TARGET)
            count = len(target_columns)
            if count < len(feature_columns):
                roles.append(COLUMN_ROLE_SUPPORTING_FEATURE)
                count = len(feature_columns)
        elif learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION and feature_columns is not None:
            roles.append(COLUMN_ROLE_FEATURE)
            count = len(feature_columns)
        if learning_type in INPUT_DATA_LIMITATION and tshirt_size in INPUT_DATA_LIMITATION[learning_type]:
            column_max = INPUT_DATA_LIMITATION[learning_type][tshirt_size][COLUMN][MAX]
            if count > column_max:
                raise _error(" and ".join(roles), str(column_max), message_id="DIVEVIROZERA0093E")
        return None

    @_typed
    def parse_time_col(self, data_df: pd.DataFrame, time_col: str, data_type: DataType):
        """Make the time column of ``data_df`` hold timestamps, in place.

        Rows without a time value are removed. Numbers stay as they are,
        texts are parsed into date-times, date-time columns are brought to
        UTC (naive ones read as UTC) and columns of date or date-time
        objects are converted.
        """
        missing = data_df[time_col].isna()
        if missing.any():
            labels = data_df.index
            data_df.index = pd.RangeIndex(len(labels))
            data_df.drop(index=np.flatnonzero(missing.to_numpy()), inplace=True)
            data_df.index = labels[~missing.to_numpy()]

        column = data_df[time_col]
        if pd.api.types.is_numeric_dtype(column):
            return None
        if _is_text_column(column):
            from dateutil.parser import parse, isoparse
            plain = _parse_plain_iso_texts(column.map(_prepared_text))
            if plain is not None:
                data_df[time_col] = plain
                return None
            try:
                data_df[time_col] = column.map(lambda value: parse(_prepared_text(value), fuzzy=False))
                return None
            except Exception:
                pass
            try:
                data_df[time_col] = column.map(lambda value: isoparse(_prepared_text(value)))
                return None
            except Exception:
                pass
            for value in column:
                try:
                    parse(_prepared_text(value))
                except Exception:
                    try:
                        isoparse(_prepared_text(value))
                    except Exception:
                        raise _error(time_col, value, message_id="DIVEVIROZERA0076E")
            return None
        if pd.api.types.is_datetime64_any_dtype(column):
            # Naive date-times are read as UTC; zoned ones are brought to UTC.
            if column.dt.tz is None:
                data_df[time_col] = data_df[time_col].dt.tz_localize("UTC")
            else:
                data_df[time_col] = data_df[time_col].dt.tz_convert("UTC")
            return None
        kind = pd.api.types.infer_dtype(column)
        if kind in ("datetime", "date"):
            data_df[time_col] = pd.to_datetime(data_df[time_col])
            return None
        raise _error(": " + str(column.dtype) + "(" + kind + ") in the " + data_type.value + " data",
                     message_id="DIVEVIROZERA0077E")

    @_typed
    def validate_time_interval(self, df: pd.DataFrame, time_col: str, warn_msg: list, data_type: DataType):
        """Refuse timestamps that do not advance; warn when they are unevenly spaced.

        The spread is 100 times the sample standard deviation of the
        intervals over their mean; above 20 percent a warning is recorded.
        With one interval there is no spread; with none there is nothing to
        measure.
        """
        timedeltas = _time_deltas(df[time_col])
        if not timedeltas:
            return None
        td_mean = statistics.mean(timedeltas)
        td_stdev = statistics.stdev(timedeltas) if len(timedeltas) > 1 else 0.0
        where = " in the " + data_type.value + " data"
        if td_mean == 0:
            raise _error(time_col, where, message_id="DIVEVIROZERA0071E")
        relative_dev = 100.0 * td_stdev / td_mean
        if relative_dev > 20.0:
            warn_msg.append(Messages.get_message(where, message_id="DIVEVIROZERA0004W"))
        return None

    @_typed
    def check_user_holdout_newer(self, train_df: pd.DataFrame, holdout_df: pd.DataFrame, time_col: str):
        """Refuse a holdout that begins before the training data ends."""
        if train_df[time_col].iat[-1] > holdout_df[time_col].iat[0]:
            raise _error(message_id="DIVEVIROZERA0087E")
        return None

    @_typed
    def validate_data_len(self, df: pd.DataFrame, learning_type: str, tshirt_size: str, warn_msg: list):
        """Refuse too short data, warn about short forecasting data and keep only
        the last rows of data longer than the size class allows."""
        df_len = len(df)
        if learning_type not in INPUT_DATA_LIMITATION:
            return df
        limits = INPUT_DATA_LIMITATION[learning_type]
        row_min = limits[ROW][MIN]
        if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and df_len < row_min:
            raise _error(str(row_min), message_id="DIVEVIROZERA0084E")
        if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION and df_len < row_min:
            raise _error(str(row_min), message_id="DIVEVIROZERA0096E")
        if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and df_len <= limits[ROW][THRESHOLD]:
            warn_msg.append(Messages.get_message(message_id="DIVEVIROZERA0007W"))
        if tshirt_size in limits:
            row_max = limits[tshirt_size][ROW][MAX]
            if df_len > row_max:
                df = df.tail(row_max)
                warn_msg.append(Messages.get_message(str(row_max), message_id="DIVEVIROZERA0005W"))
        return df

    @_typed
    def validate_user_holdout_len(self, train_df: pd.DataFrame, holdout_df: pd.DataFrame, learning_type: str,
                                  holdout_size: Union[int, float], warn_msg: list):
        """Cut a holdout longer than its allowed share of the whole data, with a warning.

        Returns (holdout frame, holdout size).
        """
        def frac2words(ratio):
            return "one third" if ratio == Fraction(1, 3) else str(ratio)

        if learning_type not in INPUT_DATA_LIMITATION:
            return holdout_df, holdout_size
        ratio_threshold = INPUT_DATA_LIMITATION[learning_type][ROW][HOLDOUT_MAX_RATIO]
        len_threshold = float(ratio_threshold) * (len(train_df) + len(holdout_df))
        if 1 > holdout_size > ratio_threshold or holdout_size > len_threshold:
            holdout_df = holdout_df.head(int(len_threshold))
            holdout_size = ratio_threshold if holdout_size < 1 else int(len_threshold)
            warn_msg.append(Messages.get_message(frac2words(ratio_threshold), message_id="DIVEVIROZERA0006W"))
        return holdout_df, holdout_size

    def check_user_holdout_metadata(self, train_df: pd.DataFrame, holdout_df: pd.DataFrame):
        """Refuse a holdout frame whose columns differ from the training frame's."""
        if train_df.shape[1] != holdout_df.shape[1]:
            raise _error(holdout_df.shape[1], train_df.shape[1], message_id="DIVEVIROZERA0081E")
        train_columns = train_df.columns.tolist()
        holdout_columns = holdout_df.columns.to_list()
        if train_columns != holdout_columns:
            raise _error(holdout_columns, train_columns, message_id="DIVEVIROZERA0082E")
        return None

    @_typed
    def check_missing(self, df: pd.DataFrame, col_idx: list, missing_value=np.nan):
        """Refuse a listed column that holds ``missing_value`` (NaN by default)."""
        for position in col_idx:
            label = df.columns[position]
            column = df[label]
            if missing_value is np.nan:
                count = np.isnan(column).sum(axis=0)
            else:
                count = (column == missing_value).sum(axis=0)
            if np.any(count > 0):
                raise _error(label, message_id="DIVEVIROZERA0091E")
        return None

    @_typed
    def validate_input_params(self, learning_type: str, target_columns, feature_columns, user_holdout_df,
                              tshirt_size: str):
        """Check the learning type, the columns it requires, the holdout frame and the size class."""
        if learning_type not in (LEARNING_TYPE_TIMESERIES_FORECASTING, LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION):
            # The value is shown as text so that None is named, not left out.
            raise _error(LEARNING_TYPE_TIMESERIES_FORECASTING + "  or " + LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
                         str(learning_type), message_id="DIVEVIROZERA0068E")
        if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and target_columns is None:
            raise _error(COLUMN_ROLE_TARGET, COLUMN_ROLE_TARGET, message_id="DIVEVIROZERA0092E")
        if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION and feature_columns is None:
            raise _error(COLUMN_ROLE_FEATURE, COLUMN_ROLE_FEATURE, message_id="DIVEVIROZERA0092E")
        if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION and user_holdout_df is not None:
            raise _error(message_id="DIVEVIROZERA0094E")
        sizes = [TSHIRT_SIZE_SMALL, TSHIRT_SIZE_MEDIUM, TSHIRT_SIZE_LARGE, TSHIRT_SIZE_EXTRA_LARGE]
        if tshirt_size not in sizes:
            raise _error(str(tshirt_size), "[" + ", ".join(sizes) + "]", message_id="DIVEVIROZERA0103E")
        return None

    @_typed
    def validate_input_data(self, df: pd.DataFrame, learning_type: str, holdout_size: Union[float, int],
                            warn_msg: list, holdout_df: pd.DataFrame = None) -> int:
        """Check that data was given and settle the holdout size as a row count."""
        if df is None:
            raise _error(message_id="DIVEVIROZERA0069E")
        n_samples = len(df)
        if holdout_df is not None:
            self.check_user_holdout_metadata(df, holdout_df)
            holdout_size = len(holdout_df)
            if holdout_size == 0:
                raise _error(holdout_size, n_samples, message_id="DIVEVIROZERA0070E")
        elif learning_type in INPUT_DATA_LIMITATION:
            limits = INPUT_DATA_LIMITATION[learning_type][ROW]
            ratio_threshold = limits[HOLDOUT_MAX_RATIO]
            len_threshold = int(n_samples * float(ratio_threshold))
            if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
                holdout_max_num = limits[HOLDOUT_MAX]
                holdout_min_num = INPUT_DATA_LIMITATION[LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION][ROW][HOLDOUT_MIN]
            if holdout_size <= 0:
                raise _error(holdout_size, message_id="DIVEVIROZERA0095E")
            if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
                if n_samples == 0 and holdout_size < 1.0:
                    # no share of no rows is large enough; the data is too short for any holdout
                    raise _error(str(INPUT_DATA_LIMITATION[learning_type][ROW][MIN]), message_id="DIVEVIROZERA0096E")
                if holdout_size < 1.0 and int(holdout_size * n_samples) < holdout_min_num:
                    raise _error(holdout_size, round(holdout_min_num / n_samples, 3), message_id="DIVEVIROZERA0098E")
                # A size of 1 or more is a row count, 1 itself included.
                if holdout_size >= 1.0 and holdout_size < holdout_min_num:
                    raise _error(holdout_size, holdout_min_num, message_id="DIVEVIROZERA0097E")
                threshold = min(len_threshold, holdout_max_num)
                if 1.0 > holdout_size > float(threshold) / n_samples:
                    actual_ratio = round(float(threshold) / n_samples, 3)
                    warn_msg.append(Messages.get_message(holdout_size, actual_ratio, actual_ratio,
                                                         message_id="DIVEVIROZERA0013W"))
                    holdout_size = threshold
                if holdout_size > threshold:
                    warn_msg.append(Messages.get_message(holdout_size, threshold, threshold,
                                                         message_id="DIVEVIROZERA0012W"))
                    holdout_size = threshold
            elif learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING:
                if holdout_size > len_threshold:
                    raise _error(holdout_size, len_threshold, ratio_threshold, message_id="DIVEVIROZERA0101E")
                if 1 > holdout_size > ratio_threshold:
                    raise _error(holdout_size, ratio_threshold, message_id="DIVEVIROZERA0102E")
        holdout_len_type = np.asarray(holdout_size).dtype.kind
        if holdout_len_type == "f" and holdout_size < 1:
            return int(n_samples * holdout_size)
        return int(holdout_size)

    @_typed
    def get_cols_idx(self, df: pd.DataFrame, cols: list, col_role: str, learning_type: str,
                     warn_msg: list = None) -> Union[list, int]:
        """Resolve the column entries of one role to positions.

        Entries are names, integer positions or floating-point positions
        (truncated); an entry that names no column is left out, with a
        warning. The time and label roles give one position.
        """
        columns = df.columns.tolist()
        n_columns = len(columns)
        positions = []
        for entry in cols:
            if isinstance(entry, int):
                valid = 0 <= entry < n_columns
                position = entry
            elif isinstance(entry, str):
                valid = entry in columns
                position = columns.index(entry) if valid else None
            elif isinstance(entry, float):
                position = int(entry)
                valid = 0 <= position < n_columns
            else:
                continue
            if valid:
                positions.append(position)
            elif warn_msg is not None:
                warn_msg.append(Messages.get_message(str(entry), message_id="DIVEVIROZERA0016W"))

        given = [str(entry) for entry in cols]
        if col_role == COLUMN_ROLE_TARGET:
            if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING and not positions:
                raise _error(col_role, given, message_id="DIVEVIROZERA0072E")
            if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
                positions.sort()
        elif col_role == COLUMN_ROLE_FEATURE:
            if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
                if not positions:
                    raise _error(col_role, given, message_id="DIVEVIROZERA0072E")
                positions.sort()
        elif col_role in (COLUMN_ROLE_TIMESTAMP, COLUMN_ROLE_ANOMALY_LABEL):
            if not positions:
                raise _error(col_role, given, message_id="DIVEVIROZERA00104E")
            return positions[0]
        return positions

    @_typed
    def check_time_col_specified_twice(self, time_col_idx: int, time_col_name: str, other_col_idx: list,
                                       col_role: str):
        """Refuse a time column that is also a column of the other role."""
        if time_col_idx in other_col_idx:
            raise _error(str(time_col_name), col_role, message_id="DIVEVIROZERA0074E")
        return None

    @_typed
    def str2float(self, df: pd.DataFrame, col_idx: list, col_role: str):
        """Turn the listed text columns of ``df`` into floating-point columns, in place.

        Double quotes around a value are dropped and an empty text becomes
        NaN. Columns of other dtypes are passed over. Returns ``df``.
        """
        for position in col_idx:
            if not pd.api.types.is_string_dtype(df.dtypes.iloc[position]):
                continue
            name = None
            try:
                name = df.columns[position]
                df.isetitem(position, df.iloc[:, position].map(_prepared_text))
                df.isetitem(position, df.iloc[:, position].map(_text_to_float))
            except Exception as error:
                raise _error(col_role, name, str(error), message_id="DIVEVIROZERA0073E")
        return df

    @_typed
    def process_data_by_time_col(self, df: pd.DataFrame, holdout_df: pd.DataFrame, time_col: str,
                                 learning_type: str, holdout_size: Union[int, float], warn_msg: list):
        """Order the data by its time column, check it and join the holdout after it.

        Returns (joined frame, holdout frame or None, holdout size).
        """
        if time_col is None:
            if holdout_df is None:
                return df, None, holdout_size
            holdout_df, holdout_size = self.validate_user_holdout_len(df, holdout_df, learning_type, holdout_size,
                                                                      warn_msg)
            df = pd.concat([df, holdout_df], ignore_index=True, sort=False)
            return df, holdout_df, holdout_size

        if df.duplicated(subset=[time_col]).any():
            raise _error(message_id="DIVEVIROZERA0075E")
        if holdout_df is not None:
            self.parse_time_col(df, time_col, DataType.TRAINING)
            self.parse_time_col(holdout_df, time_col, DataType.HOLDOUT)
            _same_zones(df, holdout_df, time_col)
        else:
            self.parse_time_col(df, time_col, DataType.INPUT)
        df = df.sort_values(by=time_col)
        self.validate_time_interval(df, time_col, warn_msg, DataType.INPUT)
        if holdout_df is not None:
            holdout_df = holdout_df.sort_values(by=time_col)
            self.check_user_holdout_newer(df, holdout_df, time_col)
            self.validate_time_interval(holdout_df, time_col, warn_msg, DataType.HOLDOUT)
            holdout_df, holdout_size = self.validate_user_holdout_len(df, holdout_df, learning_type, holdout_size,
                                                                      warn_msg)
            df = pd.concat([df, holdout_df], ignore_index=True, sort=False)
        return df, holdout_df, holdout_size
