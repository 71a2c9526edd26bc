"""The product's holdout split.

``make_holdout_split`` cuts a user data set into a training part and a holdout part by the
rules of a learning type: ``_split_data_4ts`` for forecasting (the checks of
``DataHelper.process_data``, then a cut by rows whose holdout inputs reach back by the
look-back window) and ``_split_data_4tsad`` for anomaly prediction (the ``DataProcessor``).
Both return the same tuple forms:

* ``(X_train, X_test, y_train, y_test, X_train_indices, X_test_indices, y_train_indices,
  y_test_indices)`` by default,
* its first four without ``return_indices``,
* ``(X_test, y_test, X_test_indices, y_test_indices)`` with ``return_only_holdout``, or its
  first two without ``return_indices``.

Positions are 0-based rows of the processed data set, training rows first.
"""
from typing import Tuple, Union
import logging

import pandas as pd
import numpy as np
from numpy import array

from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera.utils.liprae import DataProcessor
from divevi_ro_zera.utils.kroskul import DataHelper, _typed
from divevi_ro_zera.utils.krulis import PipelineUtils  # noqa: F401
from divevi_ro_zera.utils.constants import (  # noqa: F401
    DataType, GLOBAL_DEFAULT_SEED, COLUMN_ROLE_TIMESTAMP, LEARNING_TYPE_TIMESERIES_FORECASTING,
    LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION, COLUMN_ROLE_TARGET, COLUMN_ROLE_FEATURE)
from divevi_ro_zera.utils.constants import INPUT_DATA_LIMITATION, ROW, HOLDOUT_MAX_RATIO
from divevi_ro_zera.utils._window_input import described_input

tslogger = logging.getLogger(__name__)

__all__ = ["make_holdout_split"]

_Result = Union[Tuple[array, array, array, array], Tuple[array, array, array, array, array, array, array, array]]


@_typed
def make_holdout_split(dataset: pd.DataFrame, target_columns: Union[list, int, str] = None,
                       learning_type: str = LEARNING_TYPE_TIMESERIES_FORECASTING,
                       test_size: Union[float, int] = None, feature_columns: Union[list, int, str] = None,
                       timestamp_column: Union[int, float, str] = None, lookback_window: int = 0,
                       return_only_holdout: bool = False, test_dataset: pd.DataFrame = None,
                       tshirt_size: str = "L", warn_msg: list = None, return_indices: bool = True) -> _Result:
    """Split ``dataset`` into training and holdout arrays by the rules of ``learning_type``.

    ``learning_type`` "forecasting" cuts the last ``test_size`` rows (a share below 1 or a
    row count; 20 rows when None) off as the holdout, whose inputs also hold the
    ``lookback_window`` rows before it; "timeseries_anomaly_prediction" cuts a share (0.2
    when None) of the ``feature_columns`` data, ignoring ``target_columns`` and the window.
    ``test_dataset`` is a holdout of the user's, appended after the data. The checks'
    warnings are appended to ``warn_msg``. Any other learning type gives None.

    ``dataset`` (and ``test_dataset``, for forecasting) is a data frame: an array, a Series or a
    list is refused with a ``TypeError`` that names the line converting it.
    """
    if warn_msg is None:
        warn_msg = []
    if learning_type == LEARNING_TYPE_TIMESERIES_FORECASTING:
        _require_frame(dataset, "dataset")
        _require_frame(test_dataset, "test_dataset")
        return _split_data_4ts(dataset, target_columns, learning_type, test_size, feature_columns, timestamp_column,
                               lookback_window, return_only_holdout, test_dataset, tshirt_size, warn_msg,
                               return_indices)
    if learning_type == LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION:
        _require_frame(dataset, "dataset")
        return _split_data_4tsad(dataset, learning_type, test_size, feature_columns, timestamp_column,
                                 lookback_window, return_only_holdout, test_dataset, tshirt_size, warn_msg,
                                 return_indices)
    return None


def _require_frame(value, name):
    """Refuse ``value``, the argument ``name``, unless it is a data frame or None (the checks of the
    split report a missing data set): a ``TypeError`` says what the split takes, what it was given
    and the one line that converts it."""
    if value is None or isinstance(value, pd.DataFrame):
        return
    given = described_input(value, name)[0]
    fix = f"{name}.to_frame()" if isinstance(value, pd.Series) else f"pd.DataFrame({name})"
    raise TypeError(f"make_holdout_split takes {name} as a pandas DataFrame (one row per time step, one column "
                    f"per series), not {given}: pass {fix}.")


def _positions(first, end):
    return np.array(range(first, end))


def _result(parts, return_only_holdout, return_indices):
    if return_only_holdout:
        names = ("X_test", "y_test", "X_test_indices", "y_test_indices")
        return tuple(parts[name] for name in (names if return_indices else names[:2]))
    names = ("X_train", "X_test", "y_train", "y_test",
             "X_train_indices", "X_test_indices", "y_train_indices", "y_test_indices")
    return tuple(parts[name] for name in (names if return_indices else names[:4]))


