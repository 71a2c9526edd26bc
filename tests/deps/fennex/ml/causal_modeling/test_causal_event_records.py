"""Event records, the keyed registry and the packaged event data sets (read from small files)."""
import bz2
import pickle

import numpy as np
import pandas as pd
import pytest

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


def write(root, name, obj):
    with bz2.open(root / name, "wb") as f:
        pickle.dump(obj, f)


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


def test_module_reads_nothing_at_load():
    assert not hasattr(stedrur, "Nmin")
