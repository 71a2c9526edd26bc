"""The seasonal ARIMA and mean baselines as self-forecasting final steps, the seasonal model
against statsmodels' SARIMAX called directly."""
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.base import BaseEstimator, clone
from statsmodels.tsa.statespace.sarimax import SARIMAX

from divevi_ro_zera.deps.drelm.time_series.models import holt
from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator
from divevi_ro_zera.deps.drelm.time_series.models.mean import MeanModel
from divevi_ro_zera.deps.drelm.time_series.models.sarima import SARIMAModel


def series(rows=120, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    y = np.zeros(rows)
    for i in range(2, rows):
        y[i] = 0.6 * y[i - 1] - 0.2 * y[i - 2] + rng.normal()
    return np.column_stack([rng.normal(size=rows), y + np.sin(2 * np.pi * t / 12)])


@pytest.fixture(scope="module")
def sarima():
    X = series()
    model = SARIMAModel(target_columns=[1], pred_win=3, p=1, q=1, P=1, s=12).fit(X[:100])
    direct = SARIMAX(X[:100, [1]], order=(1, 0, 1), seasonal_order=(1, 0, 0, 12)).fit(
        method="lbfgs", maxiter=35, full_output=0, disp=0)
    return X, model, direct


def test_sarima_parameters():
    m = SARIMAModel()
    assert m.get_params() == {"time_column": [0], "feature_columns": [0], "target_columns": [0], "pred_win": 1,
                              "p": 2, "d": 0, "q": 1, "P": 0, "D": 0, "Q": 0, "s": 0, "trend": "c",
                              "method": "lbfgs", "transparams": True, "maxiter": 35}
    assert m.target_columns is SARIMAModel().target_columns and m.time_column is not m.feature_columns
    assert SARIMAModel.__mro__[1:3] == (StateSpaceEstimator, BaseEstimator)
    assert clone(SARIMAModel(p=3)).p == 3
    with pytest.raises(Exception) as raised:
        SARIMAModel(target_columns=[0, 1]).fit(series())
    assert raised.value.args == ("Only supported univariate prediction",)


def test_sarima_equals_statsmodels(sarima):
    X, model, direct = sarima
    np.testing.assert_allclose(model.fitted_model_.params, direct.params)
    np.testing.assert_allclose(model.predict(None), direct.forecast(3))
    np.testing.assert_allclose(model.predict(X[100:], prediction_type="forecast"),
                               direct.extend(X[100:, [1]]).forecast(3))
    np.testing.assert_allclose(model.predict(X[:0]), model.predict(None))
    np.testing.assert_allclose(model.predict(X[100:], prediction_type="rolling"),
                               model.predict(X[100:], prediction_type="forecast"))
    training = model.predict(X[:5], prediction_type="training")
    np.testing.assert_allclose(training, direct.predict(dynamic=False))
    assert training.shape == (100,)


def test_sarima_default_fit_is_statsmodels_without_a_trend_term():
    """The defaults, trend "c" among them, fit SARIMAX(2, 0, 1) with SARIMAX's own trend=None: the
    same parameters and forecasts, and not those of a model with a constant."""
    y = series()[:, 1] + 10.0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        model = SARIMAModel(pred_win=50).fit(y.reshape(-1, 1))
        other_trend = SARIMAModel(pred_win=50, trend="t").fit(y.reshape(-1, 1))
        options = dict(method="lbfgs", maxiter=35, disp=0)
        plain = SARIMAX(y, order=(2, 0, 1), seasonal_order=(0, 0, 0, 0), trend=None).fit(**options)
        constant = SARIMAX(y, order=(2, 0, 1), seasonal_order=(0, 0, 0, 0), trend="c").fit(**options)
    assert SARIMAX(y).trend is None and model.fitted_model_.model.trend is None
    np.testing.assert_allclose(model.fitted_model_.params, plain.params)
    np.testing.assert_allclose(model.predict(None), plain.forecast(50))
    np.testing.assert_allclose(other_trend.predict(None), plain.forecast(50))
    assert len(constant.params) == len(plain.params) + 1
    assert not np.allclose(model.predict(None), constant.forecast(50), rtol=1e-3)


def test_sarima_sliding_windows(sarima):
    X, model, direct = sarima
    rows = X[100:110]
    out = model.predict(rows, prediction_type="sliding")
    assert out.shape == (8, 3)
    results = direct
    for i in range(8):
        np.testing.assert_allclose(out[i], results.forecast(3))
        results = results.extend(rows[i:i + 1, [1]])
    assert model.predict(rows[:3], prediction_type="sliding").shape == (1, 3)
    assert model.predict(rows[:2], prediction_type="sliding").size == 0
    np.testing.assert_allclose(model.predict(None), direct.forecast(3))     # the fitted results stay as they were
    with pytest.raises(TypeError):
        model.predict(None, prediction_type="sliding")


def test_sarima_frames_targets_and_state(sarima):
    X, model, _ = sarima
    frame = pd.DataFrame(X[:100], columns=["a", "b"])
    other = SARIMAModel(target_columns=[1], pred_win=3, p=1, q=1, P=1, s=12).fit(frame, y=np.arange(100))
    np.testing.assert_allclose(other.predict(pd.DataFrame(X[100:])), model.predict(X[100:]))
    copy = pickle.loads(pickle.dumps(model))
    np.testing.assert_allclose(copy.predict(X[100:]), model.predict(X[100:]))
    with pytest.raises(NotFittedError, match="model is not fitted"):  # an AttributeError and a ValueError too
        SARIMAModel().predict(None)
    unfitted = SARIMAModel()
    unfitted.fitted_model_ = None
    with pytest.raises(Exception, match="model is not fitted"):
        unfitted.predict(X)


def test_sarima_fit_takes_no_unused_optimiser_options():
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        SARIMAModel(maxiter=5).fit(series(rows=40))


def test_mean_model():
    m = MeanModel()
    assert m.get_params() == {"time_column": [0], "feature_columns": [0], "target_columns": [0], "pred_win": 1}
    assert MeanModel.__mro__[1:3] == (StateSpaceEstimator, BaseEstimator)
    X = np.column_stack([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 7.0, 7.0]])
    model = MeanModel(target_columns=[0, 1], pred_win=3).fit(X, y=np.zeros(3))
    np.testing.assert_array_equal(model._mean, [[2.0, 5.0]])
    np.testing.assert_array_equal(model.predict(), [[2.0, 5.0, 2.0, 5.0, 2.0, 5.0]])
    np.testing.assert_array_equal(model.predict(np.zeros((10, 3)), prediction_type="rolling"), model.predict())
    assert model.predict(np.zeros((10, 3)), prediction_type="training").shape == (10, 6)
    assert model.predict(pd.DataFrame(np.zeros((5, 3))), prediction_type="sliding").shape == (3, 6)
    assert model.predict(np.zeros((3, 3)), prediction_type="sliding").shape == (1, 6)
    with pytest.raises(Exception) as raised:
        model.predict(np.zeros((2, 3)), prediction_type="sliding")
    assert raised.value.args == ("X must be > pred_win for this option",)
    for prediction_type in ("sliding", "training"):
        with pytest.raises(Exception) as raised:
            model.predict(None, prediction_type=prediction_type)
        assert raised.value.args == ("X cannot be None for this option",)
    gap = MeanModel(target_columns=[0, 1]).fit(pd.DataFrame([[1.0, np.nan], [3.0, 1.0]]))
    assert gap._mean[0, 0] == 2.0 and np.isnan(gap._mean[0, 1])
    with pytest.raises(AttributeError):
        MeanModel().predict()
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(model)).predict(), model.predict())


def test_holt_module_is_empty():
    assert [name for name in vars(holt) if not name.startswith("__")] == []


def test_final_steps_of_a_forecasting_pipeline():
    from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas
    from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster

    X = series(rows=90)
    for final, targets, expected in [(MeanModel(), [0, 1], (1, 6)), (SARIMAModel(), [1], (3,)),
                                     (Plasnas(), [0, 1], (3, 2))]:
        pipeline = Forecaster([("final", final)], feature_columns=[0, 1], target_columns=targets, pred_win=3)
        pipeline.fit(X)
        assert final.pred_win == 3 and final.target_columns == targets
        assert np.shape(final.predict(None) if not isinstance(final, MeanModel) else final.predict()) == expected
        assert pipeline.predict(X[-10:]).shape[1] == len(targets)
