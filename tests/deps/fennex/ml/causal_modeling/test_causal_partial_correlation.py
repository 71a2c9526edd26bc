"""The partial-correlation test layer and the lagged test ``Fruplae`` (native route against the
frame route and against least squares with scipy's t distribution)."""
import numpy as np
import pandas as pd
import pytest
from scipy import stats

import pybnesian
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import Fruplae as fruplae_module
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.Fruplae import Fruplae


def reference_pvalue(x, y, Z):
    """Partial correlation from least-squares residuals on [1, Z], Student's t with n - 2 - k."""
    n = len(x)
    design = np.column_stack([np.ones(n)] + ([Z] if Z.size else []))
    rx = x - design @ np.linalg.lstsq(design, x, rcond=None)[0]
    ry = y - design @ np.linalg.lstsq(design, y, rcond=None)[0]
    r = rx @ ry / np.sqrt((rx @ rx) * (ry @ ry))
    dof = n - 2 - (Z.shape[1] if Z.size else 0)
    t = r * np.sqrt(dof / (1 - r * r))
    return 2 * stats.t.sf(abs(t), dof)


@pytest.mark.parametrize("k", [0, 1, 3])
def test_layer_equals_least_squares(k):
    rng = np.random.default_rng(k)
    data = rng.normal(size=(60, 2 + k))
    data[:, 1] += 0.3 * data[:, 0] + (data[:, 2:].sum(axis=1) if k else 0)
    df = pd.DataFrame(data, columns=[str(i) for i in range(2 + k)])
    test = pybnesian.LinearCorrelation(df)
    names = [str(i) for i in range(2, 2 + k)]
    z = None if k == 0 else (names[0] if k == 1 else names)
    got = test.pvalue("0", "1") if z is None else test.pvalue("0", "1", z)
    assert got == pytest.approx(reference_pvalue(data[:, 0], data[:, 1], data[:, 2:]), abs=1e-9)
    with pytest.raises(ValueError):
        test.pvalue("0", "missing")
    with pytest.raises(ValueError):
        pybnesian.LinearCorrelation(df.iloc[:2 + k]).pvalue("0", "1", z)


class Recording(pybnesian.LinearCorrelation):
    calls = []

    def __init__(self, df):
        super().__init__(df)
        Recording.calls.append(df.copy())

    def pvalue(self, x, y, z=None):
        Recording.calls.append((x, y, z))
        return super().pvalue(x, y, z)


@pytest.fixture
def recording(monkeypatch):
    Recording.calls = []
    monkeypatch.setattr(fruplae_module, "LinearCorrelation", Recording)
    return Recording.calls


def series(T=40, N=5, seed=0):
    return np.random.default_rng(seed).normal(size=(T, N))


def test_design_layouts(recording):
    data = series()
    test = Fruplae()
    test.set_data(data)
    np.random.seed(1)
    test.run_test(4, 1, [], tau_max=1)
    frame, call = recording
    assert list(frame.columns) == ["0", "1", "2"] and call == ("0", "1", "2")
    rows = {tuple(r) for r in frame.to_numpy()}
    assert rows == {(data[t - 1, 4], data[t, 1], data[t - 1, 1]) for t in range(1, 40)}
    recording.clear()
    test.run_test(0, 2, (3,), tau_max=2)
    frame, call = recording
    assert call == ("0", "1", ["2", "3", "4", "5"]) and len(frame) == 38
    expected = {(data[t - 2, 0], data[t, 2], data[t - 1, 2], data[t - 2, 2], data[t - 1, 3], data[t - 2, 3])
                for t in range(2, 40)}
    assert {tuple(r) for r in frame.to_numpy()} == expected


def test_native_route_equals_the_frame_route(monkeypatch):
    data = series(T=80, N=6, seed=3)
    test = Fruplae()
    test.set_data(data)
    cases = [(0, 1, [], 1), (2, 3, [4], 2), (5, 0, [1, 2, 3], 3), (-1, 2, [0], 1)]
    native = []
    for x, y, z, tau in cases:
        np.random.seed(7)
        native.append((test.run_test(x, y, z, tau), np.random.get_state()[2], np.random.get_state()[1][:5].copy()))
    monkeypatch.setattr(fruplae_module, "LinearCorrelation", Recording)
    for (x, y, z, tau), (p, pos, key) in zip(cases, native):
        np.random.seed(7)
        assert test.run_test(x, y, z, tau) == pytest.approx(p, abs=1e-10)
        assert np.random.get_state()[2] == pos and (np.random.get_state()[1][:5] == key).all()


