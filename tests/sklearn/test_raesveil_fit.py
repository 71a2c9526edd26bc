"""Windowed transformed-target regressor: construction, checks, fit and future exogenous input."""
import logging
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.neighbors import KNeighborsRegressor
from sklearn.pipeline import Pipeline

from divevi_ro_zera.sklearn import raesveil
from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor as Regressor
from divevi_ro_zera.sklearn.raesveil import get_future_exogenous_input
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer


def test_construction_and_checks(catalogue):
    default = Regressor()
    assert default.get_params(deep=False) == {
        "feature_columns": None, "target_columns": None, "regressor": None, "lookback_window": 10,
        "prediction_horizon": 1, "scaling_func": None, "inverse_scaling_func": None, "check_inverse": False,
        "short_name": "", "one_shot": False, "row_mean_center": False, "estimator_prediction_type": "forecast",
        "time_column": -1, "random_state": 42}
    assert (default.cached_last_window_train_set_, default.forecasts_, default.exogenous_imputer) == (None,) * 3
    assert default.debug is False and default.use_target_columns_ is True
    assert default.func == default.function and default.inverse_func == default.inverse_function
    assert Regressor([1, 0], [0, 1]).is_exogenous_pipeline_ is False
    assert Regressor([0, 1, 2], [0]).is_exogenous_pipeline_ is True
    assert Regressor([0], None).is_exogenous_pipeline_ is False
    with pytest.raises(RuntimeError, match="Row mean center is not supported for exogenous use cases."):
        Regressor([0, 1, 2], [0], row_mean_center=True)
    with pytest.raises(Exception) as info:
        Regressor(time_column=0)
    assert info.value.args == (catalogue("DIVEVIROZERA0058E"),)
    with pytest.raises(ValueError, match="If one of feature or target columns is specified"):
        Regressor([0], None, regressor=Pipeline([("e", LinearRegression())])).fit(np.ones((5, 2)), None)
    # a clone repeats construction from the parameters
    copy = clone(Regressor([0, 1], [0], regressor=LinearRegression(), random_state=3))
    assert copy.is_exogenous_pipeline_ is True and copy.random_state == 3 and copy.func == copy.function


ONE_STEP = Pipeline([("est", LinearRegression())])
TWO_STEPS = Pipeline([("window", SmallDataWindowTransformer(lookback_window=4)), ("est", LinearRegression())])
THREE_STEPS = Pipeline([("window", SmallDataWindowTransformer(lookback_window=4)), ("impute", SimpleImputer()),
                        ("est", LinearRegression())])


@pytest.mark.parametrize("settings, message", [
    (dict(regressor=ONE_STEP), r"regressor is a pipeline of 1 step\(s\) \('est'\): with row_mean_center=False the "
                               r"regressor must be a pipeline whose first step builds the lag windows, then an "
                               r"imputer step and last the regressor"),
    (dict(regressor=TWO_STEPS), r"regressor is a pipeline of 2 step\(s\) \('window', 'est'\)"),
    (dict(regressor=THREE_STEPS, short_name="LinearSVR"), r"then an imputer step, a scaler step and last"),
    (dict(regressor=None), r"regressor is None: with row_mean_center=False"),
    (dict(regressor=LinearRegression()), r"regressor is a LinearRegression, not a pipeline"),
    (dict(regressor=LinearRegression(), row_mean_center=True),
     r"regressor is a LinearRegression, not a pipeline: with row_mean_center=True .* Pipeline\(\[\('est', Ridge\(\)\)\]\)"),
    (dict(regressor=THREE_STEPS, row_mean_center=True), "Row-mean-centred prediction needs a regressor pipeline of "
                                                         "exactly one step."),
])
def test_a_regressor_that_prediction_cannot_read_is_refused_before_fitting(series_table, settings, message):
    """Prediction reads the steps of the fitted regressor: a pipeline it cannot read is refused
    by fit with what to give, before any fitting (it used to fail after it, on a missing step)."""
    model = Regressor(lookback_window=4, prediction_horizon=3, **settings)
    with pytest.raises(ValueError, match=message):
        model.fit(series_table[:, :1], None)
    assert not hasattr(model, "regressor_") and model.cached_last_window_train_set_ is None


