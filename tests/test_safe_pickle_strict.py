"""The strict mode models from a remote store are read with: named globals used only in the ways they are
listed for, state only on objects the load made, native engine objects made only with their state, node
tables checked before the native code walks them, nested pickles under the same policy, and everything a
load makes bounded by the pickle's size. Hostile pickles are written opcode by opcode here; whatever could
crash or hang the interpreter runs in a child process with a time limit and an address-space cap."""
import io
import os
import pickle
import pickletools
import struct
import subprocess
import sys
import tempfile
import textwrap

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera._safe_pickle import (load_block_pickle, load_nested_pickle, outside_content,
                                         restricted_loads)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OPT_INS = ("DIVEVI_STORE_KEY", "allowed_globals=[...]", "trusted=True")


# --- a small pickle assembler: every global a hostile pickle names is visible here ------------------------------------


def g(module, name):
    return b"c" + module.encode() + b"\n" + name.encode() + b"\n"


def v(value):
    """Opcodes pushing a plain value."""
    return pickle.dumps(value, protocol=2)[2:-1]


def tup(*items):
    return b"(" + b"".join(items) + b"t"


def call(func, *args):
    return func + tup(*args) + b"R"


def new(cls, *args):
    return cls + tup(*args) + b"\x81"


def build(obj, state):
    return obj + state + b"b"


def whole(body):
    return b"\x80\x02" + body + b"."


def memo_put(index):
    return b"r" + struct.pack("<I", index)


def memo_get(index):
    return b"j" + struct.pack("<I", index)


def in_child(code, timeout=300, payload=None):
    """Run ``code`` in a fresh interpreter under an address-space cap; its completed process. ``payload`` (the
    test's own plain data: bytes, texts, lists, dicts) is there as ``PAYLOAD``."""
    with tempfile.NamedTemporaryFile(suffix=".pkl", delete=False) as file:
        pickle.dump(payload, file)
    prelude = f"""
        import pickle, resource
        with open({file.name!r}, "rb") as file:
            PAYLOAD = pickle.load(file)
        resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
        import warnings
        warnings.simplefilter("ignore")
    """
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", PYTHONPATH=os.pathsep.join([ROOT, os.path.join(ROOT,
                                                                                                  "platform_layers")]))
    try:
        return subprocess.run([sys.executable, "-c", textwrap.dedent(prelude) + textwrap.dedent(code)],
                              capture_output=True, text=True, timeout=timeout, env=env, cwd=ROOT)
    finally:
        os.unlink(file.name)


def scaler_pickle():
    from sklearn.preprocessing import StandardScaler
    return pickle.dumps(StandardScaler().fit(np.arange(20.0).reshape(10, 2)), protocol=4)


def with_extra_state(real, state_body):
    """A real pickle with one more state set on the object it makes, as a store could serve it."""
    return real[:-1] + state_body + b"b."


def load_from_outside(data, allowed_globals=()):
    with outside_content(allowed_globals):
        return load_block_pickle(io.BytesIO(data), source="artifacts/model.pkl")


SERIES = (10 + 0.1 * np.arange(60.0) + np.sin(2 * np.pi * np.arange(60.0) / 6)).reshape(-1, 1)


@pytest.fixture(scope="module")
def forecaster_blocks():
    """{name: (the model.pkl a saved block holds, its forecast)} for the ARIMA and BATS blocks."""
    from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.arima import ARIMA
    from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.bats import BATS
    saved = {}
    for block in (ARIMA, BATS):
        trained = block.train(SERIES, prediction_horizon=3)
        folder = tempfile.mkdtemp()
        trained.save(folder)
        with open(os.path.join(folder, "artifacts", "model.pkl"), "rb") as file:
            saved[block.__name__] = (file.read(), trained._wrapped_model.predict(SERIES), folder)
    return saved


# --- globals that are not named, or that no list may name ------------------------------------------------------------