def test_checks_and_direct_calls():
    test = Fruplae()
    assert test.measure == "Partial Correlation Test"
    with pytest.raises(AssertionError, match="only with a numpy ndarray"):
        test.set_data([[1.0, 2.0]])
    with pytest.raises(AssertionError, match="needs a 2-D array"):
        test.set_data(np.zeros(3))
    test.set_data(series(N=3))
    for args, message in (((3, 0, []), "x should be"), ((0, 3, []), "y should be"), ((0, 1, {2}), "z should be"),
                          ((0, 1, np.array([2])), "z should be")):
        with pytest.raises(AssertionError, match=message):
            test.run_test(*args)
    with pytest.raises(AssertionError, match="tau_max should be at least 1"):
        test.run_test(0, 1, [], 0)
    short = Fruplae()
    short.set_data(series(T=2, N=2))
    with pytest.raises(ValueError, match="tau_max"):
        short.run_test(0, 1, [], 2)
    design = series(T=30, N=3, seed=5)
    unconditional = test.call_pnb_linear_correlation(design, "0", "1", [])
    assert unconditional == pytest.approx(stats.pearsonr(design[:, 0], design[:, 1])[1], abs=1e-9)
    with pytest.raises(AssertionError, match="Expects a numpy ndarray"):
        test.call_pnb_linear_correlation(design.tolist(), "0", "1", [])


def test_repeated_test_after_reseeding():
    test = Fruplae()
    test.set_data(series())
    np.random.seed(3)
    first = test.run_test(0, 1, [2], 2)
    state = np.random.get_state()[2]
    np.random.seed(3)
    assert test.run_test(0, 1, [2], 2) == first and np.random.get_state()[2] == state


# --- Drawing as the row shuffle draws, and the co-moments shared by the tests of one series ---

import copy  # noqa: E402
import pickle  # noqa: E402
import threading  # noqa: E402

from divevi_ro_zera import _native  # noqa: E402
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.MMPC import MMPC  # noqa: E402


def same_state(a, b):
    return all(np.array_equal(u, v) for u, v in zip(a, b))


# Sizes around the twister's 624-word refills and the masks' powers of two.
SHUFFLE_SIZES = [0, 1, 2, 3, 4, 5, 8, 9, 623, 624, 625, 1025, 4998, 65537, 200_003]


@pytest.mark.parametrize("inline", [True, False], ids=["twister-here", "through-numpy"])
def test_shuffle_draws_leave_numpy_where_its_shuffle_does(inline):
    bit_generator = np.random.get_bit_generator()
    for n in SHUFFLE_SIZES:
        for before in (0, 1, 623):  # the twister's position when the shuffle starts
            np.random.seed(n)
            np.random.random(before)
            np.random.shuffle(np.arange(n))
            expected = np.random.get_state()
            np.random.seed(n)
            np.random.random(before)
            with bit_generator.lock:
                _native.random.shuffle_draws(bit_generator, n, native_twister=inline)
            assert same_state(np.random.get_state(), expected), (n, before)


def test_shuffle_draws_on_other_bit_generators():
    # A generator that buffers half words (PCG64) is drawn through its own functions.
    for n in (2, 7, 1000, 4998):
        expected = np.random.PCG64(n)
        np.random.RandomState(expected).shuffle(np.arange(n))
        ours = np.random.PCG64(n)
        _native.random.shuffle_draws(ours, n)
        assert ours.state == expected.state
    class Impostor:  # an MT19937's capsule on an object of another type: drawn through its functions
        generator = np.random.MT19937(1)
        capsule = generator.capsule
        state = {"state": {"key": np.zeros(624, np.uint32), "pos": 0}}

    _native.random.shuffle_draws(Impostor(), 10)
    expected = np.random.MT19937(1)
    np.random.RandomState(expected).shuffle(np.arange(10))
    assert same_state(tuple(Impostor.generator.state["state"].values()), tuple(expected.state["state"].values()))
    with pytest.raises(TypeError, match="bit generator"):
        Impostor.capsule = np.core.multiarray._ARRAY_API  # a capsule of another kind
        _native.random.shuffle_draws(Impostor(), 3)
    with pytest.raises(ValueError):
        _native.random.shuffle_draws(np.random.get_bit_generator(), -1)


def test_advance_as_shuffle_draws_from_the_process_generator():
    np.random.seed(5)
    np.random.shuffle(np.arange(4998))
    expected = np.random.get_state()
    np.random.seed(5)
    fruplae_module.advance_as_shuffle(4998)
    assert same_state(np.random.get_state(), expected)


def lagged_design(data, x, y, z, tau):
    T = len(data)
    past = [data[tau - s:T - s, c] for c in [y] + list(z) for s in range(1, tau + 1)]
    return data[:T - tau, x], data[tau:, y], np.column_stack(past)


BATTERY = [(0, 1, [], 1), (2, 3, [4], 2), (5, 0, [1, 2, 3], 3), (1, 4, [0, 2, 3, 5], 1), (3, 2, [5, 0], 2),
           (0, 5, [1], 5), (4, 1, [2, 3], 4), (2, 0, [], 6), (0, 1, [], 1), (0, 2, [1], 2), (5, 4, [3], 2)]


