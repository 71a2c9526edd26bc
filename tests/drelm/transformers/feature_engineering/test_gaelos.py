"""Magnitude-time features: input contract, closed-form statistics, the fast
periodogram against a plain Python extirpolation and against scipy's direct
Lomb-Scargle sums, its features, the harmonic fit and the structure functions."""
import inspect

import numpy as np
import pandas as pd
import pytest
from scipy.signal import lombscargle
from scipy.stats import linregress

from divevi_ro_zera.drelm.transformers.feature_engineering.timeseries import gaelos
from divevi_ro_zera.utils.messages.messages import Messages

FASPER = getattr(gaelos, "__fasper__")
SPREAD = getattr(gaelos, "__spread__")
HARMONICS = getattr(gaelos, "__cal_freq_harmonics_amplitude__")
STRUCTURE = getattr(gaelos, "__structure_function__")


def message(code):
    return Messages.get_message(message_id=code)


@pytest.fixture(scope="module")
def periodic():
    rng = np.random.default_rng(42)
    t = np.sort(rng.uniform(0, 60, 90))
    x = 3.0 + 2.0 * np.sin(2 * np.pi * t / 5.0) + 0.5 * np.sin(2 * np.pi * t / 1.7) + 0.05 * rng.normal(size=90)
    return x, t


def reference_fasper(x, y, ofac, hifac, macc=4):
    """The periodogram with the module's Python extirpolation and numpy's inverse FFT."""
    n = len(x)
    nout = int(0.5 * ofac * hifac * n)
    nfreqt = int(ofac * hifac * n * macc)
    nfreq = 64
    while nfreq < nfreqt:
        nfreq *= 2
    ndim = 2 * nfreq
    ave, var = y.mean(), ((y - y.mean()) ** 2).sum() / (n - 1)
    xdif = x.max() - x.min()
    wk1 = np.zeros(ndim, dtype="complex")
    wk2 = np.zeros(ndim, dtype="complex")
    fac = ndim / (xdif * ofac)
    ck = np.mod((x - x.min()) * fac, ndim)
    ckk = np.mod(2.0 * ck, ndim)
    for j in range(n):
        SPREAD(y[j] - ave, wk1, ndim, ck[j], macc)
        SPREAD(1.0, wk2, ndim, ckk[j], macc)
    w1 = (np.fft.ifft(wk1) * ndim)[1:nout + 1]
    w2 = (np.fft.ifft(wk2) * ndim)[1:nout + 1]
    hypo2 = 2.0 * np.abs(w2)
    hc2wt, hs2wt = w2.real / hypo2, w2.imag / hypo2
    cwt = np.sqrt(0.5 + hc2wt)
    swt = np.sign(hs2wt) * np.sqrt(0.5 - hc2wt)
    den = 0.5 * n + hc2wt * w2.real + hs2wt * w2.imag
    cterm = (cwt * w1.real + swt * w1.imag) ** 2 / den
    sterm = (cwt * w1.imag - swt * w1.real) ** 2 / (n - den)
    power = (cterm + sterm) / (2.0 * var)
    return np.arange(1, nout + 1) / (xdif * ofac), power


# --- input contract -------------------------------------------------------------------------------

PUBLIC = ["covariance", "correlation", "max_slope", "linear_trend", "eta_e", "period_ls", "period_prob", "psi_cs",
          "psi_eta"] + ["freq{}_harmonics_amplitude_{}".format(f, k) for f in (1, 2, 3) for k in range(4)] + \
         ["freq{}_harmonics_rel_phase_{}".format(f, k) for f in (1, 2, 3) for k in range(4)] + \
         ["structure_function_index_21", "structure_function_index_31", "structure_function_index_32"]


def test_module_surface_in_definition_order():
    names = [n for n, v in vars(gaelos).items()
             if inspect.isfunction(v) and v.__module__ == gaelos.__name__ and not n.startswith("_")]
    assert names == PUBLIC
    assert gaelos.__doc__.strip().startswith(":synopsis: Functions for feature extraction.")
    assert str(inspect.signature(gaelos.psi_eta)) == "(x, y, ofac=6.0)"
    assert str(inspect.signature(gaelos.freq3_harmonics_rel_phase_3)) == "(x, y)"
    assert str(inspect.signature(FASPER)) == "(x, y, ofac, hifac, macc=4)"
    assert gaelos.freq2_harmonics_amplitude_1.__doc__.strip().startswith("Computes freq2_harmonics_amplitude_1.")
    assert gaelos.period_prob.__doc__.strip().startswith("Computes period probablitiy.")


@pytest.mark.parametrize("name", ["covariance", "max_slope", "period_ls", "freq1_harmonics_amplitude_0",
                                  "structure_function_index_32"])
