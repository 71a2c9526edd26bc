"""Episode feature calculators: every calculator of the comprehensive settings against its plain
numpy / scipy / statsmodels formulation (``episode_reference``) on episodes of many lengths, the
values of a public peer library for a few episodes, and the engine's own rules (missing values,
empty episodes, checked settings)."""
import json
import pathlib
import warnings

import numpy as np
import pytest

from divevi_ro_zera import _native
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import _episode_calculators as ec
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.episode_feature_extractor import (
    ComprehensiveFCParameters,
)

from episode_reference import reference

DATA = pathlib.Path(__file__).parent / "data"


def _episodes():
    rng = np.random.default_rng(7)
    series = [rng.normal(size=n) for n in (1, 2, 3, 4, 5, 7, 12, 31, 64)]
    series.append(rng.normal(size=120).cumsum())
    series.append(np.round(rng.normal(size=40)))      # ties
    series.append(rng.integers(0, 3, size=9).astype(float))
    series.append(np.full(6, 2.5))                     # constant
    series.append(np.zeros(10))
    return series


EPISODES = _episodes()
SETTINGS = ComprehensiveFCParameters()
# Long setting lists are thinned to keep the references quick.
SETTINGS["fft_coefficient"] = SETTINGS["fft_coefficient"][::9]
SETTINGS["cwt_coefficients"] = SETTINGS["cwt_coefficients"][::7]
SETTINGS["change_quantiles"] = SETTINGS["change_quantiles"][::3]
SETTINGS["agg_linear_trend"] = SETTINGS["agg_linear_trend"][::2]
# Drift polynomials through fewer than a handful of bins are numerically meaningless.
WELL_POSED = {"friedrich_coefficients": 31, "max_langevin_fixed_point": 31}


@pytest.mark.filterwarnings("ignore::RuntimeWarning")  # the references' own, on degenerate episodes
@pytest.mark.parametrize("name", list(SETTINGS))
def test_calculator_matches_its_reference(name):
    settings = SETTINGS[name]
    matrix, pairs = ec.extract(ec.Episodes(EPISODES), {name: settings})
    assert [c for c, _ in pairs] == [name] * matrix.shape[1]
    for e, x in enumerate(EPISODES):
        if len(x) < WELL_POSED.get(name, 0):
            continue
        expected = [reference(name, x, s) for s in (settings if settings is not None else [None])]
        np.testing.assert_allclose(matrix[e], expected, rtol=1e-7, atol=1e-9, err_msg=f"{name}, episode {e}")


EXTRA_SETTINGS = {
    "approximate_entropy": [{"m": 1, "r": 0.2}, {"m": 3, "r": 0.5}, {"m": 2, "r": 0.0}, {"m": 1, "r": 0.7}],
    "agg_autocorrelation": [{"f_agg": "std", "maxlag": 5}, {"f_agg": "median", "maxlag": 0}],
    "change_quantiles": [{"ql": 0.1, "qh": 0.7, "isabs": True, "f_agg": "median"},
                         {"ql": 0.5, "qh": 0.5, "isabs": False, "f_agg": "mean"}],
    "agg_linear_trend": [{"attr": "pvalue", "chunk_len": 3, "f_agg": "median"},
                         {"attr": "slope", "chunk_len": 2, "f_agg": "std"}],
    "number_peaks": [{"n": 0}, {"n": 2}],
    "value_count": [{"value": float("nan")}, {"value": 0.5}],
    "energy_ratio_by_chunks": [{"num_segments": 50, "segment_focus": 49}],
    "ar_coefficient": [{"coeff": 0, "k": 0}, {"coeff": 3, "k": 2}, {"coeff": 2, "k": 2}],
    "friedrich_coefficients": [{"coeff": 5, "m": 2, "r": 5}, {"coeff": 0, "m": 1, "r": 1}],
    "fft_coefficient": [{"coeff": 1000, "attr": "angle"}],
    "index_mass_quantile": [{"q": 1.5}, {"q": 0.0}],
}


