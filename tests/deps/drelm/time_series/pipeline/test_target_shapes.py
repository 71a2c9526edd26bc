"""The forecasting pipelines hand their final step the targets in the shape it fits on: one target
column goes to a scikit-learn estimator as a vector (a column makes it warn of a conversion, once per
candidate of a search), while estimators that take tables of targets, and the library's own
forecasters, get the table as the windows made it."""
import warnings

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.ensemble import GradientBoostingRegressor, RandomForestRegressor
from sklearn.exceptions import DataConversionWarning
from sklearn.linear_model import LinearRegression
from sklearn.multioutput import MultiOutputRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.svm import SVR

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import DeepAD, Forecaster, PredAD

SERIES = (np.sin(np.arange(160) / 5.0) + np.arange(160) / 40.0).reshape(-1, 1)


class Shapes(BaseEstimator):
    """A forecaster of the library's kind: records the shape of the targets it is fitted on."""

    def fit(self, X, y=None):
        self.y_shape_ = np.shape(y)
        self.mean_ = np.mean(y, axis=0)
        return self

    def predict(self, X):
        return np.tile(self.mean_, (len(X), 1))


def forecaster(estimator, pred_win=1, kind=Forecaster):
    return kind([("flat", Flatten()), ("est", estimator)], feature_columns=[0], target_columns=[0], lookback_win=5,
                pred_win=pred_win, store_lookback_history=True)


@pytest.fixture
def conversions_fail():
    with warnings.catch_warnings():
        warnings.simplefilter("error", DataConversionWarning)
        yield


@pytest.mark.parametrize("estimator", [
    SVR(), RandomForestRegressor(n_estimators=5, random_state=0),
    GradientBoostingRegressor(n_estimators=5, random_state=0), make_pipeline(StandardScaler(), SVR()),
    LinearRegression(),
], ids=lambda e: type(e).__name__)
def test_one_target_column_reaches_scikit_learn_as_a_vector(estimator, conversions_fail):
    f = forecaster(clone(estimator)).fit(SERIES)
    Xt, yt = forecaster(clone(estimator))._get_fit_X_y(SERIES)
    assert yt.shape == (len(Xt), 1)  # what the windows make
    # the same model as fitting the estimator by hand on the windows and the vector of targets
    reference = clone(estimator).fit(Xt, yt.ravel())
    np.testing.assert_allclose(np.ravel(f.steps[-1][1].predict(Xt)), reference.predict(Xt), rtol=1e-12, atol=1e-12)
    assert f.predict().shape == (1, 1) and f.predict(SERIES, prediction_type="sliding").ndim == 2


def test_tables_of_targets_stay_tables(conversions_fail):
    own = forecaster(Shapes()).fit(SERIES)
    assert own.steps[-1][1].y_shape_ == (155, 1)  # the library's own estimators: unchanged
    several = forecaster(MultiOutputRegressor(SVR())).fit(SERIES)  # takes tables only
    assert len(several.steps[-1][1].estimators_) == 1
    horizon = forecaster(MultiOutputRegressor(SVR()), pred_win=3).fit(SERIES)
    assert len(horizon.steps[-1][1].estimators_) == 3 and horizon.predict().shape == (3, 1)


def test_prediction_anomaly_pipelines_fit_scikit_learn_members_without_conversions(conversions_fail):
    single = forecaster(SVR(), kind=PredAD).fit(SERIES[:120])
    assert single.training_error_.shape == (120, 1)
    ensemble = DeepAD([forecaster(SVR(), kind=PredAD), forecaster(GradientBoostingRegressor(n_estimators=5,
                                                                                         random_state=0), kind=PredAD)])
    ensemble.fit(SERIES[:120])
    assert ensemble.anomaly_score(SERIES[120:], prediction_type="sliding").shape[0] == 40
