"""Package roots of the native engine.

The attribute paths mirror the class paths that host code uses on an engine:
``time_series.core.utils.Pair``, ``time_series.core.timeseries.BoundTimeSeries``,
``java.util.HashMap``, ``java.time.Duration`` and so on. Engine classes are the native ones of
``divevi_ro_zera._native.engine``; the standard classes are small host classes with the members
that callers use. Every class carries its fully qualified name in ``java_class_name``.
"""
import datetime
import math
import os
import types

from divevi_ro_zera._native import engine as _engine
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Packages import Packages

E = "com.harnock.research.time_series."


# ---- standard classes -------------------------------------------------------------------------


class ArrayList(list):
    """A host list that answers the engine's list calls (``add``, ``get``, ``size``, ``isEmpty``,
    ``iterator``); built empty (from nothing or a capacity) or from items."""

    java_class_name = "java.util.ArrayList"

    def __init__(self, capacity_or_items=None):
        if capacity_or_items is None or isinstance(capacity_or_items, int):
            super().__init__()
        else:
            super().__init__(capacity_or_items)

    def add(self, x):
        self.append(x)
        return True

    def get(self, i):
        return self[i]

    def size(self):
        return len(self)

    def isEmpty(self):
        return len(self) == 0

    def iterator(self):
        return iter(self)


class HashMap(dict):
    """A host dict that answers the engine's map calls (``put``, ``get``, ``containsKey``, ``size``,
    ``isEmpty``); always built empty, whatever the arguments."""

    java_class_name = "java.util.HashMap"

    def __init__(self, *args):
        super().__init__()

    def put(self, key, value):
        previous = dict.get(self, key)
        self[key] = value
        return previous

    def containsKey(self, key):
        return key in self

    def size(self):
        return len(self)

    def isEmpty(self):
        return len(self) == 0


class HashSet(set):
    """A host set that answers the engine's set calls (``add``, ``size``, ``contains``); built
    empty (from nothing or a capacity) or from items."""

    java_class_name = "java.util.HashSet"

    def __init__(self, capacity_or_items=None):
        if capacity_or_items is None or isinstance(capacity_or_items, int):
            super().__init__()
        else:
            super().__init__(capacity_or_items)

    def add(self, x):
        new = x not in self
        set.add(self, x)
        return new

    def size(self):
        return len(self)

    def contains(self, x):
        return x in self


class Optional:
    """A value that may be absent: ``empty()``, ``of(value)`` and ``ofNullable(value)`` build one;
    ``isPresent()``, ``isEmpty()`` and ``get()`` read it."""

    java_class_name = "java.util.Optional"
    __slots__ = ("_present", "_value")

    def __init__(self, present, value):
        self._present = present
        self._value = value

    @staticmethod
    def empty():
        return Optional(False, None)

    @staticmethod
    def of(value):
        if value is None:
            raise ValueError("Optional.of needs a value; use Optional.empty() for none")
        return Optional(True, value)

    @staticmethod
    def ofNullable(value):
        return Optional(value is not None, value)

    def isPresent(self):
        return self._present

    def isEmpty(self):
        return not self._present

    def get(self):
        if not self._present:
            raise LookupError("No value present")
        return self._value

    def __eq__(self, other):
        return isinstance(other, Optional) and (self._present, self._value) == (other._present, other._value)

    __hash__ = None

    def __repr__(self):
        return f"Optional[{self._value!r}]" if self._present else "Optional.empty"


class JavaArray(list):
    """A fixed-type array; ``java_class_name`` names its element type with a trailing ``[]``."""

    def __init__(self, java_class_name, items):
        super().__init__(items)
        self.java_class_name = java_class_name


class Double:
    """The engine's floating-point constants: ``NaN``, ``POSITIVE_INFINITY`` and ``NEGATIVE_INFINITY``."""

    java_class_name = "java.lang.Double"
    NaN = math.nan
    POSITIVE_INFINITY = math.inf
    NEGATIVE_INFINITY = -math.inf


class Runtime:
    """``Runtime.getRuntime().availableProcessors()``: the number of processors of this machine."""

    java_class_name = "java.lang.Runtime"

    @staticmethod
    def getRuntime():
        return Runtime()

    def availableProcessors(self):
        return os.cpu_count() or 1


class Duration:
    """A length of time in whole milliseconds: ``Duration.ofMillis(n)``, ``toMillis()``."""

    java_class_name = "java.time.Duration"
    __slots__ = ("_millis",)

    def __init__(self, millis):
        self._millis = int(millis)

    @staticmethod
    def ofMillis(millis):
        return Duration(millis)

    def toMillis(self):
        return self._millis

    def __eq__(self, other):
        return isinstance(other, Duration) and other._millis == self._millis

    def __hash__(self):
        return hash(self._millis)

    def __repr__(self):
        return f"PT{self._millis / 1000:g}S"


class DateTimeFormatter:
    """A date and time pattern, built by ``DateTimeFormatter.ofPattern(pattern)``."""

    java_class_name = "java.time.format.DateTimeFormatter"

    def __init__(self, pattern):
        self.pattern = pattern

    @staticmethod
    def ofPattern(pattern):
        return DateTimeFormatter(pattern)


