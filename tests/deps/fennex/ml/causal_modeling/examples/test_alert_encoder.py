"""The incident example's alert encoder: codebooks, tokens, record encoders, codebook files."""
import io
import json
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

from divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline import douvok
from divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline.douvok import (
    appAdapterDuzudarFeatures as Enc)

MODULE = "divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline.douvok"


def dump_alert(i, event="disk", resource="abcde.fghij.k", severity=3, text="Disk usage 95% on host-12", **extra):
    alert = {"id": i, "event": event, "resource": resource, "region": "east", "datacenter": "dc1",
             "service": ["svc"], "severity": severity, "text": text}
    alert.update(extra)
    return alert


class TestConstruction:
    def test_defaults(self):
        enc = Enc()
        assert (enc.feature_version, enc.verbose, enc.verbose_prefix) == ("v4", True, "appAdapterDuzudarFeatures")
        assert enc.get_encoder_params() is None
        assert list(enc.version_to_func_map) == ["v4", "v3", "v2", "v1"]
        Enc("v1", False, None, "extra", key="ignored")  # further arguments go to the base, which ignores them

    @pytest.mark.parametrize("version", ["v5", "V4"])
    def test_unsupported_version(self, version):
        with pytest.raises(ValueError) as err:
            Enc(version)
        assert str(err.value) == ("ERROR: requested feature version %s is not supported "
                                  "(supported versions: v4,v3,v2,v1)" % version)

    def test_subclass_overrides_are_used_and_named(self, capsys):
        class Mine(Enc):
            @staticmethod
            def encode_one_duzudar_alert_v3(alert, master_dict, text_preproc_fct=None, generate_descr=False):
                return ([7], [("discrete", 9)]) if generate_descr else [7]

        F, info, descr = Mine("v3").encode([{"id": "x"}])
        assert F.tolist() == [[7]] and descr == [("discrete", 9)]
        assert capsys.readouterr().out == "Mine (INFO): Processed 1 original alerts\n"

    def test_loading_the_module_does_not_import_nltk(self):
        code = (f"import sys, {MODULE} as m\n"
                "assert 'nltk' not in sys.modules\n"
                "print(m.appAdapterDuzudarFeatures.my_tokenize('a 1'))\n"
                "assert 'nltk' in sys.modules\n")
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        assert done.stdout == "['a', '$NUM']\n"


