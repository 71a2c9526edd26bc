"""Mixin base classes for sklearn native estimators, pipelines, etc."""
from contextlib import contextmanager
from typing import Any, Dict, Generator, Optional, Tuple
import copy
import inspect
import os
import pickle
import threading
import weakref

import numpy as np
import pandas as pd

from divevi_ro_zera.deps.brevane_core import ModuleBase
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler
from divevi_ro_zera.deps.brevane_core.toolkit import use_channel
from divevi_ro_zera.deps.brevane_ts.base import EstimatorBase, PredictorBase, TransformerBase
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import (KEY_SOURCE_ARG, TIMESTAMP_SOURCE_ARG,
                                                                   VALUE_SOURCE_ARG, TimeSeriesType)
from divevi_ro_zera.deps.brevane_ts.data_model.decorators import dm_arg
from divevi_ro_zera.deps.brevane_ts.toolkit.optional_dependencies import HAVE_PANDAS, HAVE_PYSPARK, pyspark
from divevi_ro_zera.deps.brevane_ts.data_model import AnyTimeSeriesType, MultiTimeSeries

log = use_channel("SKLWRAP")
error = error_handler.get(log)

_NOT_SET = "internal timeseries must be set by the block extending sklearn mixins"
_NOT_A_TYPE = "internal timeseries must be a TimeSeriesType"
_MULTI_FOR_SINGLE = "cannot provide a multi-time-series to a block that requires a single time-series"

_RESERVED_KEY = "BREVANE_TS_RESERVED"
_RESERVED_TIMESTAMP = "timestamp"
_IMPLS = ("numpy", "pandas", "spark")


def _not_set_message(cls):
    """The refusal of data-model input by a block that declares no series shape: which inputs
    the block takes instead."""
    wrapped = getattr(cls._WRAPPED_CLASS, "__name__", "its estimator")
    return (f"{_NOT_SET}: the block {cls.__name__} declares no single or multi time-series shape, so it cannot "
            f"take a data frame or a time-series data model; it takes numpy arrays, handed to {wrapped} as they "
            "are. Give it a two-dimensional numpy array of the columns the estimator expects "
            "(for a data frame, frame.to_numpy(); frame.astype(float).to_numpy() for pandas' nullable dtypes).")


def _columns_note(cls, params, columns, labels):
    """What a block whose estimator names columns the data frame (or data model) lacks takes instead: a
    numpy array, read by column position, or columns of those names."""
    named = ", ".join(params)
    return (f"The block {cls.__name__} takes a two-dimensional numpy array, whose columns its estimator reads by "
            f"position, or a data frame whose columns include those its estimator's {named} name ({columns}; the "
            f"frame's are {labels}): pass frame.to_numpy(dtype=float) (frame.astype(float).to_numpy() for pandas' "
            f"nullable dtypes), or name the frame's columns in {named}.")


def _check_path(name, value):
    if value is not None and type(value) is not str:
        raise TypeError(f"argument {name} must be of type str, got {type(value).__name__}")


# One lock per block object, held while its wrapped estimator's column parameters are remapped for
# a call: concurrent calls on one block would otherwise see (and reset) each other's values. Kept
# outside the object so that blocks still copy and pickle as before.
_REMAP_LOCKS = weakref.WeakKeyDictionary()
_REMAP_LOCKS_GUARD = threading.Lock()


def _remap_lock(block):
    with _REMAP_LOCKS_GUARD:
        lock = _REMAP_LOCKS.get(block)
        if lock is None:
            lock = _REMAP_LOCKS[block] = threading.RLock()
        return lock


def _value_param_list(val_cols_param):
    return [val_cols_param] if isinstance(val_cols_param, str) else val_cols_param


