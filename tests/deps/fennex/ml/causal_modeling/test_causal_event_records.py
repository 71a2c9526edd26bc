"""Event records, the keyed registry and the packaged event data sets (read from small files)."""
import bz2
import os
import pickle
import re
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera._safe_pickle import ReceivedKeys
from divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries import TimeSeries
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import stedrur
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.frodrel import tes
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.stedrur import (
    CloudDataset, Data, Dataset, Dense10Dataset, Sparse5Dataset, Vostrel4KSubsetDataset, VostrelDataset)


def record(ts, eid):
    d = Data()
    d.set_ts(np.asarray(ts))
    d.set_eid(np.asarray(eid))
    return d


def test_new_record_and_names():
    d = Data()
    assert d.get_datadict() == {"dm": None, "ts": None}
    for getter in (d.get_variable_names, d.get_feature_names_dict, d.get_event_type_names):
        with pytest.raises(KeyError):
            getter()
    names = ["a", "b"]
    d.set_variable_names(names)
    d.set_event_type_names(names)
    d.set_feature_names_dict({"x": 1})
    assert d.get_variable_names() is names and d.get_event_type_names() is names
    assert d.get_feature_names_dict() == {"x": 1}


def test_conversions():
    d = record([1.0, 2.0], [3, 4])
    df = d.to_dataframe()
    assert list(df.columns) == ["timestamp", "value"] and df["value"].dtype == np.int64
    assert list(d.to_dataframe("t", "e").columns) == ["t", "e"]
    assert list(d.to_dataframe("x", "x").columns) == ["x"] and list(d.to_dataframe("x", "x")["x"]) == [3, 4]
    arr = d.to_array()
    assert arr.dtype == object and arr.shape == (2, 2)
    ts, eid = d.to_array_tuple()
    assert ts.dtype == object and list(ts) == [1.0, 2.0] and list(eid) == [3, 4]
    seq = d.to_timestamped_event_sequence("a", "b")
    assert type(seq) is tes and set(seq.get_datadict()) == {"dm", "ts", "eid"}
    np.testing.assert_array_equal(seq.get_ts(), d.get_ts())
    np.testing.assert_array_equal(seq.get_eid(), d.get_eid())
    assert seq.get_ts().shape == (2, 1)


def test_one_and_zero_events():
    one = record([4.0], [7])
    assert one.to_dataframe().shape == (1, 2) and one.to_array().shape == (1, 2)
    assert one.to_timestamped_event_sequence().get_ts().shape == (1, 1)
    assert len(one.to_timeseries().to_df(convert_dates=False)) == 1
    empty = record(np.zeros(0), np.zeros(0, dtype=int))
    assert list(empty.to_dataframe().columns) == ["timestamp", "value"] and empty.to_array().shape == (0, 2)


def test_to_timeseries_scales_and_truncates():
    d = record([1.5, 2.25, 0.0004, 1000.0], [1, 2, 3, 4])
    series = d.to_timeseries()
    assert isinstance(series, TimeSeries)
    frame = series.to_df(convert_dates=False)
    assert list(frame.iloc[:, 0]) == [0, 1500, 2250, 1000000]  # the series orders by tick
    assert list(frame.iloc[:, 1]) == [3, 1, 2, 4]
    np.testing.assert_array_equal(d.get_ts()[:, 0], [1.5, 2.25, 0.0004, 1000.0])
    neg = record([-0.0005, 3.9], [1, 2]).to_timeseries().to_df(convert_dates=False)
    assert list(neg.iloc[:, 0]) == [0, 3900]
    assert list(record([3.9], [1]).to_timeseries(scaling_factor=1).to_df(convert_dates=False).iloc[:, 0]) == [3]
    assert d.to_timeseries_scaling_factor("p", "q") == 1000
    with pytest.raises(Exception):
        record([np.nan], [1]).to_timeseries()


