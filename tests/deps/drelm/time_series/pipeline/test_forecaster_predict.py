"""Forecaster fit, predict by prediction type, prediction intervals and score."""
import numpy as np
import pytest
import statsmodels.api as sm
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.base import clone
from sklearn.linear_model import LinearRegression
from sklearn.metrics import mean_absolute_error, mean_squared_error, get_scorer, make_scorer
from statsmodels.tsa.ar_model import AutoReg

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.preprocessing.transformer import Log
from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster

from pipeline_steps import Final, FinalWithOutputType, IntervalRegressor, Plain, StateSpace, Windowed

CO2 = sm.datasets.co2.load_pandas().data["co2"].interpolate().to_numpy()[:800]
TABLE = np.arange(20.0).reshape(10, 2)


def capturing(final=None, **settings):
    """A Forecaster whose one transformer hands the prepared rows to the final step unchanged."""
    settings.setdefault("target_columns", [0])
    settings.setdefault("feature_columns", [0, 1])
    capture = Plain()
    return Forecaster([("capture", capture), ("model", final or Final())], **settings), capture


def prepared(capture):
    return np.asarray(capture.calls[-1][1][0], dtype=float)


def flatten_forecaster(lookback, pred_win, **settings):
    return Forecaster([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0],
                      target_columns=[0], lookback_win=lookback, pred_win=pred_win, **settings)


# ---------------------------------------------------------------------------------------------
# Against outside references


@pytest.mark.parametrize("lags", [1, 4, 12])
def test_windowed_regression_is_autoregression(lags):
    reference = AutoReg(CO2, lags=lags, trend="c").fit()
    f = flatten_forecaster(lags, 1, store_lookback_history=True).fit(CO2.reshape(-1, 1))
    training = f.predict(CO2.reshape(-1, 1), prediction_type="training")
    np.testing.assert_allclose(training.ravel(), reference.fittedvalues, rtol=0, atol=1e-8)
    np.testing.assert_allclose(f.predict(CO2.reshape(-1, 1)).ravel(), reference.forecast(1), rtol=0, atol=1e-8)
    np.testing.assert_allclose(f.predict().ravel(), reference.forecast(1), rtol=0, atol=1e-8)


def reference_direct(series, lookback, pred_win):
    """Windows and targets by hand, one multi-output linear regression."""
    windows = sliding_window_view(series, lookback + pred_win)
    model = LinearRegression().fit(windows[:, :lookback], windows[:, lookback:])
    return model, sliding_window_view(series, lookback)


def test_multi_step_forecast_sliding_rolling_and_score_against_a_hand_made_regression():
    lookback, pred_win = 6, 3
    series = CO2[:300]
    model, windows = reference_direct(series, lookback, pred_win)
    f = flatten_forecaster(lookback, pred_win, store_lookback_history=True).fit(series.reshape(-1, 1))

    np.testing.assert_allclose(f.predict(series.reshape(-1, 1)).ravel(), model.predict(windows[-1:]).ravel(),
                               atol=1e-8)
    test = CO2[300:340]
    sliding = f.predict(test.reshape(-1, 1), prediction_type="sliding")
    joined = np.concatenate((series[-lookback:], test))
    expected = model.predict(sliding_window_view(joined, lookback)[:len(test) - pred_win + 1])
    np.testing.assert_allclose(sliding, expected, atol=1e-8)
    truth = sliding_window_view(test, pred_win)
    assert f.score(test.reshape(-1, 1)) == pytest.approx(-mean_absolute_error(truth, expected), abs=1e-9)

    rolling = f.predict(test.reshape(-1, 1), prediction_type="rolling")
    expected = model.predict(sliding_window_view(joined, lookback)[:len(test) + 1])
    np.testing.assert_allclose(rolling, expected.reshape(-1, 1), atol=1e-8)