class TestCodebooks:
    @pytest.mark.parametrize("values, floor, expected", [
        (["b", "a", "a", "b", "c"], 0, {"b": 0, "a": 1, "c": 2}),
        (["b", "a", "a", "b", "c"], 1, {"b": 0, "a": 1}),
        (["x"] * 200 + ["y"] * 201, 200, {"y": 0}),
        ([3, "3", 3, None, 2.5], 0, {3: 0, "3": 1, None: 2, 2.5: 3}),
        ([], 0, {}),
    ])
    def test_capped_dict(self, values, floor, expected, capsys):
        d = Enc.generate_capped_dict(values, floor)
        assert d == expected and list(d.items()) == list(expected.items())
        assert capsys.readouterr().out == "INFO: generate_capped_dict: created a dict with %d entries\n" % len(d)

    def test_capped_dict_refusals(self):
        with pytest.raises(AssertionError):
            Enc.generate_capped_dict(["a"], -1)
        with pytest.raises(TypeError):
            Enc.generate_capped_dict([["a"]], 0)

    @pytest.mark.parametrize("text, tokens", [
        ("Disk usage 95% on host-12", ["Disk", "usage", "$NUM", "%", "on", "$NUM"]),
        ("x\u00b2 and \u00bd and \u0663", ["$NUM", "and", "\u00bd", "and", "$NUM"]),
        # Sentences are split before the words: a sentence's final full stop is a token of its own.
        ("Disk full. Restart host.", ["Disk", "full", ".", "Restart", "host", "."]),
        ("", []),
    ])
    def test_tokens(self, text, tokens):
        assert Enc.my_tokenize(text) == tokens

    def test_resource_pieces_and_text_cut(self):
        alerts = ([dump_alert(i, resource="abcde.fghij.k.lm") for i in range(6)]
                  + [dump_alert(i, resource="x..y") for i in range(6)]
                  + [dump_alert(i, resource="") for i in range(6)]
                  + [dump_alert(i, text="CPU usage above 90 % on node 7") for i in range(11)])
        d = Enc.generate_lookup_dicts(alerts, "v3", count_floor=0, verbose=False)
        assert list(d) == ["region", "datacenter", "service", "event", "severity", "resource", "text"]
        assert [list(r) for r in d["resource"]] == [
            ["abc", "x", ""], ["fghij", ""], ["fgh", ""], ["k", "y"], ["k", "y"]]
        # The joined text "CPU usage above $NUM % on node $NUM" is cut to its first 30 characters.
        assert list(d["text"]) == ["Disk usage $NUM % on $NUM", "CPU usage above $NUM % on node"]
        assert d["service"] == {"svc": 0} and d["severity"] == {3: 0}

    def test_timedelta_codebook_follows_the_first_alert(self):
        without = [dump_alert(0), dump_alert(1, timedelta=5)]
        assert "timedelta" not in Enc.generate_lookup_dicts(without, "v2", verbose=False)
        with_it = [dump_alert(0, timedelta=5), dump_alert(1, timedelta=5)]
        d = Enc.generate_lookup_dicts(with_it, "v4", verbose=False)
        assert list(d)[5] == "timedelta" and d["timedelta"] == {5: 0}
        with pytest.raises(KeyError, match="timedelta"):
            Enc.generate_lookup_dicts([dump_alert(0, timedelta=5), dump_alert(1)], "v2", verbose=False)

    def test_v1_of_no_alerts_and_its_file(self, capsys):
        d = Enc.generate_lookup_dicts([], "v1", verbose=False)
        assert d == {"service": {}, "event": {}, "resource": [{}] * 5, "text": {}}
        assert list(d) == ["service", "event", "resource", "text"]
        # The service and event lines are printed whatever verbose says.
        assert capsys.readouterr().out == "INFO: generate_capped_dict: created a dict with 0 entries\n" * 2
        out = io.StringIO()
        Enc("v1", encoder_dicts=d).save(out)
        assert out.getvalue() == ('{\n    "service": {},\n    "event": {},\n    "resource": [\n        {},\n'
                                  '        {},\n        {},\n        {},\n        {}\n    ],\n    "text": {}\n}')

    @pytest.mark.parametrize("version, alerts, error", [
        ("v5", [], ValueError), ("v2", [], IndexError), ("v1", [{"service": []}], IndexError),
        ("v4", [dump_alert(0, text=None)], TypeError), ("v1", [dump_alert(0, resource=3)], AttributeError),
    ])
    def test_lookup_dict_failures(self, version, alerts, error):
        with pytest.raises(error):
            Enc.generate_lookup_dicts(alerts, version, verbose=False)

    def test_fit_uses_floor_200_and_replaces_the_set(self):
        enc = Enc("v3", verbose=False, encoder_dicts={"old": {}})
        alerts = [dump_alert(i) for i in range(201)] + [dump_alert(0, severity=1)] * 200
        assert enc.fit(alerts) is enc.get_encoder_params()
        assert enc.encoder_dicts["severity"] == {3: 0}


# A codebook set with a few known entries per field.
SET = {"region": {"east": 0, "west": 1}, "datacenter": {"dc1": 0}, "service": {"svc": 0, "db": 1},
       "event": {"disk": 0, "cpu": 1, "mem": 2}, "severity": {3: 0, 1: 1},
       "resource": [{"abc": 0, "x": 1}, {"fghij": 0}, {"fgh": 0, "": 1}, {"k": 0}, {"k": 0, "y": 1}],
       "text": {"Disk usage $NUM % on $NUM": 0}}


