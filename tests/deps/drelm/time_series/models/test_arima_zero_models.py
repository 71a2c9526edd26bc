"""The ARIMA forecaster against statsmodels' ARIMA of the order it chose, its prediction types
against its own forecasts, and the zero baseline beside the mean baseline."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.base import BaseEstimator, clone
from statsmodels.tsa.arima.model import ARIMA
from statsmodels.tsa.arima_process import arma_generate_sample

from divevi_ro_zera.deps.drelm.time_series.models.arima import ARIMAModel
from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator
from divevi_ro_zera.deps.drelm.time_series.models.mean import MeanModel
from divevi_ro_zera.deps.drelm.time_series.models.zero import ZeroModel
from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster

NO_ARGUMENTS = {"time_column": [0], "feature_columns": [0], "target_columns": [0], "pred_win": 1}


def table(integrate, rows=600, seed=3):
    """Column 0 noise, column 1 an ARMA(1, 1) series (AR -0.5, MA 0.3) around 5, or its cumulative sum."""
    rng = np.random.default_rng(seed)
    y = arma_generate_sample([1, 0.5], [1, 0.3], rows, distrvs=rng.standard_normal)
    y = np.cumsum(y) if integrate else y + 5.0
    return np.column_stack([rng.normal(size=rows), y])


@pytest.fixture(scope="module", params=[0, 1], ids=["stationary", "integrated"])
def fitted(request):
    X = table(request.param)
    model = ARIMAModel(target_columns=[1], pred_win=5).fit(X[:500])
    par = model.model_.parameters
    order = (par["p"], par["d"], par["q"])
    reference = ARIMA(X[:500, 1], order=order, trend="c" if par["d"] == 0 else "n").fit()
    return X, model, reference, request.param


def test_parameters_markers_and_pickles():
    model = ARIMAModel()
    assert model.get_params() == NO_ARGUMENTS and ZeroModel().get_params() == NO_ARGUMENTS
    assert ARIMAModel.__mro__[1:3] == (StateSpaceEstimator, BaseEstimator)
    assert isinstance(ZeroModel(), StateSpaceEstimator)
    assert clone(ARIMAModel(pred_win=3)).pred_win == 3
    X = table(0, rows=80)
    fitted = ARIMAModel(target_columns=[1], pred_win=2).fit(X)
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(fitted)).predict(X[:7]), fitted.predict(X[:7]))


def test_order_and_forecasts_match_statsmodels(fitted):
    X, model, reference, integrate = fitted
    par = model.model_.parameters
    assert par["d"] == integrate
    scale = np.std(np.diff(X[:500, 1]))
    np.testing.assert_allclose(model.predict(None), reference.forecast(5), atol=0.05 * scale)
    np.testing.assert_allclose(model.predict(X[500:540]), reference.append(X[500:540, 1]).forecast(5),
                               atol=0.05 * scale)
    training = model.predict(None, prediction_type="training")
    assert training.shape == (500,)
    np.testing.assert_allclose(training[10:], reference.predict(dynamic=False)[10:], atol=0.05 * scale)


def test_sliding_rows_are_forecasts_after_each_prefix(fitted):
    X, model, _, _ = fitted
    before = model.predict(None)
    new = X[500:512]
    sliding = model.predict(new, prediction_type="sliding")
    assert sliding.shape == (8, 5)
    for i in range(8):
        np.testing.assert_allclose(sliding[i], model.predict(new[:i]), rtol=1e-12)
    assert model.predict(new[:4], prediction_type="sliding").shape == (0, 5)
    np.testing.assert_array_equal(model.predict(None), before)        # new rows went into copies
    np.testing.assert_array_equal(model.predict(new[:0]), before)
    frame = pd.DataFrame(X[:500], columns=["noise", "y"])
    np.testing.assert_allclose(ARIMAModel(target_columns=[1], pred_win=5).fit(frame).predict(pd.DataFrame(new)),
                               model.predict(new))


@pytest.mark.parametrize("call, error, text", [
    (lambda: ARIMAModel(target_columns=[0, 1]).fit(table(0, rows=50)), Exception,
     "Only supported univariate prediction"),
    (lambda: ARIMAModel().predict(None), NotFittedError, "model is not fitted"),
    (lambda: ARIMAModel().fit(np.ones((1, 1))), ValueError, "at least 2 training rows, got 1"),
    (lambda: ARIMAModel(target_columns=[1]).fit(table(0, rows=50)).predict(None, prediction_type="sliding"),
     Exception, "X cannot be None for this option"),
])
def test_refusals(call, error, text):
    with pytest.raises(error, match=text):
        call()


def test_final_step_of_a_forecasting_pipeline():
    X = table(1, rows=120)
    step = ARIMAModel()
    pipeline = Forecaster([("arima", step)], feature_columns=[0, 1], target_columns=[1], pred_win=3).fit(X[:100])
    assert step.target_columns == [1] and step.pred_win == 3
    direct = ARIMAModel(target_columns=[1], pred_win=3).fit(X[:100])
    np.testing.assert_allclose(pipeline.predict(X[100:]).ravel(), direct.predict(X[100:]))


@pytest.mark.parametrize("prediction_type, rows, shape", [
    ("forecast", 10, (1, 6)), ("rolling", 10, (1, 6)), ("training", 10, (10, 6)), ("sliding", 5, (3, 6)),
])
def test_zero_model_has_the_mean_models_shapes(prediction_type, rows, shape):
    X = np.column_stack([np.arange(8.0), np.full(8, np.nan), np.ones(8)])
    zero = ZeroModel(target_columns=[1, 2], pred_win=3).fit(X)
    mean = MeanModel(target_columns=[1, 2], pred_win=3).fit(X)
    new = np.ones((rows, 3))
    out = zero.predict(new, prediction_type=prediction_type)
    assert out.shape == mean.predict(new, prediction_type=prediction_type).shape == shape
    assert not out.any()
