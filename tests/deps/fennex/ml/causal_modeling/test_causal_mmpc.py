"""The MMPC core's configuration and phases (driven by a scripted test object), the estimator
with its graph exports, and its input adapter."""
import networkx as nx
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps import fennex
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.MMPC import MMPC, MMPCInputDatatypeAdapter
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.zestu import mmpcBase


class Scripted:
    """A test object answering from a table {(x, y, tuple(z)): p-value or exception}; default `default`."""

    measure = "scripted"

    def __init__(self, table=None, default=0.5):
        self.table, self.default, self.calls, self.params = table or {}, default, [], []

    def set_data(self, data):
        self.data = data

    def run_test(self, x, y, z, tau_max):
        self.calls.append((x, y, tuple(z), tau_max))
        value = self.table.get((x, y, tuple(z)), self.default)
        if isinstance(value, Exception):
            raise value
        return value(x, y, z) if callable(value) else value

    def set_params(self, **kwargs):
        self.params.append(kwargs)


def core(N=4, T=20, **kwargs):
    test = kwargs.pop("cond_ind_test", None) or Scripted()
    return mmpcBase(np.zeros((T, N)), cond_ind_test=test, **kwargs)


def test_core_configuration():
    c = core()
    assert (c.phase1_alpha, c.K, c.tau_max, c.subsample, c.verbosity, c.seed) == (0.2, 2, 1, 1.0, 0, 0)
    assert list(c.selected_variables) == [0, 1, 2, 3] and c.pvalues_of_edges is None
    assert sorted(c.dataframe_idx) == list(range(18))
    half = core(T=11, subsample=0.5)
    assert len(half.dataframe_idx) == 4 and len(set(half.dataframe_idx)) == 4 and max(half.dataframe_idx) <= 8
    assert len(core(T=11, subsample=-0.5).dataframe_idx) == 5 and len(core(T=11, subsample=1.5).dataframe_idx) == 9
    assert len(core(T=2).dataframe_idx) == 0
    np.testing.assert_array_equal(core(T=30, seed=4).dataframe_idx, core(T=30, seed=4).dataframe_idx)
    for bad in ([0, 4], [-1]):
        with pytest.raises(ValueError, match="selected_variables must be within 0..N-1"):
            core(selected_variables=bad)
    assert core(selected_variables=[]).selected_variables == []
    with pytest.raises(AttributeError):
        mmpcBase(np.zeros((5, 2)))


def test_core_set_params():
    c = core()
    test = c.cond_ind_test
    c.set_params(cond_ind_test__alpha=0.1)
    assert test.params[-1] == {"alpha": 0.1}
    idx = c.dataframe_idx.copy()
    c.set_params(tau_max=2)
    assert c.tau_max == 2 and test.params[-1] == {} and (c.dataframe_idx == idx).all()
    c.set_params(step__tau_max=3)
    assert c.tau_max == 3
    calls = len(test.params)
    with pytest.raises(ValueError, match="(?s)^Invalid parameter foo for estimator mmpcBase.*get_params\\(\\).keys\\(\\)`.$"):
        c.set_params(foo=1)
    assert len(test.params) == calls


def test_phase1_order_minimum_associations_and_failures(capsys):
    # Target 0: candidate 2 (p 0.01) joins first, then 1 (p 0.05 alone, 0.1 given [2]); 3 fails.
    table = {(1, 0, ()): 0.05, (2, 0, ()): 0.01, (3, 0, ()): RuntimeError("boom"),
             (1, 0, (2,)): 0.1, (3, 0, (2,)): 0.01}
    c = core(cond_ind_test=Scripted(table, default=0.9), selected_variables=[0])
    result = c.run_phase1(0.2)
    assert result["parents"] == {0: [2, 1]}
    assert result["minassocs"][0] == pytest.approx({1: 0.1, 2: 0.19, 3: 0.0})
    assert capsys.readouterr().out == "exception found: boom. skipping test.\n"
    # The failed candidate costs no further test: its cached association is 0.
    assert not [call for call in c.cond_ind_test.calls if call[0] == 3 and call[2]]


def test_phase1_ties_alpha_and_k():
    tie = core(cond_ind_test=Scripted({(1, 0, ()): 0.1, (2, 0, ()): 0.1}, default=0.5), selected_variables=[0])
    assert tie.run_phase1(0.2)["parents"][0][0] == 1
    at_alpha = core(cond_ind_test=Scripted(default=0.2), selected_variables=[0])
    assert at_alpha.run_phase1(0.2)["parents"] == {0: []}
    assert set(at_alpha.minassocs[0].values()) == {0.0}
    # K = 0: after the first iteration, only the whole list is conditioned on.
    k0 = core(N=4, K=0, cond_ind_test=Scripted(default=0.01), selected_variables=[0])
    k0.run_phase1(0.2)
    assert all(len(z) in (0, len(set(z))) for _, _, z, _ in k0.cond_ind_test.calls)
    sizes = {len(z) for _, _, z, _ in k0.cond_ind_test.calls}
    assert sizes == {0, 1, 2}
    assert core(N=1, selected_variables=[0]).run_phase1(0.2) == {"parents": {0: []}, "minassocs": {0: {}}}
    selfish = core(N=2, selected_parents=[0, 1], cond_ind_test=Scripted(default=0.01), selected_variables=[0])
    assert 0 in selfish.run_phase1(0.2)["parents"][0]