def test_inputs_are_checked_x_first(name):
    f = getattr(gaelos, name)
    good = np.arange(5.0)
    for bad, code in (([1.0, 2.0], "DIVEVIROZERA0019E"), (np.ones((5, 1)), "DIVEVIROZERA0020E"),
                      (pd.DataFrame({"a": good}), "DIVEVIROZERA0020E")):
        with pytest.raises(ValueError) as error:
            f(bad, good)
        assert error.value.args == (message(code),)
        with pytest.raises(ValueError) as error:
            f(good, bad)
        assert error.value.args == (message(code),)
    with pytest.raises(ValueError) as error:
        f([1.0], np.ones((2, 2)))
    assert error.value.args == (message("DIVEVIROZERA0019E"),)


# --- closed-form statistics -----------------------------------------------------------------------

@pytest.mark.parametrize("name, x, y, expected", [
    ("covariance", [1, 2, 3], [1, 2, 4], 1.5),
    ("correlation", [1, 3, 5], [0, 1, 2], 1.0),
    ("max_slope", [0, 1, 3], [0, 1, 2], 2.0),
    ("max_slope", [3, 0], [0, 1], 3.0),
    ("max_slope", [0, 1], [1, 0], -1.0),
    ("max_slope", [0, 1, 1, 5], [0, 1, 1, 2], np.nan),
    ("max_slope", [0, 1, 2], [0, 1, 1], np.inf),
    ("linear_trend", [1, 3, 5], [0, 1, 2], 2.0),
    ("eta_e", [0, 1, 0], [0, 1, 2], 2.0),
    ("eta_e", [2, 5, 3, 9], [0, 1, 3, 4], 32 / 15),
    ("eta_e", [1, 1, 1], [0, 1, 2], np.nan),
    ("eta_e", [1, 2, 3], [0, 1, 1], np.nan),
    ("eta_e", [4], [2], np.nan),
])
def test_closed_form_statistics(name, x, y, expected):
    with np.errstate(all="ignore"):
        got = getattr(gaelos, name)(np.array(x, dtype=float), np.array(y, dtype=float))
    np.testing.assert_allclose(got, expected, rtol=1e-12)


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_closed_form_statistics_against_references():
    rng = np.random.default_rng(1)
    x, y = rng.normal(size=40), np.sort(rng.uniform(0, 9, 40))
    assert gaelos.covariance(x, y) == pytest.approx(np.cov(x, y)[0, 1])
    assert gaelos.linear_trend(x, y) == pytest.approx(linregress(y, x).slope)
    d = np.diff(y)
    w = 1 / d ** 2
    expected = w.mean() * (y[-1] - y[0]) ** 2 * np.sum(w * np.diff(x) ** 2) / (x.var() * w.sum() * 40 ** 2)
    assert gaelos.eta_e(x, y) == pytest.approx(expected)
    with pytest.raises(ValueError):
        gaelos.max_slope(np.array([1.0]), np.array([0.0]))
    with pytest.raises(IndexError):
        gaelos.eta_e(np.array([]), np.array([]))


# --- the periodogram ------------------------------------------------------------------------------

@pytest.mark.parametrize("position, nodes, weights", [
    (5.5, range(4, 8), [-0.0625, 0.5625, 0.5625, -0.0625]),
    (0.5, range(0, 4), [0.3125, 0.9375, -0.3125, 0.0625]),
    (126.5, range(124, 128), [0.0625, -0.3125, 0.9375, 0.3125]),
    (7.0, [7], [1.0]),
])
def test_extirpolation_weights(position, nodes, weights):
    grid = np.zeros(128, dtype="complex")
    SPREAD(1.0, grid, 128, position, 4)
    np.testing.assert_allclose(grid.real[list(nodes)], weights)
    assert np.count_nonzero(grid) == len(weights)
    grid = np.zeros(128, dtype="complex")
    SPREAD(2.0, grid, 128, 33.3, 10)                     # the weights of any node count sum to the value
    assert grid.real.sum() == pytest.approx(2.0)


@pytest.mark.parametrize("n, ofac, hifac, macc", [(10, 6.0, 100.0, 4), (16, 1.0, 1.0, 4), (37, 4.0, 5.0, 7),
                                                  (23, 2.0, 3.0, 1), (12, 3.0, 2.0, 10)])
