"""In-process stand-ins for the Spark and ray client libraries, which this
machine does not have: they run every task here, after a pickling round trip
that stands for shipping it to a worker."""
import sys
import types

import pytest
from joblib.externals import cloudpickle


def _shipped(value):
    return cloudpickle.loads(cloudpickle.dumps(value))


class _Broadcast:
    def __init__(self, value):
        self.value = _shipped(value)
        self.released = False

    def unpersist(self):
        self.released = True


class _RDD:
    def __init__(self, items, functions=()):
        self._items, self._functions = items, list(functions)

    def map(self, function):
        return _RDD(self._items, self._functions + [function])

    def collect(self):
        out = []
        for item in self._items:
            for function in _shipped(self._functions):
                item = function(item)
            out.append(item)
        return out


class SparkContext:
    active = None

    def __init__(self, conf=None):
        self.conf = conf
        self.jobs = []
        self.broadcasts = []

    @classmethod
    def getOrCreate(cls, conf=None):
        if cls.active is None:
            cls.active = cls(conf)
        return cls.active

    def broadcast(self, value):
        self.broadcasts.append(_Broadcast(value))
        return self.broadcasts[-1]

    def parallelize(self, items, numSlices=None):
        self.jobs.append((len(items), numSlices))
        return _RDD(_shipped(list(items)))


class SparkConf:
    def __init__(self):
        self.pairs = []

    def setMaster(self, master):
        self.pairs.append(("spark.master", master))
        return self

    def set(self, key, value):
        self.pairs.append((key, value))
        return self

    def getAll(self):
        return list(self.pairs)


@pytest.fixture
def spark(monkeypatch):
    """A ``pyspark`` module whose context runs jobs in this process."""
    module = types.ModuleType("pyspark")
    SparkContext.active = None
    module.SparkContext, module.SparkConf = SparkContext, SparkConf
    monkeypatch.setitem(sys.modules, "pyspark", module)
    yield module
    SparkContext.active = None


class ObjectRef:
    count = 0

    def __init__(self, value=None, error=None):
        ObjectRef.count += 1
        self.id = ObjectRef.count
        self.value, self.error = value, error

    def __repr__(self):
        return f"ObjectRef({self.id})"


class _Remote:
    def __init__(self, ray, function):
        self.ray, self.function = ray, function

    def remote(self, *args):
        args = [arg.value if isinstance(arg, ObjectRef) else arg for arg in args]
        try:
            return ObjectRef(self.function(*_shipped(args)))
        except Exception as error:
            return ObjectRef(error=error)


class Ray(types.ModuleType):
    def __init__(self):
        super().__init__("ray")
        self.started, self.init_calls, self.cancelled = False, [], []

    def is_initialized(self):
        return self.started

    def init(self, **kwargs):
        self.started = True
        self.init_calls.append(kwargs)

    def put(self, value):
        return ObjectRef(_shipped(value))

    def remote(self, function):
        return _Remote(self, function)

    def wait(self, refs, num_returns=1, timeout=None):
        return refs[:num_returns], refs[num_returns:]

    def get(self, ref):
        if ref.error is not None:
            raise ref.error
        return ref.value

    def cancel(self, ref, force=False):
        self.cancelled.append(ref)


@pytest.fixture
def ray(monkeypatch):
    """A ``ray`` module whose remote functions run in this process."""
    module = Ray()
    monkeypatch.setitem(sys.modules, "ray", module)
    return module