def test_phase2_drop_at_one_and_order(capsys):
    # Candidates [a, b, c] = [1, 2, 3] for target 0; b reaches p = 1 given [1] and is dropped.
    table = {(2, 0, (1,)): 1.0, (3, 0, (1,)): 0.04}
    c = core(cond_ind_test=Scripted(table, default=0.02), selected_variables=[0])
    c.CPC = {0: [1, 2, 3]}
    result = c.run_phase2()
    assert result["parents"] == {0: [1, 3]} and result["pvalues"] == {0: {1: 0.02, 3: 0.04}}
    assert c.CPC == {0: [1, 2, 3]} and c.trimmed_CPC[0] is result["parents"][0]
    # c (3) was examined with [1] in play after b's drop, not with b.
    assert (3, 0, (1,), 1) in c.cond_ind_test.calls
    assert not [call for call in c.cond_ind_test.calls if call[0] == 3 and 2 in call[2]]
    failing = core(cond_ind_test=Scripted({(1, 0, ()): RuntimeError("x")}), selected_variables=[0])
    failing.CPC = {0: [1]}
    assert failing.run_phase2() == {"parents": {0: []}, "pvalues": {0: {}}}
    assert capsys.readouterr().out == "exception found: x. skipping test.\n"
    single = core(cond_ind_test=Scripted({(1, 0, ()): 0.7}), selected_variables=[0])
    single.CPC = {0: [1]}
    assert single.run_phase2()["pvalues"] == {0: {1: 0.7}}
    nan = core(cond_ind_test=Scripted({(1, 0, (2,)): np.nan, (1, 0, ()): np.nan, (2, 0, ()): 0.3,
                                       (2, 0, (1,)): 0.3}), selected_variables=[0])
    nan.CPC = {0: [1, 2]}
    assert nan.run_phase2()["pvalues"][0] == {1: 0.0, 2: 0.3}


def test_phase_messages(capsys):
    c = core(N=2, verbosity=2, cond_ind_test=Scripted(default=0.05), selected_variables=[1])
    c.fit(None)
    out = capsys.readouterr().out
    assert "# Starting phase 1 of MMPC\n" in out and "selected_variables = [1]\n" in out
    assert "independence test = scripted\ntau_max = 1\nphase1_alpha = 0.2\n" in out
    assert "\t\t link X0 --> X1 , S: [], assoc: 0.15000000000000002\n" in out
    assert "Node X0 added to candidate parents of X1\n" in out
    assert "variable: 0 minassoc=0.150000\n" in out
    assert "## Variable $X^1$\n" in out and "\t\t no link X0 --> X1 , S: [], pval: 0.05\n" in out
    assert "p-value of no edge between X^0 --> X^1 : 0.050000\n" in out
    quiet = core(N=2, cond_ind_test=Scripted(default=0.05))
    assert quiet.predict(np.zeros((3, 2))) is quiet.pvalues_of_edges
    assert capsys.readouterr().out == ""
    with pytest.raises(Exception, match="please provide data"):
        core().predict()


def var_chain(T=2000, seed=0):
    rng = np.random.default_rng(seed)
    X, e = np.zeros((T, 4)), rng.normal(size=(T, 4))
    for t in range(1, T):
        X[t, 0] = 0.5 * X[t - 1, 0] + e[t, 0]
        X[t, 1] = 0.5 * X[t - 1, 1] + 0.6 * X[t - 1, 0] + e[t, 1]
        X[t, 2] = 0.5 * X[t - 1, 2] + 0.6 * X[t - 1, 1] + e[t, 2]
        X[t, 3] = 0.5 * X[t - 1, 3] + e[t, 3]
    return pd.DataFrame(X, columns=["x", "y", "z", "w"])


def test_mmpc_finds_the_chain_and_exports_it():
    m = MMPC().fit(var_chain())
    expected = np.zeros((4, 4), dtype=np.int64)
    expected[1, 0] = expected[2, 1] = 1
    np.testing.assert_array_equal(m.causalgraph_as_adjmatrix(), expected)
    assert m.A_pred.dtype == np.int64 and m.causalgraph_as_adjmatrix() is m.A_pred
    g = m.causalgraph_as_networkx()
    assert list(g.nodes) == ["x", "y", "z", "w"] and sorted(g.edges) == [("x", "y"), ("y", "z")]
    dot = m.causalgraph_as_graphviz()
    assert dot.body == ["\tx\n", "\ty\n", "\tz\n", "\tw\n", "\tx -> y\n", "\ty -> z\n"]
    assert set(m.mmpc_parcorr_phase1_results) == {"CPC", "minassocs"}
    assert list(m.mmpc_parcorr_phase2_results) == ["trimmed_CPC", "pvalues"]
    assert m.get_weighted_causes(1, x=2) is None and MMPC().get_params() == {}