_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


class ZonedDateTime:
    """An instant with a fixed UTC offset (a host aware ``datetime``)."""

    java_class_name = "java.time.ZonedDateTime"
    __slots__ = ("_dt",)

    def __init__(self, dt):
        if dt.tzinfo is None:
            dt = dt.replace(tzinfo=datetime.timezone.utc)
        self._dt = dt

    @staticmethod
    def parse(text, formatter=None):
        """The date-time of ``yyyy-MM-ddTHH:mm:ss.SSSSSS`` with an offset ``Z``, ``+hh:mm``, ``+hhmm``
        or ``+hh``, or none (UTC), read by the engine."""
        epoch_us, offset_seconds = _engine.parseDateTime(str(text))
        tz = datetime.timezone(datetime.timedelta(seconds=offset_seconds))
        if offset_seconds == 0:
            tz = datetime.timezone.utc
        return ZonedDateTime((_EPOCH + datetime.timedelta(microseconds=epoch_us)).astimezone(tz))

    def format(self, formatter=None):
        offset = self._dt.utcoffset()
        text = self._dt.strftime("%Y-%m-%dT%H:%M:%S.%f")
        if not offset:
            return text + "Z"
        total = int(offset.total_seconds())
        sign = "-" if total < 0 else "+"
        total = abs(total)
        return f"{text}{sign}{total // 3600:02d}:{(total // 60) % 60:02d}"

    def toEpochMicros(self):
        delta = self._dt - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
        return (delta.days * 86400 + delta.seconds) * 1_000_000 + delta.microseconds

    def getOffsetSeconds(self):
        return int(self._dt.utcoffset().total_seconds())

    def toDatetime(self):
        return self._dt

    def __eq__(self, other):
        return isinstance(other, ZonedDateTime) and other._dt == self._dt and (
            other.getOffsetSeconds() == self.getOffsetSeconds())

    def __hash__(self):
        return hash(self._dt)

    def __str__(self):
        return self.format()


class FileOutputStream:
    """A file opened for binary writing at a path: ``write(data)``, ``flush()``, ``close()``."""

    java_class_name = "java.io.FileOutputStream"

    def __init__(self, path):
        self._file = open(os.fspath(path), "wb")

    def write(self, data):
        self._file.write(bytes(data))

    def flush(self):
        self._file.flush()

    def close(self):
        self._file.close()


# ---- engine classes that live on the host side -------------------------------------------------


class Prediction:
    """Engine type of forecast values; the bridge tests values against it when it converts them."""

    java_class_name = E + "core.utils.Prediction"


class TSBuilder:
    """Holder of the engine's host supplier of observation collections."""

    java_class_name = E + "core.utils.TSBuilder"
    supplier = None


class Observations:
    """``Observations.newBuilder()``: a new builder of an engine observation collection."""

    java_class_name = E + "core.utils.Observations"
    newBuilder = staticmethod(_engine.newBuilder)


def _trs_of(duration, start):
    """``TRS.of(Duration, ZonedDateTime)``: the engine's time reference system."""
    return _engine.TRS(duration.toMillis(), start.toEpochMicros(), start.getOffsetSeconds())


def _trs_granularity(trs):
    return Duration.ofMillis(trs.getGranularityMillis())


def _trs_start(trs):
    return ZonedDateTime.parse(trs.getStartText())


def _trs_to_index(trs, instant):
    if isinstance(instant, ZonedDateTime):
        instant = instant.toEpochMicros() // 1000
    return trs._toIndexMillis(instant)


if not hasattr(_engine.TRS, "_toIndexMillis"):
    _engine.TRS._toIndexMillis = _engine.TRS.toIndex
    _engine.TRS.toIndex = _trs_to_index
    _engine.TRS.of = staticmethod(_trs_of)
    _engine.TRS.getGranularity = _trs_granularity
    _engine.TRS.getStartTime = _trs_start


def BoundTimeSeries(collection):
    """The engine's in-memory series over an observation collection or a host collection."""
    if isinstance(collection, _engine.ObservationCollection):
        return collection
    ticks = getattr(collection, "_time_ticks", None)
    values = getattr(collection, "_values", None)
    if ticks is None or values is None:
        raise TypeError("BoundTimeSeries needs an observation collection")
    trs = getattr(collection, "_trs", None)
    return _engine.fromArrays(ticks, values, None if trs is None else trs._j_trs)


_ENGINE_NAMES = {
    "core.observation.Observation": _engine.Observation,
    "core.utils.Pair": _engine.Pair,
    "core.utils.Segment": _engine.Segment,
    "core.utils.ObservationCollection": _engine.ObservationCollection,
    "core.utils.Prediction": Prediction,
    "core.utils.TRS": _engine.TRS,
    "core.utils.TSBuilder": TSBuilder,
    "core.utils.Observations": Observations,
    "core.timeseries.BoundTimeSeries": BoundTimeSeries,
    "core.timeseries.TimeSeries": _engine.TimeSeries,
    "core.timeseries.MultiTimeSeries": _engine.MultiTimeSeries,
    "core.io.TimeSeriesWriter": _engine.TimeSeriesWriter,
}

