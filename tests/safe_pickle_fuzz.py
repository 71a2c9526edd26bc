"""Fuzzing the restricted unpickler: opcode streams and mutated valid pickles, drawn by hypothesis.

Runs as a script in a process of its own:

    python tests/safe_pickle_fuzz.py MODE ROAD EXAMPLES [SEED]

MODE is "plain", "numpy" or "library" (the unpickler's mode; "library" is the strict mode models from a
remote store are read with); ROAD is "opcodes" (streams of opcodes with their arguments) or "mutants"
(valid pickles with bytes flipped, inserted, removed or spliced). In the library mode the valid pickles
are the library's own saved blocks (ARIMA and BATS forecasters and the engine models they hold, a scaler
and random forest pipeline, partition and isolation forest detectors, neighbours trees, a statsmodels
result). Every example runs in a forked child whose address space is capped a little above what it
needs after its imports and whose CPU time is limited: it must load or be refused with
``pickle.UnpicklingError``, and what loads is used (printed, pickled again, arrays copied, models asked
to predict), so that a bad pointer, size or node table shows. A crash, a hang or any other exception
fails the run and prints the example. Without SEED the examples are the same on every run; a SEED
explores others. Exit status 0: no failure.
"""
import os
import pickle
import resource
import signal
import struct
import sys
import time
import traceback
import warnings

import numpy as np
from hypothesis import HealthCheck, Phase, given, seed, settings, strategies as st

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir)
sys.path[:0] = [_ROOT, os.path.join(_ROOT, "platform_layers")]
from divevi_ro_zera._safe_pickle import restricted_loads  # noqa: E402

CPU_SECONDS = 20  # of one example: far above what any loads and predicts in
WALL_SECONDS = 120  # a blocked example (a read that never returns) on a busy machine


def _short(text):
    data = text.encode()
    return b"\x8c" + bytes([len(data)]) + data


def _global(module, name):
    return b"c" + module.encode() + b"\n" + name.encode() + b"\n"


_GLOBALS = [("builtins", "bytearray"), ("builtins", "set"), ("builtins", "frozenset"), ("builtins", "range"),
            ("builtins", "complex"), ("builtins", "bytes"), ("_codecs", "encode"), ("collections", "OrderedDict"),
            ("numpy", "dtype"), ("numpy", "ndarray"), ("numpy.core.multiarray", "_reconstruct"),
            ("numpy.core.multiarray", "scalar"), ("numpy.core.numeric", "_frombuffer"), ("copyreg", "_reconstructor"),
            ("builtins", "object"), ("pandas.core.frame", "DataFrame"), ("pandas._libs.internals", "_unpickle_block"),
            ("sklearn.tree._tree", "Tree"), ("builtins", "getattr"), ("os", "system"),
            ("divevi_ro_zera.deps.fennex.forecasters", "ForecastModel"), ("divevi_ro_zera._native.anomaly",
                                                                           "PartitionForest"),
            ("pandas.core.indexes.base", "_new_Index"), ("pandas.core.indexes.range", "RangeIndex"),
            ("types", "SimpleNamespace"), ("sklearn.neighbors._kd_tree", "newObj"),
            ("sklearn.neighbors._kd_tree", "KDTree")]
_TEXTS = ["O8", "V8", "f8", "U4", "S3", "M8", "i4", "b1", "c16", "<", ">", "|", "a", "b", "C", "F", "latin1",
          "numpy", "dtype", "numpy.core.multiarray", "_reconstruct", "ndarray", "scalar", "nodes", "node_count",
          "values", "max_depth", "start", "stop", "step", "_mgr"]
