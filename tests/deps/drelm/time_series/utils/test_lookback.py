"""Lookback recommendations against statsmodels' order selection and least-squares fits."""
import numpy as np
import pytest
from statsmodels.datasets import sunspots
from statsmodels.regression.linear_model import OLS
from statsmodels.tsa.ar_model import ar_select_order
from statsmodels.tsa.arima_process import arma_generate_sample
from statsmodels.tsa.stattools import pacf

from divevi_ro_zera.deps.drelm.time_series.utils.lookback import intelligent_lookback_window, order_paths


def ar(coefficients, n=1500, seed=0, level=20.0):
    rng = np.random.default_rng(seed)
    return arma_generate_sample(np.r_[1, -np.asarray(coefficients)], [1], n, distrvs=rng.standard_normal) + level


AR3 = ar([0.6, -0.3, 0.2])
AR7 = ar([0.3, 0.1, -0.2, 0.1, 0.15, -0.1, 0.25], seed=1)
SUNSPOTS = sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()


@pytest.mark.parametrize("series", [AR3, AR7, SUNSPOTS], ids=["ar3", "ar7", "sunspots"])
@pytest.mark.parametrize("criterion", ["aic", "bic"])
def test_information_criteria_pick_the_order_of_statsmodels(series, criterion):
    expected = ar_select_order(series, maxlag=50, ic=criterion).ar_lags
    # A time column in front is not read.
    X = np.column_stack([np.arange(len(series)), series])
    found = intelligent_lookback_window(X, feature_columns=[1], target_columns=[1], approach=criterion,
                                        max_lookback=50)
    assert found == (expected[-1] if expected else np.nan)


def test_order_path_agrees_with_least_squares_fits_and_the_partial_autocorrelations():
    series = AR3[:300]
    path = order_paths(series[:, None], 8)
    for p in (0, 1, 4, 8):
        design = np.column_stack([np.ones(300 - 8)] + [series[8 - j:300 - j] for j in range(1, p + 1)])
        fit = OLS(series[8:], design).fit()
        assert path["ssr"][0, p] == pytest.approx(fit.ssr, rel=1e-9)
        if p:
            t = fit.params[-1] / np.sqrt(fit.cov_params()[-1, -1])
            assert path["tstat"][0, p] == pytest.approx(t, rel=1e-7)
    np.testing.assert_allclose(path["pacf"][0], pacf(series, nlags=8, method="ywadjusted"), atol=1e-10)


def test_t_statistic_and_partial_autocorrelation_cutoffs():
    X = AR3[:, None]
    assert intelligent_lookback_window(X, [0], [0], approach="multi-stat") == 3
    # The largest significant newest lag is at least the true order.
    assert intelligent_lookback_window(X, [0], [0], approach="t-stat") >= 3


@pytest.mark.parametrize("approach", ["cv", "model-cv"])
def test_cross_validated_windows_cover_the_order(approach):
    found = intelligent_lookback_window(AR3[:600, None], [0], [0], approach=approach, max_lookback=12)
    assert 3 <= found <= 12


def test_several_targets_take_the_largest_recommendation():
    X = np.column_stack([AR3, AR7])
    assert intelligent_lookback_window(X, [0, 1], [0, 1], approach="bic") == max(
        intelligent_lookback_window(X, [0], [0], approach="bic"), intelligent_lookback_window(X, [1], [1], approach="bic"))


def test_no_recommendation_is_nan():
    noise = np.random.default_rng(3).standard_normal((400, 1))
    assert np.isnan(intelligent_lookback_window(noise, [0], [0], approach="bic"))
    # Too few rows for any order.
    assert np.isnan(intelligent_lookback_window(noise[:3], [0], [0], approach="aic"))


@pytest.mark.parametrize("kwargs, message", [
    ({"approach": "hqic"}, "approach must be one of"),
    ({"max_lookback": 0}, "max_lookback must be at least 1"),
    ({"target_columns": [5]}, "outside the 1 columns"),
    ({"target_columns": None}, "target_columns are required"),
])
def test_bad_arguments_are_refused(kwargs, message):
    arguments = dict(feature_columns=[0], target_columns=[0], approach="aic")
    arguments.update(kwargs)
    with pytest.raises(ValueError, match=message):
        intelligent_lookback_window(AR3[:, None], **arguments)
