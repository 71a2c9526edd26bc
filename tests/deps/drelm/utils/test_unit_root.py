"""The augmented Dickey-Fuller test: statsmodels' ``adfuller`` is the reference."""
import warnings

import numpy as np
import pytest
from statsmodels.tsa.stattools import adfuller

from divevi_ro_zera.deps.drelm.utils import _unit_root


def _unit_root_series():
    """Random walks, trend- and level-stationary noise, a seasonal series and a short one."""
    rng = np.random.default_rng(11)
    t = np.arange(1500)
    return {"walk": rng.normal(size=600).cumsum(), "trend noise": 0.01 * t + rng.normal(size=1500),
            "seasonal": np.sin(2 * np.pi * t / 24) + 0.25 * rng.normal(size=1500),
            "ar(1)": np.array([0.0] + list(rng.normal(size=299))).cumsum() * 0.1 + rng.normal(size=300),
            "short": rng.normal(size=27).cumsum(), "integer levels": rng.integers(0, 5, size=200)}


@pytest.mark.parametrize("regression", ["ct", "c", "n", "ctt"])
def test_adf_test_agrees_with_statsmodels(regression, monkeypatch):
    # These series are decided by the native regressions alone.
    monkeypatch.setattr(_unit_root, "adfuller", None)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name, series in _unit_root_series().items():
            statistic, p_value = _unit_root.adf_test(series, regression=regression)
            reference = adfuller(series, regression=regression, autolag="AIC")
            assert statistic == pytest.approx(reference[0], rel=1e-8), name
            assert p_value == pytest.approx(reference[1], rel=1e-6, abs=1e-12), name


def test_adf_test_hands_degenerate_series_to_statsmodels(monkeypatch):
    calls = []

    def recorded(series, **settings):
        calls.append(settings)
        return adfuller(series, **settings)

    monkeypatch.setattr(_unit_root, "adfuller", recorded)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        # Constant differences repeat the constant column: the regressions are rank deficient.
        line = 2.0 + 0.5 * np.arange(100.0)
        assert _unit_root.adf_test(line, regression="ct") == adfuller(line, regression="ct")[:2]
        assert calls == [{"regression": "ct", "autolag": "AIC"}]
        # Too short for the deterministic terms, holes, an unknown trend name: statsmodels' own errors.
        for series, regression in [(np.arange(4.0), "ct"), (np.array([1.0, np.nan] * 30), "c"),
                                   (np.arange(40.0) ** 1.5, "cx")]:
            with pytest.raises(Exception) as ours:
                _unit_root.adf_test(series, regression=regression)
            with pytest.raises(Exception) as theirs:
                adfuller(series, regression=regression)
            assert type(ours.value) is type(theirs.value)
    assert len(calls) == 4