def test_to_timeseries_uses_the_overridden_factor():
    class Seconds(Data):
        def to_timeseries_scaling_factor(self, ts_column="timestamp", value_column="value"):
            return 1

    d = Seconds()
    d.set_ts(np.array([2.0]))
    d.set_eid(np.array([5]))
    assert list(d.to_timeseries().to_df(convert_dates=False).iloc[:, 0]) == [2]


def test_mismatched_lengths_fail_in_every_conversion():
    d = record([1.0, 2.0], [1])
    for convert in (d.to_dataframe, d.to_array, d.to_array_tuple, d.to_timestamped_event_sequence, d.to_timeseries):
        with pytest.raises(ValueError):
            convert()


def test_registry():
    reg = Dataset()
    assert reg.get_keys() == [] and reg.get_size() == 0
    a, b, c = object(), object(), object()
    for key, rec in ((0, a), (1, b), (2, c)):
        reg[key] = rec
    assert reg.get_keys() == [0, 1, 2] and reg.get_size() == 3 and reg[1] is b
    reg.get_keys().append(9)
    assert reg.get_size() == 4
    reg[("x", 1)] = a
    reg["name"] = b
    assert reg[("x", 1)] is a and reg["name"] is b
    with pytest.raises(KeyError):
        reg[42]
    with pytest.raises(TypeError):
        reg[[1]] = a
    assert reg.get_size() == 6


def write(root, name, obj, protocol=pickle.DEFAULT_PROTOCOL):
    with bz2.open(root / name, "wb") as f:
        pickle.dump(obj, f, protocol=protocol)


def test_sparse5_records_in_list_order(tmp_path):
    write(tmp_path, "Sparse5.pickle.bz2", [])
    empty = Sparse5Dataset(tmp_path)
    assert empty.size == 0 and empty.get_size() == 0
    raws = [{"et": np.array([3, 1, 3, 2]), "ts": np.array([0.1, 0.2, 0.3, 0.4])},
            {"et": np.array([5]), "ts": np.array([1.0])},
            {"et": np.array([9, 8]), "ts": np.array([2.0, 3.0]), "other": 1}]
    write(tmp_path, "Sparse5.pickle.bz2", raws)
    ds = Sparse5Dataset(root=str(tmp_path))
    assert ds.get_keys() == [0, 1, 2] and ds.size == 3 and len(ds.raw_data_list) == 3
    first = ds[0]
    assert first.get_event_type_names() == [1, 2, 3] and first.get_variable_names() is first.get_event_type_names()
    np.testing.assert_array_equal(first.get_eid()[:, 0], [3, 1, 3, 2])
    np.testing.assert_array_equal(ds[2].get_ts()[:, 0], [2.0, 3.0])
    with pytest.raises(KeyError):
        first.get_feature_names_dict()


@pytest.mark.parametrize("cls, file_name, raw, bad", [
    (Dense10Dataset, "Dense10.pickle.bz2", {"temporalEvents": {"etype": ["b", "a"], "ts": [1.0, 2.0]}},
     {"etype": ["b", "a"], "ts": [1.0, 2.0]}),
    (CloudDataset, "cloud.pickle.bz2", {"eventtypes": ["b", "a"], "timestamp": [1.0, 2.0]},
     {"eventtypes": ["b", "a"], "timestamps": [1.0, 2.0]}),
    (Vostrel4KSubsetDataset, "Vostrel_4K_subset.pickle.bz2", {"event_types": ["b", "a"], "timestamps": [1.0, 2.0]},
     {"eventtypes": ["b", "a"], "timestamps": [1.0, 2.0]}),
])
def test_single_record_data_sets(tmp_path, cls, file_name, raw, bad):
    write(tmp_path, file_name, raw)
    ds = cls(str(tmp_path))
    assert ds.size == 1 and ds.get_keys() == [0] and ds.raw_data_list == [raw]
    assert ds[0].get_event_type_names() == ["a", "b"]
    np.testing.assert_array_equal(ds[0].get_ts()[:, 0], [1.0, 2.0])
    write(tmp_path, file_name, bad)
    with pytest.raises(KeyError):
        cls(str(tmp_path))


