"""Bases of the blocks that run one engine operation on a series in any accepted form.

The input is converted to an engine series, the engine operation is built
from the block's parameters by the transform factory that the block names
(``_get_transform``) and applied, and the result is converted back to the
form of the input. A block's parameters are the keywords it was built with,
plus the declared defaults of the optional ones; they are its whole saved
state (a pickled mapping: load saved blocks only from sources you trust).
"""
import abc
import inspect
import pickle
from typing import Dict

from divevi_ro_zera.deps.brevane_ts.blocks.medeim import BrevaneCoreEstimatorMixin, BrevaneCoreTransformerMixin
from divevi_ro_zera.deps.brevane_ts.data_model import AnyTimeSeriesType
from divevi_ro_zera.deps.brevane_ts.data_model.conversions import (KEY_SOURCE_ARG, TIMESTAMP_SOURCE_ARG,
                                                                   VALUE_SOURCE_ARG, elementwise_on_frame)
from divevi_ro_zera.deps.brevane_ts.data_model.decorators import fennex_arg
import divevi_ro_zera.deps.fennex.data_structures.observations as BoundTimeSeries  # noqa: F401
import divevi_ro_zera.deps.fennex.data_structures.observations.BoundMultiTimeSeries as BoundMultiTimeSeries  # noqa: F401,E501
import divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries  # noqa: F401

__all__ = ["FennexTransformerBase", "StatefulFennexTransformerBase", "FennexSegmenterBase"]

_SOURCE_PARAMS = (KEY_SOURCE_ARG, TIMESTAMP_SOURCE_ARG, VALUE_SOURCE_ARG)
_CATCH_ALLS = ("args", "kwargs")


def _fennex_decorator_with_shape(f):
    def wrapped(block, X, *args, **kwargs):
        transform = block._transform()
        if not block.__class__._shape_change():
            # A transform of each value on its own runs on a frame's value column as it is.
            on_frame = elementwise_on_frame(X, getattr(transform, "elementwise", None),
                                            *(kwargs.get(name) for name in _SOURCE_PARAMS))
            if on_frame is not None:
                return on_frame
        converting = fennex_arg(f, shape_change=block.__class__._shape_change(), arg_name="X",
                                inverse_conversion=True)
        return converting(block, *args, X=X, instance=block, _transform=transform, **kwargs)

    return wrapped


def _split_signature(function, left_out_optional, left_out_required):
    optional, required = [], []
    for name, parameter in inspect.signature(function).parameters.items():
        if parameter.default is inspect.Parameter.empty:
            if name not in left_out_required:
                required.append(name)
        elif name not in left_out_optional:
            optional.append((name, parameter.default))
    return optional, required


class FennexTransformerBase(BrevaneCoreTransformerMixin):
    """A block that applies an engine unary transform made from its parameters."""

    _ARTIFACTS_DIR = "artifacts"
    _MODEL_FILE = "model.bin"
    _MODEL_BIN_KEY = "model_binary"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._params = {}
        remaining = dict(kwargs)
        for name, default in self._optional_params:
            self._params[name] = remaining.pop(name, default)
        for name in self._required_params:
            if name not in remaining:
                raise KeyError(name)
            self._params[name] = remaining.pop(name)
        self._params.update(remaining)

    @property
    def _optional_params(self):
        return _split_signature(self.__init__, _CATCH_ALLS, _CATCH_ALLS)[0]

    @property
    def _required_params(self):
        return _split_signature(self.__init__, _CATCH_ALLS, _CATCH_ALLS)[1]

    @property
    @abc.abstractmethod
    def _get_transform(self):
        """The transform factory: keyword parameters in, engine transform out."""

    def _save_artifacts(self, path):
        with open(path, "wb") as handle:
            pickle.dump(self.get_params(), handle, protocol=pickle.HIGHEST_PROTOCOL)

    @classmethod
    def _load_artifacts(cls, path: str) -> Dict:
        if not isinstance(path, str):
            raise TypeError(f"path must be a str, not {type(path).__name__}")
        with open(path, "rb") as handle:
            return pickle.load(handle)

    def get_params(self, deep=True):
        """The block's parameters: a copy, or with ``deep`` false the block's own mapping."""
        return dict(self._params) if deep else self._params

    def set_params(self, **kwargs):
        """Set (or add) parameters by name."""
        self._params.update(kwargs)

    def _transform_params(self):
        params = self.get_params(True)
        for name in _SOURCE_PARAMS:
            params.pop(name, None)
        return params

    @_fennex_decorator_with_shape
    def run(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        return self._run_transform(X, kwargs.get("_transform"))

    def _transform(self):
        """The engine transform made from the block's parameters."""
        return self._get_transform(**self._transform_params())

    def _run_transform(self, X, transform=None):
        return X.transform(self._transform() if transform is None else transform)

    @classmethod
    @abc.abstractmethod
    def _shape_change(cls):
        """Whether the transform may change the number of observations of the series."""


class StatefulFennexTransformerBase(FennexTransformerBase, BrevaneCoreEstimatorMixin):
    """An engine transform block whose parameters a class-level ``train(timeseries, ...)`` learns from data."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)

    @property
    def _optional_params(self):
        return _split_signature(self.__class__.train, _SOURCE_PARAMS, ())[0]

    @property
    def _required_params(self):
        return _split_signature(self.__class__.train, (),
                                ("kwargs", "timeseries") + _SOURCE_PARAMS)[1]


class FennexSegmenterBase(FennexTransformerBase):
    """A block that cuts a series into segments; each segment becomes the list of its values."""

    @classmethod
    def _shape_change(cls):
        return True

    def _run_transform(self, X, transform=None):
        segments = X.to_segments(self._transform() if transform is None else transform)
        return segments.map(lambda segment: [observation.value for observation in segment])
