"""The L0-sparse Hawkes solver and the Hawkes causal estimator: the native MM loop against a numpy
transcription, recovery of a simulated sparse impact matrix, the solver's checks, the estimator's
fit and readers, and the input adapter."""
import collections

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
import pytest  # noqa: E402

from hawkes_reference import hawkes_mm, simulate_exponential, tau_of  # noqa: E402

from divevi_ro_zera import _native  # noqa: E402
from divevi_ro_zera.deps.fennex.exceptions import TSError  # noqa: E402
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import kizeim, kizeimlib  # noqa: E402
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.frodrel import tes  # noqa: E402
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.kizeim import (  # noqa: E402
    Kizeim, KizeimInputDatatypeAdapter as Adapter, KizeimNh)

TRUE_A = np.array([[0.0, 0.0, 0.0], [0.5, 0.0, 0.0], [0.0, 0.4, 0.3]])
TRUE_BETA = np.array([1.0, 2.0, 1.5])


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


@pytest.fixture(scope="module")
def simulated():
    t, d = simulate_exponential([0.2, 0.2, 0.2], TRUE_A, TRUE_BETA, 3000, seed=1)
    return t - t[0], d


def random_events(n, D, seed=0):
    rng = np.random.default_rng(seed)
    t = np.concatenate([[0.0], np.cumsum(rng.exponential(1.0, n - 1))])
    return t, rng.integers(0, D, n)


@pytest.mark.parametrize("decay", ["power", "exponential"])
@pytest.mark.parametrize("prior, eta, nu", [("gg", 2.0, 0.1), ("gauss", 2.5, 0.3), ("gamma", 3.0, 0.0)])
def test_native_loop_matches_numpy_transcription(simulated, decay, prior, eta, nu):
    t, d = simulated
    args = (t[:200], d[:200], 3, 30, decay, eta, prior, 40, 0.0, nu, nu, nu, 0.01, tau_of(0.75), 1.001, 0.01,
            1.01, 0.01)
    ref, got = hawkes_mm(*args), _native.causal.hawkes_mm(*args)
    for key in ("mu", "beta", "A_epsilon", "qself", "qhist", "loglik", "residual"):
        np.testing.assert_allclose(got[key], ref[key], rtol=1e-9, atol=1e-12, err_msg=key)
    assert len(got["loglik"]) == 40


def test_recovers_sparse_support_and_loglik_never_decreases(simulated):
    t, d = simulated
    model = KizeimNh(Nh=50, decayfunc="exponential", itr_max=200, err_threshold=1e-9, reporting_interval=0)
    model.fit((t, d), "0", "1")
    A = model.weighted_causal_array
    np.testing.assert_array_equal(A != 0, TRUE_A != 0)
    np.testing.assert_allclose(A[TRUE_A != 0], TRUE_A[TRUE_A != 0], atol=0.08)
    beta = model.get_decay_parameters()
    assert beta["1"] == pytest.approx(2.0, rel=0.25) and beta["2"] == pytest.approx(1.5, rel=0.25)
    loglik = np.array(model.result["learned_params"]["loglik"])
    assert np.all(np.diff(loglik) >= -1e-9 * np.abs(loglik[:-1]))
    assert model.result["learned_params"]["l0norm"] == 3.0
    # The raw matrix keeps the floor where the final one has zeros.
    raw = model.raw_weighted_causal_array
    np.testing.assert_array_equal(raw[TRUE_A == 0], 0.01)
    assert model.get_weighted_causes("0", sparse=False)["0"]["1"] == 0.01
    assert model.get_weighted_causes("0")["0"]["1"] == 0.0


