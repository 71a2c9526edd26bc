"""Engine data, model texts and host values that come from elsewhere: every reader refuses what it
cannot hold with ValueError, in bounded time and memory, and runs no code it was not asked to."""
import base64
import pickle
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from divevi_ro_zera._native import engine as e
from divevi_ro_zera._native import forecast as native_forecast

HEADER = b"DVEN" + struct.pack("<H", e.FORMAT_VERSION)
NULL, LIST, COLLECTION, MULTI, ANNOTATED, VALUES = 0, 6, 11, 13, 15, 3


def u64(x):
    return struct.pack("<Q", x)


def nested(path, depth):
    """Engine data nesting `depth` levels along one path around a null."""
    levels = {
        "list": bytes([LIST]) + u64(1),
        "collection values": bytes([COLLECTION, 0]) + u64(1) + u64(0) + bytes([VALUES]),
        "segment annotations": bytes([ANNOTATED]) + u64(0) + u64(0) + u64(1) + bytes([NULL]),
        "multi-series keys": bytes([MULTI]) + u64(1),
    }
    tail = {"segment annotations": bytes([0]) + u64(0) + bytes([VALUES]),
            "multi-series keys": bytes([COLLECTION, 0]) + u64(0) + bytes([VALUES])}.get(path, b"")
    return HEADER + levels[path] * depth + bytes([NULL]) + tail * depth


@pytest.mark.parametrize("path", ["list", "collection values", "segment annotations", "multi-series keys"])
def test_every_nesting_path_of_engine_data_has_one_depth_limit(path):
    e.deserialize(nested(path, 50))
    with pytest.raises(ValueError, match="nested more than 512 levels"):
        e.deserialize(nested(path, 100_000))


def test_values_that_contain_themselves_or_nest_too_deeply_are_refused_at_the_engine_boundary():
    looped = []
    looped.append(looped)
    mapped = {}
    mapped["self"] = [mapped]
    deep = []
    for _ in range(100_000):
        deep = [deep]
    builder = e.newBuilder()

    class Evaluate:
        def __init__(self, answer):
            self.answer = answer

        def evaluate(self, value):
            return self.answer

    collection = e.fromArrays(np.array([1, 2]), np.array([1.0, 2.0]))
    entry_points = {
        "observation": lambda v: e.Observation(1, v),
        "pair": lambda v: e.Pair(v, 1),
        "builder": lambda v: builder.add(1, v),
        "serialize": e.serialize,
        "callback result": lambda v: collection.map(Evaluate(v)),
    }
    for name, call in entry_points.items():
        with pytest.raises(ValueError, match="contains itself"):
            call(looped)
        with pytest.raises(ValueError, match="contains itself"):
            call(mapped)
        with pytest.raises(ValueError, match="nested more than 512 levels"):
            call(deep)
    # Sharing is not a cycle: the same list twice side by side converts.
    shared = [1.0]
    assert e.Observation(1, [shared, shared]).getValue() == [[1.0], [1.0]]
    # Engine values built up step by step are refused when written beyond what can be read back.
    pair = e.Pair(1, 2)
    for _ in range(600):
        pair = e.Pair(pair, 1)
    with pytest.raises(ValueError, match="nested more than 512 levels"):
        e.serialize(pair)


