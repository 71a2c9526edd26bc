"""Fitting and predicting with the windowed pipeline estimator: step application, the single pass,
sliding windows against statsmodels' AutoReg, forecasts by every route, stored history and future
look-ahead values."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.preprocessing import FunctionTransformer
from statsmodels.tsa.ar_model import AutoReg

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten, LocalizedFlattenX, NormalizedFlatten
from divevi_ro_zera.drelm.estimators.time_series.models.gleisvem import DrelmTimeSeriesEstimator
from divevi_ro_zera.drelm.joint_optimizers.cv.mugroum import TimeSeriesTrainTestSplit


def series(n=120, seed=0):
    rng = np.random.default_rng(seed)
    return 10 + np.sin(np.arange(n) / 4) + np.cumsum(rng.normal(scale=0.1, size=n))


def flat_model(lags, features=(0,), targets=(0,), ahead=None, pred_win=1, **kwargs):
    step = Flatten(feature_columns=list(features), target_columns=list(targets), lookback_win=lags, pred_win=pred_win,
                   look_ahead_columns=list(ahead or []))
    return DrelmTimeSeriesEstimator([("flatten", step), ("lr", LinearRegression())], list(features), list(targets),
                                    look_ahead_fcolumns=ahead, lookback_win=lags, pred_win=pred_win, **kwargs)


class Pair:
    """A step that returns (X + 1, y * 2) from fit_transform and transform."""

    def fit_transform(self, X, y=None):
        return X + 1, None if y is None else y * 2

    def transform(self, X):
        return X + 1, "from transform"


class FitThenTransform:
    def fit(self, X, y=None):
        self.seen = (X, y)
        return self

    def transform(self, X):
        return X * 10


def test_step_application():
    model = flat_model(3)
    X, y = np.ones((2, 2)), np.ones(2)
    bare = FunctionTransformer(lambda a: a - 1)
    model.transformer_steps = [Pair(), bare]
    Xt, yt = model._data_fit_transform(X, y)
    assert Xt.tolist() == X.tolist() and yt.tolist() == [2.0, 2.0]  # the bare array keeps the pair's target
    Xt, yt = model._data_transform(X)
    assert Xt.tolist() == X.tolist() and yt == "from transform"
    model.transformer_steps = [bare]
    assert model._data_transform(X)[1] is None
    step = FitThenTransform()
    model.transformer_steps = [step]
    assert model._data_fit_transform(X, y)[0].tolist() == (X * 10).tolist() and step.seen[0] is X
    model.transformer_steps = []
    assert model._data_fit_transform(X, y) == (X, y)
    model.transformer_steps = None
    with pytest.raises(TypeError):
        model._data_transform(X)


@pytest.mark.parametrize("y_pred, expected", [
    ([[1, 2], [3, 4], [5, 6], [7, 8]], [[1, 3, 2, 4], [5, 7, 6, 8]]),
    ([[1, 2], [3, 4], [5, 6]], [[1, 3, 2, 4]]),
    ([1, 2, 3, 4], [[1, 2], [3, 4]]),
])
def test_transformer_helper(y_pred, expected):
    model = flat_model(3, features=(0, 1), targets=(0, 1))
    assert model._transformer_helper(np.array(y_pred)).tolist() == expected


@pytest.mark.parametrize("lags", [1, 3, 7])
def test_sliding_window_and_recursive_forecast_equal_autoreg(lags):
    y = series()
    X = y.reshape(-1, 1)
    model = flat_model(lags, multistep_prediction_strategy="recursive", multistep_prediction_win=6).fit(X)
    reference = AutoReg(y, lags=lags, trend="c").fit()
    sliding = model.predict(X, prediction_type="SLIDING_WINDOW")
    assert sliding.shape == (len(y), 1) and np.isnan(sliding[:lags]).all()
    np.testing.assert_allclose(sliding[lags:, 0], reference.fittedvalues, rtol=1e-10)
    np.testing.assert_allclose(model.predict(X)[:, 0], reference.forecast(6), rtol=1e-10)
    np.testing.assert_allclose(model.predict(X, prediction_type="forecast")[:, 0], reference.forecast(6), rtol=1e-10)


def test_multioutput_forecast_equals_per_horizon_least_squares():
    y, lags, horizon = series(150, 1), 5, 4
    X = y.reshape(-1, 1)
    model = flat_model(lags, pred_win=horizon, multistep_prediction_strategy="multioutput",
                       multistep_prediction_win=horizon).fit(X)
    windows = np.lib.stride_tricks.sliding_window_view(y, lags + horizon)
    design = np.column_stack([np.ones(len(windows)), windows[:, :lags]])
    expected = [np.linalg.lstsq(design, windows[:, lags + h], rcond=None)[0] @ np.r_[1.0, y[-lags:]]
                for h in range(horizon)]
    np.testing.assert_allclose(model.predict(X)[:, 0], expected, rtol=1e-9)
    # A one-pass horizon is also what a plain forecast gives (one step window, pred_win future rows).
    plain = flat_model(lags, pred_win=horizon).fit(X)
    np.testing.assert_allclose(plain.predict(X)[:, 0], expected, rtol=1e-9)
    sliding = model.predict(X, prediction_type="sliding_window")
    assert sliding.shape == ((len(y) - lags - horizon + 1) * horizon, 1)


def test_predict_pass_padding_and_infinite_values():
    y = series(10)
    X = y.reshape(-1, 1)
    model = flat_model(3).fit(X)
    out = model._predict(X[:10])
    assert out.shape == (10, 1) and np.isnan(out[:3]).all() and not np.isnan(out[3:]).any()
    kept = model._predict(X, num_predictions=2)
    assert np.isnan(kept[:8]).all() and kept[8:].tolist() == out[8:].tolist()
    for zero_or_less in (0, -1):
        np.testing.assert_array_equal(model._predict(X, num_predictions=zero_or_less), out)
    model.data_transformation_scheme = "log"
    model.estimator.intercept_ = 1000.0  # the inverse log overflows
    with np.errstate(over="ignore"):
        assert np.isnan(model._predict(X)[3:]).all()


def test_per_target_rows_are_regrouped_by_step():
    rng = np.random.default_rng(2)
    table = rng.normal(size=(40, 2)).cumsum(axis=0)
    step = NormalizedFlatten(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=4, pred_win=3)
    model = DrelmTimeSeriesEstimator([("n", step), ("lr", LinearRegression())], [0, 1], [0, 1], lookback_win=4,
                                     pred_win=3).fit(table)
    part = table[:10]
    out = model._predict(part)  # 10 rows: 4 windows of 3 steps, no padding
    rows, _ = step.transform(part)
    raw = step.inverse_transform(model.estimator.predict(rows))
    assert out.shape == (4, 6)
    np.testing.assert_allclose(out[1], [raw[2, 0], raw[3, 0], raw[2, 1], raw[3, 1], raw[2, 2], raw[3, 2]])


def test_stored_history(raises_message):
    y = series(60)
    X = y.reshape(-1, 1).copy()
    model = flat_model(5, store_lookback_history=True).fit(X)
    assert model.lookback_data_X.tolist() == X[-5:].tolist()
    X[-1] = 0.0
    assert model.lookback_data_X[-1, 0] == y[-1]  # a copy, not a view of the caller's table
    np.testing.assert_allclose(model.predict(), flat_model(5).fit(y.reshape(-1, 1)).predict(y[-5:].reshape(-1, 1)))
    assert model._add_lookback_history_to_X(X[:2]).shape == (7, 1)
    history = model._add_lookback_history_to_X(None)
    history[0] = -1
    assert model.lookback_data_X[0, 0] != -1
    with raises_message("DIVEVIROZERA0055E", "all the input array dimensions except for the concatenation axis "
                        "must match exactly, but along dimension 1, the array at index 0 has size 1 and the array "
                        "at index 1 has size 2"):
        model._add_lookback_history_to_X(np.ones((2, 2)))
    with raises_message("DIVEVIROZERA0045E"):
        flat_model(5).fit(X).predict()
    with raises_message("DIVEVIROZERA0045E"):
        flat_model(5)._add_lookback_history_to_X(None)
    listed = flat_model([2, [1, 3]], features=(0, 0), store_lookback_history=True)
    listed._store_lookback_history_X(np.arange(20.0).reshape(-1, 1))
    assert listed.lookback_data_X[:, 0].tolist() == [16.0, 17.0, 18.0, 19.0]
    none = flat_model(0, store_lookback_history=True)
    none._store_lookback_history_X(X)
    assert none.lookback_data_X is None


def test_look_ahead_columns():
    rng = np.random.default_rng(7)
    table = np.column_stack([series(80), rng.normal(size=80)])
    table[:, 0] += 0.5 * table[:, 1]
    model = flat_model(3, ahead=[1], store_lookback_history=True).fit(table)
    assert model.is_future_exogenous_pipeline_
    assert model.look_ahead_mean.tolist() == [[table[-3:, 1].mean()]]
    with_values = model.predict(table, supporting_features=np.array([2.0]))
    with_matrix = model.predict(table, supporting_features=np.matrix([[2.0]]))
    with_means = model.predict(table)
    assert with_values.shape == (1, 1) and with_values.tolist() == with_matrix.tolist()
    expected = model.estimator.predict(np.r_[table[-3:, 0], 2.0].reshape(1, -1))
    np.testing.assert_allclose(with_values[0], expected[0], rtol=1e-12)
    assert with_means[0, 0] != with_values[0, 0]


def test_future_rows_of_look_ahead_columns(raises_message):
    model = flat_model(3, features=(0, 1, 2, 3), targets=(0,), ahead=[4, 5], pred_win=2)
    out = model._add_exogenous_to_X(np.zeros((4, 6)), np.array([[1.0, 2.0], [3.0, 4.0]]))
    assert out.shape == (6, 6) and np.isnan(out[4:, :4]).all() and out[4:, 4:].tolist() == [[1, 2], [3, 4]]
    one = flat_model(3, ahead=[1], pred_win=2)._add_exogenous_to_X(np.zeros((1, 2)), np.array([5.0, 6.0]))
    assert one[1:, 1].tolist() == [5.0, 6.0]
    with pytest.raises(AssertionError, match="number of rows in exogenous cols should match with pred win."):
        model._add_exogenous_to_X(np.zeros((4, 6)), np.ones((3, 2)))
    with pytest.raises(AssertionError, match="exogenous cols not in proper format."):
        model._add_exogenous_to_X(np.zeros((4, 6)), np.ones((2, 3)))
    unfitted = flat_model(3, ahead=[1]).fit(np.column_stack([series(30), series(30, 2)]))
    with raises_message("DIVEVIROZERA0045E"):  # no future values and no stored means to stand in
        unfitted.predict(np.ones((5, 2)))


def test_forecast_routes_and_shapes(raises_message):
    y = series(80)
    X = y.reshape(-1, 1)
    recursive = flat_model(4, multistep_prediction_strategy="recursive", multistep_prediction_win=5).fit(X)
    assert recursive.predict(X).shape == (5, 1)
    pred_win_zero = flat_model(4, pred_win=0).fit(X)
    last = pred_win_zero.predict(X)
    assert last.shape == (1, 1)
    np.testing.assert_allclose(last[0], pred_win_zero.estimator.predict(X[-4:].reshape(1, -1)).ravel())
    longer = flat_model(4).fit(X)
    np.testing.assert_array_equal(longer.predict(X), longer.predict(X[-4:]))
    no_strategy = flat_model(4, multistep_prediction_win=3).fit(X)
    with raises_message("DIVEVIROZERA0051E"):
        no_strategy.predict(X)
    with raises_message("DIVEVIROZERA0047E", "4", "3"):
        longer.predict(X[:3])
    with raises_message("DIVEVIROZERA0046E", "Sliding_Window"):
        pred_win_zero.predict(X, prediction_type="Sliding_Window")
    with raises_message("DIVEVIROZERA0046E", "batch"):
        longer.predict(X, prediction_type="batch")
    with raises_message("DIVEVIROZERA0046E", 7):
        longer.predict(X, prediction_type=7)
    holed = X.copy()
    holed[3] = np.nan
    with raises_message("DIVEVIROZERA0067E"):
        longer.predict(holed, prediction_type="batch")  # the missing value is reported first
    with pytest.raises(ValueError, match="infinity"):  # past the missing-value check, refused by the window step
        longer.predict(np.r_[X, [[np.inf]]], prediction_type="sliding_window")
    with raises_message("DIVEVIROZERA0047E", "4", "0"):
        longer.predict(None, prediction_type="sliding_window")
    with raises_message("DIVEVIROZERA0045E"):
        longer.predict()


def test_fit_sets_cross_validation_and_encodes_targets():
    rng = np.random.default_rng(5)
    table = rng.normal(size=(13, 2)).cumsum(axis=0) + 20
    model = flat_model(3).fit(table[:, :1])
    assert isinstance(model.cv, TimeSeriesTrainTestSplit) and model.cv.n_test_size == 3  # 10 windows
    kept = TimeSeriesTrainTestSplit(n_test_size=1)
    assert flat_model(3).set_cross_validation(kept).fit(table[:, :1]).cv is kept
    step = LocalizedFlattenX(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=3)
    encoded = DrelmTimeSeriesEstimator([("l", step), ("lr", LinearRegression())], [0, 1], [0, 1], lookback_win=3,
                                       multivariate_column_encoding=True)
    encoded.transformer_steps = [Flatten()]
    assert encoded._multi_variate_col_encoder(np.zeros((4, 1))).shape == (4, 1)  # only per-column steps
    from divevi_ro_zera.deps.drelm.preprocessing.drazou import DifferenceFlatten
    encoded.transformer_steps = [DifferenceFlatten()]
    assert encoded._multi_variate_col_encoder(np.zeros((5, 1)))[:, 1:].tolist() == \
        [[1, 0], [0, 1], [1, 0], [0, 1], [0, 0]]
    per_column = DrelmTimeSeriesEstimator(
        [("d", DifferenceFlatten(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=3)),
         ("lr", LinearRegression())], [0, 1], [0, 1], lookback_win=3, multivariate_column_encoding=True).fit(table)
    assert per_column.estimator.coef_.shape == (1, 4)  # two differences and two indicators
    assert per_column.predict(table).shape == (1, 2)