def test_data_set_file_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        Sparse5Dataset(str(tmp_path))
    (tmp_path / "Sparse5.pickle.bz2").write_bytes(b"not bz2")
    with pytest.raises(OSError):
        Sparse5Dataset(str(tmp_path))
    with pytest.raises(TypeError):
        Sparse5Dataset()
    write(tmp_path, "Sparse5.pickle.bz2", [{"et": [1, "a"], "ts": [1.0, 2.0]}])
    with pytest.raises(TypeError):
        Sparse5Dataset(str(tmp_path))


class _Payload:
    def __reduce__(self):
        return (print, ("code ran",))


def test_data_files_cannot_run_code(tmp_path, capsys):
    write(tmp_path, "Sparse5.pickle.bz2", [{"et": [1], "ts": [1.0], "x": _Payload()}])
    with pytest.raises(pickle.UnpicklingError, match="builtins.print"):
        Sparse5Dataset(str(tmp_path))
    assert "code ran" not in capsys.readouterr().out


MS = 1000
START = 1420070400 * MS
END = 1435708800 * MS


def alarms(rows):
    return pd.DataFrame(rows, columns=["FIRSTOCCURRENCE", "ENTITYTYPE", "VUSKCAUSETYPE", "EVENTID", "NODE"])


def vostrel(tmp_path, table):
    write(tmp_path, "data_Vostrel.pickle.bz2", table)
    return VostrelDataset(str(tmp_path))


def test_vostrel_filters(tmp_path):
    rows = []
    # Event 7: eleven kept alarms (stays); event 8: ten (removed); one exact duplicate of event 7 counts once.
    rows += [[START + 500 + i, "Router", 1, 7, "n%d" % i] for i in range(11)]
    rows += [[START + 500 + 0, "Router", 1, 7, "n0"]]
    rows += [[START + 1000 + i, "Router", 2, 8, "m"] for i in range(10)]
    # Event 9 frequent overall, rare among the kept rows.
    rows += [[START + 2000 + i, "router", 1, 9, "x"] for i in range(20)]
    rows += [[START + 3000, "Router", 1, 9, "x"]]
    # Window bounds inclusive, one millisecond outside dropped; cause 0 dropped, missing cause kept.
    rows += [[START, "Router", 1, 5, "a%d" % i] for i in range(11)]
    rows += [[END, "Router", np.nan, 5, "b"], [END + 1, "Router", 1, 5, "c"], [START - 1, "Router", 1, 5, "d"]]
    rows += [[START + 4000, "Router", 0, 5, "e"]]
    ds = vostrel(tmp_path, alarms(rows))
    rec = ds.raw_data_list[0]
    assert list(rec) == ["timestamps", "eventtypes", "dataframe"]
    assert sorted(set(rec["eventtypes"])) == [5, 7]
    assert list(rec["eventtypes"]).count(7) == 11 and list(rec["eventtypes"]).count(5) == 12
    assert rec["timestamps"][0] == START / 1000 and rec["timestamps"][-1] == END / 1000
    assert START / 1000 + 0.5 in rec["timestamps"]
    assert (np.diff(rec["timestamps"]) >= 0).all()
    assert list(rec["dataframe"].index) == list(range(23))
    assert list(rec["dataframe"].columns) == ["FIRSTOCCURRENCE", "ENTITYTYPE", "VUSKCAUSETYPE", "EVENTID", "NODE"]
    assert ds[0].get_event_type_names() == [5, 7] and ds.size == 1


