"""The restricted unpickler: what each mode reads back, what it refuses, and that hostile pickles neither
crash the interpreter nor allocate beyond their length."""
import copyreg
import datetime
import io
import os
import pickle
import struct
import subprocess
import sys
import textwrap
import zoneinfo

import dateutil.tz
import numpy as np
import pandas as pd
import pytest
import pytz

from divevi_ro_zera._safe_pickle import ReceivedKeys, load_nested_pickle, restricted_load, restricted_loads

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def in_child(code, timeout=120):
    """Run ``code`` in a fresh interpreter (a crash there is a failed test here); its completed process."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", PYTHONPATH=ROOT)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout, env=env, cwd=ROOT)


def global_call(module, name, *args_pickled, proto=2):
    """A pickle that calls ``module.name`` on already pickled arguments (bytes of opcodes)."""
    return (b"\x80" + bytes([proto]) + b"c" + module.encode() + b"\n" + name.encode() + b"\n(" + b"".join(args_pickled)
            + b"tR.")


def short_text(text):
    data = text.encode()
    return b"X" + struct.pack("<I", len(data)) + data


class _Chosen:
    """Pickles as the reduce value it is given: the way to write a hostile pickle with the standard pickler."""

    def __init__(self, *reduce_value):
        self.reduce_value = reduce_value

    def __reduce__(self):
        return self.reduce_value


def dtype_pickle_array(code, state, shape, payload, protocol=2):
    """An array pickle whose dtype is rebuilt from ``code`` and the given dtype state."""
    dtype = _Chosen(np.dtype, (code, False, True), state)
    array = _Chosen(np.core.multiarray._reconstruct, (np.ndarray, (0,), b"b"), (1, shape, dtype, False, payload))
    return pickle.dumps(array, protocol=protocol)


# --- what each mode reads back ------------------------------------------------------------------------------------

PLAIN = {"a": [1, 2.5, "x", b"y", b"", None, True, (1,)], "s": {1, 2}, "f": frozenset([3]), "b": bytearray(b"zz"),
         "e": bytearray(), "c": 1 + 2j, "r": range(2, 9, 3), "sl": slice(1, 5, 2), "big": 1 << 100}

ARRAYS = [
    np.arange(6.0).reshape(2, 3),
    np.asfortranarray(np.arange(6, dtype=">i4").reshape(2, 3)),
    np.array(["ab", "c"]), np.array([b"x", b"yz"]), np.array([True, False]), np.array([1 + 2j]),
    np.array(["2020-01-01T00:00:01"], "M8[ns]"), np.array([5], "m8[5s]"), np.array(["2020"], "M8"),
    np.zeros(2, [("a", "<f8"), ("b", "<i4")]),
    np.zeros(2, np.dtype([("a", "u1"), ("b", "<f8")], align=True)),
    np.zeros(2, np.dtype({"names": ["x"], "formats": ["<f4"], "offsets": [4], "itemsize": 12})),
    np.zeros(2, [("t", "f4", (2, 3))]), np.zeros(2, ("f8", (2,))), np.zeros(2, "V3"), np.zeros((0, 3)),
    np.arange(8, dtype=np.uint16)[::2],
]


@pytest.mark.parametrize("protocol", range(6))
def test_plain_data_and_numpy_read_back_as_pickle_gives_them(protocol):
    assert restricted_loads(pickle.dumps(PLAIN, protocol=protocol)) == PLAIN
    for array in ARRAYS:
        data = pickle.dumps(array, protocol=protocol)
        expected, got = pickle.loads(data), restricted_loads(data, numpy=True)
        assert type(got) is np.ndarray and got.dtype == expected.dtype and got.shape == expected.shape
        assert got.dtype.flags == expected.dtype.flags and got.tobytes() == expected.tobytes()
        assert got.flags.writeable == expected.flags.writeable and got.flags.f_contiguous == expected.flags.f_contiguous
    for value in (np.float64(2.5), np.int8(-3), np.bool_(True), np.str_("ab"), np.datetime64("2020-01-02"),
                  np.dtype("U3"), np.dtype([("a", "<f8")]), np.zeros(1, [("a", "<i2")])[0]):
        got = restricted_loads(pickle.dumps(value, protocol=protocol), numpy=True)
        assert type(got) is type(value) and got == value


def test_a_file_and_the_praefrer_form():
    # The form the incident example's feature files hold: an array of alert identifiers as bytes.
    ids = np.array([["a0", "-1"], ["-1", "a2"]])
    assert (restricted_loads(np.frombuffer(pickle.dumps(ids), np.uint8), numpy=True) == ids).all()
    assert restricted_load(io.BytesIO(pickle.dumps(PLAIN))) == PLAIN


FRAMES = [
    pd.DataFrame({"F": [1.0, 2.0], "E": ["Router", "x"], "V": [1, np.nan], "I": [3, 4], "B": [True, False]}),
    pd.DataFrame({"a": [1, 2]}, index=pd.Index([5, 7], name="k")),
    pd.DataFrame({"a": [1.5, 2.0]}, index=pd.Index(["x", "y"])),
    pd.DataFrame(np.arange(6).reshape(2, 3), columns=["a", "a", "b"]),  # one block, a column name twice
    pd.DataFrame(index=pd.RangeIndex(3)),
    pd.DataFrame({"a": [1, 2]}).set_flags(allows_duplicate_labels=False),
]
SERIES = [pd.Series([1.0, 2.0], name=(1, "x")), pd.Series(["a", None], index=[3.5, 4.0]), pd.Series([], dtype=float)]


@pytest.mark.parametrize("protocol", range(6))
def test_frames_mode_reads_data_frames_series_and_records(protocol):
    for frame in FRAMES:
        got = restricted_loads(pickle.dumps(frame, protocol=protocol), frames=True)
        pd.testing.assert_frame_equal(got, frame)
        assert got.flags.allows_duplicate_labels == frame.flags.allows_duplicate_labels
    for series in SERIES:
        pd.testing.assert_series_equal(restricted_loads(pickle.dumps(series, protocol=protocol), frames=True), series)
    record = {"ts": np.arange(3.0), "eid": np.array(["a", 1, None], object), "table": FRAMES[0], "same": FRAMES[0]}
    got = restricted_loads(pickle.dumps(record, protocol=protocol), frames=True)
    pd.testing.assert_frame_equal(got["table"], FRAMES[0])
    assert got["same"] is got["table"] and got["eid"].tolist() == ["a", 1, None]


def zoned(zone, periods=4):
    """Hourly times from 2015-01-01 in ``zone`` (each library pandas takes zones from pickles its own)."""
    return pd.date_range("2015-01-01", periods=periods, freq="H", tz="UTC").tz_convert(zone)


ZONES = ["Europe/Prague", "UTC", pytz.FixedOffset(90), datetime.timezone.utc,
         datetime.timezone(datetime.timedelta(hours=-5), "X"), zoneinfo.ZoneInfo("Asia/Tokyo"),
         "dateutil/Europe/Prague", dateutil.tz.tzutc(), dateutil.tz.tzoffset("A", 3600), "EST"]
TIMES = pd.date_range("2015-01-01", periods=4, freq="H")
EVENTS = pd.DataFrame({"FIRSTOCCURRENCE": np.arange(4) * 1000.0, "ENTITYTYPE": pd.Categorical(list("RSRS")),
                       "SEEN": TIMES, "CLEARED": TIMES.insert(1, pd.NaT)[:4], "ZONED": zoned("Europe/Prague"),
                       "EVENTID": [1, 2, 1, 2], "CAUSE": pd.Categorical([2, None, 2, 1], categories=[2, 1],
                                                                         ordered=True)})
PANDAS_FORMS = [
    ("an event table of categories, times and a zone", EVENTS),
    ("a time index", EVENTS.set_index("SEEN")),
    ("a categorical index", EVENTS.set_index("ENTITYTYPE")),
    ("a series of categories", EVENTS["CAUSE"]),
    ("categories of times", pd.Series(pd.Categorical(zoned("UTC").repeat(2)))),
    ("no category used", pd.Series(pd.Categorical([], categories=["a"]))),
    ("one category for every row", pd.DataFrame({"c": pd.Categorical(["a"] * 3, categories=list("abc"))},
                                                index=[3, 3, 4])),
    ("missing times only", pd.DataFrame({"t": pd.Series([pd.NaT] * 3, dtype="datetime64[ns]")})),
    ("labels unique by flag", EVENTS.set_index("ZONED").set_flags(allows_duplicate_labels=False)),
] + [(f"times in {zone!r}", pd.DataFrame({"t": zoned(zone), "x": range(4)}, index=zoned(zone)))
     for zone in ZONES] + [
    (f"an index of frequency {freq}", pd.Series(range(5), index=pd.date_range("2020-01-31", periods=5, freq=freq,
                                                                             tz=tz, name="at")))
    for freq, tz in (("D", None), ("15min", "Europe/Prague"), ("M", None), ("B", "UTC"), ("W-WED", None),
                     ("QS-FEB", None), ("WOM-2MON", None))]


@pytest.mark.parametrize("protocol", range(2, 6))
@pytest.mark.parametrize("what, value", PANDAS_FORMS, ids=[case[0] for case in PANDAS_FORMS])
def test_frames_mode_reads_the_categoricals_and_times_pandas_writes(what, value, protocol):
    got = restricted_loads(pickle.dumps(value, protocol=protocol), frames=True)
    if isinstance(value, pd.Series):
        pd.testing.assert_series_equal(got, value)
    else:
        pd.testing.assert_frame_equal(got, value)  # the index's frequency too
        assert got.flags.allows_duplicate_labels == value.flags.allows_duplicate_labels


def nullable_table():
    """A column of each nullable type, of pandas' texts and of time deltas, each with a missing value."""
    table = pd.DataFrame({
        "count": pd.array([1, None, -3, 4], dtype="Int64"), "small": pd.array([None, 255, 0, 7], dtype="UInt8"),
        "ratio": pd.array([0.5, None, 1.0, -0.0], dtype="Float32"),
        "share": pd.array([0.25, None, 1.0, 2.0], dtype="Float64"), "up": pd.array([True, None, False, True],
                                                                                  dtype="boolean"),
        "node": pd.array(["r1", None, "\u00fc", ""], dtype="string"),
        "lasted": pd.to_timedelta([1.5, None, 0, -2], unit="s"), "plain": [1.0, 2.0, 3.0, 4.0]})
    assert table["count"].dtype.numpy_dtype == np.int64  # what pandas computes of a dtype it keeps, and pickles
    return table


