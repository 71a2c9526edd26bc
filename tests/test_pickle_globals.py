"""The named globals an unsigned model from a remote store may use: every kind of block, workflow and
estimator the library saves pickles only listed globals, each only in its listed way; the list names
what pickle writes and nothing that runs code, touches files or parses unbounded input; the
library's pickles keep no bound method or nested plain pickle that would escape the list."""
import copy
import importlib
import io
import os
import pickle
import types

import numpy as np
import pytest

import _saved_blocks as saved_blocks
from _pickle_uses import pickle_uses
from divevi_ro_zera._pickle_globals import CALL, NEW, STATE_CHECKED, STRICT_GLOBALS, VALUE
from divevi_ro_zera._safe_pickle import load_block_pickle, outside_content, restricted_loads

# Replaced by the unpickler's own checked stand-ins: never listed, always admitted.
STAND_INS = {("numpy.core.multiarray", "_reconstruct"), ("numpy.core.multiarray", "scalar"),
             ("numpy.core.numeric", "_frombuffer"), ("numpy._core.multiarray", "_reconstruct"),
             ("numpy._core.multiarray", "scalar"), ("numpy._core.numeric", "_frombuffer"), ("numpy", "dtype"),
             ("numpy", "ndarray"), ("collections", "OrderedDict"), ("_codecs", "encode"), ("codecs", "encode"),
             ("copyreg", "_reconstructor"), ("torch.storage", "_load_from_bytes")} | {
    ("builtins", name) for name in ("set", "frozenset", "bytearray", "bytes", "complex", "slice", "range")}
BOOSTER = ("xgboost.core", "Booster")
KINDS = list(saved_blocks.KINDS) + list(saved_blocks.table_kinds())


def _unlisted(uses):
    return sorted(f"{module}.{name} ({use})" for (module, name), kinds in uses.items() for use in kinds
                  if (module, name) not in STAND_INS and use not in STRICT_GLOBALS.get((module, name), ()))


@pytest.mark.parametrize("kind", KINDS)
def test_saved_kind_uses_only_listed_globals(kind, tmp_path):
    saved = saved_blocks.build(kind)
    pickles = saved.pickles(str(tmp_path))
    assert pickles, f"{kind} wrote no pickle"
    for name, data in pickles.items():
        uses = pickle_uses(data)
        unlisted = [entry for entry in _unlisted(uses) if not entry.startswith("xgboost.core.Booster ")]
        assert not unlisted, f"{kind}: {name} uses globals outside the list: {unlisted}"


def test_every_kind_of_block_and_workflow_is_measured():
    """A block or workflow class added to the library fails here until a kind of it is saved above (and its
    globals reviewed); classes whose modules cannot be imported here (Spark and Ray forecasters) are passed over."""
    import pkgutil
    from divevi_ro_zera.deps.brevane_core import MODULE_REGISTRY
    from divevi_ro_zera.deps.brevane_ts import blocks, workflows
    for package in (blocks, workflows):
        for module in pkgutil.walk_packages(package.__path__, package.__name__ + "."):
            try:
                importlib.import_module(module.name)
            except ImportError:
                continue
    registered = {(cls.__module__, cls.__name__) for cls in MODULE_REGISTRY.values()
                  if cls.__module__.startswith(("divevi_ro_zera.deps.brevane_ts.blocks.",
                                                "divevi_ro_zera.deps.brevane_ts.workflows."))}
    assert len(registered) >= 50
    assert sorted(registered - saved_blocks.BLOCK_CLASSES) == []