def test_refused_globals_name_the_global_and_the_three_ways_to_admit_it(tmp_path):
    victims = {name: tmp_path / name for name in ("truncated", "deleted_1", "deleted_2")}
    for path in victims.values():
        path.write_text("precious\n")
    odr = g("scipy.odr._odrpack", "ODR")
    hostile = {
        "pandas.core.computation.expr.Expr": call(g("pandas.core.computation.expr", "Expr"),
                                                  v(f"sys.modules.get('os').system('touch {tmp_path}/ran')"),
                                                  v("python"), v("python"), v(None), v(0)),
        "pandas.core.computation.scope.Scope": call(g("pandas.core.computation.scope", "Scope"), v(0),
                                                    b"}" + v("k") + g("divevi_ro_zera.deps.brevane_ts.gaskel",
                                                                       "SKLearnEstimatorWrapper") + b"s", v({})),
        "FileOutputStream": call(g("divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages",
                                   "FileOutputStream"), v(str(victims["truncated"]))),
        "scipy.odr._odrpack.ODR": call(odr, v(None), v(None), v([1.0]), *[v(None)] * 5,
                                       v(str(victims["deleted_1"])), v(str(victims["deleted_2"])),
                                       *[v(None)] * 11, v(True)),
        "xgboost.core.Booster": call(g("xgboost.core", "Booster"), v(None), v(None), v(str(tmp_path / "model"))),
        "dateutil.tz.tz.tzfile": call(g("dateutil.tz.tz", "tzfile"), v(str(victims["truncated"]))),
        "scipy._lib._util.MapWrapper": call(g("scipy._lib._util", "MapWrapper"), v(8)),
        "fractions.Fraction": call(g("fractions", "Fraction"), v("1e10000000")),
        "sklearn.base.TransformerMixin": build(g("sklearn.base", "TransformerMixin"),
                                               v((None, {"fit_transform": 1}))),
        "builtins.eval": call(g("builtins", "eval"), v("1")),
        "functools.partial": call(g("functools", "partial"), g("numpy", "dtype")),
    }
    for name, body in hostile.items():
        data = with_extra_state(scaler_pickle(), b"}(" + v("_note") + body + b"u")
        with pytest.raises(pickle.UnpicklingError) as refused:
            load_from_outside(data)
        message = str(refused.value)
        assert f"refusing to load {name}" in message or name in message, message
        assert "artifacts/model.pkl" in message
        for opt_in in OPT_INS if name != "xgboost.core.Booster" else ("DIVEVI_STORE_KEY", "trusted=True"):
            assert opt_in in message, (name, message)
    assert all(path.read_text() == "precious\n" for path in victims.values())
    assert not (tmp_path / "ran").exists()


def test_a_named_global_is_admitted_for_one_load():
    counter = pickle.dumps(__import__("collections").Counter("abca"))
    with pytest.raises(pickle.UnpicklingError, match="collections.Counter"):
        load_from_outside(counter)
    assert load_from_outside(counter, allowed_globals=["collections.Counter"]) == {"a": 2, "b": 1, "c": 1}