class TestRecordEncoders:
    @pytest.mark.parametrize("version, alert, codes", [
        ("v4", dump_alert(0), [0, 0, 0, 0, 0, 0, 0]),
        ("v4", dump_alert(0, event="new", severity=9, resource="abz.fghxx"), [3, 2, 2, 1, 0, 1, 2]),
        ("v4", dump_alert(0, resource="x..y.zz.ww"), [0, 0, 1, 1, 1, 1, 1]),
        ("v3", dump_alert(0, event="cpu", resource="abcdef"), [1, 0, 1, 2]),
        ("v2", dump_alert(0, service=["db", "svc"], text="Something else"), [0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1]),
        # A text service field is coded by its first character.
        ("v1", dump_alert(0, service="db"), [2, 0, 0, 0, 0, 0, 0, 0]),
    ])
    def test_codes_and_description(self, version, alert, codes):
        encode_one = getattr(Enc, "encode_one_duzudar_alert_" + version)
        snapshot = json.dumps(alert)
        fea, descr = encode_one(alert, SET, generate_descr=True)
        assert fea == codes and encode_one(alert, SET) == codes
        assert len(descr) == len(codes) and all(kind == "discrete" for kind, _ in descr)
        assert all(0 <= c < dim for c, (_, dim) in zip(codes, descr))
        assert json.dumps(alert) == snapshot

    def test_v2_timedelta_segment(self):
        with_td = dict(SET, timedelta={5: 0})
        assert len(Enc.encode_one_duzudar_alert_v2(dump_alert(0, timedelta=5), with_td)) == 12
        assert len(Enc.encode_one_duzudar_alert_v2(dump_alert(0), SET)) == 11
        with pytest.raises(RuntimeError) as err:
            Enc.encode_one_duzudar_alert_v2(dump_alert(0), with_td)
        assert str(err.value) == "ERROR: the key 'timedelta' (needed for format v2) not found in the alert object"

    @pytest.mark.parametrize("version, alert, codebooks, error, message", [
        ("v4", {"event": "disk", "resource": "a"}, SET, RuntimeError,
         "ERROR: the key 'severity' (needed for format v4) not found in the alert object"),
        ("v3", {"resource": "a"}, SET, RuntimeError,
         "ERROR: the key 'event' (needed for format v3) not found in the alert object"),
        ("v4", {"resource": "a"}, {"resource": SET["resource"]}, KeyError, "'event'"),
        ("v1", dump_alert(0), dict(SET, event={}), AssertionError, ""),
        ("v1", {k: v for k, v in dump_alert(0).items() if k != "event"}, SET, AssertionError, ""),
        ("v3", {"event": "disk"}, SET, AssertionError, ""),
        ("v3", dump_alert(0), dict(SET, resource=SET["resource"][:3]), AssertionError, ""),
        ("v2", {k: v for k, v in dump_alert(0).items() if k != "text"}, SET, AssertionError, ""),
        ("v4", dump_alert(0), dict(SET, severity={}), AssertionError, ""),
    ])
    def test_failures(self, version, alert, codebooks, error, message):
        with pytest.raises(error) as err:
            getattr(Enc, "encode_one_duzudar_alert_" + version)(alert, codebooks)
        assert str(err.value) == message

    def test_reduced_sets_and_empty_resource_codebooks(self):
        assert Enc.encode_one_duzudar_alert_v3(dump_alert(0), {"event": {"disk": 0}, "resource": [{}] * 5}) == \
            [0, 0, 0, 0]

    @pytest.mark.parametrize("entry, code", [("a", 0), ("b", 1), ("z", 2)])
    def test_encode_via_dict(self, entry, code):
        assert Enc.encode_via_dict(entry, {"a": 0, "b": 1}) == code
        assert Enc.encode_via_dict(entry, {}) == 0


class TestEncodeFrame:
    def test_matrix_ids_and_description(self, capsys):
        enc = Enc("v2", encoder_dicts=SET)
        alerts = [dump_alert("a", uid=10), dump_alert("b", event="cpu", uid=11), dump_alert("c", uid=12)]
        F, info, descr = enc.encode(alerts)
        assert F.shape == (3, 11) and F[:, 3].tolist() == [0, 1, 0]
        assert info.tolist() == ["a", "b", "c"]
        assert descr == [("discrete", 3), ("discrete", 2), ("discrete", 3), ("discrete", 4), ("discrete", 3),
                         ("discrete", 3), ("discrete", 2), ("discrete", 3), ("discrete", 2), ("discrete", 3),
                         ("discrete", 2)]
        assert capsys.readouterr().out == "appAdapterDuzudarFeatures (INFO): Processed 3 original alerts\n"
        assert Enc("v2", verbose=False, encoder_dicts=SET).encode(alerts, id_field="uid")[1].tolist() == [10, 11, 12]
        assert capsys.readouterr().out == ""

    @pytest.mark.parametrize("alerts, error", [([], AssertionError), (tuple([dump_alert(0)]), AssertionError),
                                               ([{"event": "disk", "resource": "a", "severity": 3}], KeyError)])
    def test_refusals(self, alerts, error):
        with pytest.raises(error):
            Enc("v4", verbose=False, encoder_dicts=SET).encode(alerts)

    def test_encode_without_codebooks_fails(self):
        with pytest.raises(TypeError):
            Enc("v4", verbose=False).encode([dump_alert(0)])