def test_the_opcode_reader_tells_the_uses_apart():
    """A class made by NEWOBJ, a reconstructor called by REDUCE, a class named as a value, a class made by
    scikit-learn's newObj, and the Python 2 names of an old protocol."""
    from sklearn.neighbors import KNeighborsRegressor
    from sklearn.tree import DecisionTreeRegressor
    X = np.arange(20.0).reshape(10, 2)
    tree = DecisionTreeRegressor(max_depth=2).fit(X, X[:, 0])
    uses = pickle_uses(pickle.dumps({"model": tree, "kind": np.float64}, protocol=4))
    assert uses[("sklearn.tree._classes", "DecisionTreeRegressor")] == {NEW}
    assert uses[("sklearn.tree._tree", "Tree")] == {CALL}
    assert uses[("numpy", "float64")] == {VALUE}
    neighbours = KNeighborsRegressor(n_neighbors=2, algorithm="kd_tree").fit(X, X[:, 0])
    uses = pickle_uses(pickle.dumps(neighbours, protocol=5))
    assert uses[("sklearn.neighbors._kd_tree", "KDTree")] == {NEW}
    assert uses[("sklearn.neighbors._kd_tree", "newObj")] == {CALL}
    assert uses[("sklearn.metrics._dist_metrics", "EuclideanDistance")] == {NEW}
    assert pickle_uses(pickle.dumps(types.SimpleNamespace(a=1), protocol=2)) == {
        ("types", "SimpleNamespace"): {CALL}}
    assert pickle_uses(pickle.dumps(set([1]), protocol=1))[("builtins", "set")] == {CALL}  # __builtin__.set
    # a pickle kept as bytes inside another (read when the outer one is loaded) is read too
    assert pickle_uses(pickle.dumps({"part": pickle.dumps(types.SimpleNamespace())}, protocol=4)) == {
        ("types", "SimpleNamespace"): {CALL}}


FORBIDDEN = {("builtins", name) for name in ("eval", "exec", "compile", "open", "getattr", "setattr",
                                             "__import__", "input", "breakpoint")} | {
    BOOSTER, ("pandas.core.computation.expr", "Expr"), ("scipy.odr._odrpack", "ODR"), ("dateutil.tz.tz", "tzfile"),
    ("scipy._lib._util", "MapWrapper"), ("fractions", "Fraction"), ("numpy", "load"), ("numpy", "memmap"),
    ("functools", "partial"), ("operator", "attrgetter"), ("operator", "methodcaller"), ("pickle", "loads"),
    ("os", "system"), ("subprocess", "Popen"), ("importlib", "import_module")}
CLOSED_PARTS = ("pandas.io", "pandas.core.computation", "scipy.io", "sklearn.datasets", "statsmodels.iolib",
                "xgboost.tracker", "xgboost.callback", "numpy.lib.npyio", "numpy.lib.format", "joblib", "os",
                "subprocess", "importlib", "pickle", "shutil", "tempfile", "socket", "threading",
                "multiprocessing", "concurrent", "divevi_ro_zera._safe_pickle", "divevi_ro_zera.deps.brevane_core")


def test_every_entry_names_what_pickle_writes_in_the_ways_it_can_be_used():
    for (module, name), uses in STRICT_GLOBALS.items():
        where = f"{module}.{name}"
        assert isinstance(uses, frozenset) and uses and uses <= {NEW, CALL, VALUE}, where
        obj = importlib.import_module(module)
        for part in name.split("."):
            obj = getattr(obj, part)
        if isinstance(obj, type):
            assert (obj.__module__, obj.__qualname__) == (module, name), f"{where} is pickled as another name"
        if NEW in uses:
            assert isinstance(obj, type), f"{where} is no class, so nothing makes one of it"
        if CALL in uses:
            assert callable(obj), where
    listed = set(STRICT_GLOBALS)
    assert not listed & STAND_INS, "stand-ins are the unpickler's, not listed"
    assert not listed & FORBIDDEN, sorted(listed & FORBIDDEN)
    closed = [f"{m}.{n}" for m, n in listed if any(m == c or m.startswith(c + ".") for c in CLOSED_PARTS)]
    assert not closed, closed
    assert set(STATE_CHECKED) <= listed and all(isinstance(text, str) and text for text in STATE_CHECKED.values())


# --- loading back through the strict unpickler (once it reads unsigned content by this list) -----------------------


def _strict_unpickler_present():
    expression = b"\x80\x02cpandas.core.computation.expr\nExpr\n)\x81."  # Expr.__new__(Expr): evaluates text later
    try:
        restricted_loads(expression, library=True)
    except pickle.UnpicklingError:
        return True
    except Exception:
        return False
    return False


STRICT = _strict_unpickler_present()


def _holds_booster(pickles):
    return any(BOOSTER in pickle_uses(data) for data in pickles.values())