def test_vostrel_carries_categorical_and_time_columns(tmp_path):
    """Alarm tables hold categories and time stamps (naive or in a time zone) beside the four columns used: they
    load, and are carried into the record's frame as saved."""
    table = alarms([[START + 500 + i, "Router", 1, 7, "n%d" % (i % 3)] for i in range(11)])
    table["NODE"] = table["NODE"].astype("category")
    table["SEVERITY"] = pd.Categorical(["major", None] * 5 + ["minor"], categories=["minor", "major"], ordered=True)
    table["RAISED"] = pd.to_datetime(table["FIRSTOCCURRENCE"], unit="ms")
    table["CLEARED"] = table["RAISED"].dt.tz_localize("UTC").dt.tz_convert("Europe/Prague")
    for protocol in (2, 4, 5):
        with bz2.open(tmp_path / "data_Vostrel.pickle.bz2", "wb") as f:
            pickle.dump(table, f, protocol=protocol)
        rec = VostrelDataset(str(tmp_path)).raw_data_list[0]
        pd.testing.assert_frame_equal(rec["dataframe"], table)
        assert list(rec["eventtypes"]) == [7] * 11


def test_vostrel_refuses_categories_its_codes_do_not_name(tmp_path):
    table = alarms([[START + 500 + i, "Router", 1, 7, "n"] for i in range(11)])
    table["NODE"] = table["NODE"].astype("category")
    table["NODE"].array._ndarray[0] = 5  # a code beyond the one category
    write(tmp_path, "data_Vostrel.pickle.bz2", table)
    with pytest.raises(pickle.UnpicklingError, match="categorical of 1 categories from codes of 0 to 5.*"
                                                     "data_Vostrel.pickle.bz2"):
        VostrelDataset(str(tmp_path))


def test_vostrel_without_a_kept_row(tmp_path):
    ds = vostrel(tmp_path, alarms([[START - 1, "Router", 1, 5, "a"]]))
    assert len(ds.raw_data_list[0]["timestamps"]) == 0 and ds[0].get_event_type_names() == []


def nullable_columns(rows):
    """A column of each nullable type, of pandas' texts and of time deltas, ``rows`` long, with missing values."""
    half = rows // 2
    return {"COUNT": pd.array([1, None] * half + [3] * (rows - 2 * half), dtype="Int64"),
            "RATIO": pd.array([0.5, None] * half + [1.0] * (rows - 2 * half), dtype="Float64"),
            "ACKED": pd.array([True, None] * half + [False] * (rows - 2 * half), dtype="boolean"),
            "TEXT": pd.array(["a", None] * half + ["b"] * (rows - 2 * half), dtype="string"),
            "LASTED": pd.to_timedelta([*range(rows - 1), None][:rows], unit="s")}


@pytest.mark.parametrize("protocol", [2, 3, 4, 5])
def test_vostrel_carries_nullable_text_and_time_delta_columns(tmp_path, protocol):
    """Beside the four columns used, alarm tables hold nullable numbers and flags, pandas' texts and durations, as
    pandas writes them: they load, and are carried into the record's frame as saved."""
    table = alarms([[START + 500 + i, "Router", 1, 7, "n"] for i in range(11)]).assign(**nullable_columns(11))
    write(tmp_path, "data_Vostrel.pickle.bz2", table, protocol)
    rec = VostrelDataset(str(tmp_path)).raw_data_list[0]
    pd.testing.assert_frame_equal(rec["dataframe"], table)
    assert list(rec["eventtypes"]) == [7] * 11