class TestCodebookFile:
    def test_round_trip_through_files_and_streams(self, tmp_path):
        d = {"event": {"disk": 0, "caf\u00e9": 1}, "severity": {3: 0, 2.5: 1, True: 2, None: 3},
             "resource": [{"abc": 0}, {}, {}, {}, {}]}
        enc = Enc("v4", verbose=False, encoder_dicts=d)
        enc.save(str(tmp_path / "a.json"))
        enc.save(str(tmp_path / "b.json"))
        raw = (tmp_path / "a.json").read_bytes()
        assert raw == (tmp_path / "b.json").read_bytes() and raw.isascii() and not raw.endswith(b"\n")
        stream = io.StringIO()
        enc.save(stream)
        assert not stream.closed and stream.getvalue().encode() == raw
        back = Enc("v1", verbose=False)
        back.load(str(tmp_path / "a.json"))
        # Keys of other kinds come back as their JSON text.
        assert back.encoder_dicts == {"event": {"disk": 0, "caf\u00e9": 1},
                                      "severity": {"3": 0, "2.5": 1, "true": 2, "null": 3},
                                      "resource": [{"abc": 0}, {}, {}, {}, {}]}
        back.load(io.StringIO(raw.decode()))
        assert list(back.encoder_dicts["event"]) == ["disk", "caf\u00e9"]

    def test_obsolete_pickle_and_name_rules(self, tmp_path, capsys):
        d = {"event": {"disk": 0, 3: 1}, "resource": [{}] * 5}
        for name in ("codebook.pkl", "codebook.JSON"):
            (tmp_path / name).write_bytes(pickle.dumps(d))
        (tmp_path / "codebookjson").write_text(json.dumps(d))
        enc = Enc("v4")
        enc.load(str(tmp_path / "codebook.pkl"))
        assert enc.encoder_dicts == d and capsys.readouterr().out == "WARN: Pickle encoder dict format is obsolete!\n"
        enc.load(str(tmp_path / "codebookjson"))
        assert enc.encoder_dicts["event"] == {"disk": 0, "3": 1}
        quiet = Enc("v4", verbose=False)
        quiet.load(str(tmp_path / "codebook.JSON"))
        assert quiet.encoder_dicts == d and capsys.readouterr().out == ""

    def test_a_pickle_naming_a_callable_is_refused(self, tmp_path, capsys):
        class Boom:
            def __reduce__(self):
                return (os.system, ("touch " + str(tmp_path / "ran"),))

        (tmp_path / "evil.pkl").write_bytes(pickle.dumps({"event": Boom()}))
        enc = Enc("v4", encoder_dicts={"kept": {}})
        with pytest.raises(pickle.UnpicklingError):
            enc.load(str(tmp_path / "evil.pkl"))
        assert not (tmp_path / "ran").exists() and enc.encoder_dicts == {"kept": {}}
        assert capsys.readouterr().out == ""

    def test_failures(self, tmp_path):
        enc = Enc("v4", verbose=False)
        with pytest.raises(RuntimeError) as err:
            enc.save(str(tmp_path / "none.json"))
        assert str(err.value) == "appAdapterDuzudarFeatures (ERROR): Save request failed. Encoder parameters not set."
        assert not (tmp_path / "none.json").exists()
        enc.encoder_dicts = {"event": {"a": 0}}
        for call in (enc.save, enc.load):
            with pytest.raises(ValueError, match=r"^appAdapterDuzudarFeatures \(ERROR\): unsupported handle type "):
                call(42)
        (tmp_path / "bad.json").write_text("{")
        with pytest.raises(json.JSONDecodeError):
            enc.load(str(tmp_path / "bad.json"))
        with pytest.raises(FileNotFoundError):
            enc.load(str(tmp_path / "missing.json"))
        assert enc.encoder_dicts == {"event": {"a": 0}}
        enc.encoder_dicts = {"event": {"a": 0, ("t",): 1}}
        stream = io.StringIO()
        with pytest.raises(TypeError):
            enc.save(stream)
        assert stream.getvalue().startswith('{\n    "event": {\n        "a": 0')


def test_module_constants():
    assert (douvok.SERVICE_KEY, douvok.RESOURCE_KEY, douvok.EVENT_KEY, douvok.TEXT_KEY, douvok.REGION_KEY,
            douvok.DATACENTER_KEY, douvok.SEVERITY_KEY, douvok.TIMEDELTA_KEY) == (
        "service", "resource", "event", "text", "region", "datacenter", "severity", "timedelta")
    assert (douvok.TEXTFIELD_TAKE_NCHARS, douvok.RESOURCEFIELD_TAKE_NCHARS) == (30, 3)
    assert np is douvok.np