def test_counts_claiming_the_rest_of_the_input_reserve_no_memory_ahead():
    # 500 nested lists, each claiming every remaining byte as one item, then a megabyte of padding:
    # read under a 1.5 GB address-space limit, this must fail as truncated data, not run out of memory.
    script = textwrap.dedent("""
        import resource, struct
        from divevi_ro_zera._native import engine as e
        data = b"DVEN" + struct.pack("<H", e.FORMAT_VERSION) + (bytes([6]) + struct.pack("<Q", 2**20)) * 500
        data += b"\\x01" * (2**20)
        limit = 1536 * 2**20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            e.deserialize(data)
        except ValueError as error:
            print("refused:", error)
        except MemoryError:
            print("out of memory")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.stdout.strip() == "refused: trailing bytes after engine data" or "truncated" in done.stdout, (
        done.stdout + done.stderr)


class _Unpickled:
    ran = False

    def __reduce__(self):
        return (_mark_unpickled, ())


def _mark_unpickled():
    _Unpickled.ran = True
    return "ran"


def test_engine_data_holding_host_objects_is_read_as_plain_values_unless_asked(tmp_path):
    from divevi_ro_zera.deps.fennex.data_structures.io.Veiple import Veiple

    collection = e.fromArrays(np.array([1, 2]), np.array([_Unpickled(), 2.0], dtype=object))
    path = tmp_path / "received.bin"
    Veiple(None, e.TimeSeriesWriter(collection)).object_file(str(path))
    _Unpickled.ran = False
    with pytest.raises(ValueError, match="host object"):
        e.deserialize(path.read_bytes())
    assert not _Unpickled.ran
    back = e.deserialize(path.read_bytes(), host_objects=True)
    assert _Unpickled.ran and back.getValues()[0] == "ran"
    # Plain data reads either way, and pickles of engine objects keep their host objects.
    plain = e.fromArrays(np.array([1, 2]), np.array([1.0, 2.0]))
    assert e.deserialize(e.serialize(plain)) == plain
    held = e.Observation(3, {"k": 5 + 2j})
    assert pickle.loads(pickle.dumps(held)).getValue() == {"k": 5 + 2j}


def test_time_reference_systems_in_engine_data_and_at_extreme_ticks():
    lo, hi = -2**63, 2**63 - 1
    for granularity, offset in [(1, 24 * 3600), (1, -2**40)]:
        data = HEADER + bytes([COLLECTION, 1]) + struct.pack("<qqq", granularity, 0, offset) + u64(0) + bytes([VALUES])
        with pytest.raises(ValueError, match="time reference system"):
            e.deserialize(data)
    backwards = e.TRS(-1, 0)
    assert backwards.toIndex(5) == -5
    with pytest.raises(OverflowError):
        backwards.toIndex(lo)  # used to trap on the division
    with pytest.raises(OverflowError):
        e.TRS(86_400_000, 0).toLongLower(hi)
    assert e.TRS(1, 0).toLongUpper(hi) == hi


def _doubles(xs):
    return u64(len(xs)) + struct.pack(f"<{len(xs)}d", *xs)


def holt_winters_form(season_length, seasonal_state):
    """A fitted Holt-Winters model as its binary form would hold it."""
    kind = b"holt_winters"
    base = struct.pack("<q", 100) + _doubles([]) + struct.pack("<dqqq", 0.0, 0, 99, 100)
    own = (struct.pack("<?qq?ddd", False, 4, 8, False, -1.0, -1.0, -1.0) + _doubles([]) +
           struct.pack("<?q7d", True, season_length, 0.3, 0.01, 0.1, 10.0, 0.1, 1.0, 0.1) + _doubles(seasonal_state))
    schedule = _doubles([]) + struct.pack("<q", 100)
    return b"DVFC" + struct.pack("<I", 2) + u64(len(kind)) + kind + base + own + schedule


def test_forecasting_connectors_refuse_forms_whose_fields_disagree():
    text = lambda data: base64.b64encode(data).decode("ascii")
    good = native_forecast.deserializeModel(text(holt_winters_form(4, [1.0, -1.0, 1.0, -1.0])))
    assert good.forecast(2) == pytest.approx(10.0 + 2 * 0.1 - 1.0)
    for bad in (holt_winters_form(2**40, []), holt_winters_form(4, [1.0]), holt_winters_form(0, [])):
        with pytest.raises(ValueError, match="damaged"):
            native_forecast.deserializeModel(text(bad))
        detector = b"DVFC" + struct.pack("<I", 2) + u64(7) + b"bounded" + struct.pack("<d", 0.9) + u64(len(bad)) + bad
        with pytest.raises(ValueError, match="damaged"):
            native_forecast.deserializeStuplor(text(detector))


def test_item_set_model_texts_are_refused_when_they_cannot_be_a_model():
    from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_mining import (
        DiscriminatoryItemSetModel,
    )

    good = DiscriminatoryItemSetModel(0.5, 1.0, "m", 0, [([1, "a"], _stats(), _stats(), 2.0)])
    text = good.serialize()
    assert DiscriminatoryItemSetModel.deserialize(text) == good
    header = text.split(":{", 1)[0]
    cases = {
        "creation time beyond the calendar": text.replace('"created":0', '"created":' + str(10**30)),
        "creation time as text": text.replace('"created":0', '"created":"0"'),
        "support that is no number": text.replace('"min_support":"0.5"', '"min_support":"nan"'),
        "lift that is no number": text.replace('"2.0"]]', '"nan"]]'),
        "nest deeper than the reader": header + ":" + "[" * 100_000 + "]" * 100_000,
        "item nest deeper than the reader": text.replace('["i",1]', '["t",' + '[["t",' * 5000 + "[]" + "]]" * 5000 + "]"),
    }
    for name, bad in cases.items():
        assert bad != text, name
        with pytest.raises(ValueError):
            DiscriminatoryItemSetModel.deserialize(bad)


def _stats():
    return {"original_size": 1, "multi_match": 1, "binary_match": 1, "coverage": 1.0,
            "duration": (0, 0, 0, 1, 0.0, 0.0)}


def test_the_bridge_refuses_host_values_that_contain_themselves(tsc):
    from divevi_ro_zera.deps.fennex.data_structures import Observation

    looped = [1.0, {"k": None}]
    looped[1]["k"] = looped
    deep = []
    for _ in range(600):
        deep = [deep]
    for value, message in ((looped, "contains itself"), (deep, "nested more than 512 levels")):
        with pytest.raises(ValueError, match=message):
            Observation(tsc, 1, value)
        with pytest.raises(ValueError, match=message):
            tsc.grepleik.cast_to_j_if_necessary(value)
    assert tsc.grepleik.cast_to_j_if_necessary([[1, 2], {"a": [3]}]) == [[1, 2], {"a": [3]}]