def test_result_layout():
    t, d = random_events(60, 3)
    types = np.array(["b", "a", "c"])[d]
    r = kizeimlib.KizeimNh(t, types, 7, sparse_level=0.9, decayfunc="EXPonential", itr_max=5, reporting_interval=0)
    lp = r["learned_params"]
    assert list(r["event_list"]) == ["a", "b", "c"]
    np.testing.assert_array_equal(r["event_list"][r["training_data"]["event_types_idx"]], types)
    assert lp["A"].shape == lp["A_epsilon"].shape == (3, 3) and lp["mu"].shape == lp["beta"].shape == (3,)
    assert lp["qhist"].shape == (60, 7) and lp["qself"].shape == (60,)
    assert np.isnan(lp["qself"][0]) and np.all(np.isnan(lp["qhist"][0]))
    for n in (1, 3, 6, 7, 59):
        row = lp["qhist"][n]
        assert np.all(row[min(n, 7):] == 0)
        assert row.sum() + lp["qself"][n] == pytest.approx(1.0)
    assert len(lp["loglik"]) == 5
    assert r["regularizer_params"]["tau"] == pytest.approx(np.log(9.0))
    assert r["regularizer_params"]["decayfunc"] == "EXPonential"
    np.testing.assert_array_equal(r["training_data"]["timestamps"], t)


def test_types_are_numbered_by_their_texts():
    t = np.arange(6.0)
    r = kizeimlib.KizeimNh(t, np.array([10, 2, 3, 2, 10, 3]), 2, itr_max=1, reporting_interval=0)
    assert list(r["event_list"]) == [10, 2, 3]  # "10" < "2" < "3"
    assert list(r["training_data"]["event_types_idx"]) == [0, 1, 2, 1, 0, 2]
    r = kizeimlib.KizeimNh(t, np.array([1.0, 3.0, 1.0, 3.0, 1.0, 1.0]), 2, itr_max=1, reporting_interval=0)
    assert [str(v) for v in r["event_list"]] == ["1.0", "3.0"]


@pytest.mark.parametrize("kwargs, name", [
    ({"Nh": 10}, "Nh"), ({"Nh": -1}, "Nh"), ({"Nh": 2.0}, "Nh"), ({"sparse_level": 1.0}, "sparse_level"),
    ({"sparse_level": 0.4}, "sparse_level"), ({"decayfunc": "gauss"}, "decayfunc"), ({"decayfunc": None}, "decayfunc"),
    ({"prior": "laplace"}, "prior"), ({"a_mu": 1.0}, "a_mu"), ({"a_beta": 0.5}, "a_beta"), ({"b_mu": 0}, "b_mu"),
    ({"itr_max": 0}, "itr_max"), ({"epsilon": 0.0}, "epsilon"), ({"nu_A": -1.0}, "nu_A"), ({"eta": 1}, "eta"),
    ({"err_threshold": float("nan")}, "err_threshold"),
])
def test_solver_checks_name_the_setting(kwargs, name):
    t, d = random_events(10, 2)
    args = {"Nh": 3, **kwargs}
    with pytest.raises(ValueError, match=name):
        kizeimlib.KizeimNh(t, d, args.pop("Nh"), **args)


@pytest.mark.parametrize("t, d, match", [
    ([0.0, 2.0, 1.0], [0, 1, 0], "non-decreasing"), ([0.0], [1], "two events"), ([0.0, 1.0], [0], "equal length"),
    ([1.0, 1.0, 1.0], [0, 1, 0], "positive time"), ([0.0, np.inf], [0, 1], "finite"),
])
def test_solver_rejects_bad_events(t, d, match):
    with pytest.raises(ValueError, match=match):
        kizeimlib.KizeimNh(np.array(t), np.array(d), 1, reporting_interval=0)


def test_residual_reports(capsys):
    t, d = random_events(40, 2)
    kizeimlib.KizeimNh(t, d, 3, itr_max=7, err_threshold=0.0, reporting_interval=3)
    assert [line.split(":")[0] for line in capsys.readouterr().out.splitlines()] == ["MM iteration 3",
                                                                                     "MM iteration 6"]