def test_a_refused_global_imports_nothing():
    done = in_child("""
        import pickle, sys
        from divevi_ro_zera._safe_pickle import restricted_loads
        for module in ("this", "statsmodels.sandbox.tsa.try_var_convolve"):
            data = b"\\x80\\x02c" + module.encode() + b"\\nnothing_here\\n."
            try:
                restricted_loads(data, library=True)
            except pickle.UnpicklingError as exc:
                print(module in sys.modules, "refusing to load " + module in str(exc))
    """, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["False True"] * 2  # nothing printed by "this", no script run


def test_each_global_is_used_only_in_the_ways_it_is_listed():
    scaler = g("sklearn.preprocessing._data", "StandardScaler")  # a class made with its state, never called
    series = g("pandas.core.series", "Series")
    cases = [
        (call(scaler, v(True)), "refusing to call StandardScaler"),
        (call(series, v(0.0)), "refusing to call Series"),
        (new(g("pandas.core.indexes.base", "Index")), "without its constructor"),  # named only as a value
        (call(g("numpy", "float64"), v(1.0)), "refusing to call float64"),
        (new(g("sklearn.tree._tree", "Tree")), "without its constructor"),  # called, never made empty
        (call(g("copyreg", "__newobj__"), g("pandas.core.indexes.base", "Index")), "without its constructor"),
        (call(g("copyreg", "_reconstructor"), g("numpy", "float64"), g("builtins", "object"), v(None)),
         "without its constructor"),
        (call(g("sklearn.neighbors._kd_tree", "newObj"), g("pandas.core.indexes.base", "Index")),
         "without its constructor"),
        (call(g("pandas.core.indexes.base", "_new_Index"), g("pandas.core.series", "Series"), v({})),
         "refusing to build a Index from Series"),
    ]
    for body, message in cases:
        with pytest.raises(pickle.UnpicklingError, match=message):
            restricted_loads(whole(body), library=True)


# --- state only on objects the load made, as their instance state --------------------------------------------------


def test_state_is_set_only_on_objects_the_load_made():
    from sklearn.preprocessing import StandardScaler
    fresh = new(g("sklearn.preprocessing._data", "StandardScaler"))
    cases = [
        # a class the pickle names (every later scaler of the process would be changed)
        build(g("sklearn.preprocessing._data", "StandardScaler"), v((None, {"fit_transform": 1}))),
        build(g("sklearn.preprocessing._data", "StandardScaler"), v({"transform": 1})),
        # a value the pickle names, and the process-wide object a reconstructor returns
        build(g("numpy", "float64"), v({"x": 1})),
        build(call(g("pytz", "_UTC")), v({"utcoffset": 1})),
        # the same object twice, and a property rather than instance state
        build(build(fresh, v({"with_mean": True})), v({"with_mean": False})),
        build(new(g("statsmodels.regression.linear_model", "OLS")), v((None, {"df_model": 1}))),
        build(new(g("statsmodels.regression.linear_model", "OLS")), v({1: 2})),
    ]
    for body in cases:
        with pytest.raises(pickle.UnpicklingError, match="refusing"):
            restricted_loads(whole(body), library=True)
    import pytz
    assert pytz.utc.utcoffset(None).total_seconds() == 0 and not hasattr(StandardScaler, "_note")
    x = np.array([[1.0], [2.0], [3.0]])
    assert np.allclose(StandardScaler().fit_transform(x).ravel(), [-1.2247449, 0, 1.2247449])
    made = restricted_loads(whole(build(new(g("statsmodels.regression.linear_model", "OLS")),
                                        v(({"k_constant": 1}, {"weights": 2.0})))), library=True)
    assert made.k_constant == 1 and made.weights == 2.0  # instance state of a new object, as pickle sets it


def test_items_go_only_into_containers_the_load_made():
    for body in (g("pandas.core.series", "Series") + b"(" + v("a") + v(1) + b"u",
                 g("pandas.core.indexes.base", "Index") + b"(" + v(1) + b"e",
                 call(g("pytz", "_UTC")) + v("a") + v(1) + b"s"):
        with pytest.raises(pickle.UnpicklingError, match="refusing to build a (dict|list) from"):
            restricted_loads(whole(body), library=True)


# --- native engine objects: made only with their state ---------------------------------------------------------------

FORECAST_MODEL = g("divevi_ro_zera.deps.fennex.forecasters", "ForecastModel")
COLLECTION = g("divevi_ro_zera._native.engine", "ObservationCollection")  # admitted by name in the test


def native_pickles(state):
    """Engine objects made by NEWOBJ and used in every way but the right one: {case: (pickle, refusal)}."""
    model = new(FORECAST_MODEL)
    cases = {
        # sixteen engine values made without state and hashed as dict keys
        "keys": (b"}(" + b"".join(new(COLLECTION) + v(i) for i in range(16)) + b"u", "before its state is loaded"),
        "returned": (model, "without its state"),
        "appended": (b"]" + model + memo_put(0) + b"a" + memo_get(0) + state + b"b0", "used before its state"),
        "handed to a call": (call(g("collections", "OrderedDict"), b"](" + tup(v("a"), model + memo_put(1))
                                  + b"e") + b"0" + memo_get(1) + state + b"b", "used before its state"),
        "kept by a call": (call(g("collections", "OrderedDict"), b"](" + tup(v("a"), model) + b"e"),
                           "without its state"),
        "bad state": (model + v((b"DVEN-not-a-model",)) + b"b", "from its state"),
        "empty state": (model + v(()) + b"b", "from its state"),
        "second state": (model + state + b"b" + state + b"b", "did not make"),
    }
    return {name: (whole(body), message) for name, (body, message) in cases.items()}


def engine_model_state(data):
    """The opcodes pushing the state of the first engine model in an engine-model pickle."""
    for op, arg, pos in pickletools.genops(data):
        if op.name in ("SHORT_BINBYTES", "BINBYTES", "BINBYTES8"):
            return v((arg,))
    raise AssertionError("no engine-model state")


def test_native_objects_are_made_only_with_their_state(forecaster_blocks):
    nested = pickle.loads(forecaster_blocks["BATS"][0]).model_dumps[0]
    cases = native_pickles(engine_model_state(nested))
    done = in_child("""
        import pickle
        from divevi_ro_zera._safe_pickle import restricted_loads
        allow = ["divevi_ro_zera._native.engine.ObservationCollection"]
        cases, nested = PAYLOAD
        for name, (data, message) in cases.items():
            try:
                value = restricted_loads(data, library=True, allow=allow)
                print(name, "loaded", repr(value), hash(value) if not isinstance(value, dict) else len(value))
            except pickle.UnpicklingError as exc:
                print(name, "refused:", exc)
        model = restricted_loads(nested, library=True)
        print("real model", type(model).__name__, model.__getstate__() is not None)
    """, payload=(cases, nested))
    assert done.returncode == 0, done.stderr
    for name, (_, message) in cases.items():
        line = next(line for line in done.stdout.splitlines() if line.startswith(name + " "))
        assert "refused:" in line and message in line, line
    assert "real model ForecastModel True" in done.stdout, done.stdout


def test_a_saved_block_whose_engine_model_loses_its_state_is_refused(forecaster_blocks):
    """The engine model's state swallowed (its BUILD undone): the load is refused, and saving again never
    reaches an engine model without its state."""
    data, _, _ = forecaster_blocks["BATS"]
    outer = pickle.loads(data)
    dump = outer.model_dumps[0]
    state_at = next(p for o, a, p in pickletools.genops(dump) if o.name in ("SHORT_BINBYTES", "BINBYTES"))
    build_at = max(pos for op, arg, pos in pickletools.genops(dump) if op.name == "BUILD" and pos > state_at)
    hostile_dump = dump[:build_at] + b"0" + dump[build_at + 1:]  # POP the state instead of setting it
    hostile = data.replace(dump, hostile_dump)
    assert hostile != data
    done = in_child("""
        import io, pickle, tempfile
        from divevi_ro_zera._safe_pickle import load_block_pickle, outside_content
        try:
            with outside_content():
                block = load_block_pickle(io.BytesIO(PAYLOAD), source="artifacts/model.pkl")
            pickle.dumps(block)
            print("loaded")
        except pickle.UnpicklingError as exc:
            print("refused:", exc)
    """, payload=hostile)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("refused:") and "ForecastModel" in done.stdout, done.stdout


def test_native_states_from_the_store_are_checked_by_their_readers(forecaster_blocks):
    """Every byte of the states of the ARIMA and BATS engine models and of a partition forest changed in turn,
    and every cut: refused with a Python error, or loaded and then used and saved again, never a crash."""
    from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.random_partition_forest import RandomPartitionForest
    x, _ = forest_pipeline()
    states = [("forecast", next(arg for op, arg, pos in pickletools.genops(pickle.loads(data).model_dumps[0])
                                if op.name in ("SHORT_BINBYTES", "BINBYTES")))
              for data, _, _ in forecaster_blocks.values()]
    states.append(("forest", RandomPartitionForest(n_estimators=3, random_state=0).fit(x).forest_.__getstate__()[0]))
    done = in_child("""
        import pickle
        from divevi_ro_zera._native.anomaly import PartitionForest
        from divevi_ro_zera.deps.fennex.forecasters import ForecastModel
        x, states = PAYLOAD
        outcomes = set()
        for kind, state in states:
            cls = ForecastModel if kind == "forecast" else PartitionForest
            uses = ((lambda m: m.forecast(5), lambda m: m.update_model(1000, 1.0), lambda m: m.parameters())
                    if kind == "forecast" else (lambda m: m.mean_path_lengths(x), lambda m: m.scores(x)))
            changed = [state[:cut] for cut in range(len(state))]
            for at in range(len(state)):
                for bits in (0x01, 0x80, 0xFF):
                    one = bytearray(state)
                    one[at] ^= bits
                    changed.append(bytes(one))
            for data in changed:
                made = cls.__new__(cls)
                try:
                    made.__setstate__((data,))
                except (ValueError, TypeError, RuntimeError, OverflowError):
                    outcomes.add(kind + " refused")
                    continue
                outcomes.add(kind + " loaded")
                for use in uses:
                    try:
                        use(made)
                    except (ValueError, TypeError, RuntimeError, OverflowError):
                        pass
                pickle.dumps(made)
        print(sorted(outcomes))
    """, timeout=600, payload=(x, states))
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.strip() == "['forecast loaded', 'forecast refused', 'forest loaded', 'forest refused']"


# --- nested pickles --------------------------------------------------------------------------------------------------


def test_nested_engine_model_pickles_are_read_with_the_policy_of_the_load(forecaster_blocks, tmp_path):
    data, forecast, _ = forecaster_blocks["ARIMA"]
    marker = tmp_path / "CODE_RAN"
    command = g("os", "system") + v(f"touch {marker}") + b"\x85R0"  # call, then POP its result
    for op, arg, pos in pickletools.genops(data):
        if op.name in ("BINBYTES", "SHORT_BINBYTES", "BINBYTES8") and arg.startswith(b"\x80"):
            evil = arg[:2] + command + arg[2:]
            head = {"SHORT_BINBYTES": 2, "BINBYTES": 5, "BINBYTES8": 9}[op.name]
            hostile = data[:pos] + b"B" + struct.pack("<I", len(evil)) + evil + data[pos + head + len(arg):]
            break
    for load in (lambda d: load_from_outside(d), lambda d: restricted_loads(d, library=True)):
        with pytest.raises(pickle.UnpicklingError, match=r"refusing to load (posix|os)\.system in an engine model"):
            load(hostile)
        assert np.allclose(load(data).predict(SERIES), forecast)  # the block as saved loads and forecasts alike
    assert not marker.exists()
    assert np.allclose(pickle.loads(data).predict(SERIES), forecast)  # the user's own file: plainly


def test_nested_pickles_load_plainly_outside_a_guarded_load():
    from collections import Counter
    inner = pickle.dumps(Counter("ab"))
    assert load_nested_pickle(inner) == Counter("ab")
    with outside_content():
        with pytest.raises(pickle.UnpicklingError, match="collections.Counter"):
            load_nested_pickle(inner)
    with outside_content(allowed_globals=["collections.Counter"]):
        assert load_nested_pickle(inner) == Counter("ab")


# --- states the native code of admitted classes trusts ---------------------------------------------------------------


def forest_pipeline():
    from sklearn.ensemble import RandomForestRegressor
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    x = np.abs(np.random.default_rng(1).normal(5.0, 1.0, size=(30, 2))) + 1.0
    return x, make_pipeline(StandardScaler(), RandomForestRegressor(n_estimators=3, random_state=0)).fit(x, x.sum(1))


def with_tree_state(model, tree, change):
    """The pickle of ``model`` after ``change(state)`` of one of its trees (restored afterwards)."""
    state = tree.__getstate__()
    saved = {key: value.copy() if isinstance(value, np.ndarray) else value for key, value in state.items()}
    changed = dict(saved, nodes=saved["nodes"].copy(), values=saved["values"].copy())
    change(changed)
    tree.__setstate__(changed)
    try:
        return pickle.dumps(model, protocol=4)
    finally:
        tree.__setstate__(saved)


def _set(field, index, value):
    def change(state):
        state["nodes"][field][index] = value
    return change


TREE_CASES = {
    "child beyond the table": (_set("left_child", 0, 2 ** 40), "children are not nodes after their parent"),
    "node its own child": (_set("left_child", 0, 0), "children are not nodes after their parent"),
    "child before its parent": (_set("right_child", 1, 1), "children are not nodes after their parent"),
    "one child only": (_set("right_child", 0, -1), "children are not nodes after their parent"),
    "feature beyond the data": (_set("feature", 0, 7), "splits on a feature beyond"),
    "negative feature": (_set("feature", 0, -3), "splits on a feature beyond"),
    "threshold not a number": (_set("threshold", 0, np.nan), "threshold that is no number"),
    "depth understated": (lambda s: s.update(max_depth=1), "of depth"),
}


def test_tree_tables_are_checked_before_a_forest_predicts():
    x, model = forest_pipeline()
    tree = model[-1].estimators_[0].tree_
    cases = {name: (with_tree_state(model, tree, change), message) for name, (change, message) in TREE_CASES.items()}
    done = in_child("""
        import pickle
        import numpy as np
        from divevi_ro_zera._safe_pickle import restricted_loads
        x, cases = PAYLOAD
        for name, (data, message) in cases.items():
            try:
                model = restricted_loads(data, library=True)
            except pickle.UnpicklingError as exc:
                print(name, "| refused:", exc)
            else:
                print(name, "| loaded", flush=True)
                model.predict(x)
                print(name, "| predicted")
    """, timeout=120, payload=(x, cases))
    assert done.returncode == 0, done.stdout + done.stderr
    for name, (_, message) in cases.items():
        line = next(line for line in done.stdout.splitlines() if line.startswith(name + " |"))
        assert "refused:" in line and message in line, line
    assert np.allclose(restricted_loads(pickle.dumps(model), library=True).predict(x), model.predict(x))


def test_trees_and_forests_match_the_data_they_are_given():
    from sklearn.ensemble import IsolationForest
    from sklearn.tree import DecisionTreeRegressor
    x, model = forest_pipeline()
    cases = []
    single = DecisionTreeRegressor(max_depth=3).fit(x, x[:, 0])
    single.n_features_in_ = 1  # its tree reads two columns of a row of one
    cases.append((single, "tree does not match its features"))
    forest = model[-1]
    forest.n_features_in_ = 1
    cases.append((forest, "trees read 2 features of 1"))
    isolation = IsolationForest(n_estimators=2, max_features=1, random_state=0).fit(x)
    isolation.estimators_features_[0] = np.array([5])
    cases.append((isolation, "estimators' features do not match"))
    for estimator, message in cases:
        with pytest.raises(pickle.UnpicklingError, match=message):
            restricted_loads(pickle.dumps(estimator), library=True)


def test_tree_constructor_arguments_are_checked():
    from sklearn.tree import DecisionTreeClassifier
    from sklearn.tree._tree import Tree
    x, _ = forest_pipeline()
    two_outputs = DecisionTreeClassifier(max_depth=2).fit(x, np.stack([x[:, 0] > 6, x[:, 1] > 6], axis=1))
    assert (restricted_loads(pickle.dumps(two_outputs), library=True).predict(x) == two_outputs.predict(x)).all()
    with pytest.raises(pickle.UnpicklingError, match="decision tree of 0 nodes"):  # an empty table: no root
        restricted_loads(pickle.dumps(Tree(2, np.array([3, 3], dtype=np.intp), 2)), library=True)
    for args in ((2, np.array([3], dtype=np.intp), 2), (2, np.array([3, 3], dtype=np.intp), 0),
                 (2, np.array([3, -1], dtype=np.intp), 2), (2, np.array([3.0, 3.0]), 2),
                 (2, np.array([1 << 40, 1], dtype=np.intp), 2), (-1, np.array([1], dtype=np.intp), 1)):
        data = pickle.dumps(_Reduce(Tree, args))
        with pytest.raises(pickle.UnpicklingError, match="decision tree"):
            restricted_loads(data, library=True)


class _Reduce:
    def __init__(self, func, args, state=None):
        self.value = (func, args) if state is None else (func, args, state)

    def __reduce__(self):
        return self.value


def neighbours_tree_pickle(algorithm, change):
    from sklearn.neighbors import KNeighborsRegressor
    x = np.random.default_rng(2).random((40, 3))
    model = KNeighborsRegressor(n_neighbors=2, algorithm=algorithm, leaf_size=5).fit(x, x[:, 0])
    state = list(model._tree.__getstate__())
    state = [s.copy() if isinstance(s, np.ndarray) else s for s in state]
    change(state)
    return x, model, pickle.dumps(_Reduce(type(model._tree).__reduce__(model._tree)[0], (type(model._tree),),
                                          tuple(state)))


def _state_item(index, value):
    def change(state):
        state[index] = value
    return change


def _node_item(field, value):
    def change(state):
        state[2][field][0] = value
    return change



@pytest.mark.parametrize("algorithm", ["kd_tree", "ball_tree"])
def test_neighbours_trees_load_and_their_indexes_are_checked(algorithm):
    x, model, data = neighbours_tree_pickle(algorithm, lambda state: None)
    got = restricted_loads(pickle.dumps(model), library=True)
    assert np.allclose(got.predict(x), model.predict(x))  # a model of the library's tables: no false refusal
    assert restricted_loads(data, library=True).query(x[:3], k=2)[1].shape == (3, 2)
    bad = {
        "index beyond the data": lambda s: s[1].__setitem__(0, 10 ** 6),
        "node end beyond the data": _node_item("idx_end", 10 ** 6),
        "node start after its end": lambda s: s[2]["idx_start"].__setitem__(1, s[2]["idx_end"][1] + 1),
        "levels of another table": _state_item(5, 9),
        "inner leaf without children": lambda s: s.__setitem__(2, s[2][:1]),
        "bounds of another table": lambda s: s.__setitem__(3, s[3][:, :1]),
    }
    children = []
    for name, change in bad.items():
        _, _, data = neighbours_tree_pickle(algorithm, change)
        children.append((name, data))
    done = in_child("""
        import pickle
        import numpy as np
        from divevi_ro_zera._safe_pickle import restricted_loads
        x, children = PAYLOAD
        for name, data in children:
            try:
                tree = restricted_loads(data, library=True)
            except pickle.UnpicklingError as exc:
                print(name, "| refused:", exc)
            else:
                print(name, "| loaded", flush=True)
                tree.query(x, k=3)
    """, timeout=120, payload=(x, children))
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.count("| refused: refusing to build a neighbours tree") == len(bad), done.stdout


def test_estimators_whose_kernels_trust_their_arrays_are_checked():
    from sklearn.cluster import KMeans
    from sklearn.svm import SVC
    from sklearn.tree._tree import Tree
    x, _ = forest_pipeline()
    labels = (x[:, 0] > 6).astype(int) + (x[:, 1] > 6)
    allow = ["sklearn.svm._classes.SVC", "sklearn.cluster._kmeans.KMeans"]
    svc, centres = SVC().fit(x, labels), KMeans(3, n_init=1, random_state=0).fit(x)
    for model in (svc, centres, SVC(kernel="precomputed").fit(x @ x.T, labels)):
        data = x @ x.T if model.get_params().get("kernel") == "precomputed" else x
        assert (restricted_loads(pickle.dumps(model), library=True, allow=allow).predict(data)
                == model.predict(data)).all()
    cases = {}
    svc._n_support = svc._n_support * 3  # the C predictor would read three times the vectors there are
    cases["support counts"] = pickle.dumps(svc)
    centres.cluster_centers_ = centres.cluster_centers_[:, :1]
    cases["centres"] = pickle.dumps(centres)
    cases["tree without state"] = pickle.dumps(_Reduce(Tree, (2, np.array([1], dtype=np.intp), 1)))
    kd = neighbours_tree_pickle("kd_tree", lambda state: None)[2]
    cases["kd tree without state"] = kd[:kd.rindex(b"b")] + b"0."  # its state popped, never set
    done = in_child("""
        import pickle
        from divevi_ro_zera._safe_pickle import restricted_loads
        x, cases, allow = PAYLOAD
        for name, data in cases.items():
            try:
                model = restricted_loads(data, library=True, allow=allow)
            except pickle.UnpicklingError as exc:
                print(name, "| refused:", exc)
            else:
                print(name, "| loaded", flush=True)
                model.predict(x) if hasattr(model, "predict") else model.query(x, k=2)
    """, timeout=120, payload=(x, cases, allow))
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()
    assert len(lines) == len(cases) and all("| refused: refusing to build" in line for line in lines), lines
    threads = KMeans(3, n_init=1).fit(x)
    threads._n_threads = 10 ** 6  # a thread count is the fitting machine's, at most this machine's here
    assert restricted_loads(pickle.dumps(threads), library=True, allow=allow)._n_threads <= os.cpu_count()


def test_reconstructors_and_models_that_trust_their_arguments_are_checked():
    """Arguments that numpy, pandas and statsmodels call, allocate or evaluate by: refused before the call."""
    import warnings
    from statsmodels.tsa.arima.model import ARIMA
    from statsmodels.tsa.statespace._representation import dStatespace
    cases = {
        # numpy calls a generator reconstructor's second argument with its first
        "generator": (call(g("numpy.random._pickle", "__randomstate_ctor"), v("MT19937"), g("numpy", "float64")),
                      "random generator"),
        "generator name": (call(g("numpy.random._pickle", "__randomstate_ctor"), v("os")), "random generator"),
        "range index as data": (call(g("pandas.core.indexes.base", "_new_Index"), g("pandas.core.indexes.base",
                                                                                     "Index"),
                                     b"}" + v("data") + call(g("builtins", "range"), v(10 ** 12)) + b"s"),
                                "an index from a range"),
        "range index bounds": (call(g("pandas.core.indexes.base", "_new_Index"),
                                    g("pandas.core.indexes.range", "RangeIndex"), v({"start": 0, "stop": "9" * 9})),
                               "range index from anything but integer bounds"),
        "block placement": (call(g("pandas._libs.internals", "_unpickle_block"), v(None), v("everywhere"), v(2)),
                            "pandas block"),
        "manager state": (build(call(g("pandas.core.internals.managers", "BlockManager"), v(()),
                                     b"](" + pickle.dumps(pd.Index([]), 2)[2:-1] * 2 + b"e"), v({})),
                          "made by its call alone"),
        "model data formula": (build(new(g("statsmodels.base.data", "ModelData")),
                                     v({"restore_design_info": True, "formula": "__import__('os')"})),
                               "evaluates the formula's text"),
    }
    for name, (body, message) in cases.items():
        with pytest.raises(pickle.UnpicklingError, match=message):
            restricted_loads(whole(body), library=True, allow=["statsmodels.base.data.ModelData"])
    # a state space whose filters would allocate far beyond the pickle, and a filter whose work arrays shrank
    big = (np.zeros((1, 3000)), np.zeros((1, 400, 1)), np.zeros((1, 1)), np.zeros((1, 1, 1)), np.zeros((400, 400, 1)),
           np.zeros((400, 1)), np.zeros((400, 1, 1)), np.zeros((1, 1, 1)))
    with pytest.raises(pickle.UnpicklingError, match="state space model of 1 series, 400 states"):
        restricted_loads(pickle.dumps(_Reduce(dStatespace, big)), library=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        results = ARIMA(np.sin(np.arange(60) / 3), order=(1, 0, 0)).fit()
    assert restricted_loads(pickle.dumps(results, protocol=4), library=True).forecast(2).shape == (2,)
    ssm = results.model.ssm
    ssm._initialize_filter()
    kind, args, state = ssm._kalman_filter.__reduce__()
    assert restricted_loads(pickle.dumps(_Reduce(kind, args, state)), library=True).t == state["t"]
    for key, value in (("filtered_state", state["filtered_state"][:, :5].copy()), ("t", 10 ** 6), ("t", -5),
                       ("kalman_gain", "text")):
        with pytest.raises(pickle.UnpicklingError, match="refusing to build a dKalmanFilter"):
            restricted_loads(pickle.dumps(_Reduce(kind, args, dict(state, **{key: value}))), library=True)


def test_a_global_whose_state_needs_a_check_loads_only_with_one(monkeypatch):
    from divevi_ro_zera import _pickle_globals
    from divevi_ro_zera._safe_pickle import _covered, _lookup
    for key in getattr(_pickle_globals, "STATE_CHECKED", {}):  # every check the list asks for is made here
        assert _covered(key, _lookup(*key)), key
    scaler = scaler_pickle()
    assert restricted_loads(scaler, library=True).mean_.shape == (2,)
    monkeypatch.setattr(_pickle_globals, "STATE_CHECKED", {("sklearn.preprocessing._data", "StandardScaler"): "..."},
                        raising=False)
    with pytest.raises(pickle.UnpicklingError, match="StandardScaler: its arguments or state must be checked"):
        restricted_loads(scaler, library=True)


# --- xgboost ----------------------------------------------------------------------------------------------------------


def test_xgboost_boosters_need_the_key_or_trust():
    xgboost = pytest.importorskip("xgboost")
    x, _ = forest_pipeline()
    model = xgboost.XGBRegressor(n_estimators=2, max_depth=2).fit(x, x[:, 0])
    with pytest.raises(pickle.UnpicklingError, match=r"refusing to load xgboost.core.Booster.*DIVEVI_STORE_KEY.*"
                                                     r"trusted=True"):
        load_from_outside(pickle.dumps(model))


# --- bounds -----------------------------------------------------------------------------------------------------------


def test_what_a_load_makes_is_bounded_by_the_pickle():
    from pandas.core.indexes.base import _new_Index
    index = pickle.dumps(_Reduce(_new_Index, (pd.RangeIndex, {"start": 0, "stop": 10 ** 9, "step": 1,
                                                             "name": None})))
    with pytest.raises(pickle.UnpicklingError, match=r"an index of 1000000000 items from a pickle of \d+ bytes"):
        restricted_loads(index, library=True)
    # frames whose index says more rows than their values hold: refused, never read beyond their blocks
    for frame in (pd.Series([1.0, 2.0, 3.0]), pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": ["x", "y", "z"]})):
        assert restricted_loads(pickle.dumps(frame), library=True).equals(frame)
        frame._mgr.axes[-1 if isinstance(frame, pd.DataFrame) else 0] = pd.RangeIndex(64)
        with pytest.raises(pickle.UnpicklingError, match="blocks do not match its axes|Shape of passed values"):
            restricted_loads(pickle.dumps(frame), library=True)


def test_a_fifo_named_by_a_pickle_is_never_opened(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    data = whole(call(g("dateutil.tz.tz", "tzfile"), v(str(fifo))))
    done = in_child(f"""
        import pickle
        from divevi_ro_zera._safe_pickle import restricted_loads
        try:
            restricted_loads({data!r}, library=True)
        except pickle.UnpicklingError as exc:
            print("refused:", exc)
    """, timeout=120)
    assert done.returncode == 0 and "refused: refusing to load dateutil.tz.tz.tzfile" in done.stdout, done.stderr


# --- what must load: the library's blocks and the estimators of its tables ------------------------------------------


def test_saved_blocks_load_from_outside_and_forecast_alike(forecaster_blocks):
    from divevi_ro_zera.deps import brevane_core
    for name, (data, forecast, folder) in forecaster_blocks.items():
        assert np.allclose(load_from_outside(data).predict(SERIES), forecast), name
        with outside_content():
            block = brevane_core.load(folder)
        assert np.allclose(block._wrapped_model.predict(SERIES), forecast), name


@pytest.mark.filterwarnings("ignore")
def test_estimators_of_the_tables_load_alike():
    from sklearn.ensemble import GradientBoostingRegressor, IsolationForest
    from statsmodels.tsa.arima.model import ARIMA
    from statsmodels.tsa.holtwinters import ExponentialSmoothing
    from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.random_partition_forest import RandomPartitionForest
    x, pipeline = forest_pipeline()
    y = np.sin(np.arange(60) / 3) + np.arange(60) * 0.1
    dated = pd.Series(y, index=pd.date_range("2020", periods=60, freq="D"))
    cases = [(pipeline, lambda m: m.predict(x)),
             (IsolationForest(n_estimators=4, random_state=0).fit(x), lambda m: m.score_samples(x)),
             (GradientBoostingRegressor(n_estimators=3).fit(x, x[:, 0]), lambda m: m.predict(x)),
             (RandomPartitionForest(n_estimators=3, random_state=0).fit(x), lambda m: m.decision_function(x)),
             (ARIMA(y, order=(1, 0, 0)).fit(), lambda m: m.forecast(3)),
             (ARIMA(dated, order=(1, 1, 1)).fit(), lambda m: m.forecast(3)),
             (ExponentialSmoothing(y + 5, trend="add").fit(), lambda m: m.forecast(3))]
    for model, use in cases:
        for protocol in (2, 4, 5):
            got = load_from_outside(pickle.dumps(model, protocol=protocol))
            assert np.allclose(np.asarray(use(got), float), np.asarray(use(model), float)), type(model)


# --- the fuzz ---------------------------------------------------------------------------------------------------------


def test_fuzz_reports_a_crash_and_a_hang():
    """The fuzz below fails when an example ends its child with a signal or never returns."""
    done = in_child("""
        import os, signal, sys, time
        sys.path.insert(0, "tests")
        import safe_pickle_fuzz
        safe_pickle_fuzz.WALL_SECONDS = 2
        def crash(data, **mode):
            os.kill(os.getpid(), signal.SIGSEGV)
        def hang(data, **mode):
            time.sleep(60)
        for fault in (crash, hang):
            safe_pickle_fuzz.restricted_loads = fault
            try:
                safe_pickle_fuzz.run("plain", "opcodes", 3)
            except AssertionError as exc:
                print(str(exc).splitlines()[0][:60])
    """, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("the example ended the process with signal 11"), lines
    assert lines[1].startswith("the example did not finish in 2 s"), lines