def test_native_periodogram_equals_the_python_extirpolation(n, ofac, hifac, macc):
    rng = np.random.default_rng(n)
    t, v = rng.uniform(-5, 20, n), rng.normal(size=n)
    freqs, power, nout, jmax, prob = FASPER(t, v, ofac, hifac, macc)
    ref_freqs, ref_power = reference_fasper(t, v, ofac, hifac, macc)
    assert nout == len(power) == len(freqs) == int(0.5 * ofac * hifac * n)
    np.testing.assert_allclose(freqs, ref_freqs, rtol=1e-14)
    np.testing.assert_allclose(power, ref_power, rtol=1e-8, atol=1e-10)
    assert jmax == int(np.argmax(ref_power))
    expy, effm = np.exp(-power[jmax]), 2.0 * nout / ofac
    assert prob == pytest.approx(effm * expy if effm * expy <= 0.01 else 1 - (1 - expy) ** effm)


def test_periodogram_approximates_the_direct_sums(periodic):
    x, t = periodic
    freqs, power, *_ = FASPER(t, x, 6.0, 4.0)
    direct = lombscargle(t, x - x.mean(), 2 * np.pi * freqs) / np.var(x, ddof=1)
    np.testing.assert_allclose(power, direct, rtol=0, atol=1e-3 * direct.max())
    assert freqs[np.argmax(power)] == pytest.approx(0.2, rel=0.02)


def test_periodogram_grid_sizes_and_errors():
    t = np.arange(10.0)
    freqs, power, nout, _, _ = FASPER(t, np.sin(t), 6.0, 100.0)
    assert nout == 3000 and freqs[0] == pytest.approx(1 / 54) and freqs[-1] == pytest.approx(3000 / 54)
    with pytest.raises(ValueError) as error:
        FASPER(np.arange(10.0), np.arange(11.0), 6.0, 100.0)
    assert error.value.args == (message("DIVEVIROZERA0024E"),)
    with pytest.raises(ValueError) as error:
        FASPER(t, t, 6.0, 100.0, 11)
    assert error.value.args == (message("DIVEVIROZERA0025E"),)
    with pytest.raises(ValueError) as error:
        SPREAD(1.0, np.zeros(8, dtype="complex"), 8, 2.5, 11)
    assert error.value.args == (message("DIVEVIROZERA0025E"),)
    for times in (np.ones(5), np.array([1.0]), np.array([0.0, np.nan, 2.0])):
        with pytest.raises(ValueError):
            FASPER(times, np.arange(float(len(times))), 6.0, 100.0)
    with pytest.raises(ValueError):
        FASPER(np.array([]), np.array([]), 6.0, 100.0)
    with pytest.raises(ValueError, match="exceeds the limit"):          # refused before any memory is taken
        FASPER(np.arange(20000.0), np.ones(20000), 6.0, 100.0)
    _, power, _, jmax, prob = FASPER(t, np.zeros(10), 6.0, 100.0)      # zero variance
    assert np.isnan(power).all() and jmax == 0 and np.isnan(prob)


# --- periodogram features -------------------------------------------------------------------------

def test_period_features(periodic):
    x, t = periodic
    freqs, _, _, jmax, prob = FASPER(t, x, 6.0, 100.0)
    assert gaelos.period_ls(x, t) == 1.0 / freqs[jmax] == pytest.approx(5.0, rel=0.01)
    assert gaelos.period_ls(x, t, 6.0) == gaelos.period_ls(x, t, ofac=6.0) == gaelos.period_ls(x, t)
    assert gaelos.period_ls(x, t) != gaelos.period_ls(t, x)
    assert gaelos.period_prob(x, t) == prob < 1e-6
    assert gaelos.period_ls(pd.Series(x), pd.Series(t)) == gaelos.period_ls(x, t)
    period = gaelos.period_ls(x, t)
    folded = x[np.argsort(np.mod(t, 2 * period) / (2 * period))]
    s = np.cumsum(folded - folded.mean()) / (len(x) * folded.std())
    assert gaelos.psi_cs(x, t) == pytest.approx(s.max() - s.min())
    assert gaelos.psi_eta(x, t) == pytest.approx(np.sum(np.diff(folded) ** 2) / ((len(x) - 1) * folded.var()))
    with pytest.raises(ValueError) as error:
        gaelos.psi_cs(x, t[:-1])
    assert error.value.args == (message("DIVEVIROZERA0024E"),)


@pytest.mark.parametrize("x, y, cs, eta", [
    ([0.0, 1.0], [0.0, 3.0], 0.5, 4.0),
    ([0.0, 1.0, 0.0, 1.0], [-3.0, 2.0, 5.0, 11.0], None, None),
    ([1.0, 1.0, 1.0], [0.0, 1.0, 2.5], np.nan, np.nan),
])
def test_folded_statistics_edge_cases(x, y, cs, eta):
    x, y = np.array(x), np.array(y)
    with np.errstate(all="ignore"):
        got_cs, got_eta = gaelos.psi_cs(x, y), gaelos.psi_eta(x, y)
    if cs is None:
        assert got_cs >= 0 and np.isfinite(got_eta)
    else:
        np.testing.assert_allclose([got_cs, got_eta], [cs, eta])