NULLABLE = nullable_table()
NULLABLE_FORMS = [
    ("a table of every kind", NULLABLE),
    ("labelled rows", NULLABLE.set_index("plain")),
    ("no rows", NULLABLE.iloc[:0]),
    ("missing values only", NULLABLE.iloc[[1, 1]]),
    ("a record holding a table and its column", {"table": NULLABLE, "node": NULLABLE["node"]}),
] + [(f"a series of {column}", NULLABLE[column]) for column in NULLABLE.columns]


@pytest.mark.parametrize("protocol", range(6))
@pytest.mark.parametrize("what, value", NULLABLE_FORMS, ids=[case[0] for case in NULLABLE_FORMS])
def test_frames_mode_reads_the_nullable_texts_and_time_deltas_pandas_writes(what, value, protocol):
    got = restricted_loads(pickle.dumps(value, protocol=protocol), frames=True)
    for got_one, saved in ((got["table"], value["table"]), (got["node"], value["node"])) if isinstance(value, dict) \
            else ((got, value),):
        if isinstance(saved, pd.Series):
            pd.testing.assert_series_equal(got_one, saved)
        else:
            pd.testing.assert_frame_equal(got_one, saved)
    if isinstance(value, dict):
        assert got["node"].array is not got["table"]["node"].array  # each built from a copy of its parts


def test_pandas_missing_value_is_a_value_of_the_frames_mode_only():
    data = pickle.dumps([pd.NA, "x"], protocol=4)
    got = restricted_loads(data, frames=True)
    assert got[0] is pd.NA and got[1] == "x"
    for mode in ({}, {"numpy": True}):
        with pytest.raises(pickle.UnpicklingError, match="refusing to load pandas._libs.missing.NA"):
            restricted_loads(data, **mode)


def test_frames_that_share_a_manager_share_the_rebuilt_one():
    record = {"table": EVENTS, "view": pd.DataFrame(EVENTS), "column": EVENTS["ZONED"]}
    assert record["view"]._mgr is EVENTS._mgr
    got = restricted_loads(pickle.dumps(record, protocol=4), frames=True)
    assert got["view"] is not got["table"] and got["view"]._mgr is got["table"]._mgr
    pd.testing.assert_frame_equal(got["view"], EVENTS)
    pd.testing.assert_series_equal(got["column"], EVENTS["ZONED"])


# --- what is refused ------------------------------------------------------------------------------------------------


def exec_pickle():
    return pickle.dumps(_Chosen(exec, ("open('CODE_RAN', 'w')",)))


FITTED = [
    ("a fitted estimator", lambda: __import__("sklearn.preprocessing", fromlist=["x"]).StandardScaler().fit(
        np.arange(6.0).reshape(3, 2)), "sklearn.preprocessing._data.StandardScaler"),
    ("a random state", lambda: np.random.RandomState(0), "numpy.random._pickle.__randomstate_ctor"),
    ("a counter", lambda: __import__("collections").Counter("abca"), "collections.Counter"),
    ("code", lambda: _Chosen(exec, ("open('CODE_RAN', 'w')",)), "builtins.exec"),
]


