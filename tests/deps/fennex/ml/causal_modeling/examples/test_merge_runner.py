"""The feature-file merge runner, run as a program on files written with h5py."""
import json
import os
import pickle
import subprocess
import sys

import h5py
import numpy as np
import pytest

MODULE = "divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline.praefrer"
PARTS = ("train", "dev", "test")


def write_feature_file(path, n, seed, *, drop=(), info_keys=("trainset_info", "devset_info", "testset_info"),
                       info=None):
    rng = np.random.default_rng(seed)
    sizes = {"train": n, "dev": max(n // 5, 1), "test": max(n // 5, 1)}
    data = {}
    with h5py.File(path, "w") as f:
        for part in PARTS:
            x = rng.integers(0, 9, size=(sizes[part], 3, 2)).astype(np.int64)
            data["X_" + part] = x
            data[part + "_info"] = rng.integers(0, 1000, size=(sizes[part], 3))
            for key in ("X_" + part, "Y_" + part):
                if key not in drop:
                    f.create_dataset(key, data=x)
            f.create_dataset(part + "set_simid", data=np.arange(sizes[part]) + seed)
            key = part + "set_info"
            if key in info_keys:
                payload = info if info is not None else pickle.dumps(data[part + "_info"])
                f.create_dataset(key, data=np.frombuffer(payload, dtype=np.uint8))
        f.create_dataset("X_train_descr", data=json.dumps({"seed": seed}))
    return data


def run_merge(tmp_path, paths, lines=None):
    fof = tmp_path / "list.txt"
    fof.write_bytes(("\r\n".join(lines if lines is not None else [str(p) for p in paths]) + "\n").encode())
    pool = tmp_path / "pool.h5"
    proc = subprocess.run([sys.executable, "-m", MODULE, "-i", str(fof), "-o", str(pool)],
                          capture_output=True, text=True, cwd=tmp_path)
    return proc, pool


def read_info(f, key):
    return pickle.loads(f[key][()].tobytes())


def test_two_files_are_pooled(tmp_path):
    a = write_feature_file(tmp_path / "a.h5", 100, 1)
    b = write_feature_file(tmp_path / "b.h5", 50, 2)
    proc, pool = run_merge(tmp_path, [tmp_path / "a.h5", tmp_path / "b.h5"])
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == [
        f"INFO: Processing input file {tmp_path / 'a.h5'}",
        f"INFO: Processing input file {tmp_path / 'b.h5'}",
        "INFO: Created a pool file with X_train shape=(150, 3, 2)"]
    with h5py.File(pool, "r") as f:
        for part in PARTS:
            want = np.concatenate([a["X_" + part], b["X_" + part]])
            for key in ("X_" + part, "Y_" + part):
                np.testing.assert_array_equal(f[key][()], want)
                assert f[key].maxshape == (None, 3, 2)
            np.testing.assert_array_equal(read_info(f, part + "set_info"),
                                          np.concatenate([a[part + "_info"], b[part + "_info"]]))
            np.testing.assert_array_equal(f[part + "set_simid"][()], np.arange(len(a["X_" + part])) + 1)
        assert json.loads(f["X_train_descr"][()]) == {"seed": 1}


def test_skipped_first_file_and_missing_info(tmp_path):
    write_feature_file(tmp_path / "a.h5", 10, 1, drop=("X_test", "Y_train"))
    b = write_feature_file(tmp_path / "b.h5", 10, 2, info_keys=("trainset_info", "testset_info"))
    proc, pool = run_merge(tmp_path, [tmp_path / "a.h5", tmp_path / "b.h5"])
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0] == f"WARN: Skipping {tmp_path / 'a.h5'} due to missing key X_test"
    assert lines[2] == ("WARN: Could not find any content for collateral info key=devset_info "
                        "SKIPPING (check the source files)")
    with h5py.File(pool, "r") as f:
        assert json.loads(f["X_train_descr"][()]) == {"seed": 2}
        np.testing.assert_array_equal(f["X_train"][()], b["X_train"])
        # An empty info key does not cost the keys after it.
        assert "devset_info" not in f
        np.testing.assert_array_equal(read_info(f, "testset_info"), b["test_info"])


def test_empty_list_fails_at_the_end(tmp_path):
    proc, pool = run_merge(tmp_path, [], lines=[])
    # The list file holds one blank line here: it names no HDF5 file.
    assert proc.returncode != 0
    fof = tmp_path / "list.txt"
    fof.write_text("")
    proc = subprocess.run([sys.executable, "-m", MODULE, "-i", str(fof), "-o", str(pool)],
                          capture_output=True, text=True)
    assert proc.returncode == 1 and "KeyError" in proc.stderr
    assert proc.stdout.count("WARN: Could not find any content") == 3
    with h5py.File(pool, "r") as f:
        assert list(f) == []


def test_usage_errors_exit_2(tmp_path):
    proc = subprocess.run([sys.executable, "-m", MODULE, "-i", "x"], capture_output=True, text=True)
    assert proc.returncode == 2 and "-o" in proc.stderr
    assert not (tmp_path / "pool.h5").exists()


def test_info_pickles_that_name_code_are_refused(tmp_path):
    class Exploit:
        def __reduce__(self):
            return (os.system, ("touch " + str(tmp_path / "ran"),))

    write_feature_file(tmp_path / "a.h5", 5, 1, info=pickle.dumps(Exploit()))
    proc, _ = run_merge(tmp_path, [tmp_path / "a.h5"])
    assert proc.returncode == 1 and "UnpicklingError" in proc.stderr and "a.h5" in proc.stderr
    assert not (tmp_path / "ran").exists()


def test_empty_later_input_leaves_the_pool_unchanged(tmp_path):
    a = write_feature_file(tmp_path / "a.h5", 8, 1)
    with h5py.File(tmp_path / "b.h5", "w") as f:
        for part in PARTS:
            for key in ("X_" + part, "Y_" + part):
                f.create_dataset(key, data=np.zeros((0, 3, 2), dtype=np.int64))
    proc, pool = run_merge(tmp_path, [tmp_path / "a.h5", tmp_path / "b.h5"])
    assert proc.returncode == 0, proc.stderr
    with h5py.File(pool, "r") as f:
        np.testing.assert_array_equal(f["X_dev"][()], a["X_dev"])