# --- harmonic fit ---------------------------------------------------------------------------------

def test_harmonic_fit_shape_invariances_and_features(periodic):
    x, t = periodic
    a, ph, scaled = HARMONICS(x, t)
    assert [len(r) for r in a] == [len(r) for r in ph] == [len(r) for r in scaled] == [4, 4, 4]
    assert all(v >= 0 for row in a for v in row) and all(r[0] == 0 for r in scaled)
    assert a[0][0] == pytest.approx(2.0, rel=0.05)
    order = np.random.default_rng(0).permutation(len(x))
    shifted = HARMONICS(x[order], t[order] + 1000.0)
    np.testing.assert_allclose(shifted[0], a, rtol=1e-5, atol=1e-6)
    assert gaelos.freq2_harmonics_amplitude_3(x, t) == a[1][3]
    assert gaelos.freq3_harmonics_rel_phase_2(x, t) == scaled[2][2]


def test_each_harmonic_feature_reads_its_own_entry(monkeypatch):
    calls = []

    def fake(x, y):
        calls.append((x, y))
        return ([[10 * f + k for k in range(4)] for f in (1, 2, 3)], None,
                [np.array([-(10 * f + k) for k in range(4)]) for f in (1, 2, 3)])

    monkeypatch.setitem(gaelos.__dict__, "__cal_freq_harmonics_amplitude__", fake)
    x, t = pd.Series([1.0, 2.0]), np.array([0.0, 1.0])
    for f in (1, 2, 3):
        for k in range(4):
            assert getattr(gaelos, "freq{}_harmonics_amplitude_{}".format(f, k))(x, t) == 10 * f + k
            assert getattr(gaelos, "freq{}_harmonics_rel_phase_{}".format(f, k))(x, t) == -(10 * f + k)
    assert all(isinstance(cx, np.ndarray) and cy is t for cx, cy in calls)


def test_harmonic_fit_subtracts_every_fitted_constant():
    t = np.linspace(0, 40, 120)
    x = 10.0 + np.sin(2 * np.pi * t / 4.0)
    residual_level = []
    original = gaelos.__dict__["__fasper__"]

    def spy(times, values, ofac, hifac):
        residual_level.append(np.mean(values))
        return original(times, values, ofac, hifac)

    gaelos.__dict__["__fasper__"] = spy
    try:
        HARMONICS(x, t)
    finally:
        gaelos.__dict__["__fasper__"] = original
    assert residual_level[0] == pytest.approx(10.0, rel=1e-3)
    assert residual_level[1] == pytest.approx(-30.0, rel=1e-2)


def test_harmonic_fit_errors():
    with pytest.raises(ValueError) as error:
        gaelos.freq1_harmonics_amplitude_0(np.arange(5.0), np.arange(4.0))
    assert error.value.args == (message("DIVEVIROZERA0024E"),)
    with pytest.raises(Exception):
        gaelos.freq1_harmonics_amplitude_0(np.array([1.0, 2.0]), np.array([0.0, 1.0]))
    with pytest.raises(ValueError):
        gaelos.freq1_harmonics_amplitude_0(np.array([1.0, np.nan, 2.0, 4.0]), np.arange(4.0))


# --- structure functions --------------------------------------------------------------------------

def test_structure_function_indices():
    t = np.linspace(0, 10, 50)
    assert STRUCTURE(2 * t + 1, t) == pytest.approx((2.0, 3.0, 1.5))
    rng = np.random.default_rng(9)
    tt = np.sort(rng.uniform(0, 30, 70))
    x = rng.normal(size=70).cumsum()
    m = STRUCTURE(x, tt)
    order = rng.permutation(70)
    np.testing.assert_allclose(STRUCTURE(x[order], tt[order] + 5.0), m, rtol=1e-9)
    assert (gaelos.structure_function_index_21(x, tt), gaelos.structure_function_index_31(x, tt),
            gaelos.structure_function_index_32(x, tt)) == m
    # A naive reference: grid, lags and line fits written out.
    grid = np.linspace(tt.min(), tt.max(), 100)
    mags = np.interp(grid, tt, x)
    sf = np.array([[np.mean(np.abs(mags[:100 - k] - mags[k:]) ** p) for k in range(1, 100)] for p in (1, 2, 3)])
    logs = np.log10(sf)
    np.testing.assert_allclose(m, [np.polyfit(logs[0], logs[1], 1)[0], np.polyfit(logs[0], logs[2], 1)[0],
                                   np.polyfit(logs[1], logs[2], 1)[0]], rtol=1e-9)
    with pytest.raises(TypeError):
        STRUCTURE(np.ones(10), np.arange(10.0))