@pytest.mark.filterwarnings("ignore")  # the references' own, on degenerate episodes
@pytest.mark.parametrize("name", list(EXTRA_SETTINGS))
def test_settings_beyond_the_comprehensive_ones(name):
    matrix, _ = ec.extract(ec.Episodes(EPISODES), {name: EXTRA_SETTINGS[name]})
    for e, x in enumerate(EPISODES):
        if len(x) < WELL_POSED.get(name, 0):
            continue
        expected = [reference(name, x, s) for s in EXTRA_SETTINGS[name]]
        np.testing.assert_allclose(matrix[e], expected, rtol=1e-7, atol=1e-9, err_msg=f"{name}, episode {e}")


def test_values_of_the_public_peer_library():
    """Values computed during development by the public tsfresh library (0.20.1) for four episodes;
    its spectral kurtosis is left out: it subtracts 3 c instead of 3 c^4 (c the centroid)."""
    fixture = json.loads((DATA / "episode_features_reference.json").read_text())
    from divevi_ro_zera.deps.drelm.utils.bukoux import get_config_from_string

    fc_params = {}
    for feature in fixture["features"]:
        parts = feature.split("__")
        setting = get_config_from_string(parts)
        if setting is None:
            fc_params[parts[1]] = None
        else:
            fc_params.setdefault(parts[1], []).append(setting)
    matrix, pairs = ec.extract(ec.Episodes(fixture["series"]), fc_params)
    names = [ec.feature_name("value", c, s) for c, s in pairs]
    assert sorted(names) == sorted(fixture["features"])
    for column, name in enumerate(names):
        expected = np.array([np.nan if v is None else v for v in fixture["features"][name]])
        np.testing.assert_allclose(matrix[:, column], expected, rtol=1e-7, atol=1e-9, err_msg=name)


def test_spectral_kurtosis_is_the_fourth_standardised_moment():
    x = np.random.default_rng(1).normal(size=50)
    y = np.abs(np.fft.rfft(x))
    p = y / y.sum()
    k = np.arange(len(y))
    c = p @ k
    expected = p @ (k - c) ** 4 / (p @ (k - c) ** 2) ** 2
    matrix, _ = ec.extract(ec.Episodes([x]), {"fft_aggregated": [{"aggtype": "kurtosis"}]})
    assert matrix[0, 0] == pytest.approx(expected, rel=1e-9)


def test_degenerate_episodes_raise_no_warning():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ec.extract(ec.Episodes(EPISODES + [[]]), SETTINGS)


def test_missing_values_are_dropped_and_empty_episodes_give_nan():
    x = np.random.default_rng(3).normal(size=40)
    holed = x.copy()
    holed[[0, 7, 39]] = np.nan
    full = SETTINGS
    with_holes, _ = ec.extract(ec.Episodes([holed, [np.nan, np.nan], []]), full)
    without, pairs = ec.extract(ec.Episodes([x[~np.isnan(holed)]]), full)
    np.testing.assert_array_equal(with_holes[0], without[0])
    length = [c for c, _ in pairs].index("length")
    for row in with_holes[1:]:
        assert row[length] == 0
        assert np.isnan(np.delete(row, length)).all()


def test_batch_and_native_paths_agree_on_ragged_episodes():
    rng = np.random.default_rng(5)
    series = [rng.normal(size=n) for n in rng.integers(1, 60, size=30)]
    together, _ = ec.extract(ec.Episodes(series), SETTINGS)
    one_by_one = np.vstack([ec.extract(ec.Episodes([s]), SETTINGS)[0] for s in series])
    np.testing.assert_array_equal(together, one_by_one)


def test_native_kernels_give_the_same_values_on_one_thread():
    rng = np.random.default_rng(11)
    episodes = ec.Episodes([rng.normal(size=n) for n in rng.integers(1, 300, size=40)])
    requests = [(c, s) for c, s in ec.settings_list(SETTINGS) if c in ec.NATIVE]
    parallel = _native.features.episode_features(episodes.values, episodes.offsets, requests)
    serial = _native.features.episode_features(episodes.values, episodes.offsets, requests, threads=1)
    np.testing.assert_array_equal(parallel, serial)


@pytest.mark.parametrize("n", [1, 2, 4, 7])
def test_ridge_peaks_match_the_wavelet_peak_finder(n):
    import scipy.signal

    rng = np.random.default_rng(n)
    t = np.arange(400)
    series = [np.sin(t / 9) + 0.4 * rng.normal(size=400), rng.normal(size=400).cumsum(),
              np.round(rng.normal(size=150)), np.exp(-((t - 200) / 15.0) ** 2)]
    matrix, _ = ec.extract(ec.Episodes(series), {"number_cwt_peaks": [{"n": n}]})
    expected = [len(scipy.signal.find_peaks_cwt(s, np.arange(1, n + 1), scipy.signal.ricker)) for s in series]
    np.testing.assert_array_equal(matrix[:, 0], expected)


