"""Data processor: validates one data set and cuts it, in time order, into
train, test (holdout) and evaluation parts as arrays."""
from copy import copy
import pandas as pd
from pandas.api.types import is_string_dtype  # noqa: F401
import numpy as np
from sklearn.model_selection import train_test_split

from divevi_ro_zera.utils.messages.messages import Messages  # noqa: F401
from divevi_ro_zera.utils.kroskul import DataHelper
from divevi_ro_zera.utils.logs import tslogger
from divevi_ro_zera.utils.constants import (  # noqa: F401
    VERBOSE,
    LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
    DataType,
    COLUMN_ROLE_TARGET,
    COLUMN_ROLE_FEATURE,
    COLUMN_ROLE_TIMESTAMP,
    COLUMN_ROLE_ANOMALY_LABEL,
)


def _row_count(size, n_rows):
    """Rows that a split of ``n_rows`` rows gives to a part of ``size``: a
    floating-point share below 1 is rounded up to whole rows, as the split
    itself does; anything else is a row count."""
    if np.asarray(size).dtype.kind == "f" and size < 1:
        return int(np.ceil(size * n_rows))
    return int(size)


class DataProcessor:
    """Validates one data set and splits it into train, test and evaluation parts.

    The holdout (test) part is ``holdout_param`` rows (or that share of the
    rows) just before the evaluation part, which is the last
    ``evaluation_param`` rows (or that share); the rest is the train part.
    ``prep_data`` runs the validation and the splits; the accessors hand
    out the parts.
    """

    def __init__(self, df=None, holdout_param=0.2, evaluation_param=0, target_columns=None, feature_columns=None,
                 timestamp_column=None, anomaly_label_column=None, random_state=20, sep="[,|\t]", engine="python",
                 skiprows=0, tshirt_size="L", holdout_df=None, return_timestamp_column=False,
                 learning_type=LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION):
        self.df = df
        self.holdout_param = holdout_param
        self.evaluation_param = evaluation_param
        self.sep = sep
        self.engine = engine
        self.skiprows = skiprows
        self.holdout_df = holdout_df
        self.random_state = random_state
        self.tshirt_size = tshirt_size
        self.target_columns = [] if target_columns is None else target_columns
        self.feature_columns = [] if feature_columns is None else feature_columns
        self.lookback_window = None
        self.anomaly_label_column = anomaly_label_column
        self.timestamp_column = timestamp_column
        self.return_timestamp_column = return_timestamp_column
        self.x = None
        self.y = None
        self.x_train = None
        self.y_train = None
        self.x_test = None
        self.y_test = None
        self.x_evaluation = None
        self.y_evaluation = None
        self.train_size = None
        self.test_size = None
        self.evaluation_size = None
        self.original_time_values_on_holdout = None
        self.actual_used_feature_names = None
        self.learning_type = learning_type

    def preprocess_data(self, df, warn_msg=None):
        """Validate ``df`` and return the validated frame.

        The column attributes become positions in the validated frame and
        ``holdout_param`` a row count. Warnings are appended to ``warn_msg``;
        without a list they are collected in one of the call's own.
        """
        self.origin_target_columns = self.target_columns
        self.origin_feature_columns = self.feature_columns
        self.origin_anomaly_label_column = self.anomaly_label_column
        self.origin_timestamp_column = self.timestamp_column
        if warn_msg is None:
            warn_msg = []
        (all_data, self.holdout_df, self.holdout_param, self.target_columns, self.feature_columns,
         self.timestamp_column, self.anomaly_label_column) = DataHelper.process_data(
            df=df, learning_type=self.learning_type, target_columns=self.target_columns,
            feature_columns=self.feature_columns, timestamp_column=self.timestamp_column,
            anomaly_label_column=self.anomaly_label_column, holdout_size=self.holdout_param,
            user_holdout_df=self.holdout_df, tshirt_size=self.tshirt_size, warn_msg=warn_msg)
        self.original_time_values_on_holdout = self._get_original_time_values_on_holdout(all_data)
        return all_data

    def _get_original_time_values_on_holdout(self, df):
        """The time values of the holdout rows of the validated frame, or None."""
        if self.timestamp_column is None or self.timestamp_column == -1 or not self.holdout_param > 0:
            return None
        n_rows = len(df)
        if self.holdout_param < 1:
            holdout_len = int(n_rows * self.holdout_param)
        else:
            holdout_len = int(self.holdout_param)
        times = df.iloc[:, self.timestamp_column]
        if self.evaluation_param is not None and self.evaluation_param > 0:
            before_evaluation = n_rows - _row_count(self.evaluation_param, n_rows)
            return times.iloc[:before_evaluation].iloc[before_evaluation - holdout_len:]
        return times.iloc[n_rows - holdout_len:]

    def _returns_time_column(self):
        return (self.return_timestamp_column and self.timestamp_column is not None
                and self.timestamp_column != -1)

    def get_X_Y(self, all_data):
        """Build x (time column when returned, then the data columns) and y
        (time column when returned, then the label column) from the validated
        frame; the column attributes become positions within x and y."""
        data_columns = list(self.target_columns)
        data_columns += [column for column in self.feature_columns if column not in self.target_columns]
        with_time = self._returns_time_column()
        x_columns = [self.timestamp_column] + data_columns if with_time else data_columns
        label = [] if self.anomaly_label_column is None else [self.anomaly_label_column]
        y_columns = [self.timestamp_column] + label if with_time else label

        x = all_data.iloc[:, x_columns]
        self.actual_used_feature_names = x.columns.tolist()
        if y_columns:
            y = all_data.iloc[:, y_columns]
        else:
            y = pd.DataFrame(np.full((x.shape[0], 1), np.nan))

        self.orig_timestamp_column_idx = copy(self.timestamp_column)
        self.orig_feature_columns_idx = copy(self.feature_columns)
        self.orig_target_columns_idx = copy(self.target_columns)
        self.orig_anomaly_label_column_idx = copy(self.anomaly_label_column)
        self.orig_data_columns_idx = copy(data_columns)

        if self._returns_time_column():
            self.timestamp_column = 0
            offset = 1
        else:
            self.timestamp_column = -1
            offset = 0
        self.target_columns = [offset + data_columns.index(column) for column in self.target_columns]
        self.feature_columns = [offset + data_columns.index(column) for column in self.feature_columns]
        if self.anomaly_label_column is not None:
            self.anomaly_label_column = offset
        return x, y

    @staticmethod
    def _reformat_date(input, time_column):
        """Replace, in place, a date-time column of the frame ``input`` by POSIX
        seconds (floating point); date-times without a time zone are read as
        UTC. Any other input is left as it is. Returns ``input``."""
        if isinstance(input, pd.DataFrame) and pd.api.types.is_datetime64_any_dtype(input.iloc[:, time_column]):
            column = input.iloc[:, time_column]
            utc = column.dt.tz_convert("UTC") if column.dt.tz is not None else column.dt.tz_localize("UTC")
            nanoseconds = utc.to_numpy(dtype="datetime64[ns]").view(np.int64)
            seconds = (nanoseconds // 1000) / 1e6  # whole microseconds, as date-time objects hold them
            seconds[utc.isna().to_numpy()] = np.nan
            input.isetitem(time_column, pd.Series(seconds, index=input.index))
        return input

    def prep_data(self, df, warn_msg=None):
        """Validate ``df``, build x and y and cut them into parts as arrays.

        Returns the validated frame.
        """
        all_data = self.preprocess_data(df, warn_msg=warn_msg)
        x, y = self.get_X_Y(all_data=all_data)
        if self.evaluation_param is not None and self.evaluation_param > 0:
            self.x_train, self.x_evaluation, self.y_train, self.y_evaluation = self.split_test_train(
                x=x, y=y, test_size=self.evaluation_param)
            self.x_train, self.x_test, self.y_train, self.y_test = self.split_test_train(
                x=self.x_train, y=self.y_train, test_size=self.holdout_param)
        else:
            self.x_train, self.x_test, self.y_train, self.y_test = self.split_test_train(
                x=x, y=y, test_size=self.holdout_param)
            self.x_evaluation = None
            self.y_evaluation = None

        if self.return_timestamp_column and self.timestamp_column is not None and self.timestamp_column != -1:
            reformat = self._reformat_date
            self.x_train = reformat(self.x_train, self.timestamp_column).to_numpy()
            self.x_test = reformat(self.x_test, self.timestamp_column).to_numpy()
            self.y_train = reformat(self.y_train, 0).to_numpy()
            self.y_test = reformat(self.y_test, 0).to_numpy()
            if self.x_evaluation is not None:
                self.x_evaluation = reformat(self.x_evaluation, self.timestamp_column).to_numpy()
                self.y_evaluation = reformat(self.y_evaluation, 0).to_numpy()
            self.x = reformat(x, self.timestamp_column).to_numpy()
            self.y = reformat(y, 0).to_numpy()
        else:
            self.x_train = self.x_train.to_numpy()
            self.x_test = self.x_test.to_numpy()
            self.y_train = self.y_train.to_numpy()
            self.y_test = self.y_test.to_numpy()
            if self.x_evaluation is not None:
                self.x_evaluation = self.x_evaluation.to_numpy()
                self.y_evaluation = self.y_evaluation.to_numpy()
            self.x = x.to_numpy()
            self.y = y.to_numpy()

        self.train_size = self.x_train.shape[0]
        self.test_size = self.x_test.shape[0]
        self.evaluation_size = 0 if self.x_evaluation is None else self.x_evaluation.shape[0]
        return all_data

    def split_test_train(self, x, y, test_size):
        """Cut x and y in row order: the last rows (a share or a count) form
        the test parts. Returns (x train, x test, y train, y test)."""
        try:
            x_train, x_test, y_train, y_test = train_test_split(
                x, y, test_size=test_size, shuffle=False, random_state=self.random_state)
            if VERBOSE:
                tslogger.info("*" * 20 + " SPLITTED X/y_train X/y_test: " + "*" * 20)
                tslogger.info("== Type of input x/y: %s" % (str(type(x)) + str(type(y)),))
                tslogger.info("== input x/y.shape: " + str(x.shape) + str(y.shape) + " test_size: " + str(test_size))
                tslogger.info("== test_size: %s" % (test_size,))
                tslogger.info("== shape of 4 dataframes X/y_train/test after splitting: %s" % (
                    str(x_train.shape) + str(y_train.shape) + str(x_test.shape) + str(y_test.shape),))
                tslogger.info("*" * 70)
            return x_train, x_test, y_train, y_test
        except Exception as error:
            raise ValueError("\n Error in splitting x,y into Train/Test lists due to: %s" % (error,))

    def get_x_y_train_hold_data(self, training_data_holdout=0.2):
        """Split the current train part once more; stores nothing."""
        return self.split_test_train(x=self.x_train, y=self.y_train, test_size=training_data_holdout)

    def get_x_y_train(self):
        return self.x_train, self.y_train

    def get_x_y_test(self):
        return self.x_test, self.y_test

    def get_x_y_evaluation(self):
        return self.x_evaluation, self.y_evaluation

    def get_x_y_all(self):
        return self.x, self.y

    def set_lookback_window(self, lookback_window):
        self.lookback_window = lookback_window

    def get_lookback_window(self):
        return self.lookback_window

    def read_X_Y_holdout_test(self, holdout_file_path=None):
        """Reading a holdout from a file is not available."""
        raise NotImplementedError("Not implemented")