_JAVA_NAMES = {
    "util.ArrayList": ArrayList,
    "util.HashMap": HashMap,
    "util.HashSet": HashSet,
    "util.Optional": Optional,
    "lang.String": str,
    "lang.Double": Double,
    "lang.Runtime": Runtime,
    "time.Duration": Duration,
    "time.ZonedDateTime": ZonedDateTime,
    "time.format.DateTimeFormatter": DateTimeFormatter,
    "io.FileOutputStream": FileOutputStream,
}

# Classes the native engine owns or mirrors: what the bridge counts as an engine object.
ENGINE_TYPES = (
    _engine.Observation, _engine.Pair, _engine.ObservationCollection, _engine.TRS, _engine.MultiTimeSeries,
    _engine.ObservationBuilder, _engine.TimeSeries, ArrayList, HashMap, HashSet, Optional, JavaArray, Duration, ZonedDateTime,
    DateTimeFormatter, FileOutputStream, Prediction,
)

# Transforms and online interpolators (native_transforms), streams (native_streams).
from divevi_ro_zera.deps.fennex.data_structures.cross_language import native_transforms as _transforms  # noqa: E402

_ENGINE_NAMES.update(_transforms.ENGINE_NAMES)
ENGINE_TYPES = ENGINE_TYPES + _transforms.ENGINE_TYPES
from divevi_ro_zera.deps.fennex.data_structures.cross_language import native_streams as _streams  # noqa: E402

_ENGINE_NAMES.update(_streams.ENGINE_NAMES)
ENGINE_TYPES = ENGINE_TYPES + _streams.ENGINE_TYPES

for _path, _cls in _ENGINE_NAMES.items():
    if isinstance(_cls, type) and _cls is not str:
        _cls.java_class_name = E + _path
_engine.ObservationBuilder.java_class_name = E + "core.utils.ObservationsBuilder"


# Item-set and sequence mining, and the connectors of the forecasting wrappers (these only where the
# forecasting models bring none of their own).
from divevi_ro_zera.deps.fennex.data_structures.cross_language import (  # noqa: E402
    native_forecast_connectors as _native_forecast_connectors,
    native_mining as _native_mining,
)

_ENGINE_NAMES.update(_native_mining.ENGINE_NAMES)
for _path, _cls in _native_forecast_connectors.ENGINE_NAMES.items():
    _ENGINE_NAMES.setdefault(_path, _cls)
ENGINE_TYPES = ENGINE_TYPES + _native_mining.ENGINE_TYPES + _native_forecast_connectors.ENGINE_TYPES


def _tree(names):
    root = types.SimpleNamespace()
    for path, obj in names.items():
        node = root
        *parents, leaf = path.split(".")
        for part in parents:
            if not hasattr(node, part):
                setattr(node, part, types.SimpleNamespace())
            node = getattr(node, part)
        setattr(node, leaf, obj)
    return root


from divevi_ro_zera.deps.fennex.data_structures.cross_language import native_engine_ops  # noqa: E402,F401


class NativePackages(Packages):
    """The package roots of the native engine: ``java`` and ``time_series``."""

    def __init__(self):
        self._java = _tree(_JAVA_NAMES)
        self._time_series = _tree(_ENGINE_NAMES)


# ---- analytics: matrix profiles -----------------------------------------------------------------
from divevi_ro_zera.deps.fennex.ml import _matrix_profile_engine  # noqa: E402

_ENGINE_NAMES["ml.matrix_profile.MatrixProfiles"] = _matrix_profile_engine.MatrixProfiles
_ENGINE_NAMES["ml.matrix_profile.PythonConnector"] = _matrix_profile_engine.PythonConnector

# ---- analytics: k-Shape clustering --------------------------------------------------------------
from divevi_ro_zera.deps.fennex.ml import _kshape_engine  # noqa: E402

_ENGINE_NAMES["ml.clustering.k_shape.KShape"] = _kshape_engine.KShape
_ENGINE_NAMES["ml.clustering.k_shape.KShapeModel"] = _kshape_engine.KShapeModel
_ENGINE_NAMES["ml.clustering.k_shape.containers.InitializationStrategies"] = _kshape_engine.InitializationStrategies
_ENGINE_NAMES["ml.clustering.PythonConnector"] = _kshape_engine.PythonConnector

# ---- batch interpolators ------------------------------------------------------------------------
from divevi_ro_zera.deps.fennex.data_structures.cross_language import native_batch_fill as _native_batch_fill  # noqa: E402

_ENGINE_NAMES.update(_native_batch_fill.ENGINE_NAMES)

# ---- analytics: TF-IDF ---------------------------------------------------------------------------
from divevi_ro_zera.deps.fennex.ml import _tfidf_engine  # noqa: E402

_ENGINE_NAMES["ml.tfidf.TFIDF"] = _tfidf_engine.TFIDF
_ENGINE_NAMES["ml.tfidf.TFIDFModel"] = _tfidf_engine.TFIDFModel