def test_vostrel_filters_on_nullable_columns(tmp_path):
    """The four columns used may be nullable too: a missing cause is no cause of 0 and stays (as a NaN does), a missing
    entity is no router and a missing time lies in no window, and the time stamps are floats."""
    rows = [[START + i, "Router", 1, 7, "n"] for i in range(11)]
    rows += [[START + 20, "Router", 1, 7, "no cause"], [START + 21, "Router", 1, 7, "no entity"],
             [START + 22, "Router", 1, 7, "no time"]]
    table = alarms(rows)
    table["FIRSTOCCURRENCE"] = pd.array([START + i for i in range(11)] + [START + 20, START + 21, None], dtype="Int64")
    table["ENTITYTYPE"] = pd.array(["Router"] * 12 + [None, "Router"], dtype="string")
    table["VUSKCAUSETYPE"] = pd.array([1] * 11 + [None, 1, 1], dtype="Int64")
    table["EVENTID"] = pd.array([7] * 14, dtype="Int64")
    ds = vostrel(tmp_path, table)
    rec = ds.raw_data_list[0]
    assert list(rec["dataframe"]["NODE"]) == ["n"] * 11 + ["no cause"]
    assert rec["timestamps"].dtype == np.float64 and rec["timestamps"][-1] == (START + 20) / 1000
    assert list(rec["eventtypes"]) == [7] * 12 and ds[0].get_event_type_names() == [7]


def swap_mask(array):
    array._mask = np.zeros(3, bool)


def put_number(array):
    array._ndarray[0] = 5


def float_flags(array):
    array._data = np.zeros(len(array))


@pytest.mark.parametrize("column, alter, message", [
    ("COUNT", swap_mask, "pandas nullable integers of 11 values and a mask of 3"),
    ("ACKED", float_flags, "pandas nullable booleans of values of dtype float64 (only bool)"),
    ("TEXT", put_number, "pandas strings holding a int (only texts and the missing value)"),
])
def test_vostrel_refuses_nullable_columns_whose_parts_do_not_fit(tmp_path, column, alter, message):
    table = alarms([[START + 500 + i, "Router", 1, 7, "n"] for i in range(11)]).assign(**nullable_columns(11))
    alter(table[column].array)
    write(tmp_path, "data_Vostrel.pickle.bz2", table)
    with pytest.raises(pickle.UnpicklingError) as info:
        VostrelDataset(str(tmp_path))
    assert message in str(info.value) and "data_Vostrel.pickle.bz2" in str(info.value)


def test_vostrel_finds_its_columns_by_name():
    table = alarms([[START + i, "Router", 1, 7, "n"] for i in range(11)])
    with pytest.raises(KeyError, match="EVENTID"):
        stedrur._prepare_alarm_table(table.drop(columns="EVENTID"), ReceivedKeys(1 << 20))
    twice = pd.concat([table, table[["EVENTID"]]], axis=1)
    with pytest.raises(ValueError, match="'EVENTID' is not unique"):
        stedrur._prepare_alarm_table(twice, ReceivedKeys(1 << 20))
    numbered = table.set_axis([0, 1, 2, 3, 4], axis=1).join(table)  # names of other kinds beside them
    got = stedrur._prepare_alarm_table(numbered, ReceivedKeys(1 << 20))
    assert len(got["dataframe"]) == 11 and list(got["dataframe"].columns) == list(numbered.columns)


def pandas_preparation(df):
    """The alarm table's record as pandas' own duplicate rows and value counts make it (the outside reference)."""
    df = df.drop_duplicates().sort_values(by="FIRSTOCCURRENCE")
    keep = ((df["ENTITYTYPE"] == "Router") & (df["VUSKCAUSETYPE"] != 0)
            & (df["FIRSTOCCURRENCE"] / 1000 >= START / 1000) & (df["FIRSTOCCURRENCE"] / 1000 <= END / 1000))
    df = df.loc[keep]
    counts = df["EVENTID"].value_counts()
    rare = set(counts[counts <= 10].index)
    df = df.loc[~np.array([eid in rare for eid in df["EVENTID"]], dtype=bool)].reset_index(drop=True)
    return {"timestamps": df["FIRSTOCCURRENCE"].to_numpy() / 1000.0, "eventtypes": df["EVENTID"].to_numpy(),
            "dataframe": df}