@pytest.mark.parametrize("settings", [dict(regressor=ONE_STEP, row_mean_center=True), dict(regressor=THREE_STEPS)])
def test_the_pipelines_the_refusal_names_forecast(series_table, settings):
    model = Regressor(lookback_window=4, prediction_horizon=3, **settings).fit(series_table[:, :1], None)
    assert model.predict().shape == (3, 1) and np.all(np.isfinite(model.predict()))


def test_text_form_accessors_and_column_choice(series_table, windowed):
    pipe = windowed(4)
    model = Regressor(regressor=pipe, lookback_window=4)
    assert repr(model) == repr(pipe)
    assert model.get_estimators == [pipe]
    del model.regressor
    assert model.get_estimators == [None]
    model = Regressor(regressor=windowed(4), lookback_window=4).fit(series_table[:, :2], None)
    assert model.feature_columns == [0, 1] and model.target_columns is model.feature_columns
    assert model.is_exogenous_pipeline_ is False
    model._adjust_indices()
    assert model.feature_columns == [] and model.target_columns == []
    model.fit(series_table[:, :2], None)
    assert model.feature_columns == [0, 1]
    model._adjust_indices([1], [1])
    model.fit(series_table, None)
    assert model.forecasts_.shape == (1, 1)


def test_function_shifts_targets_one_row(series_table):
    model = Regressor()
    np.testing.assert_array_equal(model.function(np.array([[1.0], [2.0], [3.0]])), [[2], [3], [2.5]])
    assert model.inverse_function("anything") == "anything"
    rmc = Regressor(row_mean_center=True)
    y = np.arange(4.0).reshape(2, 2)
    assert rmc.function(y) is y


def test_fit_caches_the_last_window_and_stores_the_forecast(series_table, windowed):
    X = series_table[:, :2]
    model = Regressor(regressor=windowed(5), lookback_window=5, prediction_horizon=3)
    assert model.fit(X, None) is model
    np.testing.assert_array_equal(model.cached_last_window_train_set_, X[-5:])
    assert model.forecasts_.shape == (3, 2)
    np.testing.assert_array_equal(model.forecasts_, model.predict_rowwise_2d(X[-5:])[-1].reshape(3, 2))
    model.fit(X[:5], None)
    assert model.cached_last_window_train_set_ is X[:5] or np.array_equal(model.cached_last_window_train_set_, X[:5])
    model.fit(X[:6], None)
    np.testing.assert_array_equal(model.cached_last_window_train_set_, X[1:6])


def test_one_step_model_never_learns_a_filled_in_target(series_table, windowed):
    """The last training row has no next row: it is not a training example."""
    X = series_table[:, :1]
    model = Regressor(regressor=windowed(3), lookback_window=3).fit(X, None)
    est = model.regressor_.steps[-1][1]
    lags = model.regressor_.steps[0][1].transform(X[:-1])
    want = LinearRegression().fit(SimpleImputer().fit_transform(lags), X[1:, 0])
    np.testing.assert_allclose(est.coef_, want.coef_)
    # a nearest-neighbour model would otherwise forecast the column mean from the last window
    knn = Regressor(regressor=windowed(3, KNeighborsRegressor(n_neighbors=1)), lookback_window=3).fit(X, None)
    assert not np.isclose(knn.forecasts_[0, 0], X[1:, 0].mean())


def test_given_targets_and_byte_order(series_table, windowed):
    X = series_table[:, :2]
    model = Regressor(regressor=windowed(4), lookback_window=4)
    model.use_target_columns_ = False
    model.fit(X, X * 2)
    plain = Regressor(regressor=windowed(4), lookback_window=4).fit(X, None)
    np.testing.assert_allclose(model.regressor_.steps[-1][1].coef_, 2 * plain.regressor_.steps[-1][1].coef_)
    # row mean centring trains on the same values whatever their byte order
    swapped = X.astype(">f8") if np.little_endian else X.astype("<f8")
    native = Regressor(regressor=Pipeline([("e", LinearRegression())]), lookback_window=4,
                       row_mean_center=True).fit(X, None)
    other = Regressor(regressor=Pipeline([("e", LinearRegression())]), lookback_window=4,
                      row_mean_center=True).fit(swapped, None)
    np.testing.assert_allclose(native.regressor_.steps[0][1].coef_, other.regressor_.steps[0][1].coef_)
    np.testing.assert_allclose(native.forecasts_, other.forecasts_)


