"""Fuzzing the restricted unpickler: opcode streams and mutated valid pickles, drawn by hypothesis.

Runs as a script in a process of its own:

    python tests/safe_pickle_fuzz.py MODE ROAD EXAMPLES [SEED]

MODE is "plain", "numpy" or "frames" (the unpickler's mode; "frames" is what the causal data sets are
read with); ROAD is "opcodes" (streams of opcodes with their arguments) or "mutants" (valid pickles with
bytes flipped, inserted, removed or spliced). In the frames mode the valid pickles include data frames,
series and indexes and records that hold them, with categorical and date-time columns and indexes in the
time zones of each library pandas takes them from, and with nullable, text and time-delta columns.
Every example runs in a forked child whose address space is capped a little above what it needs after
its imports and whose CPU time is limited: it must load or be refused with ``pickle.UnpicklingError``,
and what loads is used (printed, pickled again, arrays and frames copied and summed), so that a bad
pointer, size or placement shows. A crash, a hang or any other exception fails the run and prints the
example. Without SEED the examples are the same on every run; a
SEED explores others. Exit status 0: no failure.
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

CPU_SECONDS = 20  # of one example: far above what any example takes to load and be used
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
            ("builtins", "object"), ("pandas.core.frame", "DataFrame"), ("pandas.core.series", "Series"),
            ("pandas._libs.internals", "_unpickle_block"), ("pandas.core.internals.managers", "BlockManager"),
            ("pandas.core.internals.managers", "SingleBlockManager"), ("pandas.core.indexes.base", "_new_Index"),
            ("pandas.core.indexes.base", "Index"), ("pandas.core.indexes.range", "RangeIndex"),
            ("pandas.core.indexes.multi", "MultiIndex"), ("sklearn.tree._tree", "Tree"), ("builtins", "getattr"),
            ("os", "system"), ("types", "SimpleNamespace"), ("pandas._libs.arrays", "__pyx_unpickle_NDArrayBacked"),
            ("pandas.core.arrays.categorical", "Categorical"), ("pandas.core.arrays.datetimes", "DatetimeArray"),
            ("pandas.core.dtypes.dtypes", "CategoricalDtype"), ("pandas.core.dtypes.dtypes", "DatetimeTZDtype"),
            ("pandas.core.indexes.category", "CategoricalIndex"), ("pandas.core.indexes.datetimes", "DatetimeIndex"),
            ("pandas.core.indexes.datetimes", "_new_DatetimeIndex"), ("pandas._libs.tslibs.offsets", "Day"),
            ("pandas._libs.tslibs.offsets", "Week"), ("pandas._libs.tslibs.offsets", "BusinessDay"),
            ("datetime", "timedelta"), ("datetime", "timezone"), ("datetime", "tzinfo"), ("pytz", "_p"),
            ("pytz", "_UTC"), ("pytz", "FixedOffset"), ("zoneinfo", "ZoneInfo"), ("dateutil.tz.tz", "tzutc"),
            ("dateutil.tz.tz", "tzoffset"), ("dateutil.tz.tz", "tzfile"), ("dateutil.tz.tz", "_ttinfo"),
            ("pandas.core.arrays.integer", "IntegerArray"), ("pandas.core.arrays.integer", "Int64Dtype"),
            ("pandas.core.arrays.integer", "UInt8Dtype"), ("pandas.core.arrays.floating", "FloatingArray"),
            ("pandas.core.arrays.floating", "Float64Dtype"), ("pandas.core.arrays.boolean", "BooleanArray"),
            ("pandas.core.arrays.boolean", "BooleanDtype"), ("pandas.core.arrays.string_", "StringArray"),
            ("pandas.core.arrays.string_", "StringDtype"), ("pandas._libs.missing", "NA"),
            ("pandas.core.arrays.timedeltas", "TimedeltaArray"), ("pandas._libs.tslibs.offsets", "Second")]
_TEXTS = ["O8", "V8", "f8", "U4", "S3", "M8", "i4", "b1", "c16", "<", ">", "|", "a", "b", "C", "F", "latin1",
          "numpy", "dtype", "numpy.core.multiarray", "_reconstruct", "ndarray", "scalar", "nodes", "node_count",
          "values", "max_depth", "start", "stop", "step", "_mgr", "_typ", "dataframe", "series", "name", "data",
          "mgr_locs", "0.14.1", "_flags", "attrs", "categories", "ordered", "unit", "tz", "_freq", "_cache",
          "Europe/Prague", "UTC", "Mars/Olympus", "/usr/share/zoneinfo/UTC", "/etc/passwd", "_unpickle", "_name",
          "_offset", "_filename", "M8", "i1", "ns", "m8", "_data", "_mask", "_dtype", "dtype", "numpy_dtype", "kind",
          "storage", "python", "pyarrow", "b1", "u1", "i8", "f4"]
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
    if mode == "frames":
        import pandas as pd
        frame = pd.DataFrame({"t": [1.5, 2.5, 4.0], "kind": ["Router", "x", None], "id": [3, 4, 3],
                              "cause": [1.0, np.nan, 0.0]})
        import datetime
        import zoneinfo
        import dateutil.tz
        times = pd.date_range("2015-01-01", periods=3, freq="H")
        events = frame.assign(kind=pd.Categorical(["Router", "x", None]), at=times,
                              zoned=times.tz_localize("UTC").tz_convert("Europe/Prague"))
        objects += [np.array(["a", 1, None], object), frame, frame.set_index("id"), frame.iloc[:, :2].T,
                    pd.Series([1.0, 2.0], index=["a", "b"], name="s"), pd.Index([5, 7], name="k"),
                    pd.RangeIndex(2, 9, 3), [{"et": ["a", "b"], "ts": np.arange(2.0)}, {"table": frame}],
                    events, events.set_index("at"), events.set_index("zoned")["kind"], events.set_index("kind"),
                    pd.Series(pd.Categorical([3, 1, 3], categories=[3, 1], ordered=True)), times,
                    pd.Series(range(3), index=pd.date_range("2020-01-31", periods=3, freq="M")),
                    pd.Series(range(3), index=pd.date_range("2020-01-01", periods=3, freq="B", tz="UTC"))]
        nullable = pd.DataFrame({"count": pd.array([1, None, 3], dtype="Int64"),
                                 "small": pd.array([None, 2, 255], dtype="UInt8"),
                                 "ratio": pd.array([0.5, None, -0.0], dtype="Float64"),
                                 "up": pd.array([True, None, False], dtype="boolean"),
                                 "node": pd.array(["r1", None, "x"], dtype="string"),
                                 "lasted": pd.to_timedelta([1.5, None, 3], unit="s")})
        objects += [nullable, nullable["node"], nullable["count"], nullable["lasted"], events.join(nullable)]
        for zone in (datetime.timezone(datetime.timedelta(hours=-5), "X"), zoneinfo.ZoneInfo("Asia/Tokyo"),
                     dateutil.tz.gettz("Europe/Prague"), dateutil.tz.tzutc(), dateutil.tz.tzoffset("A", 3600)):
            objects.append(pd.Series(times.tz_localize("UTC").tz_convert(zone)))
    return [pickle.dumps(obj, protocol=p) for obj in objects for p in range(6)]


def _use(obj, depth=0):
    """Touch what was loaded the way a caller would."""
    try:
        repr(obj)
        pickle.loads(pickle.dumps(obj))
    except MemoryError:
        raise
    except Exception:
        pass
    if hasattr(obj, "to_numpy") and hasattr(obj, "index"):  # a frame or series
        copy = obj.copy()
        copy.to_numpy().tolist()
        for column in getattr(copy, "columns", ()):
            copy[column].tolist()
        (copy if hasattr(copy, "columns") else copy.to_frame()).sum(numeric_only=True)
    elif isinstance(obj, np.ndarray):
        obj.copy().tolist()
        if obj.dtype.names:
            for name in obj.dtype.names:
                obj[name].copy()
    elif isinstance(obj, np.dtype):
        np.zeros(1, obj).tolist()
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
    if mode == "plain":
        return
    restricted_loads(pickle.dumps(np.zeros(1)), numpy=True)
    if mode == "frames":
        for data in _corpus(mode):  # the time-zone libraries and database too
            restricted_loads(data, frames=True)


def run(mode, road, examples, random_seed=None):
    kwargs = {"numpy": mode == "numpy", "frames": mode == "frames"}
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
    # Mutated pickles make numpy and pandas warn (odd values, casts): noise here.
    warnings.simplefilter("ignore")
    run(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else None)
    print("no failure", flush=True)
    # Leave without the interpreter's finalisation: exit handlers of libraries imported on the way may throw
    # C++ exceptions, which the sanitizer's runtime, preloaded into an interpreter that was not built with
    # it, cannot intercept.
    os._exit(0)