@pytest.mark.parametrize("what, make, name", FITTED, ids=[case[0] for case in FITTED])
def test_no_mode_reads_models_or_any_other_class(what, make, name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    data = pickle.dumps(make(), protocol=4)
    for mode in ({}, {"numpy": True}, {"frames": True}):
        with pytest.raises(pickle.UnpicklingError, match=f"refusing to load {name} in m.pkl: only plain data"):
            restricted_loads(data, source="m.pkl", **mode)
    assert os.listdir(tmp_path) == []


def test_a_refused_global_imports_nothing():
    done = in_child(f"""
        import pickle, sys
        from divevi_ro_zera._safe_pickle import restricted_loads
        for module, name in (("sklearn.datasets", "fetch_openml"), ("pandas.io.pickle", "read_pickle"),
                             ("scipy.io", "loadmat"), ("os", "system")):
            data = {global_call("MODULE", "NAME", short_text("x"))!r}.replace(b"MODULE", module.encode())
            try:
                restricted_loads(data.replace(b"NAME", name.encode()), frames=True)
            except pickle.UnpicklingError as exc:
                assert name in str(exc), exc
            else:
                raise AssertionError(name)
        print(sorted(m for m in ("sklearn.datasets", "pandas.io.pickle", "scipy.io") if m in sys.modules))
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[]"


def unsettled_dtype_pickle():
    """An array made with a dtype whose state comes only afterwards, widening its items to 400 bytes."""
    dtype = b"cnumpy\ndtype\n" + short_text("U1") + b"\x89\x88\x87Rq\x00"
    array = (b"cnumpy.core.multiarray\n_reconstruct\ncnumpy\nndarray\nK\x00\x85C\x01b\x87R"
             b"(K\x01K\x01\x85h\x00\x89C\x04A\x00\x00\x00tbq\x01")
    widen = b"h\x00(K\x03X\x01\x00\x00\x00<NNNM\x90\x01K\x04K\x08tb0"
    return b"\x80\x02" + dtype + b"0" + array + widen + b"h\x01."


def frame_pickle(blocks, items=("a", "b"), rows=2, state=None):
    """A pickled DataFrame of ``blocks`` ((values, placement) pairs) on ``items`` and a range index of ``rows``."""
    from pandas._libs.internals import _unpickle_block
    from pandas.core.internals.managers import BlockManager
    manager = _Chosen(BlockManager, (tuple(_Chosen(_unpickle_block, (values, placement, 2))
                                           for values, placement in blocks),
                                     [items if isinstance(items, pd.Index) else pd.Index(list(items)),
                                      pd.RangeIndex(rows)]))
    state = state or {"_mgr": manager, "_typ": "dataframe"}
    return pickle.dumps(_Chosen(copyreg._reconstructor, (pd.DataFrame, object, None), state), protocol=4)


def bad_codes(categorical):
    categorical._ndarray[:2] = np.array([-32768, 32767], dtype=categorical._ndarray.dtype)
    return categorical


class _New:
    """Pickles as a new ``cls`` taking ``state``, as pandas' dtypes and time zones are pickled."""

    def __init__(self, cls, state):
        self.cls, self.state = cls, state

    @property
    def __class__(self):
        return self.cls

    def __reduce_ex__(self, protocol):
        return copyreg.__newobj__, (self.cls,), self.state


def backed(cls, dtype, values, attributes=None):
    """A pickled categorical or date-time array of ``dtype`` and ``values``, as pandas writes one."""
    return _Chosen(pd._libs.arrays.__pyx_unpickle_NDArrayBacked, (cls, 223698104, None),
                   (dtype, values, attributes or {}))


def categorical(codes, categories):
    dtype = _New(pd.CategoricalDtype, {"categories": pd.Index(categories), "ordered": False})
    return backed(pd.Categorical, dtype, np.asarray(codes))


def times(zone, values=np.arange(3).astype("M8[ns]"), freq=None):
    dtype = _New(pd.DatetimeTZDtype, {"unit": "ns", "tz": zone}) if zone is not None else np.dtype("M8[ns]")
    return backed(pd.arrays.DatetimeArray, dtype, values, {"_freq": freq})


def series_pickle(values, rows=None):
    """A pickled Series of ``values`` (an array or a pickled pandas array) on a range index of ``rows``."""
    from pandas._libs.internals import _unpickle_block
    from pandas.core.internals.managers import SingleBlockManager
    rows = 3 if rows is None else rows
    manager = _Chosen(SingleBlockManager, (_Chosen(_unpickle_block, (values, slice(0, rows, 1), 1)),
                                           pd.RangeIndex(rows)))
    return pickle.dumps(_Chosen(copyreg._reconstructor, (pd.Series, object, None),
                                {"_mgr": manager, "_typ": "series", "name": None}), protocol=4)


def time_index_pickle(data):
    return pickle.dumps(_Chosen(pd.core.indexes.datetimes._new_DatetimeIndex,
                                (pd.DatetimeIndex, {"data": data, "name": None})), protocol=4)


def zone_file_pickle(filename):
    """A pickled series of times in dateutil's zone of Prague whose zone file is named ``filename`` instead."""
    data = pickle.dumps(pd.Series(zoned("dateutil/Europe/Prague")), protocol=0)  # texts end at a line's end
    return data.replace(dateutil.tz.gettz("Europe/Prague")._filename.encode(), filename)


def altered(series, array=None, **parts):
    """``series`` with parts of its pandas array replaced (``array`` item by item), as a pickle from elsewhere may
    hold them."""
    for name, value in parts.items():
        setattr(series.array, name, value)
    for position, item in (array or {}).items():
        series.array._ndarray[position] = item
    return pickle.dumps(series, protocol=4)


def masked(cls, data, mask, dtype=None, **state):
    """A pickled nullable array of ``cls`` from the given values and mask (and a dtype kept in its cache)."""
    state = dict({"_data": np.asarray(data), "_mask": np.asarray(mask)}, **state)
    if dtype is not None:
        state["_cache"] = {"dtype": dtype}
    return _New(cls, state)


def strings(values, storage="python"):
    return backed(pd.arrays.StringArray, _New(pd.StringDtype, {"storage": storage}), values)


def time_deltas(values=np.arange(3).astype("m8[ns]"), dtype=np.dtype("m8[ns]"), freq=None):
    return backed(pd.arrays.TimedeltaArray, dtype, values, {"_freq": freq})


def two_managers_of_one_block():
    from pandas._libs.internals import _unpickle_block
    from pandas.core.internals.managers import SingleBlockManager
    block = _Chosen(_unpickle_block, (np.zeros(2), slice(0, 2, 1), 1))
    return pickle.dumps([_Chosen(copyreg._reconstructor, (pd.Series, object, None),
                                 {"_mgr": _Chosen(SingleBlockManager, (block, pd.RangeIndex(2))), "_typ": "series"})
                         for _ in range(2)], protocol=4)


TWO = np.zeros((2, 2))
FRAME_CASES = [
    (frame_pickle([(TWO, slice(0, 2, 1)), (TWO[:1], slice(1, 2, 1))]), "place column 1 outside it or twice"),
    (frame_pickle([(TWO[:1], slice(0, 1, 1))]), "a column that no block fills"),
    (frame_pickle([(TWO, np.array([0, 5]))]), "place column 5 outside it"),
    (frame_pickle([(TWO, slice(0, 2, 1))], rows=3), "block of shape (2, 2) in a frame of 2 columns and 3 rows"),
    (frame_pickle([(np.array([[{"a": 1}, 2]], object), slice(0, 1, 1))], items=("a",)), "holding a dict"),
    (frame_pickle([(np.zeros((20000, 0)), slice(0, None))], items=pd.RangeIndex(20000), rows=0),
     "a pandas frame of 20000 columns from a pickle of"),
    (frame_pickle([(TWO, slice(0, 2, 1))], state={"_mgr": 1, "_typ": "dataframe"}), "without the block manager"),
    (frame_pickle([(TWO, slice(0, 2, 1))], state={"_mgr": None, "_typ": "dataframe", "_item_cache": {}}),
     "from a malformed state"),
    (pickle.dumps(_Chosen(pd.core.indexes.base._new_Index, (pd.RangeIndex, {"start": 0, "stop": 1 << 62})),
                  protocol=4), "range index of [0, 4611686018427387904, 1]"),
    (pickle.dumps(_Chosen(pd.core.indexes.base._new_Index, (np.memmap, {"data": b"x"})), protocol=4),
     "refusing to load numpy.memmap"),
    (pickle.dumps(_Chosen(pd._libs.internals._unpickle_block, (TWO, slice(0, 2, 1), 2)), protocol=4),
     "a pandas Block outside a frame"),
    (pickle.dumps([_Chosen(copyreg._reconstructor, (pd.DataFrame, object, None))], protocol=4),
     "a pandas DataFrame without its state"),
    # Codes outside their categories: pandas' own readers take them unchecked.
    (pickle.dumps(pd.Series(bad_codes(pd.Categorical([f"c{i}" for i in range(200)]))), protocol=4),
     "a pandas categorical of 200 categories from codes of -32768 to 32767"),
    (pickle.dumps(pd.Series([1.0, 2.0], index=pd.MultiIndex.from_arrays([["x", "y"], [0, 1]])), protocol=4),
     "refusing to load pandas.core.indexes.multi.MultiIndex"),
    (series_pickle(categorical([0, 1, 2], ["a", "b"])), "of 2 categories from codes of 0 to 2"),
    (series_pickle(categorical([0, 0, 0], ["a", "a"])), "a pandas categorical dtype with a category twice"),
    (series_pickle(categorical([0, 0, 0], ["a", None])), "a pandas categorical dtype with a missing category"),
    (series_pickle(categorical([0.0, 0.0, 0.0], ["a"])), "a pandas categorical from codes that are no integers"),
    (series_pickle(categorical([0, 1, 0], ["a", "b"]), rows=2), "3 values on an index of 2"),
    (frame_pickle([(categorical([0, 1], ["a", "b"]), slice(0, 2, 1))]),
     "categorical block of 1 columns of 2 rows in a frame of 2 rows placed at 2 columns"),
    (frame_pickle([(times(None, np.zeros((2, 3), "M8[ns]")), slice(0, 2, 1))]),
     "block of shape (2, 3) in a frame of 2 columns and 2 rows"),
    (series_pickle(times(_Chosen(pytz._p, ("Mars/Olympus",)))), "a time zone 'Mars/Olympus' that is not one"),
    (series_pickle(times("Europe/Prague")), "a pandas date-time dtype from a str (only from a time zone)"),
    (series_pickle(times(_Chosen(zoneinfo.ZoneInfo._unpickle, ("../../../etc/passwd", 1)))),
     "a time zone '../../../etc/passwd' that is not one"),
    (series_pickle(times(_Chosen(datetime.timezone, (datetime.timedelta(days=2),)))), "a time zone of offset 2 days"),
    (series_pickle(times(_Chosen(pytz.FixedOffset, (1 << 20,)))), "a time zone 1048576 minutes off UTC"),
    (zone_file_pickle(b"/etc/passwd"), "from the file '/etc/passwd', which is none of this machine's time zones"),
    (series_pickle(times(None, np.arange(3).astype("M8[us]"))), "from anything but an array of nanoseconds"),
    (time_index_pickle(times(None, np.array([0, 1, 3], "M8[D]").astype("M8[ns]"), pd.offsets.Day())),
     "does not conform to passed frequency D"),
    (series_pickle(_Chosen(getattr, (zoneinfo.ZoneInfo, "no_cache"))), "the attribute 'no_cache' of"),
    (pickle.dumps(pd.Categorical(["a"]), protocol=4), "a pandas categorical outside a frame"),
    (pickle.dumps([datetime.timedelta(1)], protocol=4), "a pandas duration outside a frame"),
    (two_managers_of_one_block(), "a pandas block held by two block managers"),
    (pickle.dumps(pd.Series(pd.arrays.SparseArray([0, 1])), protocol=4),
     "refusing to load pandas.core.arrays.sparse.array.SparseArray"),
    (pickle.dumps(pd.Series([1, 2], index=pd.to_timedelta([1, 2], unit="s")), protocol=4),
     "refusing to load pandas.core.indexes.timedeltas.TimedeltaIndex"),
    # Nullable values, texts and time deltas whose parts do not fit.
    (altered(pd.Series(pd.array([1, None, 3], dtype="Int64")), _mask=np.zeros(2, bool)),
     "pandas nullable integers of 3 values and a mask of 2"),
    (altered(pd.Series(pd.array([1.5, None, 3], dtype="Float64")), _mask=np.array([0, 1, 0], np.int8)),
     "pandas nullable floats of a mask of dtype int8 (only booleans)"),
    (altered(pd.Series(pd.array([1, None, 3], dtype="Int64")), _data=np.array([1.0, 2.0, 3.0])),
     "pandas nullable integers of values of dtype float64 (only int8, int16, int32, int64, uint8"),
    (altered(pd.Series(pd.array([True, None, False], dtype="boolean")), _data=np.array([1, 0, 0])),
     "pandas nullable booleans of values of dtype int64 (only bool)"),
    (series_pickle(masked(pd.arrays.IntegerArray, np.arange(3, dtype=np.int32), np.zeros(3, bool),
                          _New(pd.Int64Dtype, {}))), "pandas nullable integers of dtype Int64 from values of dtype int32"),
    (series_pickle(masked(pd.arrays.IntegerArray, np.arange(3), np.zeros(3, bool), _New(pd.BooleanDtype, {}))),
     "pandas nullable integers from a nullable boolean dtype (only from a nullable integer dtype)"),
    (series_pickle(masked(pd.arrays.FloatingArray, np.zeros((1, 3)), np.zeros((1, 3), bool))),
     "pandas nullable floats from anything but one-dimensional numpy arrays of values and a mask"),
    (series_pickle(masked(pd.arrays.FloatingArray, np.zeros(3, np.float16), np.zeros(3, bool))),
     "pandas nullable floats of values of dtype float16 (only float32, float64)"),
    (series_pickle(masked(pd.arrays.BooleanArray, np.zeros(3, bool), np.zeros(3, bool), _x=1)),
     "pandas nullable booleans from a malformed state"),
    (series_pickle(masked(pd.arrays.IntegerArray, np.arange(3), np.zeros(3, bool),
                          _New(pd.Int64Dtype, {"_cache": {"kind": ["i"]}}))),
     "a pandas nullable integer dtype from a malformed state"),
    (altered(pd.Series(pd.array(["a", None, "b"], dtype="string")), {0: 5}),
     "pandas strings holding a int (only texts and the missing value)"),
    (altered(pd.Series(pd.array(["a", None, "b"], dtype="string")), {1: None}),
     "pandas strings holding a NoneType"),
    (series_pickle(strings(np.array(["a", "b", "c"]))),
     "pandas strings from anything but a one-dimensional numpy array of objects"),
    (series_pickle(strings(np.array(["a", "b", "c"], object), storage="pyarrow")),
     "a pandas string dtype from a malformed state or of storage 'pyarrow' (only 'python')"),
    (series_pickle(time_deltas(np.arange(3).astype("m8[us]"), np.dtype("m8[us]"))),
     "pandas time deltas of dtype dtype('<m8[us]') (only nanoseconds)"),
    (series_pickle(time_deltas(np.arange(3).astype("M8[ns]"))),
     "pandas time deltas from anything but an array of nanoseconds"),
    (series_pickle(time_deltas(freq=pd.offsets.MonthEnd())), "pandas time deltas of frequency M (only a fixed step)"),
    (series_pickle(time_deltas(np.array([0, 1, 3], "m8[s]").astype("m8[ns]"), freq=pd.offsets.Second())),
     "of time deltas: Inferred frequency None from passed values does not conform to passed frequency S"),
    (frame_pickle([(pd.array([1, 2], dtype="Int64"), slice(0, 2, 1))]),
     "nullable integers block of 1 columns of 2 rows in a frame of 2 rows placed at 2 columns"),
    (pickle.dumps(pd.array([1, None], dtype="Int64"), protocol=4), "a pandas nullable integers outside a frame"),
    (pickle.dumps(pd.Int64Dtype(), protocol=4), "a pandas nullable integer dtype outside a frame"),
    (pickle.dumps(pd.Index(pd.array([1, None], dtype="Int64")), protocol=4),
     "a pandas index from pandas nullable integers (only from a numpy array of plain items)"),
    (pickle.dumps(pd.DataFrame({"a": [pd.NA, "x"]}, dtype=object), protocol=4), "a pandas block holding a NAType"),
    (global_call("pandas._libs.missing", "NA"), "refusing to call NAType"),
    (pickle.dumps(pd.Series(pd.period_range("2020", periods=2, freq="D")), protocol=4),
     "refusing to load pandas.core.arrays.period.PeriodArray"),
]


@pytest.mark.parametrize("data, message", FRAME_CASES, ids=[case[1] for case in FRAME_CASES])
def test_frames_mode_refuses_frames_whose_parts_do_not_fit(data, message):
    with pytest.raises(pickle.UnpicklingError) as info:
        restricted_loads(data, frames=True)
    assert message in str(info.value)


@pytest.mark.parametrize("data, message", [
    (exec_pickle(), "refusing to load builtins.exec: only plain data and numpy arrays"),
    (global_call("builtins", "bytearray", b"\x8a\x05\x00\x28\x6b\xee\x00"), "bytearray from int"),  # 4 * 10**9
    (global_call("builtins", "set", global_call("builtins", "range", b"\x8a\x05\x00\xe4\x0b\x54\x02")[2:-1]),
     "set from range"),
    (global_call("numpy", "ndarray", b"K\x01"), "refusing to call ndarray"),
    (dtype_pickle_array("O8", (3, "|", None, None, None, -1, -1, 0), (2,), b"\x41" * 16), "Python objects"),
    (dtype_pickle_array("V8", (3, "|", None, ("a",), {"a": (np.dtype("f8"), 1 << 20)}, 8, 1, 16), (1,),
                        b"\x00" * 8), "field 'a' at offset 1048576 lies beyond its 8 bytes"),
    (dtype_pickle_array("f8", (3, "<", None, None, None, -1, -1, 0), (1 << 40,), b"\x00" * 8), "items from a pickle"),
    (dtype_pickle_array("f8", (3, "<", None, None, None, -1, -1, 0), (2,), b"\x00" * 8), "from 8 bytes"),
    (dtype_pickle_array("f8", (3, "<", None, None, None, 16, 8, 0), (1,), b"\x00" * 8), "of 16 bytes"),
    (dtype_pickle_array("U1", (3, "<", None, None, None, 6, 4, 8), (1,), b"\x00" * 6), "U dtype of 6 bytes"),
    (dtype_pickle_array("V0", (3, "|", None, None, None, 0, 1, 0), (1 << 50,), b""), "items from a pickle"),
    (dtype_pickle_array("M8", (4, "<", None, None, None, -1, -1, 0, ({}, (b"zz", 1, 1, 1))), (1,), b"\x00" * 8),
     "unit b'zz'"),
    (dtype_pickle_array("f8", "state", (1,), b"\x00" * 8), "malformed state"),
    (dtype_pickle_array("U1", (3, "<", None, None, None, 4, 4, 8), (1,), b"\x00\x00\x11\x00"), "items are no text"),
    (pickle.dumps(_Chosen(np.core.numeric._frombuffer, (b"a\0\0\0\0\0\x11\0", np.dtype("<U2"), (1,), "C"))),
     "items are no text"),
    (b"\x80\x04\x96" + struct.pack("<Q", 1 << 40) + b"\x00.", "bytearray of 1099511627776 bytes"),
    (b"\x80\x04N\x8e" + struct.pack("<Q", 1 << 33) + b"ab.", "not a readable pickle"),
    (b"\x80\x04(\x8c\x01aP.", "persistent reference"),
    (b"\x80\x02}q\x00(X\x01\x00\x00\x00a", "not a readable pickle"),
    (unsettled_dtype_pickle(), "numpy dtype <U1 before the state of the dtype"),
] + FRAME_CASES, ids=lambda case: case if isinstance(case, str) else "pickle")
def test_hostile_pickles_are_refused_in_a_child_without_harm(data, message):
    """Each case in a fresh interpreter under an address-space cap: a crash or an allocation fails the test."""
    done = in_child(f"""
        import pickle, resource
        with open("/proc/self/status") as status:
            size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
        from divevi_ro_zera._safe_pickle import restricted_loads
        import numpy as np
        limit = size + (1 << 30)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        for mode in ({{"numpy": True}}, {{"frames": True}}):
            try:
                value = restricted_loads({data!r}, **mode)
            except pickle.UnpicklingError as exc:
                print("refused:", exc)
            else:
                print("loaded:", repr(value), value[0] if isinstance(value, np.ndarray) and value.size else "")
    """)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == 2 and all(line.startswith("refused:") for line in lines), done.stdout
    assert any(message in line for line in lines), lines


def capped_child(code, megabytes=1024, cpu_seconds=120):
    """Run ``code`` in a fresh interpreter whose address space is capped ``megabytes`` above its size after the
    imports of the module, and its processor time at ``cpu_seconds``: a crash, an allocation beyond the cap or a
    hang fails the caller's test."""
    return in_child(textwrap.dedent(f"""
        import pickle, resource
        from divevi_ro_zera._safe_pickle import restricted_loads
        import numpy as np, pandas as pd
        restricted_loads(pickle.dumps(pd.Series(pd.date_range("2020", periods=2, tz="Europe/Prague"))), frames=True)
        with open("/proc/self/status") as status:
            size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
        limit = size + {megabytes} * (1 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        resource.setrlimit(resource.RLIMIT_CPU, ({cpu_seconds}, {cpu_seconds} + 1))
    """) + textwrap.dedent(code), timeout=max(120, 3 * cpu_seconds))


DEEP = 200_000


def tuples(depth):
    """Opcodes of a tuple ``depth`` levels deep: an empty tuple wrapped in one-item tuples."""
    return b")" + b"\x85" * (depth - 1)


def lists(depth):
    return b"(" * depth + b"l" * depth


def filled_after_placed(depth):
    """A list holding a list that, once placed, takes a list ``depth`` - 2 levels deep (through the memo)."""
    return b"\x80\x04]]r\x00\x00\x00\x00aj\x00\x00\x00\x00" + lists(depth - 2) + b"a0."


def frozenset_call(depth):
    """Tuples around a frozenset, made by a call, of tuples: ``depth`` levels in all."""
    half = (depth - 1) // 2
    return (b"\x80\x02cbuiltins\nfrozenset\n" + tuples(half) + b"\x85\x85R" + b"\x85" * (depth - half - 1) + b".")


NESTED = [  # (what, the pickle of one more level than may be, that of just as many as may be)
    ("a dict key", lambda n: b"\x80\x04}" + tuples(n - 1) + b"Ns."),
    ("a set item", lambda n: b"\x80\x04\x8f(" + tuples(n - 1) + b"\x90."),
    ("a frozenset item", lambda n: b"\x80\x04(" + tuples(n - 1) + b"\x91."),
    ("a dict key in protocol 0", lambda n: b"(d" + tuples(n - 1) + b"Ns."),
    ("a frozenset made by a call", frozenset_call),
    ("nested lists", lambda n: b"\x80\x04" + lists(n) + b"."),
    ("a list filled after it was placed", filled_after_placed),
]


@pytest.mark.parametrize("make", [case[1] for case in NESTED], ids=[case[0] for case in NESTED])
def test_deeply_nested_containers_are_refused_not_a_crash(make, tmp_path):
    """Python hashes a tuple key level by level on the C stack: two hundred thousand levels crash the interpreter.
    Nested lists and dicts that deep break printing, comparing and copying them; each is refused."""
    (tmp_path / "deep.pkl").write_bytes(make(DEEP))
    done = capped_child(f"""
        with open({str(tmp_path / "deep.pkl")!r}, "rb") as f:
            deep = f.read()
        many, enough = {make(1001)!r}, {make(1000)!r}
        for mode in ({{}}, {{"numpy": True}}, {{"frames": True}}):
            for data in (deep, many):
                try:
                    restricted_loads(data, **mode)
                except pickle.UnpicklingError as exc:
                    print("refused:", exc)
                else:
                    print("loaded")
            value = restricted_loads(enough, **mode)
            print("loaded", type(value).__name__)  # a key or item as deep as may be was hashed
    """)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    assert len(lines) == 9, lines
    assert [line for i, line in enumerate(lines) if i % 3 != 2] \
        == ["refused: refusing to build containers nested more than 1000 levels deep"] * 6, lines
    assert all(line.startswith("loaded") for line in lines[2::3]), lines


def rings():
    a = []
    a += [a, [[1]], a]
    b, c = [], []
    b.append(c)
    c += [b, [[2]]]
    o, d1, d2 = [], [], []
    d2.append(d1)
    d1 += [o, d2]
    o.append(d1)
    d = {}
    d["self"] = d
    d["x"] = [d, (1, [d])]
    t = ([],)
    t[0].append(t)
    return {"list": a, "ring": [b, c], "ring through the outer list": o, "dict": d, "tuple": t}


@pytest.mark.parametrize("protocol", range(6))
def test_containers_that_hold_themselves_still_load(protocol):
    got = restricted_loads(pickle.dumps(rings(), protocol=protocol))
    assert got["list"][0] is got["list"] and got["list"][1] == [[1]] and got["list"][2] is got["list"]
    b, c = got["ring"]
    assert b[0] is c and c[0] is b and c[1] == [[2]]
    o = got["ring through the outer list"]
    assert o[0][0] is o and o[0][1][0] is o[0]
    assert got["dict"]["self"] is got["dict"] and got["dict"]["x"][1][1][0] is got["dict"]
    assert got["tuple"][0][0] is got["tuple"]


def test_lists_filled_after_they_were_placed_are_bounded_by_the_pickle():
    # Lists made empty, then each placed in the next, innermost last: every placement deepens all that hold the
    # list, so the work would grow with the square of the pickle; it is bounded by the pickle's length instead.
    count = 3000
    data = [b"\x80\x04"] + [b"]r" + struct.pack("<I", i) for i in range(count)] + [b"0" * count]
    for i in range(count - 1, 0, -1):
        data.append(b"j" + struct.pack("<I", i) + b"j" + struct.pack("<I", i - 1) + b"a0")
    data = b"".join(data) + b"j" + struct.pack("<I", count - 1) + b"."
    with pytest.raises(pickle.UnpicklingError, match=f"more often than a pickle of {len(data)} bytes may"):
        restricted_loads(data)


def test_frames_mode_copies_no_more_than_the_pickle_bounds():
    """One array the pickle holds once may stand, through its memo, for the data of thousands of indexes or
    series, each of which pandas copies: such a pickle is refused before it takes memory; real frames load."""
    done = capped_child("""
        rows, count = 10_000, 20_000
        data = np.zeros(rows)
        legit = pd.DataFrame({"f": np.arange(200_000) / 7, "i": np.arange(200_000), "t": ["x", "yz"] * 100_000},
                             index=pd.Index(np.arange(200_000) * 3, name="k"))
        for name, make in (("index", lambda: pd.Index(data, copy=False)), ("series", lambda: pd.Series(data, copy=False))):
            shared = pickle.dumps([make() for _ in range(count)], protocol=4)
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            try:
                restricted_loads(shared, frames=True)
            except pickle.UnpicklingError as exc:
                print(name, len(shared) < 4_000_000, "refused:", exc)
            else:
                print(name, "loaded")
            print("grew", (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024 < 200)
        got = restricted_loads(pickle.dumps({"table": legit, "again": legit, "col": legit["t"]}), frames=True)
        pd.testing.assert_frame_equal(got["table"], legit)
        pd.testing.assert_series_equal(got["col"], legit["t"])
        print("legit", got["again"] is got["table"])
    """, megabytes=768)
    assert done.returncode == 0, done.stderr[-2000:]
    lines = done.stdout.splitlines()
    assert len(lines) == 5 and lines[1] == lines[3] == "grew True" and lines[4] == "legit True", lines
    for line, kind, what in ((lines[0], "index", "index"), (lines[2], "series", "series")):
        assert line.startswith(f"{kind} True refused: refusing to build a pandas {what}: what a pickle of "), line
        assert line.endswith("bytes builds comes to more than 64 bytes per byte of it"), line


def load_files_in_child(paths, modes=({},), megabytes=1024, cpu_seconds=60):
    """Load each pickle of ``paths`` in every mode of ``modes`` in one capped child; per load, a line: "loaded",
    its type and the growth of the child's largest size in megabytes, or "refused:" and the refusal."""
    done = capped_child(f"""
        for path in {[str(path) for path in paths]!r}:
            with open(path, "rb") as f:
                data = f.read()
            for mode in {list(modes)!r}:
                before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
                try:
                    value = restricted_loads(data, **mode)
                except pickle.UnpicklingError as exc:
                    print("refused:", exc)
                else:
                    grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024
                    print("loaded", type(value).__name__, grown)
                value = None
    """, megabytes=megabytes, cpu_seconds=cpu_seconds)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout.splitlines()


def test_frames_mode_charges_each_column_and_rebuilds_a_manager_once(tmp_path):
    """A million columns of no rows copy no bytes, yet pandas keeps a few objects for each; and a manager that a
    thousand frames name was rebuilt a thousand times (1.9 GB from a 1 MB pickle; 25 KB still loading after five
    minutes). Every column is charged, and frames that share a manager share the one rebuilt from it."""
    from pandas._libs.internals import _unpickle_block
    from pandas.core.internals.managers import BlockManager
    def manager(columns):
        return _Chosen(BlockManager, ((_Chosen(_unpickle_block, (np.empty((columns, 0)), slice(0, columns, 1), 2)),),
                                      [pd.RangeIndex(columns), pd.RangeIndex(0)]))
    def frames(shared, count):
        return [_Chosen(copyreg._reconstructor, (pd.DataFrame, object, None), {"_mgr": shared, "_typ": "dataframe"})
                for _ in range(count)]
    wide, many = tmp_path / "wide.pkl", tmp_path / "many.pkl"
    wide.write_bytes(pickle.dumps((b"\0" * 1_000_000, frames(manager(1_000_000), 1)), protocol=4))
    many.write_bytes(pickle.dumps((b"\0" * 10_000, frames(manager(10_000), 1000)), protocol=4))
    lines = load_files_in_child([wide, many], ({"frames": True},), megabytes=768)
    assert len(lines) == 2 and all(line.startswith("loaded tuple") for line in lines), lines
    assert all(int(line.split()[-1]) < 200 for line in lines), lines
    got = restricted_loads(many.read_bytes(), frames=True)[1]
    assert len(got) == 1000 and got[0].shape == (0, 10_000) and all(frame._mgr is got[0]._mgr for frame in got)


M61 = (1 << 61) - 1  # Python hashes an integer by its remainder modulo this prime


def memo_puts(keys):
    """A protocol 0 pickle that stores None in its memo at each of ``keys``."""
    return b"N" + b"".join(b"p%d\n" % key for key in keys) + b"."


HASHING_ALIKE = [  # (what, the pickle of keys that all hash alike, the same with as many ordinary keys)
    ("set items", lambda keys: pickle.dumps(set(keys), protocol=4)),
    ("set items in protocol 2", lambda keys: pickle.dumps(set(keys), protocol=2)),
    ("dict keys", lambda keys: pickle.dumps(dict.fromkeys(keys), protocol=4)),
    ("dict keys in protocol 0", lambda keys: pickle.dumps(dict.fromkeys(keys), protocol=0)),
    ("frozenset items", lambda keys: pickle.dumps(frozenset(keys), protocol=4)),
    ("complex keys", lambda keys: pickle.dumps(dict.fromkeys(  # hash(complex(x, y)) is hash(x) + 1000003 hash(y)
        complex(-1000003.0 * (key // M61), key // M61) if key >= M61 else complex(key, key) for key in keys), 4)),
    ("tuples of them", lambda keys: pickle.dumps({(key,) for key in keys}, protocol=4)),
    ("memo indexes", memo_puts),
]


@pytest.mark.parametrize("make", [case[1] for case in HASHING_ALIKE], ids=[case[0] for case in HASHING_ALIKE])
def test_keys_that_hash_alike_are_refused_in_every_mode(make, tmp_path):
    """Integers that are multiples of 2**61 - 1 all hash to 0 (and so do complexes and tuples made of them): each
    insertion probed every earlier key, and a 1.2 MB set of 100,000 took a minute to load. A dict or set takes at
    most 64 keys of one hash; as many ordinary keys load. (Fewer keys here: writing them is as slow.)"""
    alike, ordinary = tmp_path / "alike.pkl", tmp_path / "ordinary.pkl"
    alike.write_bytes(make([key * M61 for key in range(1, 3001)]))
    ordinary.write_bytes(make(range(1, 3001)))
    modes = ({}, {"numpy": True}, {"frames": True})
    lines = load_files_in_child([alike, ordinary], modes, cpu_seconds=30)
    assert len(lines) == 6, lines
    refusal = "refusing to build a dict or set of more than 64 keys that hash alike"
    if make is memo_puts:
        refusal = f"a memo index of {M61}"
    assert all(line.startswith("refused: ") and refusal in line for line in lines[:3]), lines
    assert all(line.startswith("loaded") for line in lines[3:]), lines


RECEIVED = [  # (what, values a reader makes a set of, whether they are refused)
    ("integers alike", [key * M61 for key in range(1, 201)], True),
    ("as many large integers", [key + (1 << 62) for key in range(1, 201)], False),
    ("tuples holding integers alike", tuple((key * M61, "x") for key in range(1, 201)), True),
    ("integers alike in an array of objects", np.array([key * M61 for key in range(1, 201)], dtype=object), True),
    ("integers alike in a series", pd.Series([key * M61 for key in range(1, 201)], dtype=object), True),
    ("complex numbers alike in an array", np.array([complex(-1000003.0 * key, key) for key in range(1, 201)]), True),
    ("64-bit integers, some of them alike", np.array([M61, 2 * M61, 3 * M61, *range(200)], dtype=np.int64), False),
    ("texts", [f"id{key}" for key in range(200)], False),
]


@pytest.mark.parametrize("what, values, refused", RECEIVED, ids=[case[0] for case in RECEIVED])
def test_received_values_are_checked_as_keys_before_a_set_is_made(what, values, refused):
    """What a load gave a reader (a list of event ids, where keys are not hashed) is held to the bounds of a dict's
    keys before the reader makes a set of it."""
    check = ReceivedKeys(1 << 20, "f.pkl")
    if refused:
        with pytest.raises(pickle.UnpicklingError, match=r"^refusing the ids in f\.pkl: a dict or set of more than 64 "
                                                         r"keys that hash alike$"):
            check.check(values, "the ids")
    else:
        check.check(values, "the ids")


def test_received_values_count_against_the_file_they_came_from():
    """One list that the file's memo names for every record is hashed once per record: all of it together is bounded
    by the file's length, as what the load itself builds is."""
    shared = list(range(500))
    check = ReceivedKeys(1000, "f.pkl")  # 64,000 units: four sets of 500 ids at 32 units each
    for record in range(4):
        check.check(shared, f"the ids of record {record}")
    with pytest.raises(pickle.UnpicklingError, match=r"^refusing the ids of record 4 in f\.pkl: a set: what a pickle "
                                                     r"of 1000 bytes builds comes to more than 64 bytes per byte of it$"):
        check.check(shared, "the ids of record 4")
    with pytest.raises(pickle.UnpicklingError, match="refusing the copies in f.pkl: a copy: what a pickle of 1000"):
        ReceivedKeys(1000, "f.pkl").charge(64_001, "the copies")


def nested_tuples(width, depth):
    """A dict keyed by a tuple of ``width`` references to a tuple of ``width`` references ... ``depth`` levels deep
    (through the memo): a pickle of a few kilobytes whose key takes ``width ** depth`` steps to hash."""
    ops = [b"\x80\x04K\x01\x94"]
    for level in range(depth):
        ops.append(b"(" + (b"h" + bytes([level])) * width + b"t\x94")
    return b"".join(ops) + b"}h" + bytes([depth]) + b"Ns."


def memo_calls(function, argument, count):
    """A list of ``count`` calls of ``function`` on one memoized ``argument``, each the pickle of a value."""
    function, argument = (pickle.dumps(value, protocol=3)[2:-1] for value in (function, argument))  # no frames
    return (b"\x80\x04" + argument + b"r\x00\x00\x00\x01" + function + b"r\x01\x00\x00\x01](" +
            b"j\x01\x00\x00\x01j\x00\x00\x00\x01\x85R" * count + b"e.")


TEXT = b"a\0\0\0" * 250_000
WORK = [  # (what, the pickle, the modes it is read in)
    ("a key hashed item by item through the memo", nested_tuples(200, 5), ({}, {"numpy": True}, {"frames": True})),
    ("a set made again and again of one list", memo_calls(set, list(range(100_000)), 3000), ({},)),
    ("a byte array copied again and again", memo_calls(bytearray, b"x" * 1_000_000, 2000), ({},)),
    ("one text read by thousands of arrays", pickle.dumps(
        [_Chosen(np.core.numeric._frombuffer, (TEXT, np.dtype("<U1"), (250_000,), "C")) for _ in range(2000)],
        protocol=4), ({"numpy": True},)),
] + [(f"one column of {what} in thousands of series", pickle.dumps([pd.Series(column, copy=False) for _ in range(3000)],
                                                                  protocol=4), ({"frames": True},))
      for what, column in (("nullable integers", pd.array(np.arange(10_000), dtype="Int64")),
                           ("texts", pd.array(["r1"] * 10_000, dtype="string")),
                           ("time deltas", pd.to_timedelta(np.arange(10_000), unit="s").array))]


@pytest.mark.parametrize("what, data, modes", WORK, ids=[case[0] for case in WORK])
def test_work_a_pickle_asks_for_is_bounded_by_its_length(what, data, modes, tmp_path):
    """Whatever a load builds beyond the objects its opcodes make (copies of what the memo holds, the steps of
    hashing a key) comes to at most 64 bytes per byte of the pickle: such pickles are refused, quickly."""
    (tmp_path / "work.pkl").write_bytes(data)
    lines = load_files_in_child([tmp_path / "work.pkl"], modes, cpu_seconds=30)
    assert len(lines) == len(modes), lines
    assert all(line.startswith("refused: refusing to build") and line.endswith(
        "bytes builds comes to more than 64 bytes per byte of it") for line in lines), lines


def test_categories_chosen_to_hash_alike_load_without_pandas_hash_tables(tmp_path):
    """pandas checks that categories (and labels that may not repeat) are unique with a hash table, which integers
    chosen to hash alike in it make quadratic; the frames mode checks them by sorting and loads them as saved.
    (They are made here as pandas' reader makes them, without that check.)"""
    count = 600_000
    high = np.arange(1, count + 1, dtype=np.uint64)
    target = (high >> np.uint64(1)) & np.uint64(0xFFFFFFFF)
    low = (target ^ (target << np.uint64(11)) ^ (target << np.uint64(22))) & np.uint64(0xFFFFFFFF)
    values = ((high << np.uint64(32)) | low).view(np.int64)  # (k >> 33 ^ k ^ k << 11) is 0 in its low 32 bits
    alike = pd.Categorical._simple_new(np.arange(count, dtype=np.int32),
                                       pd.CategoricalDtype._from_fastpath(pd.Index(values), False))
    unique = pd.DataFrame({"a": np.arange(count)}, index=values)
    object.__setattr__(unique, "_flags", pd.Flags(unique, allows_duplicate_labels=False))
    cases = {"categories": pd.Series(alike), "index": pd.DataFrame({"a": np.arange(count)},
                                                                   index=pd.CategoricalIndex._simple_new(alike)),
             "unique": unique}
    paths = []
    for name, value in cases.items():
        paths.append(tmp_path / f"{name}.pkl")
        paths[-1].write_bytes(pickle.dumps(value, protocol=4))
    lines = load_files_in_child(paths, ({"frames": True},), cpu_seconds=60)
    assert [line.split()[:2] for line in lines] == [["loaded", "Series"], ["loaded", "DataFrame"],
                                                    ["loaded", "DataFrame"]], lines
    got = restricted_loads(paths[0].read_bytes(), frames=True)
    assert (got.cat.categories.to_numpy() == values).all() and (got.cat.codes.to_numpy() == np.arange(count)).all()


def test_the_memo_takes_no_memory_for_large_indexes():
    # A 9-byte pickle that asks to store one value at memo index 2**28.
    done = in_child("""
        import resource
        from divevi_ro_zera._safe_pickle import restricted_loads
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        assert restricted_loads(b"\\x80\\x04Nr\\x00\\x00\\x00\\x10.") is None
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
    """)
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 64  # megabytes


def test_refusals_in_numpy_mode_of_what_only_models_hold():
    for value in (np.array(["a", 1], object), pd.DataFrame({"a": [1]})):
        with pytest.raises(pickle.UnpicklingError, match="refusing"):
            restricted_loads(pickle.dumps(value), numpy=True)
    refused = "refusing to load numpy.core.multiarray._reconstruct in f.h5: only plain data may"
    with pytest.raises(pickle.UnpicklingError, match=refused):
        restricted_loads(pickle.dumps(np.zeros(1)), source="f.h5")


def test_the_merge_runner_refuses_a_hostile_feature_file(tmp_path):
    h5py = pytest.importorskip("h5py")
    hostile = dtype_pickle_array("O8", (3, "|", None, None, None, -1, -1, 0), (2,), b"\x41" * 16)
    with h5py.File(tmp_path / "feat.h5", "w") as f:
        for key in ("X_train", "X_dev", "X_test", "Y_train", "Y_dev", "Y_test"):
            f.create_dataset(key, data=np.zeros((2, 3)))
        f.create_dataset("trainset_info", data=np.frombuffer(hostile, dtype=np.uint8))
    (tmp_path / "fof.txt").write_text(str(tmp_path / "feat.h5") + "\n")
    module = "divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline.praefrer"
    done = subprocess.run([sys.executable, "-m", module, "-i", str(tmp_path / "fof.txt"), "-o",
                           str(tmp_path / "pool.h5")], capture_output=True, text=True, timeout=120, cwd=ROOT)
    assert done.returncode == 1, done.stderr
    assert "UnpicklingError: refusing to build a numpy array of Python objects" in done.stderr


def test_the_causal_data_set_reader_refuses_raw_object_pointers(tmp_path):
    import bz2
    hostile = dtype_pickle_array("O8", (3, "|", None, None, None, -1, -1, 0), (2,), b"\x41" * 16, protocol=4)
    (tmp_path / "cloud.pickle.bz2").write_bytes(bz2.compress(hostile))
    done = in_child(f"""
        from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import stedrur
        try:
            print(stedrur._load_data_file({str(tmp_path)!r}, "cloud.pickle.bz2")[0])
        except Exception as exc:
            print(type(exc).__name__ + ":", exc)
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("UnpicklingError: refusing") and "cloud.pickle.bz2" in done.stdout


# --- pickles nested in pickled objects -------------------------------------------------------------------------


class Holder:
    """Holds a pickle of its own, read back when it is unpickled (as a forecaster holds its engine models)."""

    def __init__(self, inner):
        self.inner = pickle.dumps(inner)

    def __setstate__(self, state):
        self.__dict__.update(state)
        self.inner = load_nested_pickle(state["inner"], source="the held pickle")


def test_nested_pickles_follow_the_load_that_reads_their_holder():
    from collections import Counter
    from divevi_ro_zera import _safe_pickle
    assert pickle.loads(pickle.dumps(Holder(Counter("ab")))).inner == Counter("ab")  # the user's own: as saved
    # No restricted load makes a holder; should a nested pickle be read while one runs, it is refused.
    token = _safe_pickle._RESTRICTED.set("artifacts/model.pkl")
    try:
        with pytest.raises(pickle.UnpicklingError, match="refusing the held pickle in artifacts/model.pkl"):
            pickle.loads(pickle.dumps(Holder(1)))
    finally:
        _safe_pickle._RESTRICTED.reset(token)
    assert restricted_loads(pickle.dumps([1, 2])) == [1, 2] and _safe_pickle._RESTRICTED.get() is None


def test_fuzz_script_reports_a_failure():
    """The fuzz below fails when the unpickler lets anything but an UnpicklingError out."""
    done = in_child("""
        import sys
        sys.path.insert(0, "tests")
        import safe_pickle_fuzz
        def loads(data, **mode):
            raise ValueError("not refused properly")
        safe_pickle_fuzz.restricted_loads = loads
        safe_pickle_fuzz.run("plain", "opcodes", 5)
    """)
    assert done.returncode != 0 and "not refused properly" in done.stderr


@pytest.mark.parametrize("mode, examples", [("plain", 250), ("numpy", 250), ("frames", 200)])
@pytest.mark.parametrize("road", ["opcodes", "mutants"])
def test_fuzz(mode, examples, road):
    """A bounded number of examples here; ``scripts/sanitize`` runs more under AddressSanitizer."""
    done = subprocess.run([sys.executable, os.path.join(HERE, "safe_pickle_fuzz.py"), mode, road, str(examples)],
                          capture_output=True, text=True, timeout=600, cwd=ROOT,
                          env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