def random_table(rng):
    """An alarm table of a few distinct rows, each repeated, with columns of every kind the data sets read (missing
    values, both zeros, NaN, mixed Python objects) and event ids of one kind or another."""
    rows = int(rng.integers(0, 40))
    def pick(*options):
        return [options[i] for i in rng.integers(0, len(options), rows)]
    ids = [rng.integers(0, 4, rows), pd.Series(pick(1, 1.0, "a", None, np.nan, (1, 2), True), dtype=object),
           pd.array(pick(1, 2, None), dtype="Int64"), pd.array(pick("x", "y", None), dtype="string"),
           pd.Categorical(pick("p", "q", None)), np.array(pick(0.5, 1.0, np.nan, -0.0, 0.0), float)]
    table = pd.DataFrame({
        "FIRSTOCCURRENCE": START + rng.integers(-2, 6, rows) * 1000, "ENTITYTYPE": pick("Router", "router", None),
        "VUSKCAUSETYPE": pick(0.0, 1.0, np.nan), "EVENTID": ids[rng.integers(0, len(ids))],
        "ZERO": pick(0.0, -0.0, np.nan), "LABEL": pd.Series(pick("a", None, np.nan, 1, (1, np.nan)), dtype=object),
        "AT": pd.to_datetime(pick(0, 1, None), unit="s", utc=True), "CODE": pd.Categorical(pick("a", "b", None)),
        "RATIO": pd.arrays.FloatingArray(np.array(pick(1.0, np.nan), float), np.array(pick(False, True), bool)),
        "WAVE": np.array(pick(1 + 2j, complex(np.nan, 1), complex(np.nan, 2)), complex), **nullable_columns(rows)})
    table = table.iloc[rng.integers(0, max(rows, 1), int(rng.integers(0, 80)))] if rows else table
    return table.reset_index(drop=True) if rng.random() < 0.5 else table


def same_values(got, want):
    return len(got) == len(want) and all(a is b or (type(a) is type(b) and (pd.isna(b) if pd.isna(a) else a == b))
                                         for a, b in zip(got, want))


def test_the_alarm_table_is_prepared_as_pandas_prepares_it():
    """Duplicate rows and rare event ids are found by sorting, not in pandas' hash tables: the record is the one
    pandas' own duplicate rows and value counts give, on tables of every kind of column (missing values, NaN, both
    zeros, objects that equal each other across types)."""
    rng = np.random.default_rng(59)
    kept = 0
    for _ in range(150):
        table = random_table(rng)
        want = pandas_preparation(table.copy())
        got = stedrur._prepare_alarm_table(table.copy(), ReceivedKeys(1 << 30))
        pd.testing.assert_frame_equal(got["dataframe"], want["dataframe"])
        assert got["eventtypes"].dtype == want["eventtypes"].dtype
        assert same_values(got["eventtypes"], want["eventtypes"])
        np.testing.assert_array_equal(got["timestamps"], want["timestamps"])
        kept += len(got["dataframe"]) > 0
    assert kept > 30  # most tables keep rows, so the comparison is not of empty records


