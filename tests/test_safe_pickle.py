"""The restricted unpickler: what each mode reads back, what it refuses, and that hostile pickles neither
crash the interpreter nor allocate beyond their length."""
import io
import os
import pickle
import struct
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera._safe_pickle import load_block_pickle, outside_content, restricted_load, restricted_loads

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


def fitted_models():
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    rng = np.random.default_rng(0)
    x = rng.random((60, 3))
    labels = np.array(["low", "high"])[(x[:, 0] > 0.5).astype(int)]  # classes_ is an object array
    return x, [RandomForestClassifier(n_estimators=4, random_state=0).fit(x, labels),
               make_pipeline(StandardScaler(), LogisticRegression()).fit(x, labels)]


@pytest.mark.parametrize("protocol", [2, 4, 5])
def test_library_mode_reads_fitted_models_and_frames(protocol):
    x, models = fitted_models()
    for model in models:
        got = restricted_loads(pickle.dumps(model, protocol=protocol), library=True)
        assert (got.predict(x) == model.predict(x)).all()
    import statsmodels.api as sm
    fit = sm.OLS(x[:, 0], sm.add_constant(x[:, 1:])).fit()
    assert np.allclose(restricted_loads(pickle.dumps(fit, protocol=protocol), library=True).params, fit.params)
    frame = pd.DataFrame({"a": [1, 2], "b": ["x", "y"], "t": pd.to_datetime(["2020-01-01", "2020-01-02"])})
    series = pd.Series([1.0, 2.0], index=pd.date_range("2020", periods=2, tz="UTC"))
    pd.testing.assert_frame_equal(restricted_loads(pickle.dumps(frame, protocol=protocol), library=True), frame)
    pd.testing.assert_series_equal(restricted_loads(pickle.dumps(series, protocol=protocol), library=True), series)
    state = restricted_loads(pickle.dumps(np.random.RandomState(3), protocol=protocol), library=True)
    assert state.randint(1000) == np.random.RandomState(3).randint(1000)


def test_library_mode_reads_torch_tensors():
    torch = pytest.importorskip("torch")
    tensor = torch.arange(6.0).reshape(2, 3)
    assert torch.equal(restricted_loads(pickle.dumps(tensor), library=True), tensor)


# --- what is refused ------------------------------------------------------------------------------------------------


def exec_pickle():
    return pickle.dumps(_Chosen(exec, ("open('CODE_RAN', 'w')",)))


@pytest.mark.parametrize("module, name", [
    ("builtins", "eval"), ("builtins", "exec"), ("builtins", "getattr"), ("builtins", "__import__"),
    ("os", "system"), ("subprocess", "Popen"), ("importlib", "import_module"), ("pickle", "loads"),
    ("functools", "partial"), ("operator", "attrgetter"), ("copyreg", "add_extension"), ("numpy", "load"),
    ("numpy", "memmap"), ("numpy.testing._private.utils", "runstring"), ("pandas", "read_pickle"),
    ("pandas.io.pickle", "read_pickle"), ("sklearn.datasets", "fetch_openml"), ("torch", "load"),
    ("sklearn.base", "clone"), ("scipy.io", "loadmat"), ("builtins", "type"),
    ("divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline.praefrer", "h5"),
    ("divevi_ro_zera.deps.brevane_core.bosvex", "ModelManager"), ("pandas", "DataFrame.to_pickle"),
])
def test_library_mode_refuses_callables_that_run_code_and_names_them(module, name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    data = global_call(module, name, short_text("CODE_RAN"))
    with pytest.raises(pickle.UnpicklingError, match=f"refusing to (load|call) .*{name.split('.')[-1]}"):
        restricted_loads(data, library=True, source="model.pkl")
    assert os.listdir(tmp_path) == []


def test_classes_given_to_reconstructors_cannot_open_files(tmp_path):
    # pandas rebuilds an index by calling ``cls.__new__(cls, **state)`` on the class the pickle names.
    target = str(tmp_path / "clobbered")
    data = pickle.dumps(_Chosen(pd.core.indexes.base._new_Index,
                                (np.memmap, {"filename": target, "mode": "w+", "shape": (8,)})))
    with pytest.raises(pickle.UnpicklingError, match="refusing to load numpy.memmap"):
        restricted_loads(data, library=True)
    assert not os.path.exists(target)


def test_library_mode_admits_named_globals_per_call():
    data = pickle.dumps(__import__("collections").Counter("abca"))
    with pytest.raises(pickle.UnpicklingError, match="refusing to load collections.Counter in m.pkl"):
        restricted_loads(data, library=True, source="m.pkl")
    assert restricted_loads(data, library=True, allow=["collections.Counter"]) == {"a": 2, "b": 1, "c": 1}
    assert restricted_loads(data, library=True, allow=[("collections", "Counter")])["a"] == 2
    with pytest.raises(ValueError, match="module.name"):
        restricted_loads(data, library=True, allow=["Counter"])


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
])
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
        for mode in ({{"numpy": True}}, {{"library": True}}):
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
    assert message in lines[0], lines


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


# --- saved blocks ---------------------------------------------------------------------------------------------------


def test_block_pickles_load_plainly_unless_from_outside(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    model = fitted_models()[1][1]
    assert load_block_pickle(io.BytesIO(pickle.dumps(Counted()))).loaded  # the user's own file: as saved
    with outside_content():
        assert load_block_pickle(io.BytesIO(pickle.dumps(model))).predict(np.zeros((1, 3))).shape == (1,)
        with pytest.raises(pickle.UnpicklingError, match=r"builtins.exec in a/model.pkl: .*trusted=True"):
            load_block_pickle(io.BytesIO(exec_pickle()), source="a/model.pkl")
    with outside_content(allowed_globals=["test_safe_pickle.Counted"]):
        assert load_block_pickle(io.BytesIO(pickle.dumps(Counted()))).loaded
    assert os.listdir(tmp_path) == []


class Counted:
    """Marks the objects its state was set on."""

    def __init__(self):
        self.loaded = False

    def __setstate__(self, state):
        self.loaded = True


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


@pytest.mark.parametrize("mode, examples", [("plain", 250), ("numpy", 250), ("library", 150)])
@pytest.mark.parametrize("road", ["opcodes", "mutants"])
def test_fuzz(mode, examples, road):
    """A bounded number of examples here; ``scripts/sanitize`` runs more under AddressSanitizer."""
    done = subprocess.run([sys.executable, os.path.join(HERE, "safe_pickle_fuzz.py"), mode, road, str(examples)],
                          capture_output=True, text=True, timeout=600, cwd=ROOT,
                          env=dict(os.environ, OPENBLAS_NUM_THREADS="1"))
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