def test_mmpc_threshold_exports_and_refit():
    m = MMPC().fit(var_chain(T=300), beta=1.0)
    full = m.A_pred.copy()
    assert np.diag(full).sum() == 0
    for target, kept in m.mmpc_parcorr_phase2_results["trimmed_CPC"].items():
        assert sorted(np.nonzero(full[target])[0]) == sorted(kept)
    m.A_pred[:] = 0
    m.A_pred[2, 0] = 1
    frame = pd.DataFrame(np.zeros((5, 3)), columns=["a", "b", "c"])
    m.vars, m.targets, m.A_pred = frame.columns, np.arange(3), m.A_pred[:3, :3]
    assert list(m.causalgraph_as_networkx().edges) == [("a", "c")]
    assert m.causalgraph_as_graphviz().body == ["\ta\n", "\tb\n", "\tc\n", "\ta -> c\n"]
    one = MMPC().fit(pd.DataFrame({"only": np.arange(10.0)}))
    assert one.A_pred.tolist() == [[0]] and list(one.causalgraph_as_networkx().nodes) == ["only"]
    refit = MMPC().fit(var_chain(T=200)).fit(pd.DataFrame(np.random.default_rng(1).normal(size=(50, 2))))
    assert refit.A_pred.shape == (2, 2) and set(refit.mmpc_parcorr_phase2_results["pvalues"]) == {0, 1}
    assert list(refit.causalgraph_as_networkx().nodes) == [0, 1]
    refit.A_pred[1, 0] = 1
    assert refit.causalgraph_as_graphviz().body == ["\t0\n", "\t1\n", "\t0 -> 1\n"]


def test_shared_default_test_and_sequential_fits():
    a, b = MMPC(), MMPC()
    a.fit(var_chain(T=400))
    first = a.mmpc.cond_ind_test
    b.fit(pd.DataFrame(np.random.default_rng(2).normal(size=(100, 3))))
    assert b.mmpc.cond_ind_test is first
    again = MMPC().fit(var_chain(T=400))
    np.testing.assert_array_equal(again.A_pred, a.A_pred)
    assert again.mmpc_parcorr_phase2_results == a.mmpc_parcorr_phase2_results
    custom = Scripted(default=0.01)
    MMPC().fit(pd.DataFrame(np.zeros((10, 2))), cond_ind_test=custom)
    assert custom.calls
    with pytest.raises(AttributeError):
        MMPC().fit(np.zeros((10, 2)))
    with pytest.raises(AttributeError):
        MMPC().causalgraph_as_networkx()


def test_input_adapter():
    frame = pd.DataFrame({"t": [1, 2], "a": [3.0, 4.0], "b": [5.0, 6.0]})
    assert MMPCInputDatatypeAdapter.from_dataframe(frame) is frame
    assert MMPCInputDatatypeAdapter.from_data(frame) is frame
    out = MMPCInputDatatypeAdapter.from_dataframe(frame, "t")
    assert list(out.columns) == ["a", "b"] and list(frame.columns) == ["t", "a", "b"]
    with pytest.raises(KeyError):
        MMPCInputDatatypeAdapter.from_dataframe(frame, "zz")
    a = np.arange(300.0).reshape(100, 3)
    assert list(MMPCInputDatatypeAdapter.from_array(a).columns) == [0, 1, 2]
    dropped = MMPCInputDatatypeAdapter.from_array(a, 0)
    assert list(dropped.columns) == [0, 1] and (dropped[0] == a[:, 1]).all()
    for position in (-1, "2", 2.7):
        assert (MMPCInputDatatypeAdapter.from_array(a, position)[1] == a[:, 1]).all()
    with pytest.raises(IndexError):
        MMPCInputDatatypeAdapter.from_array(a, 5)
    series = fennex.time_series(pd.DataFrame({"t": [0, 1, 2], "x": [1.0, 2.0, 3.0], "y": [4.0, 5.0, 6.0]}),
                                ts_column="t")
    assert list(MMPCInputDatatypeAdapter.from_data(series).columns) == list(series.to_df().columns[1:])
    assert "timestamp" in MMPCInputDatatypeAdapter.from_data(series, series.to_df().columns[1]).columns
    with pytest.raises(UnboundLocalError):
        MMPCInputDatatypeAdapter.from_data([[1, 2], [3, 4]])
    with pytest.raises(TypeError):
        MMPCInputDatatypeAdapter.from_timeseries(series)