def capped_child(code, cpu_seconds=60):
    """Run ``code`` in a fresh interpreter whose processor time is capped: work that grows with the square of a
    file's length fails the test."""
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    prologue = textwrap.dedent(f"""
        import bz2, os, pickle, resource, sys, tempfile
        import numpy as np, pandas as pd
        from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import stedrur
        resource.setrlimit(resource.RLIMIT_CPU, ({cpu_seconds}, {cpu_seconds} + 1))
        M61, START, N = (1 << 61) - 1, {START}, 250_000
        def pandas_alike(count):  # 64-bit integers whose hash in pandas' tables is one: (k >> 33 ^ k ^ k << 11)
            high = np.arange(1, count + 1, dtype=np.uint64)
            target = (high >> np.uint64(1)) & np.uint64(0xFFFFFFFF)
            low = (target ^ (target << np.uint64(11)) ^ (target << np.uint64(22))) & np.uint64(0xFFFFFFFF)
            return ((high << np.uint64(32)) | low).view(np.int64)
        def alarms(**columns):
            return pd.DataFrame(dict(dict(FIRSTOCCURRENCE=START + np.arange(N), ENTITYTYPE="Router", VUSKCAUSETYPE=1,
                                          EVENTID=np.arange(N)), **columns))
        def load(cls, name, value):
            root = tempfile.mkdtemp()
            with bz2.open(os.path.join(root, name), "wb") as f:
                pickle.dump(value, f, protocol=4)
            try:
                cls(root)
            except pickle.UnpicklingError as exc:
                print("refused:", exc)
            else:
                print("read")
    """)
    return subprocess.run([sys.executable, "-c", prologue + textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=10 * cpu_seconds, env=env, cwd=os.path.dirname(stedrur.__file__))


BOUNDED = [  # (what, the line of the child that loads it, the pattern of what it prints)
    ("event ids alike in a list", 'load(stedrur.Sparse5Dataset, "Sparse5.pickle.bz2", '
                                  '[{"et": [k * M61 for k in range(1, N + 1)], "ts": list(range(N))}])',
     re.escape("refused: refusing the event ids of record 0 in Sparse5.pickle.bz2: a dict or set of more than 64 keys "
               "that hash alike")),
    ("as many ordinary large ids", 'load(stedrur.Sparse5Dataset, "Sparse5.pickle.bz2", '
                                   '[{"et": [k + (1 << 62) for k in range(N)], "ts": list(range(N))}])', "read"),
    ("one list of ids named by every record", 'ids = list(range(20_000)); load(stedrur.Sparse5Dataset, '
                                              '"Sparse5.pickle.bz2", [{"et": ids, "ts": ids} for _ in range(20_000)])',
     r"refused: refusing the (event ids|lists) of record \d+ in Sparse5\.pickle\.bz2: a (set|copy): what a pickle of "
     r"\d+ bytes builds comes to more than 64 bytes per byte of it"),
    ("event ids alike in a column of objects", 'load(stedrur.VostrelDataset, "data_Vostrel.pickle.bz2", '
                                               'alarms(EVENTID=pd.Series([k * M61 for k in range(1, N + 1)], '
                                               'dtype=object)))',
     re.escape("refused: refusing the values of column 'EVENTID' in data_Vostrel.pickle.bz2: a dict or set of more "
               "than 64 keys that hash alike")),
    ("event ids alike in pandas' tables of objects only", 'load(stedrur.VostrelDataset, "data_Vostrel.pickle.bz2", '
                                                          'alarms(EVENTID=pd.Series([(k << 32) | (k ^ 12345) for k '
                                                          'in range(N)], dtype=object)))', "read"),
    ("64-bit event ids alike in pandas' tables", 'load(stedrur.VostrelDataset, "data_Vostrel.pickle.bz2", '
                                                 'alarms(EVENTID=pandas_alike(N)))', "read"),
    ("times alike in pandas' tables", 'load(stedrur.VostrelDataset, "data_Vostrel.pickle.bz2", '
                                      'alarms(FIRSTOCCURRENCE=pandas_alike(N)))', "read"),
]


@pytest.mark.parametrize("what, line, printed", BOUNDED, ids=[case[0] for case in BOUNDED])
def test_the_data_sets_work_in_proportion_to_their_files(what, line, printed):
    """Values a file chooses to hash alike (in Python's sets or in pandas' hash tables), and lists its memo names for
    many records, made the data sets' work grow with the square of the file: 40,000 such ids took seconds, a quarter
    of a million would take minutes. They are refused, or read, within a processor time far below that."""
    done = capped_child(line)
    assert done.returncode == 0, done.stderr[-2000:]
    assert re.fullmatch(printed, done.stdout.strip()), done.stdout


def test_module_reads_nothing_at_load():
    assert not hasattr(stedrur, "Nmin")