# Opcodes with arguments of every size class, including lengths and memo indexes far beyond the input.
_VOCABULARY = (
    [bytes([op]) for op in b"N()tl]}edsua\x85\x86\x87Rb\x81\x92\x93\x94\x88\x89\x8f\x90\x91012."]
    + [b"K" + bytes([n]) for n in (0, 1, 2, 3, 8, 255)]
    + [b"J" + struct.pack("<i", n) for n in (-1, 0, 1 << 20, 1 << 30, -(1 << 31))]
    + [b"\x8a\x08" + struct.pack("<q", n) for n in (1 << 32, 4 * 10 ** 9, -1)]
    + [b"h" + bytes([n]) for n in (0, 1, 2, 5)] + [b"q" + bytes([n]) for n in (0, 1, 2, 5)]
    + [b"r" + struct.pack("<I", n) for n in (0, 3, 1 << 28, 0xFFFFFFFF)]
    + [b"j" + struct.pack("<I", n) for n in (0, 1 << 28)]
    + [b"C" + bytes([n]) + b"A" * n for n in (0, 1, 8, 16)]
    + [b"\x8e" + struct.pack("<Q", n) + b"AAAAAAAA" for n in (8, 1 << 33)]
    + [b"\x96" + struct.pack("<Q", n) + b"\x00" * 8 for n in (8, 1 << 40)]
    + [b"\x95" + struct.pack("<Q", n) for n in (4, 1 << 40)]
    + [b"G" + struct.pack(">d", 1.5)]
    # the text opcodes of protocols 0 and 1
    + [b"I12\n", b"I01\n", b"L99999999999999999999L\n", b"S'abc'\n", b"Vab\\u0041\n", b"F1.5\n", b"p0\n", b"g0\n",
       b"p99999999\n", b"0", b"1", b"2", b"P1\n", b"o", b"inumpy\ndtype\n", b"ibuiltins\nset\n"]
    + [_short(t) for t in _TEXTS] + [_global(m, n) for m, n in _GLOBALS]
)

_X = np.abs(np.random.default_rng(0).normal(5, 1, size=(40, 3))) + 1
_T = np.arange(60, dtype=float)
_SERIES = (10 + 0.1 * _T + np.sin(2 * np.pi * _T / 6)).reshape(-1, 1)


def _block_models():
    """The pickles the library's forecasting blocks save, and the engine-model pickles inside them."""
    import tempfile
    from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.arima import ARIMA
    from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.bats import BATS
    saved = []
    for block in (ARIMA, BATS):
        folder = tempfile.mkdtemp()
        block.train(_SERIES, prediction_horizon=3).save(folder)
        with open(os.path.join(folder, "artifacts", "model.pkl"), "rb") as file:
            saved.append(file.read())
    nested = [dump for data in saved for dump in pickle.loads(data).model_dumps]
    return saved, nested


def _corpus(mode):
    """Valid pickles, in every protocol, of what each mode is meant to read."""
    objects = [{"a": [1, 2.5, "x", b"y", None, True], "s": {1, 2}, "f": frozenset([3]), "b": bytearray(b"zz"),
                "c": 1 + 2j, "r": range(3), "sl": slice(1, 5, 2)}]
    if mode != "plain":
        objects += [np.arange(6.0).reshape(2, 3), np.asfortranarray(np.arange(6, dtype=">i4").reshape(2, 3)),
                    np.array(["ab", "c"]), np.array([b"x"]), np.array([True, False]),
                    np.array(["2020-01-01"], "M8[ns]"), np.zeros(2, [("a", "<f8"), ("b", "<i4")]),
                    np.zeros(2, np.dtype([("a", "u1"), ("b", "<f8")], align=True)), np.zeros(2, ("f4", (2,))),
                    np.float64(2.5), np.dtype("U3"), np.zeros((0, 3))]
    if mode != "library":
        return [pickle.dumps(obj, protocol=p) for obj in objects for p in range(6)]
    import pandas as pd
    from sklearn.ensemble import IsolationForest, RandomForestRegressor
    from sklearn.neighbors import KNeighborsRegressor
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.random_partition_forest import RandomPartitionForest
    y = _X.sum(axis=1)
    objects += [np.array(["a", 1], object), pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}),
                pd.Series([1.0, 2.0], index=pd.date_range("2020", periods=2, tz="UTC")),
                make_pipeline(StandardScaler(), RandomForestRegressor(n_estimators=3, max_depth=4,
                                                                      random_state=0)).fit(_X, y),
                IsolationForest(n_estimators=3, random_state=0).fit(_X),
                RandomPartitionForest(n_estimators=3, random_state=0).fit(_X),
                KNeighborsRegressor(n_neighbors=2, algorithm="kd_tree").fit(_X, y)]
    corpus = [pickle.dumps(obj, protocol=p) for obj in objects for p in (2, 4, 5)]
    saved, nested = _block_models()
    return corpus + saved + nested


