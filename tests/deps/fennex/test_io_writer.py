"""The series writer (``Veiple``) over the engine's writer, and the data sink base (``Glanael``)."""
import io

import pandas as pd
import pytest

from divevi_ro_zera._native import engine
from divevi_ro_zera.deps.fennex.data_structures.io.Glanael import Glanael
from divevi_ro_zera.deps.fennex.data_structures.io.Veiple import Veiple
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from divevi_ro_zera.deps.fennex.io.TimeSeriesWriteFormat import TimeSeriesWriteFormat
from divevi_ro_zera.deps.fennex.time_series import time_series


def _writer(tsc, values):
    observations = time_series(values).materialize()._j_observations
    return Veiple(tsc, tsc.packages.time_series.core.io.TimeSeriesWriter(observations))


def test_setters_chain_and_writes_end_a_chain(tsc, tmp_path):
    w = _writer(tsc, [1.5, "a,b", None])
    assert w.option("header", True) is w and w.options() is w and w.encode_value(str) is w
    path = tmp_path / "s.csv"
    assert w.csv(str(path)) is None
    assert w.object_file(str(tmp_path / "s.bin")) is None


def test_csv_reads_back_with_pandas(tsc, tmp_path):
    values = [1.5, -2.25, 3.0, float("nan"), 1e-300]
    path = tmp_path / "numbers.csv"
    _writer(tsc, values).csv(str(path))
    frame = pd.read_csv(path)
    assert list(frame.columns) == ["timestamp", "value"]
    assert frame["timestamp"].tolist() == list(range(5))
    pd.testing.assert_series_equal(frame["value"], pd.Series(values, name="value"))


def test_options_and_encoder_shape_the_csv(tsc, tmp_path):
    w = _writer(tsc, ["x;y", 'say "hi"', 3])
    w.options(header=False, delimiter=";").encode_value(lambda v: f"<{v}>")
    path = tmp_path / "t.csv"
    w.csv(str(path))
    frame = pd.read_csv(path, sep=";", header=None)
    assert frame[1].tolist() == ["<x;y>", '<say "hi">', "<3>"]


def test_options_are_applied_in_keyword_order_and_kept_after_a_failure(tsc):
    w = _writer(tsc, [1.0])
    w.options(b=1, a=2)
    assert list(w._j_time_series_writer.getOptions()) == ["b", "a"]

    class Recording:
        def __init__(self):
            self.calls = []

        def option(self, key, value):
            if key == "bad":
                raise ValueError("bad option")
            self.calls.append((key, value))

    rec = Recording()
    v = Veiple(tsc, rec)
    assert v.options() is v and rec.calls == []
    with pytest.raises(ValueError):
        v.options(first=1, bad=2, last=3)
    assert rec.calls == [("first", 1)]


def test_options_do_not_go_through_an_overridden_option(tsc):
    class Loud(Veiple):
        def option(self, key, value):
            raise AssertionError("host option used")

    w = Loud(tsc, _writer(tsc, [1.0])._j_time_series_writer)
    w.options(k="v")
    assert w._j_time_series_writer.getOptions() == {"k": "v"}


def test_object_file_holds_the_observations(tsc, tmp_path):
    values = [1.0, {"k": [1, 2]}, "text", None]
    path = tmp_path / "s.bin"
    w = _writer(tsc, values)
    w.object_file(str(path))
    back = engine.deserialize(path.read_bytes())
    assert back == w._j_time_series_writer.getObservations()
    assert [o.getValue() for o in back] == values


def test_save_through_a_write_format(tsc):
    class Format(TimeSeriesWriteFormat):
        def write(self, time_series, value_encoder, options):
            self.series = time_series
            self.texts = [value_encoder(o.value) for o in time_series]
            self.options = options
            return "ignored"

    fmt = Format()
    w = _writer(tsc, [1.0, "b"])
    w.option("x", 1).encode_value(lambda v: f"v={v}")
    assert w.save(fmt) is None
    assert isinstance(fmt.series, BoundTimeSeries) and len(fmt.series) == 2
    assert fmt.texts == ["v=1.0", "v=b"] and fmt.options == {"x": 1} and type(fmt.options) is dict


def test_encode_value_and_save_hand_over_new_wrappers(monkeypatch, tsc):
    made = []
    implementations = tsc.grepleik.java_implementations
    for name in ("UnaryMapFunction", "JavaTimeSeriesWriteFormat"):
        original = getattr(implementations, name)
        monkeypatch.setattr(implementations, name, lambda f, n=name, o=original: made.append((n, f)) or o(f))

    class Format:
        def write(self, time_series, value_encoder, options):
            pass

    encoder, fmt = str, Format()
    w = _writer(tsc, [1.0])
    w.encode_value(encoder)
    w.save(fmt)
    assert made == [("UnaryMapFunction", encoder), ("JavaTimeSeriesWriteFormat", fmt)]
    assert vars(fmt) == {}


def test_errors_of_the_encoder_and_the_file_reach_the_caller(tsc, tmp_path):
    w = _writer(tsc, [1.0]).encode_value(lambda v: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        w.csv(str(tmp_path / "x.csv"))
    with pytest.raises(RuntimeError, match="cannot write"):
        _writer(tsc, [1.0]).csv(str(tmp_path / "missing" / "x.csv"))
    with pytest.raises(ValueError, match="delimiter"):
        _writer(tsc, [1.0]).option("delimiter", "::").csv(str(tmp_path / "y.csv"))


# ---- data sink ---------------------------------------------------------------------------------


def test_sink_is_abstract_and_the_base_dump_does_nothing(tsc):
    with pytest.raises(TypeError):
        Glanael()

    class Incomplete(Glanael):
        pass

    with pytest.raises(TypeError):
        Incomplete()

    class Printing(Glanael):
        def __init__(self):
            self.out = io.StringIO()

        def dump(self, observations):
            for o in observations:
                print(o.time_tick, o.value, file=self.out)
            return super().dump(observations)

    sink = Printing()
    proxy = tsc.grepleik.java_implementations.JavaGlanael(sink)
    assert proxy.dump(time_series([4.0, 5.0]).materialize()._j_observations) is None
    assert sink.out.getvalue() == "0 4.0\n1 5.0\n"
    assert Glanael.__doc__ == "interface to represent a data-sink for a single time-series"
    assert Glanael.dump.__doc__ == "dump an observation-collection to an output source"
    assert Glanael.dump(sink, object()) is None