@_typed
def _split_data_4ts(dataset: pd.DataFrame, target_columns: Union[list, int, str] = None,
                    learning_type: str = LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
                    holdout_size: Union[float, int] = 20, feature_columns: Union[list, int, str] = None,
                    timestamp_column: Union[int, float, str] = None, lookback_window: int = 0,
                    return_only_holdout: bool = False, test_dataset: pd.DataFrame = None, tshirt_size: str = "L",
                    warn_msg: list = None, return_indices: bool = True) -> _Result:
    """The forecasting split: inputs are the feature columns followed by the targets that are not
    among them, targets the target columns; the time column orders the rows and is dropped.

    The holdout inputs start ``lookback_window`` rows before the first holdout row (at row 0
    when the training part is shorter than the window). A holdout that leaves no training row
    of the rows kept after the size-class cut is refused.
    """
    if holdout_size is None:
        holdout_size = 20
    if warn_msg is None:
        warn_msg = []
    df, _, holdout_size, target_idx, feature_idx, time_idx, _ = DataHelper.process_data(
        df=dataset, learning_type=learning_type, target_columns=target_columns, feature_columns=feature_columns,
        timestamp_column=timestamp_column, anomaly_label_column=None, holdout_size=holdout_size,
        user_holdout_df=test_dataset, tshirt_size=tshirt_size, warn_msg=warn_msg)
    columns = list(df.columns)
    tgt_cols = [columns[i] for i in target_idx]
    fet_cols = [columns[i] for i in feature_idx] if len(feature_idx) > 0 else []
    data_cols = list(fet_cols)
    for name in tgt_cols:
        if name not in data_cols:
            data_cols.append(name)
    used_cols = [columns[time_idx]] + data_cols if time_idx != -1 else data_cols
    loaded_data = df[used_cols]
    X_ = np.array(loaded_data[data_cols])
    y_ = np.array(loaded_data[tgt_cols])
    X = X_.astype(float).reshape(-1, max(len(data_cols), 1))
    y = y_.astype(float).reshape(-1, max(len(tgt_cols), 1))
    training_size = X_.shape[0] - holdout_size
    if training_size < 1:
        # The oldest rows beyond the size class's maximum were dropped after the holdout was sized.
        ratio = INPUT_DATA_LIMITATION[learning_type][ROW][HOLDOUT_MAX_RATIO]
        raise Exception(Messages.get_message(holdout_size, int(X_.shape[0] * float(ratio)), ratio,
                                             message_id="DIVEVIROZERA0101E"))
    test_start = max(training_size - lookback_window, 0)
    parts = {
        "X_train": X[:training_size, :],
        "y_train": y[:training_size, :],
        "X_train_indices": _positions(0, training_size),
        "y_train_indices": _positions(0, training_size),
        "X_test": X[test_start:, :],
        "y_test": y[training_size:, :],
        "X_test_indices": _positions(test_start, X.shape[0]),
        "y_test_indices": _positions(training_size, y.shape[0]),
    }
    return _result(parts, return_only_holdout, return_indices)


@_typed
def _split_data_4tsad(dataset: pd.DataFrame, learning_type: str = LEARNING_TYPE_TIMESERIES_ANOMALY_PREDICTION,
                      holdout_size: Union[float, int] = 0.2, feature_columns: Union[list, int, str] = None,
                      timestamp_column: Union[int, float, str] = None, lookback_window: int = 0,
                      return_only_holdout: bool = False, test_dataset: pd.DataFrame = None, tshirt_size: str = "L",
                      warn_msg: list = None, return_indices: bool = True) -> _Result:
    """The anomaly-prediction split: the data processor checks the ``feature_columns`` data
    (which are also its targets, with no label column) and cuts its last rows off as the
    holdout; the targets are one column of NaN. ``lookback_window`` is not used."""
    if holdout_size is None:
        holdout_size = 0.2
    if warn_msg is None:
        warn_msg = []
    processor = DataProcessor(
        df=dataset, holdout_param=holdout_size, evaluation_param=None, target_columns=feature_columns,
        feature_columns=feature_columns, timestamp_column=timestamp_column, anomaly_label_column=None,
        random_state=GLOBAL_DEFAULT_SEED, sep="[,|\t]", engine="python", skiprows=0, tshirt_size=tshirt_size,
        holdout_df=test_dataset, return_timestamp_column=False, learning_type=learning_type)
    processor.prep_data(dataset, warn_msg=warn_msg)
    X_train, y_train = processor.get_x_y_train()
    X_test, y_test = processor.get_x_y_test()
    n, m = len(X_train), len(y_train)
    parts = {
        "X_train": X_train,
        "y_train": y_train,
        "X_train_indices": _positions(0, n),
        "y_train_indices": _positions(0, m),
        "X_test": X_test,
        "y_test": y_test,
        "X_test_indices": _positions(n, n + len(X_test)),
        "y_test_indices": _positions(m, m + len(y_test)),
    }
    return _result(parts, return_only_holdout, return_indices)