def _use(obj, depth=0):
    """Touch what was loaded the way a caller would."""
    try:
        repr(obj)
        pickle.loads(pickle.dumps(obj))
    except MemoryError:
        raise
    except Exception:
        pass
    if isinstance(obj, np.ndarray):
        obj.copy().tolist()
        if obj.dtype.names:
            for name in obj.dtype.names:
                obj[name].copy()
    elif isinstance(obj, np.dtype):
        np.zeros(1, obj).tolist()
    elif depth == 0:
        for method, data in (("predict", _X), ("predict", _SERIES), ("score_samples", _X), ("transform", _X),
                             ("mean_path_lengths", _X), ("forecast", None)):
            call = getattr(obj, method, None)
            if callable(call):
                try:
                    call(data) if data is not None else call()
                except MemoryError:
                    raise
                except Exception:
                    pass
    if depth < 20:
        items = obj.values() if isinstance(obj, dict) else obj if isinstance(obj, (list, tuple, set)) else ()
        for item in list(items)[:100]:
            _use(item, depth + 1)
        if hasattr(obj, "__dict__") and not isinstance(obj, type):
            for item in list(vars(obj).values())[:100]:
                _use(item, depth + 1)


def _address_space_cap():
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        return None  # the sanitizer bounds every single allocation instead (max_allocation_size_mb)
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    return size + (1 << 30)


def _mutate(data, edits):
    data = bytearray(data)
    for kind, where, chunk in edits:
        at = int(where * len(data))
        if kind == "flip" and data:
            at = min(at, len(data) - 1)
            data[at] ^= chunk[0] if chunk and chunk[0] else 0xFF
        elif kind == "insert":
            data[at:at] = chunk
        elif kind == "delete":
            del data[at:at + 1 + len(chunk)]
        else:
            data[at:at + len(chunk)] = chunk
    return bytes(data)


def _in_child(data, kwargs, cap):
    """Load and use ``data`` in a forked child: None when it loaded or was refused, else what went wrong."""
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            if cap is not None:
                resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
            resource.setrlimit(resource.RLIMIT_CPU, (CPU_SECONDS, CPU_SECONDS + 1))
            try:
                loaded = restricted_loads(data, **kwargs)
            except pickle.UnpicklingError:
                loaded = None
            else:
                _use(loaded)
        except BaseException:
            traceback.print_exc()
            code = 3
        finally:
            os._exit(code)
    deadline = time.monotonic() + WALL_SECONDS
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return f"the example did not finish in {WALL_SECONDS} s"
        time.sleep(0.001)
    if os.WIFSIGNALED(status):
        return f"the example ended the process with signal {os.WTERMSIG(status)}"
    if os.WEXITSTATUS(status) == 3:
        return "the example raised what is printed above (neither loaded nor refused)"
    if os.WEXITSTATUS(status) != 0:
        return f"the example exited with status {os.WEXITSTATUS(status)}"
    return None


def _import_once(mode):
    """Import here what the examples may name, so that no child spends its time importing."""
    import importlib
    if mode == "plain":
        return
    restricted_loads(pickle.dumps(np.zeros(1)), numpy=True)
    if mode == "library":
        for module, _ in _GLOBALS:
            try:
                importlib.import_module(module)
            except ImportError:
                pass


def run(mode, road, examples, random_seed=None):
    kwargs = {"numpy": mode == "numpy", "library": mode == "library"}
    if road == "opcodes":
        streams = st.builds(lambda proto, ops: b"\x80" + bytes([proto]) + b"".join(ops) + b".",
                            st.integers(2, 5), st.lists(st.sampled_from(_VOCABULARY), max_size=40))
    else:
        edit = st.tuples(st.sampled_from(["flip", "insert", "delete", "splice"]), st.floats(0, 1),
                         st.one_of(st.binary(max_size=9), st.sampled_from(_VOCABULARY)))
        streams = st.builds(_mutate, st.sampled_from(_corpus(mode)), st.lists(edit, min_size=1, max_size=4))
    _import_once(mode)
    cap = _address_space_cap()

    @settings(max_examples=examples, deadline=None, database=None, derandomize=random_seed is None,
              suppress_health_check=list(HealthCheck), phases=[Phase.explicit, Phase.generate])
    @given(streams)
    def check(data):
        failure = _in_child(data, kwargs, cap)
        if failure is not None:
            raise AssertionError(f"{failure}: {data!r}")

    if random_seed is not None:
        check = seed(random_seed)(check)
    check()


if __name__ == "__main__":
    # Mutated pickles of estimators make their libraries warn (unknown versions, odd states): noise here.
    warnings.simplefilter("ignore")
    run(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else None)
    print("no failure", flush=True)
    # Leave without the interpreter's finalisation: libraries imported for the examples (the Java bridge among
    # them) throw C++ exceptions in their exit handlers, which the sanitizer's runtime, preloaded into an
    # interpreter that was not built with it, cannot intercept.
    os._exit(0)
