"""The feature-extraction runner of the incident example, run as a program on alert files."""
import json
import os
import pickle
import runpy
import subprocess
import sys

import h5py
import numpy as np
import pytest

from divevi_ro_zera._safe_pickle import restricted_loads

MODULE = "divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline.noskum"
REQUIRED = ["-t", "10", "-win", "3", "-v", "v3"]


def alert(i, t, event="disk", resource="abcde.fghij.k", **extra):
    a = {"id": i, "event": event, "resource": resource, "region": "east", "datacenter": "dc1",
         "service": ["svc"], "severity": 3, "text": "Disk usage 95% on host-12", "lastReceiveTime": {"epoch_time": t}}
    a.update(extra)
    return a


def write_inputs(tmp_path, *groups, names=None, line_end="\r\n"):
    """Writes each group of alerts to its own file (JSON or pickle by its name) and a file of files."""
    names = names or ["alerts%d%s" % (k, ".json" if k % 2 == 0 else ".pkl") for k in range(len(groups))]
    for name, group in zip(names, groups):
        if name.endswith(".pkl"):
            (tmp_path / name).write_bytes(pickle.dumps(group))
        else:
            (tmp_path / name).write_text(json.dumps(group))
    fof = tmp_path / "fof.txt"
    fof.write_bytes("".join(n + line_end for n in names).encode())
    return fof


def run(tmp_path, *args):
    return subprocess.run([sys.executable, "-m", MODULE, *args], capture_output=True, text=True, cwd=tmp_path,
                          timeout=600)


def run_here(monkeypatch, tmp_path, *args):
    """Runs the program in this process and returns its globals."""
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(sys, "argv", ["noskum", *args])
    return runpy.run_module(MODULE, run_name="__main__")


# The three alerts at 0, 10 and 100 s, split over a JSON and a pickle file.
EXAMPLE = ([alert("a1", 10), alert("a0", 0, event="cpu")], [alert("a2", 100, resource="x..y")])


class TestRunFromTheCommandLine:
    def test_example_feature_file(self, tmp_path):
        fof = write_inputs(tmp_path, *EXAMPLE)
        done = run(tmp_path, "-i", str(fof), "-o", "feat.h5", *REQUIRED, "-r", "0.25,0.25")
        assert done.returncode == 0, done.stderr
        lines = done.stdout.splitlines()
        assert lines[:4] == ["INFO: Got 2 input files to read from.", "INFO: Read 2 alerts from alerts0.json",
                             "INFO: Read 1 alerts from alerts1.pkl", "INFO: Total alerts: 3"]
        assert "INFO: Partitions: |train| = 4, |dev| = 2, |test| = 2 samples." in lines
        assert lines[-1] == ("INFO: New data saved in feat.h5 (keys=X_train,Y_train,X_dev,Y_dev,X_test,Y_test,"
                             "trainset_simid,devset_simid,testset_simid,X_train_descr,trainset_info,devset_info,"
                             "testset_info)")
        codebooks = json.loads((tmp_path / "feat.h5.dicts.json").read_text())
        # Fitted on the alerts in time order: the codebook lists "disk" (twice) before "cpu".
        assert codebooks["event"] == {"disk": 0, "cpu": 1} and codebooks["resource"] == [{}] * 5
        with h5py.File(tmp_path / "feat.h5", "r") as f:
            assert sorted(f) == sorted(["X_train", "Y_train", "X_dev", "Y_dev", "X_test", "Y_test", "trainset_simid",
                                        "devset_simid", "testset_simid", "X_train_descr", "trainset_info",
                                        "devset_info", "testset_info"])
            descr = json.loads(f["X_train_descr"].asstr()[()])
            X = np.concatenate([f["X_train"][()], f["X_dev"][()], f["X_test"][()]])
            for part in ("train", "dev", "test"):
                assert f["X_" + part].dtype == np.int64 and f[part + "set_simid"].dtype == np.int64
                assert np.array_equal(f["X_" + part][()], f["Y_" + part][()])
                assert f[part + "set_info"].dtype == np.uint8
            simids = np.concatenate([f[p + "set_simid"][()] for p in ("train", "dev", "test")])
            ids = np.concatenate([restricted_loads(f[p + "set_info"][()], numpy=True) for p in ("train", "dev", "test")])
        assert simids.tolist() == list(range(8))
        # Event codebook of 2, five empty resource codebooks (seen fewer than 6 times): the widened dimensions.
        assert descr == [["discrete", 4], ["discrete", 2], ["discrete", 2], ["discrete", 2]]
        pad = [3, 1, 1, 1]
        # Aligned rows: a0, a1, five padded grid points (of eight), a2; one window per row, padded at the tail.
        assert ids.tolist() == [["a0", "a1", "-1"], ["a1", "-1", "-1"], ["-1"] * 3, ["-1"] * 3, ["-1"] * 3,
                                ["-1", "-1", "a2"], ["-1", "a2", "-1"], ["a2", "-1", "-1"]]
        assert X.shape == (8, 3, 4)
        assert all((X[w, s].tolist() == pad) == (ids[w, s] == "-1") for w in range(8) for s in range(3))

    def test_usage_errors_exit_2_before_reading(self, tmp_path):
        done = run(tmp_path)
        assert done.returncode == 2 and done.stdout == ""
        assert ("the following arguments are required: -i/--inFile, -o/--outFile, -t/--timeRes, -win/--win, -v/--v"
                in done.stderr)
        done = run(tmp_path, "-i", "missing.txt", "-o", "o.h5", *REQUIRED, "-s", "stray")
        assert done.returncode == 2 and "unrecognized arguments: stray" in done.stderr
        assert os.listdir(tmp_path) == []
        helped = run(tmp_path, "--help")
        assert helped.returncode == 0 and "Extract windowed features from Duzudar json file list." in helped.stdout
        assert "are read as plain data only" in " ".join(helped.stdout.split())

    def test_errors_exit_1_and_keep_the_codebook_file(self, tmp_path):
        fof = write_inputs(tmp_path, [alert("a", 0)])
        done = run(tmp_path, "-i", str(fof), "-o", "feat.h5", "-t", "10", "-win", "3", "-v", "v4")
        # Fitting keeps codebooks of values seen more than 200 times: v4's severity codebook is empty.
        assert done.returncode == 1 and "AssertionError" in done.stderr
        assert (tmp_path / "feat.h5.dicts.json").exists() and not (tmp_path / "feat.h5").exists()