class Recorder:
    """Stands in for the solver: records its call and answers with a real fit."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return solver(*args, **kwargs)


solver = kizeimlib.KizeimNh


def test_fit_passes_history_scaling_and_settings(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(kizeimlib, "KizeimNh", rec)
    frame = pd.DataFrame({"timestamp": [0, 1500, 4000, 4500, 9000], "value": [3, 1, 3, 2, 1]})
    model = KizeimNh(itr_max=3, reporting_interval=0)
    assert model.fit(frame, scaling_factor=1000) is model
    (ts, types, nh), kwargs = rec.calls[-1]
    np.testing.assert_array_equal(ts, [0.0, 1.5, 4.0, 4.5, 9.0])
    assert ts.dtype == np.float64 and nh == 4 and model.effective_Nh == 4
    assert list(kwargs) == model.valid_keys[1:] and kwargs["itr_max"] == 3
    assert model.variable_names == ["1", "2", "3"]
    assert model.weighted_causal_array is model.result["learned_params"]["A"]
    assert model.raw_weighted_causal_array is model.result["learned_params"]["A_epsilon"]
    model.set_params(Nh=2).fit(frame)
    assert rec.calls[-1][0][2] == 2
    np.testing.assert_array_equal(rec.calls[-1][0][0], [0.0, 1500.0, 4000.0, 4500.0, 9000.0])
    model.set_params(Nh=10)
    old = model.result
    with pytest.raises(ValueError, match="Nh"):
        model.fit(frame)
    assert model.effective_Nh == 10 and model.result is old


def test_estimator_defaults_and_alias():
    model = Kizeim(sparse_level=2.0, decayfunc="nothing")
    assert Kizeim is KizeimNh and model.sparse_level == 2.0
    assert KizeimNh().get_params() == {
        "Nh": None, "sparse_level": 0.75, "decayfunc": "power", "prior": "gg", "itr_max": 50,
        "err_threshold": 1e-4, "reporting_interval": 10, "nu_mu": 0.1, "nu_beta": 0.1, "nu_A": 0.1, "epsilon": 0.01,
        "a_mu": 1.001, "b_mu": 0.01, "a_beta": 1.01, "b_beta": 0.01, "eta": 2}
    assert model.result is None and model.variable_names is None and not hasattr(model, "effective_Nh")
    with pytest.raises((TypeError, AttributeError)):
        model.get_weighted_causes()


@pytest.fixture(scope="module")
def fitted():
    t, d = random_events(80, 3, seed=4)
    return KizeimNh(Nh=6, itr_max=10, reporting_interval=0).fit((t, np.array([7, 3, 5])[d]), 0, 1)


def test_readers(fitted):
    m = fitted
    A, raw = m.weighted_causal_array, m.raw_weighted_causal_array
    assert m.variable_names == ["3", "5", "7"]
    causes = m.get_weighted_causes()
    assert list(causes) == m.variable_names
    for e, name in enumerate(m.variable_names):
        assert causes[name] == {c: A[e, j] for j, c in enumerate(m.variable_names)}
        assert m.get_weighted_causes(name) == {name: causes[name]}
        assert m.get_weighted_causes(name, sparse=0)[name] == {c: raw[e, j] for j, c in enumerate(m.variable_names)}
    with pytest.raises(ValueError):
        m.get_weighted_causes(5)
    mu, beta = m.result["learned_params"]["mu"], m.result["learned_params"]["beta"]
    assert m.get_base_intensities() == dict(zip(m.variable_names, mu))
    assert m.get_decay_parameters() == dict(zip(m.variable_names, beta))
    qhist = m.result["learned_params"]["qhist"]
    assert np.shares_memory(m.get_instance_triggering_probabilities(-1), qhist)
    np.testing.assert_array_equal(m.get_instance_triggering_probabilities(-1), qhist[79])
    assert np.isnan(m.get_instance_self_triggering_probability(0))
    with pytest.raises(IndexError):
        m.get_instance_self_triggering_probability(80)


def test_plots(fitted):
    figs = fitted.show_model(note="x", show_diagonal=True)
    assert set(figs) == {"loglik", "beta_mu", "A"}
    fig, ax = fitted.show_causal_triggers_of(5)
    assert ax.get_title().startswith("n=5 (type:")
    with pytest.raises(TSError, match=r"n=0 is invalid. Must be in \[1,N\]."):
        fitted.show_causal_triggers_of(0)
    with pytest.raises(TypeError):
        fitted.show_model(colour="red")


class Tes(tes):
    pass


Pair = collections.namedtuple("Pair", "ts values")


def make_tes(ts, eid, cls=tes):
    seq = cls()
    seq.set_ts(list(ts))
    seq.set_eid(list(eid))
    return seq


@pytest.mark.parametrize("data, ts_column, value_column, ts, values", [
    (pd.DataFrame({"timestamp": [1, 2], "value": ["a", "b"]}), "timestamp", "value", [1.0, 2.0], ["a", "b"]),
    (pd.DataFrame({0: [1, 2], "0": [5, 6]}), 0, "0", [1.0, 2.0], [5, 6]),
    (np.array([[1, 10, 7], [2, 20, 8]]), "0", "1", [1.0, 2.0], [10, 20]),
    (np.array([[1, 10, 7], [2, 20, 8]]), "1", "0", [10.0, 20.0], [1, 2]),
    (np.array([[1, 10, 7], [2, 20, 8]]), 0.9, "-1", [1.0, 2.0], [7, 8]),
    (([1, 2], ["x", "y"]), "0", "1", [1.0, 2.0], ["x", "y"]),
    (Pair([1, 2], [4, 5]), 0, 1, [1.0, 2.0], [4, 5]),
    (make_tes([1, 2, 3], [0, 1, 0], Tes), None, None, [1.0, 2.0, 3.0], [0, 1, 0]),
])
def test_adapter_conversions(data, ts_column, value_column, ts, values):
    got_ts, got_values = Adapter.from_data(data, ts_column, value_column)
    assert got_ts.dtype == np.float64
    np.testing.assert_array_equal(got_ts, ts)
    np.testing.assert_array_equal(got_values, values)
    assert (got_values.dtype.kind == "i") == (np.asarray(values).dtype.kind == "i")


def test_adapter_engine_series_and_edges():
    from divevi_ro_zera.deps.fennex import time_series
    series = time_series([3, 1, 3])
    ts, values = Adapter.from_data(series, "ignored", "also ignored")
    frame = series.to_df()
    np.testing.assert_array_equal(ts, frame["timestamp"].astype(float))
    np.testing.assert_array_equal(values, frame["value"])
    ts, values = Adapter.from_tes(make_tes([4], [2]), None, None)
    assert ts.shape == () and values.shape == ()
    assert Adapter.from_multitimeseries(1, 2, x=3) is None


@pytest.mark.parametrize("data, ts_column, value_column, error", [
    ([[1, 2], [3, 4]], "0", "1", TypeError),
    (np.array([[1, 2], [3, 4]]), "timestamp", "value", ValueError),
    (np.array([[1, 2], [3, 4]]), 0, 2, IndexError),
    (np.array([1, 2]), 0, 1, IndexError),
    (pd.DataFrame({"t": [1]}), "timestamp", "t", KeyError),
    (pd.DataFrame({"t": ["x"], "v": [1]}), "t", "v", ValueError),
])
def test_adapter_errors(data, ts_column, value_column, error):
    with pytest.raises(error):
        Adapter.from_data(data, ts_column, value_column)


def test_adapter_missing_eid_or_timestamps_and_plot_shortcut():
    seq = tes()
    seq.set_eid([1, 2])
    with pytest.raises(TypeError, match="no timestamps"):
        Adapter.from_data(seq, None, None)
    seq = tes()
    seq.set_ts([1, 2])
    with pytest.raises(KeyError, match="eid"):
        Adapter.from_data(seq, None, None)
    types, _, fig, strips = Adapter.show_multivariate_points(make_tes([1, 2, 3], ["a", "b", "a"]), None, None,
                                                             alpha=0.2)
    assert list(types) == ["a", "b"] and len(strips) == 2
    with pytest.raises(TypeError):
        Adapter.show_multivariate_points(make_tes([1, 2], ["a", "b"]), None, None, colour="red")