def test_shared_comoments_agree_with_least_squares_and_do_not_depend_on_the_order():
    data = series(T=300, N=6, seed=11)
    data[:, 2] += 0.6 * np.roll(data[:, 0], 2)  # some dependence, so that some p-values are small
    shared = Fruplae()
    shared.set_data(data)
    np.random.seed(0)
    pvalues = [shared.run_test(*case) for case in BATTERY]  # six lags: more than the kept tables
    for case, p in zip(BATTERY, pvalues):
        alone = Fruplae()
        alone.set_data(data)
        assert alone.run_test(*case) == p, case  # bit-equal, whatever was summed before
        assert p == pytest.approx(reference_pvalue(*lagged_design(data, *case)), rel=1e-10, abs=1e-14), case
    assert min(pvalues) < 1e-6
    np.random.seed(0)
    assert [shared.run_test(*case) for case in reversed(BATTERY)] == pvalues[::-1]


def test_new_data_is_seen():
    data = series(T=120, N=4, seed=2)
    test = Fruplae()
    test.set_data(data)
    before = test.run_test(0, 1, [2], 1)
    data[:, 0] = np.roll(data[:, 1], -1) + 0.01 * data[:, 0]  # in place, then handed over again
    test.set_data(data)
    after = test.run_test(0, 1, [2], 1)
    assert after < 1e-10 < before
    other = series(T=90, N=4, seed=3)
    test.data, test.T, test.N = other, 90, 4  # a new array put in place by hand
    assert test.run_test(0, 1, [2], 1) == pytest.approx(reference_pvalue(*lagged_design(other, 0, 1, [2], 1)))
    test.set_data(data.astype(np.float32))  # same values after conversion: still the same answer
    assert test.run_test(0, 1, [2], 1) == pytest.approx(after, rel=1e-6)


def test_pickled_and_copied_tests_answer_alike():
    test = Fruplae()
    test.set_data(series(T=80, N=4))
    p = test.run_test(0, 1, [2, 3], 2)
    for twin in (pickle.loads(pickle.dumps(test)), copy.deepcopy(test)):
        assert twin.run_test(0, 1, [2, 3], 2) == p


def test_wide_series_sum_each_test_alone():
    # Too many lagged copies to keep their co-moments: each test sums its own, with the same bits.
    rng = np.random.default_rng(4)
    wide = rng.normal(size=(40, 1100))
    kept = _native.causal.LaggedComoments(np.ascontiguousarray(wide[:, :4]))
    unkept = _native.causal.LaggedComoments(wide)
    for x, y, z, tau in [(0, 1, [2], 1), (3, 2, [0, 1], 1), (1, 0, [], 1)]:
        assert unkept.test(x, y, z, tau) == kept.test(x, y, z, tau)
    assert unkept.shape == (40, 1100) and unkept.holds(wide) and not unkept.holds(wide[:, :4].copy())


def test_native_checks():
    comoments = _native.causal.LaggedComoments(series(T=10, N=3))
    for args in ((3, 0, [], 1), (0, 1, [-1], 1)):
        with pytest.raises(IndexError):
            comoments.test(*args)
    for tau in (0, 10):
        with pytest.raises(ValueError, match="tau"):
            comoments.test(0, 1, [], tau)
    with pytest.raises(ValueError, match="two-dimensional"):
        _native.causal.LaggedComoments(np.zeros(3))


def test_threads_share_one_series():
    data = series(T=500, N=8, seed=9)
    comoments = _native.causal.LaggedComoments(data)
    cases = [(x, (x + 1) % 8, [(x + 2) % 8, (x + 3) % 8], tau) for x in range(8) for tau in (1, 2, 3)]
    expected = [_native.causal.LaggedComoments(data).test(*c) for c in cases]
    results = [None] * 4

    def run(k):
        order = cases[k:] + cases[:k]
        results[k] = dict(zip(map(repr, order), (comoments.test(*c) for c in order)))

    threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got in results:
        assert [got[repr(c)] for c in cases] == expected


def test_fit_leaves_the_generator_and_results_as_the_frame_route(monkeypatch):
    rng = np.random.default_rng(1)
    X = np.zeros((400, 5))
    for t in range(2, 400):
        X[t] = 0.3 * X[t - 1] + rng.normal(size=5)
        X[t, 1:] += 0.6 * X[t - 2, :-1]
    frame = pd.DataFrame(X)
    native = MMPC().fit(frame, tau_max=2)
    state = np.random.get_state()
    monkeypatch.setattr(fruplae_module, "LinearCorrelation", Recording)
    framed = MMPC().fit(frame, tau_max=2)
    assert same_state(np.random.get_state(), state)
    np.testing.assert_array_equal(native.A_pred, framed.A_pred)
    assert native.A_pred.sum() >= 4
    ours, theirs = native.mmpc_parcorr_phase2_results["pvalues"], framed.mmpc_parcorr_phase2_results["pvalues"]
    assert ours.keys() == theirs.keys()
    for target in ours:
        assert ours[target].keys() == theirs[target].keys()
        for parent, p in ours[target].items():
            assert p == pytest.approx(theirs[target][parent], rel=1e-10, abs=1e-300)