def test_pickles_and_older_state(series_table, windowed):
    model = Regressor(regressor=windowed(4), lookback_window=4, prediction_horizon=2).fit(series_table, None)
    restored = pickle.loads(pickle.dumps(model))
    assert type(restored).__module__ == "divevi_ro_zera.sklearn.raesveil"
    np.testing.assert_array_equal(restored.predict(series_table[:30], prediction_type="rowwise"),
                                  model.predict(series_table[:30], prediction_type="rowwise"))
    del restored.use_target_columns_, restored.debug
    restored.fit(series_table, None)
    np.testing.assert_array_equal(restored.predict(), model.forecasts_)
    assert restored.debug is False


class TestFutureExogenousInput:
    @pytest.fixture
    def imputer(self):
        return SimpleImputer().fit(np.array([[0.0, 1, 2], [2, 3, 4]]))  # means 1, 2, 3

    def test_given_rows_padded_cut_and_filled(self, imputer):
        X = np.zeros((4, 5))
        got = get_future_exogenous_input(imputer, None, X, [0, 2, 4], 4)
        np.testing.assert_array_equal(got, [[1, 2, 3]] * 4)
        given = np.array([[7.0, nan, 9], [4, 5, 6]])
        before = given.copy()
        got = get_future_exogenous_input(imputer, given, X, [0, 2, 4], 5)
        np.testing.assert_array_equal(got, [[7, 2, 9], [4, 5, 6], [1, 2, 3], [1, 2, 3], [1, 2, 3]])
        np.testing.assert_array_equal(given, before)
        many = np.arange(21.0).reshape(7, 3)
        np.testing.assert_array_equal(get_future_exogenous_input(imputer, many, X, [0, 2, 4], 5), many[:5])
        np.testing.assert_array_equal(get_future_exogenous_input(imputer, many.astype(int)[:2], X, [0, 2, 4], 3),
                                      [[0, 1, 2], [3, 4, 5], [1, 2, 3]])
        with pytest.raises(AssertionError, match="supporting_features.shape\\[1\\] is incorrect"):
            get_future_exogenous_input(imputer, np.ones((2, 2)), X, [0, 2, 4], 2)

    def test_check_of_given_values(self, caplog, catalogue):
        model = Regressor([0, 1, 2], [1], prediction_horizon=3)
        assert model._check_future_exogenous(np.ones((3, 2))) is True
        with caplog.at_level(logging.WARNING, logger=raesveil.LOGGER.name):
            assert model._check_future_exogenous(np.ones((3, 3))) is False
            assert model._check_future_exogenous(np.ones((2, 2))) is False
            assert model._check_future_exogenous(np.ones(3)) is False
        assert [r.getMessage() for r in caplog.records] == [catalogue("DIVEVIROZERA0008W", 3, 2)] * 3
        assert raesveil.LOGGER.name == "divevi_ro_zera.sklearn.raesveil"
        with pytest.raises(ValueError) as info:
            model._check_future_exogenous([[1.0, 2.0]] * 3)
        assert str(info.value) == catalogue("DIVEVIROZERA0090E")

    def test_fit_prepares_the_imputer_and_training_forecast(self, series_table, windowed):
        model = Regressor([0, 1, 2], [0], regressor=windowed(4), lookback_window=4, prediction_horizon=3)
        model.fit(series_table, None)
        np.testing.assert_allclose(model.exogenous_imputer.statistics_, series_table[:, 1:].mean(axis=0))
        means = np.tile(series_table[:, 1:].mean(axis=0), (3, 1))
        want = model.predict_rowwise_2d(series_table[-4:], supporting_features=means)[-1].reshape(3, 1)
        np.testing.assert_array_equal(model.forecasts_, want)
        assert Regressor(regressor=windowed(4), lookback_window=4).fit(series_table, None).exogenous_imputer is None


nan = np.nan