@pytest.mark.parametrize("length", [1, 3, 19, 20, 64, 500])
def test_wavelet_transform_equals_scipys(length):
    # Lengths below, at and above the widest wavelet's ten widths, where its points are cut.
    import scipy.signal

    rng = np.random.default_rng(length)
    block = rng.normal(size=(4, length)).cumsum(axis=1) * 30
    widths = (1, 2, 5, 10, 20)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        expected = np.stack([scipy.signal.cwt(row, scipy.signal.ricker, widths) for row in block])
    for threads in (0, 1):
        np.testing.assert_allclose(ec._cwt(block, widths, threads), expected, rtol=0, atol=1e-10)


@pytest.mark.parametrize("fc_params, message", [
    ({"no_such": None}, "unknown feature calculator 'no_such'"),
    ({"quantile": None}, "parameters are required"),
    ({"quantile": [{"q": 1.5}]}, "'q' must lie in [0, 1]"),
    ({"quantile": [{"q": 0.5, "k": 1}]}, "unknown parameter 'k'"),
    ({"autocorrelation": [{}]}, "missing parameter 'lag'"),
    ({"autocorrelation": [{"lag": -1}]}, "'lag' must be at least 0"),
    ({"autocorrelation": [{"lag": 1.5}]}, "'lag' must be an integer"),
    ({"binned_entropy": [{"max_bins": 0}]}, "'max_bins' must be at least 1"),
    ({"fft_coefficient": [{"coeff": 0, "attr": "phase"}]}, "'attr' has no choice 'phase'"),
    ({"energy_ratio_by_chunks": [{"num_segments": 3, "segment_focus": 3}]}, "'segment_focus' must be below"),
    ({"approximate_entropy": [{"m": 2, "r": -0.1}]}, "'r' must not be negative"),
    ({"mean": [{"q": 1}]}, "'mean' takes no parameters"),
    ({"cwt_coefficients": [{"widths": (2, 5), "coeff": 0, "w": 3}]}, "'w' must be one of the widths"),
    ({"augmented_dickey_fuller": [{"attr": "lags"}]}, "'attr' must be one of"),
    ({"autocorrelation": {"lag": 1}}, "settings must be None or a list of dicts"),
])
def test_bad_settings_are_refused_before_any_work(fc_params, message):
    with pytest.raises(ValueError) as error:
        ec.extract(ec.Episodes([np.arange(10.0)]), fc_params)
    assert message in str(error.value)


def test_native_binding_checks_its_arrays():
    ok = ([("mean_second_derivative_central", None)])
    with pytest.raises(ValueError, match="must not decrease"):
        _native.features.episode_features(np.arange(4.0), np.array([0, 3, 2]), ok)
    with pytest.raises(ValueError, match="beyond the values"):
        _native.features.episode_features(np.arange(4.0), np.array([0, 5]), ok)
    with pytest.raises(ValueError, match="missing"):
        _native.features.episode_features(np.array([1.0, np.nan]), np.array([0, 2]), ok)
    with pytest.raises(ValueError, match="at least as many rows"):
        _native.features.cwt_peak_counts(np.zeros((1, 3, 10)), np.ones(2), 1.0, 1.0, 1, 1.0, 10.0)
    with pytest.raises(ValueError, match="1 to length values"):
        _native.features.wavelet_convolutions(np.zeros((2, 3)), [np.ones(4)])
    with pytest.raises(ValueError, match="1 to length values"):
        _native.features.wavelet_convolutions(np.zeros((2, 3)), [np.ones(0)])
    with pytest.raises(ValueError, match="shape"):
        _native.features.wavelet_convolutions(np.zeros(3), [np.ones(1)])


def test_episode_values_that_are_not_numbers_are_refused():
    with pytest.raises(ValueError, match="episode 1: the values are not numbers"):
        ec.Episodes([[1.0, 2.0], ["a", "b"]])
    with pytest.raises(ValueError, match="episode 0 is not one-dimensional"):
        ec.Episodes([np.zeros((2, 2))])