class SKLearnEstimatorWrapper:
    """Wraps one estimator of the scikit-learn protocol for a block.

    A block class names the estimator class (``_WRAPPED_CLASS``), its native
    input form (``_INTERNAL_TIMESERIES_IMPL``: "numpy", "pandas" or "spark"),
    its series shape (``_INTERNAL_TIMESERIES_TYPE``) and the estimator
    parameters that hold its timestamp, value and key columns. The block is
    built from the estimator's constructor arguments, or around a ready-made
    estimator given as ``model``; parameters are the estimator's.

    Saved blocks hold the estimator as a pickle unless its class saves itself
    (``save_model``/``load_model``). A block the user saved loads as it was
    saved; a block from a remote store (``ArtifactCatalog.load``,
    ``ModelManager.download_and_load``) admits only the classes of this library
    and of the numeric libraries, unless the caller says it is trusted.
    """

    _ARTIFACTS_DIR = "artifacts"
    _MODEL_FILE = "model.pkl"
    _MODEL_BIN_KEY = "model_binary"
    _INTERNAL_TIMESERIES_IMPL = "numpy"
    _WRAPPED_CLASS = None
    _TS_COL_PARAM = None
    _VAL_COLS_PARAM = None
    _KEY_COLS_PARAM = None
    _INTERNAL_TIMESERIES_TYPE = None

    def __init__(self, *args, **kwargs):
        cls = self.__class__
        error.value_check("<BTS59233452E>", isinstance(cls._WRAPPED_CLASS, type),
                          "Programming Error: cls._WRAPPED_CLASS must be a type: [{}]", cls._WRAPPED_CLASS)
        error.value_check("<BTS59233451E>", cls._INTERNAL_TIMESERIES_IMPL in _IMPLS,
                          "Programming Error: Invalid internal timeseries type ['{}']", cls._INTERNAL_TIMESERIES_IMPL)
        model = kwargs.pop("model", None)
        if model is not None:
            log.debug("Constructing with pre-constructed wrapped model")
            self._wrapped_model = model
        else:
            log.debug("Constructing with wrapper model arguments")
            self._wrapped_model = cls._WRAPPED_CLASS(*args, **kwargs)
        self._has_col_params = any(p is not None for p in (cls._TS_COL_PARAM, cls._VAL_COLS_PARAM))

    def get_params(self, *args, **kwargs):
        return self._wrapped_model.get_params(*args, **kwargs)

    def set_params(self, *args, **kwargs):
        return self._wrapped_model.set_params(*args, **kwargs)

    def _save_artifacts(self, model_path: str):
        _check_path("model_path", model_path)
        if self._wrapped_model and hasattr(self._wrapped_model, "save_model"):
            self._wrapped_model.save_model(model_path)
            return
        with open(model_path, "wb") as handle:
            pickle.dump(self._wrapped_model, handle)

    @classmethod
    def _load_artifacts(cls, model_path: str) -> Dict:
        _check_path("model_path", model_path)
        if cls._WRAPPED_CLASS and hasattr(cls._WRAPPED_CLASS, "load_model"):
            model = cls._WRAPPED_CLASS.load_model(model_path)
        else:
            with open(model_path, "rb") as handle:
                model = pickle.load(handle)
        return {"model": model}

    @classmethod
    def _unwrap_object(cls, obj):
        if isinstance(obj, ModuleBase) and isinstance(obj, EstimatorBase) and hasattr(obj, "_wrapped_model"):
            return obj._wrapped_model
        return obj

    def _is_type_to_ignore(self, arg_val):
        impl = self.__class__._INTERNAL_TIMESERIES_IMPL
        if isinstance(arg_val, pd.DataFrame) and impl == "pandas":
            return True
        return isinstance(arg_val, pyspark.sql.DataFrame) and impl == "spark"

    def _block_single_param(self, user_col_param, instance_col_param):
        if user_col_param is not None or instance_col_param is None:
            return None
        value = getattr(self._wrapped_model, instance_col_param)
        return value[0] if isinstance(value, (list, tuple)) else value

    def _block_multi_param(self, user_col_param, instance_col_param):
        if user_col_param is not None or instance_col_param is None:
            return None
        names = set()
        for param in instance_col_param:
            value = getattr(self._wrapped_model, param)
            if isinstance(value, (list, tuple)):
                names.update(value)
            else:
                names.add(value)
        return list(names)

    def block_ts_col_name(self, user_ts_col_param):
        return self._block_single_param(user_ts_col_param, self._TS_COL_PARAM)

    def block_key_col_name(self, user_key_col_param):
        return self._block_single_param(user_key_col_param, self._KEY_COLS_PARAM)

    def block_value_col_name(self, user_value_col_param):
        return self._block_multi_param(user_value_col_param, _value_param_list(self._VAL_COLS_PARAM))

    def _get_val_or_loc(self, pdf_columns, column, map_to_index):
        if map_to_index:
            return pdf_columns.get_loc(str(column))
        return str(column)

    def _translate(self, designation, pdf_columns, map_to_index):
        if isinstance(designation, (list, tuple)):
            return [self._get_val_or_loc(pdf_columns, c, map_to_index) for c in designation]
        return self._get_val_or_loc(pdf_columns, designation, map_to_index)

    def _get_dm_kwargs(self, kwarg_key_cols_val_initial, kwarg_ts_col_val_initial, kwarg_val_cols_val_initial,
                       dm_id_label, dm_timestamp_label, dm_value_labels, is_multi, include_timestamps,
                       pdf_columns=None, map_to_index=False):
        cls = self.__class__
        model = self._wrapped_model
        if is_multi:
            remap_key_cols_val = getattr(model, cls._KEY_COLS_PARAM)
            if dm_id_label is not None:
                kwarg_key_cols_val = self._translate(remap_key_cols_val, pdf_columns, map_to_index)
            else:
                reserved = self._get_val_or_loc(pdf_columns, _RESERVED_KEY, map_to_index)
                kwarg_key_cols_val = [reserved] if isinstance(remap_key_cols_val, (list, tuple)) else reserved
        else:
            kwarg_key_cols_val, remap_key_cols_val = kwarg_key_cols_val_initial, None
        if include_timestamps:
            remap_ts_col_val = getattr(model, cls._TS_COL_PARAM)
            label = dm_timestamp_label if dm_timestamp_label else _RESERVED_TIMESTAMP
            kwarg_ts_col_val = self._get_val_or_loc(pdf_columns, label, map_to_index)
        else:
            kwarg_ts_col_val, remap_ts_col_val = kwarg_ts_col_val_initial, None
        if dm_value_labels is not None:
            kwarg_val_cols_val, remap_val_cols_val = {}, {}
            for param in _value_param_list(cls._VAL_COLS_PARAM) or []:
                value = getattr(model, param)
                remap_val_cols_val[param] = value
                kwarg_val_cols_val[param] = self._translate(value, pdf_columns, map_to_index)
        else:
            kwarg_val_cols_val, remap_val_cols_val = kwarg_val_cols_val_initial, None
        return (kwarg_key_cols_val, kwarg_ts_col_val, kwarg_val_cols_val, remap_key_cols_val, remap_ts_col_val,
                remap_val_cols_val)

    @contextmanager
    def _convert_to_internal_timeseries_type(self, data_model: AnyTimeSeriesType,
                                             **kwargs) -> Generator[Tuple[AnyTimeSeriesType, Dict], None, None]:
        kwargs = dict(kwargs)
        kwarg_key_cols_val = kwargs.pop(KEY_SOURCE_ARG, None)
        kwarg_ts_col_val = kwargs.pop(TIMESTAMP_SOURCE_ARG, None)
        kwarg_val_cols_val = kwargs.pop(VALUE_SOURCE_ARG, None)
        if not isinstance(data_model, MultiTimeSeries):
            yield data_model, kwargs
            return
        with _remap_lock(self):
            yield from self._convert_data_model(data_model, kwargs, kwarg_key_cols_val, kwarg_ts_col_val,
                                                kwarg_val_cols_val)

    def _convert_data_model(self, data_model, kwargs, kwarg_key_cols_val, kwarg_ts_col_val, kwarg_val_cols_val):
        """The conversion of a data-model input: yields it in the internal form, with the column
        parameters set for the call, and sets them back afterwards."""
        cls = self.__class__
        first = data_model.timeseries[0]
        dm_timestamp_label, dm_value_labels = first.timestamp_label, first.value_labels
        dm_id_labels = data_model.id_labels if len(data_model.id_labels) != 0 else None
        internal_timeseries = cls._INTERNAL_TIMESERIES_TYPE
        if not internal_timeseries:
            raise ValueError(_not_set_message(cls))
        if not isinstance(internal_timeseries, TimeSeriesType):
            raise ValueError(_NOT_A_TYPE)
        if internal_timeseries == TimeSeriesType.SINGLE and dm_id_labels is not None:
            raise ValueError(_MULTI_FOR_SINGLE)
        # a class that names no value-column parameter reads every value column, by position
        value_params = _value_param_list(cls._VAL_COLS_PARAM) or []
        all_value_columns = []
        for param in value_params:
            value = getattr(self._wrapped_model, param)
            all_value_columns.extend(value if isinstance(value, (list, tuple)) else [value])
        if not set(all_value_columns).issubset(dm_value_labels):
            pad = "\n" + " " * 20
            refusal = ValueError(f"{pad}the specified value columns in the data model do not contain all columns "
                                 f"required by the underlying block:{pad}data model args - {dm_value_labels}"
                                 f"{pad}block args - {all_value_columns}{pad}")
            refusal.add_note(_columns_note(cls, value_params, all_value_columns, dm_value_labels))
            raise refusal
        is_multi = {TimeSeriesType.SINGLE: False, TimeSeriesType.MULTI: True}.get(internal_timeseries)
        include_timestamps = True if cls._TS_COL_PARAM is not None and \
            getattr(self._wrapped_model, cls._TS_COL_PARAM) is not None else None
        values = (kwarg_key_cols_val, kwarg_ts_col_val, kwarg_val_cols_val, dm_id_labels, dm_timestamp_label,
                  dm_value_labels, is_multi, include_timestamps)
        impl = cls._INTERNAL_TIMESERIES_IMPL
        if impl == "numpy":
            log.debug2("Converting from %s to numpy array", type(data_model))
            pandas_timeseries = data_model.as_pandas(is_multi=is_multi, include_timestamps=include_timestamps)
            timeseries = pandas_timeseries.to_numpy()
            remapped = self._get_dm_kwargs(*values, pdf_columns=pandas_timeseries.columns, map_to_index=True)
        elif impl == "pandas":
            assert HAVE_PANDAS, "Cannot use " + str(cls) + " without pandas installed"
            if isinstance(data_model, pd.DataFrame):
                timeseries = data_model
            else:
                log.debug2("Converting from %s to pandas DataFrame", type(data_model))
                timeseries = data_model.as_pandas(is_multi=is_multi, include_timestamps=include_timestamps)
            remapped = self._get_dm_kwargs(*values, pdf_columns=None, map_to_index=False)
        else:
            assert HAVE_PYSPARK, "Cannot use " + str(cls) + " without pyspark installed"
            import pyspark as spark
            if isinstance(data_model, spark.sql.DataFrame):
                timeseries = data_model
            else:
                log.debug2("Converting from %s to pyspark.sql.DataFrame", type(data_model))
                timeseries = data_model.as_spark(is_multi=is_multi, include_timestamps=include_timestamps)
            remapped = self._get_dm_kwargs(*values, pdf_columns=None, map_to_index=False)
        (kwarg_key_cols_val, kwarg_ts_col_val, kwarg_val_cols_val, remap_key_cols_val, remap_ts_col_val,
         remap_val_cols_val) = remapped
        updated_params = {}
        if cls._TS_COL_PARAM is not None and kwarg_ts_col_val is not None:
            updated_params[cls._TS_COL_PARAM] = kwarg_ts_col_val
        for param in value_params:
            updated_params[param] = kwarg_val_cols_val[param]
        if cls._KEY_COLS_PARAM is not None and kwarg_key_cols_val is not None:
            updated_params[cls._KEY_COLS_PARAM] = kwarg_key_cols_val
        if updated_params:
            log.debug3("Updating internal params: %s", updated_params)
            self.set_params(**updated_params)
        try:
            yield timeseries, kwargs
        finally:
            reset_params = {}
            if include_timestamps and remap_ts_col_val != kwarg_ts_col_val:
                reset_params[cls._TS_COL_PARAM] = remap_ts_col_val
            if isinstance(cls._VAL_COLS_PARAM, list):
                reset_params.update(remap_val_cols_val)
            elif cls._VAL_COLS_PARAM is not None:
                reset_params[cls._VAL_COLS_PARAM] = remap_val_cols_val[cls._VAL_COLS_PARAM]
            if is_multi and remap_key_cols_val != kwarg_key_cols_val:
                reset_params[cls._KEY_COLS_PARAM] = remap_key_cols_val
            if reset_params:
                self.set_params(**reset_params)