class TestRunInProcess:
    def test_run_values(self, monkeypatch, tmp_path, capsys):
        fof = write_inputs(tmp_path, *EXAMPLE, line_end="\n")
        g = run_here(monkeypatch, tmp_path, "-i", str(fof), "-o", "feat", *REQUIRED, "-dropz", "-s", "-r", "0.2,0.2")
        assert g["verbose"] is False and g["timeres"] == 10.0 and g["winlen"] == g["owinlen"] == 3
        assert g["dicts_ofn"] == "feat.dicts.json" and g["fof"] == ["alerts0.json", "alerts1.pkl"]
        assert [a["id"] for a in g["alerts"]] == ["a0", "a1", "a2"] and g["alert_timestamps"] == [0.0, 10.0, 100.0]
        assert g["feavecs_origidx"].tolist() == [0, 1, -1, -1, -1, -1, -1, 2]
        # The three windows of padded rows only (starting at rows 2, 3 and 4) are dropped.
        assert g["winfeavecs_indexes"].tolist()[:3] == [[0, 1, 2], [1, 2, 3], [5, 6, 7]]
        assert g["winfeavecs"].shape == (5, 3, 4) and g["zero_pad_code"] == [3, 1, 1, 1]
        assert g["winfeavecs_indexes"] is g["te2win"]._fitted_index_array
        assert g["D"]["trainset_info"].tolist() == [["a0", "a1", "-1"], ["a1", "-1", "-1"], ["-1", "-1", "a2"]]
        assert g["alert_encoding_descr"] == [("discrete", 3), ("discrete", 1), ("discrete", 1), ("discrete", 1)]
        out = capsys.readouterr().out.splitlines()
        assert out == ["INFO: Read 2 alerts from alerts0.json", "INFO: Read 1 alerts from alerts1.pkl",
                       "INFO: Total alerts: 3", "INFO: Partitions: |train| = 3, |dev| = 1, |test| = 1 samples.",
                       "INFO: Saving..."]

    def test_constraints_numeric_ids_and_loaded_codebooks(self, monkeypatch, tmp_path, capsys):
        alerts = [alert(k, 10 * k, region="east" if k != 1 else "west") for k in range(4)]
        fof = write_inputs(tmp_path, alerts, names=["a.json"])
        (tmp_path / "cb.json").write_text(json.dumps({"event": {"disk": 0}, "resource": [{}] * 5}))
        g = run_here(monkeypatch, tmp_path, "-i", str(fof), "-o", "feat.h5", *REQUIRED, "-LD", "cb.json",
                     "-C", " region : east ", "-r", "0,0.2")
        assert g["constraints"] == {"region": "east"} and [a["id"] for a in g["alerts"]] == [0, 2, 3]
        assert not (tmp_path / "feat.h5.dicts.json").exists()
        # Numeric identifiers take the integer marker.
        assert g["winfeavecs_orig_ids"].dtype.kind == "i" and g["winfeavecs_orig_ids"][-1].tolist() == [3, -1, -1]
        out = capsys.readouterr().out.splitlines()
        assert out[3:5] == ["INFO: User-supplied constraints: {'region': 'east'}", "INFO: Now filtering alerts..."]
        assert "INFO: Ratio dev=0.000000 / test=0.200000" in out
        with h5py.File(tmp_path / "feat.h5", "r") as f:
            # With no dev windows the train partition is empty: no arrays, but an identifier dataset of no rows.
            assert "X_train" not in f and "trainset_simid" not in f
            assert pickle.loads(f["trainset_info"][()].tobytes()).shape == (0, 3)

    @pytest.mark.parametrize("times, origidx, kept_ids", [
        # 25 s lies halfway between the grid points at 20 and 30 s and goes to the even index (20 s);
        # the empty point at 30 s is removed from the end.
        ([0, 25], [0, -1, 1], {"a0", "a1"}),
        # Of two alerts at one time one reaches the windows; the other's identifier appears nowhere.
        ([0, 0, 10], [0, 2], {"a0", "a2"}),
    ])
    def test_grid_placement(self, monkeypatch, tmp_path, times, origidx, kept_ids):
        fof = write_inputs(tmp_path, [alert("a%d" % k, t) for k, t in enumerate(times)], names=["a.json"])
        g = run_here(monkeypatch, tmp_path, "-i", str(fof), "-o", "feat.h5", *REQUIRED, "-s")
        assert g["feavecs_origidx"].tolist() == origidx
        assert set(g["winfeavecs_orig_ids"].ravel()) - {"-1"} == kept_ids

    def test_one_character_text_identifiers_keep_the_whole_marker(self, monkeypatch, tmp_path):
        fof = write_inputs(tmp_path, [alert("a", 0), alert("b", 30)], names=["a.json"])
        g = run_here(monkeypatch, tmp_path, "-i", str(fof), "-o", "feat.h5", *REQUIRED, "-s")
        assert g["winfeavecs_orig_ids"].tolist()[0] == ["a", "-1", "-1"]

    @pytest.mark.parametrize("extra, lines, error, message", [
        (["-win", "10.0"], ["a.json"], ValueError, "invalid literal"),
        (["-owin", "2"], ["a.json"], AssertionError, ""),
        (["-t", "0"], ["a.json"], ValueError, "ERROR: the time resolution must be a positive number of seconds"),
        (["-t", "nan"], ["a.json"], ValueError, "ERROR: the time resolution must be a positive number of seconds"),
        (["-win", "0"], ["a.json"], ValueError, "ERROR: the window length must be at least 1 (got 0)"),
        (["-LD", "nope.json"], ["a.json"], ValueError,
         "ERROR: loading dicts requested but file nope.json does not exist."),
        ([], ["a.json", "a.JSON"], ValueError, "ERROR: donno how to handle this file type: a.JSON"),
        ([], ["a.json", ""], ValueError, "ERROR: donno how to handle this file type: "),
        (["-v", "V1"], ["a.json"], ValueError, "ERROR: unknown input format..."),
        (["-C", "a:b:c"], ["a.json"], ValueError, "too many values"),
        (["-C", ":b"], ["a.json"], AssertionError, ""),
        (["-r", "0.1,0.1,0.1"], ["a.json"], ValueError, "too many values"),
        ([], ["evil.pkl"], pickle.UnpicklingError, "refusing to load posix.system"),
        ([], ["dict.json"], ValueError, "ERROR: dict.json holds no list of alerts (found dict)"),
    ])
    def test_failures(self, monkeypatch, tmp_path, extra, lines, error, message):
        (tmp_path / "a.json").write_text(json.dumps([alert("a", 0)]))
        (tmp_path / "dict.json").write_text(json.dumps(alert("a", 0)))
        (tmp_path / "evil.pkl").write_bytes(b"cposix\nsystem\n(S'touch ran'\ntR.")
        (tmp_path / "fof.txt").write_text("\n".join(lines) + "\n")
        with pytest.raises(error) as err:
            run_here(monkeypatch, tmp_path, "-i", "fof.txt", "-o", "feat.h5", *REQUIRED, "-s", *extra)
        assert str(err.value).startswith(message)
        assert not (tmp_path / "ran").exists() and not (tmp_path / "feat.h5").exists()

    def test_v1_time_texts(self, monkeypatch, tmp_path):
        alerts = [{"id": i, "service": ["s"], "event": "e", "resource": "r", "text": "t", "lastReceiveTime": t}
                  for i, t in ((1, "2020-05-01T12:00:05Z"), (0, "2020-05-01T12:00:00Z"))]
        fof = write_inputs(tmp_path, alerts, names=["a.json"])
        (tmp_path / "cb.json").write_text(json.dumps({"service": {"s": 0}, "event": {"e": 0}, "resource": [{}] * 5,
                                                      "text": {"t": 0}}))
        g = run_here(monkeypatch, tmp_path, "-i", str(fof), "-o", "feat.h5", "-t", "1", "-win", "2", "-v", "v1", "-s",
                     "-LD", "cb.json")
        assert [a["id"] for a in g["alerts"]] == [0, 1]
        assert g["alert_timestamps"][1] - g["alert_timestamps"][0] == 5.0


def test_importing_the_runner_parses_and_prints_nothing():
    code = (f"import sys; sys.argv = ['x', '--bogus']; import {MODULE} as m\n"
            "assert not hasattr(m, 'args') and not hasattr(m, 'parser')\n"
            "assert (m.TRAINSET_UNQID, m.METASET_SIMID, m.INP_STDDIMS) == ('trainset_info', 'metaset_simid', "
            "'inp_stddims')\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0 and done.stdout == "" and done.stderr == "", done.stderr