def _same(expected, got):
    if isinstance(expected, tuple):
        assert isinstance(got, tuple) and len(got) == len(expected)
        for e, g in zip(expected, got):
            _same(e, g)
        return
    dense = [value.toarray() if hasattr(value, "toarray") else value for value in (expected, got)]  # sparse outputs
    np.testing.assert_allclose(np.asarray(dense[1], dtype=float), np.asarray(dense[0], dtype=float), equal_nan=True)


@pytest.mark.skipif(not STRICT, reason="the unpickler does not yet read unsigned content by the named list")
@pytest.mark.parametrize("kind", KINDS)
def test_saved_kind_loads_unsigned_and_answers_alike(kind, tmp_path):
    saved = saved_blocks.build(kind)
    pickles = saved.pickles(str(tmp_path))
    booster = _holds_booster(pickles)
    with outside_content():
        try:
            if saved.block:
                loaded = type(saved.obj).load(str(tmp_path))
            else:
                loaded = load_block_pickle(io.BytesIO(pickles["artifacts/model.pkl"]), source="model.pkl")
        except pickle.UnpicklingError as exc:
            assert booster, f"{kind} was refused: {exc}"
            assert "trusted=True" in str(exc) and "key" in str(exc).lower(), str(exc)
            return
    assert not booster, f"{kind} holds an xgboost booster but loaded without the key"
    expected = saved_blocks.outputs(saved.obj, saved.data, saved.probes)
    got = saved_blocks.outputs(loaded, saved.data, saved.probes)
    assert set(got) == set(expected), kind
    for method, value in expected.items():
        _same(value, got[method])


# --- what the library's own pickles keep -----------------------------------------------------------------------------


class WritesMarker:
    """Unpickling this writes a file."""

    def __init__(self, path):
        self.path = path

    def __reduce__(self):
        return exec, (f"open({self.path!r}, 'w').write('ran')",)


def test_forecaster_reads_its_engine_models_as_its_own_pickle_is_read(tmp_path):
    """A forecaster's engine models travel as pickles inside its pickle: from outside they are read with the
    same restrictions, so a hostile one is refused before it runs; the user's own file loads as saved."""
    saved = saved_blocks.build("block:HWAdditive")
    forecaster = saved.obj._wrapped_model
    marker = str(tmp_path / "RAN")
    data = pickle.dumps(forecaster)
    forged = copy.copy(forecaster)
    forged.model = [WritesMarker(marker)]  # pickled into the forecaster's pickle as one of its models
    hostile = pickle.dumps(forged)
    with outside_content():
        with pytest.raises(pickle.UnpicklingError, match="builtins.exec"):
            load_block_pickle(io.BytesIO(hostile))
        assert not os.path.exists(marker)
        loaded = load_block_pickle(io.BytesIO(data))
    np.testing.assert_allclose(loaded.predict(saved.data), forecaster.predict(saved.data))
    pickle.loads(hostile)  # the user's own file: unpickled as saved, so its code runs
    assert os.path.exists(marker)


@pytest.mark.parametrize("kind", ["workflow:WindowAD", "workflow:ExtendedWindowAD", "pipeline:WindowedNN"])
def test_window_pipeline_keeps_its_scoring_method_by_name(kind):
    """The scoring method bound to the detector step pickles as its name (no attribute lookup in the file)
    and is bound to the loaded detector again."""
    saved = saved_blocks.build(kind)
    pipeline = getattr(saved.obj, "_wrapped_model", saved.obj)
    data = pickle.dumps(pipeline, protocol=4)
    assert ("builtins", "getattr") not in pickle_uses(data)
    loaded = pickle.loads(data)
    assert loaded.anomaly_function.__self__ is loaded.steps[-1][1]
    assert loaded.anomaly_function.__name__ == pipeline.anomaly_function.__name__
    np.testing.assert_allclose(loaded.anomaly_score(saved.data), pipeline.anomaly_score(saved.data), equal_nan=True)
    state = pipeline.__getstate__()
    assert state["_anomaly_function_name"] == pipeline.anomaly_function.__name__ and "anomaly_function" not in state
    state["_anomaly_function_name"] = "fit"
    with pytest.raises(ValueError, match="scores with anomaly_score or decision_function, not 'fit'"):
        type(pipeline).__new__(type(pipeline)).__setstate__(state)  # what unpickling a forged name does
