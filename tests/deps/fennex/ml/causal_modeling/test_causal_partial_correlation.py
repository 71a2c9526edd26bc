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