def test_log_step_before_the_window_transformer():
    lookback = 4
    series = CO2[:200]
    f = Forecaster([("log", Log()), ("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0],
                   target_columns=[0], lookback_win=lookback, pred_win=1, store_lookback_history=True)
    f.fit(series.reshape(-1, 1))
    logged = np.log1p(series)
    model, windows = reference_direct(logged, lookback, 1)
    np.testing.assert_allclose(f.predict(series.reshape(-1, 1)).ravel(),
                               np.expm1(model.predict(windows[-1:])).ravel(), rtol=1e-12)
    training = f.predict(series.reshape(-1, 1), prediction_type="training")
    np.testing.assert_allclose(training.ravel(), np.expm1(model.predict(windows[:-1])).ravel(), rtol=1e-12)


def test_two_targets_forecast_time_step_first():
    data = np.column_stack((CO2[:200], CO2[:200] * 2 + 1))
    f = Forecaster([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0, 1],
                   target_columns=[0, 1], lookback_win=3, pred_win=2).fit(data)
    forecast = f.predict(data)
    windows = sliding_window_view(data, 5, axis=0)                      # (n, 2, 5)
    inputs = windows[:, :, :3].transpose(0, 2, 1).reshape(len(windows), -1)
    targets = windows[:, :, 3:].transpose(0, 2, 1).reshape(len(windows), -1)
    model = LinearRegression().fit(inputs, targets)
    last = data[-3:].reshape(1, -1)
    np.testing.assert_allclose(forecast, model.predict(last).reshape(2, 2), atol=1e-6)


# ---------------------------------------------------------------------------------------------
# Fit


def test_lookback_window_must_be_set():
    window = Windowed(lookback_win=9)
    f = Forecaster([("w", window), ("model", Final())], feature_columns=[0], target_columns=[0])
    with pytest.raises(Exception, match="^Set the lookback window to integer value$"):
        f.fit(TABLE)
    with pytest.raises(Exception, match="^Set the lookback window$"):
        f._get_fit_X_y(TABLE)
    assert window.lookback_win == 9 and window.feature_columns is None
    f.lookback_win = 0
    assert f.fit(TABLE) is f


def test_state_space_final_step():
    final = StateSpace(lookback_win=4)
    f = Forecaster([("w", Windowed()), ("model", final)], feature_columns=[0], target_columns=[0],
                   store_lookback_history=True, pred_win=2)
    f.fit(TABLE)
    assert final.lookback_win is None and not hasattr(f, "lookback_data_X")
    assert f.predict(TABLE, prediction_type="sliding").shape == (6,)
    assert final.predictions[-1][1] == "sliding"
    np.testing.assert_array_equal(f.predict(TABLE), np.arange(6.0).reshape(-1, 1))
    with pytest.raises(Exception, match="gives none"):
        f.predict_interval(TABLE)


def test_fit_stores_the_checked_input_before_the_steps_and_keeps_old_history():
    window = Windowed()
    f = Forecaster([("w", window), ("model", Final())], feature_columns=[0], target_columns=[1], lookback_win=3,
                   store_lookback_history=True)
    f.fit(TABLE)
    assert f.lookback_data_X.dtype == object
    np.testing.assert_array_equal(f.lookback_data_X.astype(float), TABLE[-3:])
    first = f.lookback_data_X
    f.store_lookback_history = False
    f.fit(TABLE * 2)
    assert f.lookback_data_X is first


def test_interval_regressor_is_fitted_on_a_clone_of_the_final_step():
    final = Final()
    regressor = IntervalRegressor()
    f = Forecaster([("w", Plain()), ("model", final)], feature_columns=[0], target_columns=[0], lookback_win=2,
                   pred_interval_regressor=regressor)
    f.fit(TABLE, np.arange(10.0))
    assert isinstance(regressor.estimator, Final) and regressor.estimator is not final
    assert len(regressor.fits) == 1 and not hasattr(final, "fits")
    prediction = f.predict(TABLE, prediction_type="sliding")
    assert regressor.alphas == [0.05] and not hasattr(final, "predictions")
    np.testing.assert_array_equal(prediction.ravel(), np.asarray(f._check_X(TABLE), dtype=float).sum(axis=1))


def test_get_fit_X_y_gives_what_fit_hands_to_the_final_step():
    f = flatten_forecaster(5, 2)
    checked = f._check_X(CO2[:100].reshape(-1, 1))
    final = Final()
    f.steps[-1] = ("model", final)
    f.fit(checked)
    xt, yt = f._get_fit_X_y(checked)
    np.testing.assert_array_equal(final.fits[0][0], xt)
    np.testing.assert_array_equal(final.fits[0][1], yt)


# ---------------------------------------------------------------------------------------------
# Prediction types


def test_forecast_from_history_alone():
    f, capture = capturing(lookback_win=5, pred_win=2, store_lookback_history=True)
    f.fit(TABLE)
    out = f.predict()
    np.testing.assert_array_equal(prepared(capture), np.vstack((TABLE[-5:], np.zeros((2, 2)))))
    assert out.shape == (7, 1)


@pytest.mark.parametrize("rows, ok", [(3, False), (4, True)])
def test_forecast_needs_a_whole_lookback_window(rows, ok):
    f, capture = capturing(lookback_win=4, pred_win=1)
    f.fit(TABLE)
    if ok:
        f.predict(TABLE[:rows])
        np.testing.assert_array_equal(prepared(capture), np.vstack((TABLE[:4], np.zeros((1, 2)))))
    else:
        for call in (lambda: f.predict(TABLE[:rows]), lambda: f._get_predict_X(TABLE[:rows]),
                     lambda: f.predict_interval(TABLE[:rows])):
            with pytest.raises(Exception, match=r"^lookback window cannot be greater than the data-set size\.$"):
                call()


@pytest.mark.parametrize("lookback, pred_win, expected_rows", [(0, 2, 2), (3, 0, 3)])
def test_forecast_with_empty_window_or_horizon(lookback, pred_win, expected_rows):
    f, capture = capturing(lookback_win=lookback, pred_win=pred_win)
    f.fit(TABLE)
    f.predict(TABLE)
    assert prepared(capture).shape == (expected_rows, 2)


@pytest.mark.parametrize("prediction_type, with_history", [("training", False), ("sliding", True),
                                                           ("anything", True), ("rolling", True)])
def test_other_prediction_types(prediction_type, with_history):
    f, capture = capturing(lookback_win=3, pred_win=2, store_lookback_history=True)
    f.fit(TABLE)
    new = TABLE[:4] + 100
    out = f.predict(new, prediction_type=prediction_type)
    expected = np.vstack((TABLE[-3:], new)) if with_history else new
    if prediction_type == "rolling":
        expected = np.vstack((expected, np.zeros((2, 2))))
    np.testing.assert_array_equal(prepared(capture), expected)
    assert out.shape == (len(expected), 1)
    np.testing.assert_array_equal(f._get_predict_X(new, prediction_type), expected)


@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")
def test_forecast_with_look_ahead_values():
    table = TABLE.copy()
    table[-1, 0] = np.nan
    f, capture = capturing(lookback_win=3, pred_win=2, store_lookback_history=True, look_ahead_columns=[1])
    f.fit(table)
    f.predict(table)
    np.testing.assert_array_equal(prepared(capture), [[14, 15], [16, 17], [0, 19], [0, 17], [0, 17]])
    f.predict(table, supporting_features=np.matrix([[5.0], [6.0]]))
    np.testing.assert_array_equal(prepared(capture)[-2:], [[0, 5], [0, 6]])
    # Without look-ahead columns a missing value stays missing and the values given are ignored.
    g, capture = capturing(lookback_win=3, pred_win=2, store_lookback_history=True)
    g.fit(table)
    g.predict(table, supporting_features=np.ones(2))
    assert np.isnan(prepared(capture)[2, 0]) and (prepared(capture)[-2:] == 0).all()
    # Intervals and _get_predict_X never place look-ahead values.
    np.testing.assert_array_equal(f._get_predict_X(table)[-2:], np.zeros((2, 2)))


def test_look_ahead_values_without_history_must_be_given():
    f, capture = capturing(lookback_win=3, pred_win=2, look_ahead_columns=[1])
    f.fit(TABLE)
    with pytest.raises(Exception, match="supporting_features"):
        f.predict(TABLE)
    f.predict(TABLE, supporting_features=np.array([1.0, 2.0]))
    np.testing.assert_array_equal(prepared(capture), [[14, 15], [16, 17], [18, 19], [0, 1], [0, 2]])


def test_rows_are_required_without_history():
    f, _ = capturing(lookback_win=3, pred_win=1)
    f.fit(TABLE)
    with pytest.raises(Exception, match="X is required"):
        f.predict()
    g, _ = capturing(lookback_win=3, pred_win=1, store_lookback_history=True)
    g.fit(TABLE)
    with pytest.raises(Exception, match="X is required"):
        g.predict(prediction_type="training")


def test_output_type_keeps_the_model_scale():
    log = Log(feature_columns=[0], target_columns=[0])
    f = Forecaster([("log", log), ("model", FinalWithOutputType())], feature_columns=[0], target_columns=[0],
                   lookback_win=1, pred_win=1)
    f.fit(TABLE[:, :1])
    out = f.predict(TABLE[:, :1], prediction_type="sliding")
    np.testing.assert_allclose(out.ravel(), np.log1p(TABLE[:, 0]))
    g = Forecaster([("log", log), ("model", Final())], feature_columns=[0], target_columns=[0], lookback_win=1,
                   pred_win=1).fit(TABLE[:, :1])
    np.testing.assert_allclose(g.predict(TABLE[:, :1], prediction_type="sliding").ravel(), TABLE[:, 0])


# ---------------------------------------------------------------------------------------------
# Prediction intervals


class SixValues(Final):
    answer = staticmethod(lambda X: np.tile([1.0, 2, 3, 4, 5, 6], len(X)))


def test_intervals_layout():
    regressor = IntervalRegressor()
    f = Forecaster([("w", Plain()), ("model", SixValues())],
                   feature_columns=[0, 1], target_columns=[0, 1], lookback_win=2, pred_win=3,
                   pred_interval_regressor=regressor)
    f.fit(TABLE)
    out = f.predict_interval(TABLE[:2])   # no window transformer: each of the 5 prepared rows is a sample
    assert regressor.alphas == [0.05]
    point = np.tile([1.0, 2, 3, 4, 5, 6], 5).reshape(-1, 2)
    np.testing.assert_array_equal(out, np.hstack((point - 1, point, point + 1)))
    rolling = f.predict_interval(TABLE[:2], prediction_type="rolling")
    assert rolling.shape == (5, 18)


def test_worked_forecast_layout_of_two_targets_over_three_steps():
    regressor = IntervalRegressor()
    f = Forecaster([("flatten", Flatten()), ("model", SixValues())], feature_columns=[0, 1],
                   target_columns=[0, 1], lookback_win=2, pred_win=3, pred_interval_regressor=regressor)
    f.fit(TABLE)
    point = np.array([[1.0, 2], [3, 4], [5, 6]])
    np.testing.assert_array_equal(f.predict(TABLE), point)   # one window, its six values step by step
    np.testing.assert_array_equal(f.predict_interval(TABLE), np.hstack((point - 1, point, point + 1)))


def test_intervals_need_a_regressor():
    f, _ = capturing(lookback_win=2, pred_win=1)
    f.fit(TABLE)
    with pytest.raises(Exception, match="pred_interval_regressor"):
        f.predict_interval(TABLE)


def test_intervals_with_a_window_transformer_against_the_point_forecast():
    f = flatten_forecaster(4, 2, pred_interval_regressor=IntervalRegressor(), store_lookback_history=True)
    f.fit(CO2[:200].reshape(-1, 1))
    out = f.predict_interval(CO2[:200].reshape(-1, 1))
    point = f.predict(CO2[:200].reshape(-1, 1))
    np.testing.assert_allclose(out, np.hstack((point - 1, point, point + 1)))
    training = f.predict_interval(CO2[:200].reshape(-1, 1), prediction_type="training")
    assert training.shape == (195, 6)


# ---------------------------------------------------------------------------------------------
# Score


def test_score_ground_truth_layout_and_options():
    seen = {}

    def metric(y_true, y_pred, **options):
        seen.update(y_true=np.asarray(y_true, dtype=float), y_pred=y_pred, options=options)
        return 2.5

    data = np.column_stack((np.arange(8.0), 100 + np.arange(8.0)))
    f, capture = capturing(lookback_win=2, pred_win=3, target_columns=[0, 1],
                           scoring=make_scorer(metric, greater_is_better=False, level=1))
    f.steps[-1] = ("model", Final().answering(lambda X: np.zeros((len(X), 6))))
    f.fit(data)
    assert f.score(data, y=np.ones(3)) == -2.5
    np.testing.assert_array_equal(seen["y_true"][0], [2, 102, 3, 103, 4, 104])
    assert seen["y_true"].shape == (4, 6) and seen["options"] == {"level": 1}
    f.score(data, sample_weight=np.ones(4))
    assert list(seen["options"]) == ["sample_weight", "level"]


def test_score_with_history_compares_every_full_window():
    series = CO2[:150].reshape(-1, 1)
    f = flatten_forecaster(3, 1, store_lookback_history=True).fit(series)
    test = CO2[150:170].reshape(-1, 1)
    prediction = f.predict(test, prediction_type="sliding")
    assert f.score(test) == pytest.approx(-mean_absolute_error(test, prediction))
    f.set_scoring(get_scorer("neg_mean_squared_error"))
    assert f.score(test, None, None) == pytest.approx(-mean_squared_error(test, prediction))


def test_score_edges():
    f, _ = capturing(lookback_win=1, pred_win=3)
    f.steps[-1] = ("model", Final().answering(lambda X: np.zeros((len(X), 3))))
    f.fit(TABLE)
    perfect = Forecaster([("m", Final().answering(lambda X: np.asarray(X[:, 0], dtype=float)))],
                         feature_columns=[0], target_columns=[0], lookback_win=0, pred_win=1).fit(TABLE)
    assert perfect.score(TABLE) == 0
    with pytest.raises(Exception, match="At least pred_win - 1 rows"):
        f.score(TABLE[:1])
    shapes = []
    f.set_scoring(make_scorer(lambda y_true, y_pred: shapes.append(np.shape(y_true)) or 0.0))
    f.store_lookback_history, f.lookback_win = True, 0
    f.fit(TABLE)
    f.score(TABLE[:2])
    assert shapes == [(0, 3)]
    with pytest.raises(AttributeError):
        Forecaster([("m", Final())], feature_columns=[0], target_columns=[0], lookback_win=0, pred_win=1,
                   scoring="neg_mean_absolute_error").fit(TABLE).score(TABLE)
    assert clone(perfect).score  # a clone keeps the method and settings
