"""The engine forecaster shared between threads, and what it says when its data do not suit it."""
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from divevi_ro_zera.morlix.prugril import MorlixForecaster


def series(n, seed=0):
    rng = np.random.default_rng(seed)
    return 20 + np.sin(np.arange(n) / 3.0) * 3 + rng.normal(scale=0.3, size=n)


@pytest.mark.parametrize("algorithm", ["hw", "arima"])
def test_sliding_predictions_from_many_threads_equal_the_sequential_ones(algorithm):
    forecaster = MorlixForecaster(algorithm=algorithm).fit(series(120).reshape(-1, 1))
    later = series(160, seed=1)[120:].reshape(-1, 1)
    calls = [dict(prediction_type="sliding_window"), dict(prediction_type="sliding_window", prediction_horizon=3),
             dict(), dict(X=later[:7])]
    expected = [np.asarray(forecaster.predict(**({"X": later} | c))) for c in calls]
    with ThreadPoolExecutor(16) as pool:
        results = list(pool.map(lambda i: (i % 4, forecaster.predict(**({"X": later} | calls[i % 4]))), range(128)))
    for k, result in results:
        np.testing.assert_array_equal(np.asarray(result), expected[k])


def test_negative_targets_switch_the_log_transform_off_with_a_warning():
    X = (series(60) - 30).reshape(-1, 1)           # values far below -2
    forecaster = MorlixForecaster(algorithm="hw")
    with pytest.warns(UserWarning, match="log_transformed was switched off.*below -2"):
        forecaster.fit(X)
    assert forecaster.log_transformed is False
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        MorlixForecaster(algorithm="hw").fit(series(60).reshape(-1, 1))
    assert not [w for w in record if "log_transformed" in str(w.message)]


def test_missing_targets_are_named_in_the_fit_failure():
    X = series(60).reshape(-1, 1)
    X[[5, 9]] = np.nan
    with pytest.raises(Exception) as error:
        MorlixForecaster(algorithm="hw").fit(X)
    message = str(error.value)
    assert message.startswith("Failed to Fit Model.hw_additive: ")
    assert "2 missing (NaN)" in message and "finite numbers only" in message


def test_an_arima_bound_chosen_from_the_data_fits():
    forecaster = MorlixForecaster(algorithm="arima", p_min=0, p_max=-1, q_max=0).fit(series(120).reshape(-1, 1))
    assert forecaster.is_fitted_
    assert 1 <= forecaster.model[0].parameters["p"] and forecaster.model[0].parameters["q"] == 0
    assert np.isfinite(np.asarray(forecaster.predict())).all()