_DM_ARG = dict(arg_name="X", inverse_conversion=False, ignore_types=[np.ndarray])
# predict hands None on as it is too: a forecaster forecasts from the end of its training.
_DM_PREDICT_ARG = dict(_DM_ARG, ignore_types=[np.ndarray, type(None)])


class SKLearnEstimatorBaseMixin(SKLearnEstimatorWrapper, EstimatorBase):
    """Training of a block around a scikit-learn style estimator.

    ``train(X, **kwargs)`` builds a block from the keywords that the estimator's constructor
    takes and fits it on ``X`` with the rest; ``fit(X, ...)`` hands the wrapped estimator
    ``X`` in its native form (numpy, pandas or Spark), the column parameters pointing at the
    converted columns for the call, and returns the block.
    """

    @classmethod
    def train(cls, X: AnyTimeSeriesType, **kwargs) -> "SKLearnEstimatorMixin":
        try:
            init_kwargs_names = cls._get_valid_init_args()
        except AttributeError:
            init_kwargs_names = list(inspect.signature(cls._WRAPPED_CLASS.__init__).parameters)
        init_kwargs = {k: v for k, v in kwargs.items() if k in init_kwargs_names}
        fit_kwargs = {k: v for k, v in kwargs.items() if k not in init_kwargs_names}
        log.debug3("Init Kwargs: %s", init_kwargs)
        log.debug3("Fit Kwargs: %s", fit_kwargs)
        log.debug("Constructing instance of %s", cls.__name__)
        instance = cls(**init_kwargs)
        log.debug("Fitting %s", cls.__name__)
        return instance.fit(X, **fit_kwargs)

    @dm_arg(**_DM_ARG)
    def fit(self, X: AnyTimeSeriesType, *args, **kwargs) -> "SKLearnEstimatorMixin":
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, kwargs):
            self._wrapped_model = self._wrapped_model.fit(X, *args, **kwargs)
        return self


class SKLearnPredictorBaseMixin(SKLearnEstimatorWrapper, PredictorBase):
    """Prediction of a block around a scikit-learn style estimator: ``run`` and ``predict``
    call the wrapped estimator's ``predict`` on ``X`` converted to its native form. A numpy
    array and None reach the estimator as they are: ``predict(None)`` of a forecasting block
    forecasts from the end of its training, as its forecaster's ``predict(None)`` does.
    """

    def run(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        return self.predict(X, *args, **kwargs)

    @dm_arg(**_DM_PREDICT_ARG)
    def predict(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, kwargs):
            result = self._wrapped_model.predict(X, *args, **kwargs)
        return result


class SKLearnTransformerBaseMixin(SKLearnEstimatorWrapper, TransformerBase):
    """Transformation of a block around a scikit-learn style estimator: ``run`` and
    ``transform`` call the wrapped estimator's ``transform`` on ``X`` converted to its
    native form.
    """

    def run(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        return self.transform(X, *args, **kwargs)

    @dm_arg(**_DM_ARG)
    def transform(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        with self._convert_to_internal_timeseries_type(X, **kwargs) as (X, kwargs):
            result = self._wrapped_model.transform(X, *args, **kwargs)
        return result
