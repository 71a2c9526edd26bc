"""Forecasting with the engine forecaster: from history, sliding windows, continued training, score."""
import numpy as np
import pytest

from divevi_ro_zera.morlix import prugril
from divevi_ro_zera.morlix.prugril import MorlixForecaster
from divevi_ro_zera.utils.messages.messages import Messages

NAN_TEXT = Messages.get_message(message_id="DIVEVIROZERA0067E")


def series(n, seed=0, level=20.0, period=12):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return level + 0.02 * t + 3 * np.sin(t * 2 * np.pi / period) + rng.normal(0, 0.3, n)


@pytest.fixture(params=[True, False], ids=["native", "per-row"])
def walks(request, monkeypatch):
    """Runs a test with the native history walks and with one engine call per row, target and step."""
    monkeypatch.setattr(prugril, "_native_walks", request.param)
    return request.param


def two_targets(n=100, log=False, **kw):
    X = np.column_stack([series(n, 1), series(n, 2, level=40.0)])
    return X, MorlixForecaster(log_transformed=log, prediction_horizon=3, **kw).fit(X[:100])


def by_hand(model, rows, start, interval, horizon):
    """The model fed ``rows`` from time ``start`` on, then asked for ``horizon`` steps, one call each."""
    for k, value in enumerate(rows):
        model.update_model(start + k, float(value))
    t = model.last_time_updated
    out = []
    for _ in range(horizon):
        t = t + interval
        out.append(model.forecast_at(t))
    return out


# ---------------------------------------------------------------- forecasting from history

def test_forecast_without_rows_asks_every_model_for_the_same_times(walks):
    X, f = two_targets(120)
    result = f.predict()
    assert result.shape == (3, 2)
    last, step = f.get_last_updated(), f.get_train_interval()
    for j, model in enumerate(f.model):
        assert list(result[:, j]) == [model.forecast_at(last + (i + 1) * step) for i in range(3)]
    assert np.array_equal(f.predict(np.empty((0, 2))), result)


def test_rows_without_timestamps_follow_the_last_update(walks):
    X = series(130).reshape(-1, 1)
    f = MorlixForecaster(log_transformed=False).fit(X[:100])
    assert f.get_last_updated() == 99
    result = f.predict(X[100:103], prediction_horizon=4)
    assert [m.last_time_updated for m in f.model_update_predict] == [102]
    assert f.get_last_updated() == 99  # the fitted models took in nothing
    copy = f.get_models_copy()[0]
    assert list(result[:, 0]) == by_hand(copy, X[100:103, 0], 100, f.get_train_interval(), 4)


def test_log_transform_on_the_way_in_and_out(walks):
    X = series(120).reshape(-1, 1)
    f = MorlixForecaster().fit(X[:100])
    copy = f.get_models_copy()[0]
    expected = np.expm1(by_hand(copy, np.log1p(1 + X[100:110, 0]), 100, f.get_train_interval(), 2)) - 1
    assert np.allclose(f.predict(X[100:110], prediction_horizon=2)[:, 0], expected, rtol=0, atol=1e-12)


def test_rows_that_are_not_newer_are_skipped_with_two_lines(walks, capsys):
    X = np.column_stack([np.arange(100.0), series(100)])
    f = MorlixForecaster(ts_icol_loc=[0], log_transformed=False).fit(X)
    history = np.array([[99.0, 20.0], [101.0, 21.0], [100.0, 22.0], [102.0, 23.0]])
    f.predict(history)
    assert capsys.readouterr().out.splitlines() == [
        "Skipping Update model, current timestamp is older than previous one.",
        "Current Timestamp 99.0 Previous Timestamp was  99",
        "Skipping Update model, current timestamp is older than previous one.",
        "Current Timestamp 100.0 Previous Timestamp was  101.0"]
    assert f.model_update_predict[0].last_time_updated == 102


def test_refused_values_print_a_line_and_the_others_go_on(walks, capsys):
    X = np.column_stack([series(100), series(100, 3)])
    f = MorlixForecaster().fit(X)
    f.predict(np.array([[-2.0, 20.0], [20.0, 21.0]]))
    assert capsys.readouterr().out.splitlines() == [
        "Skipping Update model, current Timestamp 100 Current Value  -inf"]
    assert [m.last_time_updated for m in f.model_update_predict] == [101, 101]
    before = [m.last_time_updated for m in f.model_update_predict]
    with pytest.raises(Warning) as error:
        f.predict(np.array([[20.0, 20.0], [-3.0, 21.0]]))
    assert str(error.value) == Messages.get_message(message_id="DIVEVIROZERA0007E")


def test_timestamp_and_column_checks_leave_the_copies_alone(walks):
    X = np.column_stack([np.arange(100.0), series(100), series(100, 5)])
    f = MorlixForecaster(ts_icol_loc=[0], log_transformed=False).fit(X)
    history = np.array([[100.0, 20.0, 30.0]])
    assert np.array_equal(f.predict(history, ts_col_loc=[0]), f.predict(history, ts_col_loc=0))
    copies = f.model_update_predict
    assert copies[0].last_time_updated == 100
    with pytest.raises(RuntimeError) as error:
        f.predict_on_history_single(history, ts_col_loc=3)
    assert str(error.value) == Messages.get_message("3", message_id="DIVEVIROZERA0005E")
    with pytest.raises(RuntimeError) as error:
        f.predict_on_history_single(history[:, :2])
    assert str(error.value) == Messages.get_message("1", "2", message_id="DIVEVIROZERA0006E")
    assert f.model_update_predict is copies and copies[0].last_time_updated == 100
    g = MorlixForecaster(target_column_indices=[1, 4], log_transformed=False).fit(np.column_stack([X, X[:, 1:]]))
    with pytest.raises(RuntimeError, match="fewer than the 2 target columns"):
        g.predict(X[:3])  # column 4 is missing from the rows


@pytest.mark.parametrize("horizon", [0, -5])
def test_no_step_gives_an_empty_array(walks, horizon):
    f = MorlixForecaster().fit(series(60).reshape(-1, 1))
    for X in (None, series(3).reshape(-1, 1)):
        result = f.predict(X, prediction_horizon=horizon)
        assert result.shape == (0,)


def test_forecasts_that_are_not_finite_or_fail_are_not_hidden(fakes, caplog):
    f = MorlixForecaster(log_transformed=False)
    f.is_fitted_ = True
    f.model = [fakes.Model(forecast=lambda t: np.inf if t > 101 else 1.0)]
    assert list(f.predict_on_history_single(None, prediction_horizon=3)[:, 0]) == [1.0, 1.0, np.inf]

    def failing(t):
        if t > 101:
            raise RuntimeError("the engine failed")
        return 1.0

    f.model = [fakes.Model(forecast=failing)]
    with pytest.raises(RuntimeError, match="the engine failed"):
        f.predict_on_history_single(None, prediction_horizon=5)


def test_unfitted_forecasters_are_refused(walks):
    f = MorlixForecaster()
    text = Messages.get_message(message_id="DIVEVIROZERA0056E") % {"name": "MorlixForecaster"}
    for call in (lambda: f.predict(), lambda: f.predict(series(5).reshape(-1, 1), prediction_type="sliding_window")):
        with pytest.raises(Exception) as error:
            call()
        assert type(error.value) is Exception and str(error.value) == text


# ---------------------------------------------------------------- exogenous forecasters

def exogenous(fakes, **kw):
    f = MorlixForecaster(algorithm="arimax", target_column_indices=[0], feature_column_indices=[0, 1, 2],
                         prediction_horizon=3, log_transformed=False, **kw)
    f.is_fitted_ = True
    f.model = [fakes.Exogenous()]
    f.last_exogenous_values = [7.0, 8.0]
    f._copy_models = lambda: list(f.model)  # the fakes live in a test module that pickle may not find
    return f


def rows(n, width=3):
    return np.arange(n * width, dtype=float).reshape(n, width)


@pytest.mark.parametrize("X, offset, steps", [(rows(5), -1, [6, 7, 8]), (rows(5), 0, [1, 2, 3]),
                                              (None, -1, [1, 2, 3]), (None, 4, [1, 2, 3])])
def test_exogenous_step_counts(fakes, X, offset, steps):
    f = exogenous(fakes)
    f.predict_on_history_single(X, ph_offset=offset)
    assert [s for s, _ in f.model[0].asked] == steps


@pytest.mark.parametrize("X, future, used", [
    (None, rows(3, 2), [[0.0, 1.0], [2.0, 3.0], [4.0, 5.0]]),
    (None, rows(1, 2), [[0.0, 1.0]] * 3),
    (rows(10), None, [[22.0, 23.0], [25.0, 26.0], [28.0, 29.0]]),
    (None, None, [[7.0, 8.0]] * 3),
    (rows(10), np.empty((0, 2)), [[22.0, 23.0], [25.0, 26.0], [28.0, 29.0]]),
    (None, rows(5, 3), [[0.0, 1.0], [3.0, 4.0], [6.0, 7.0]]),
])
def test_exogenous_rows_of_the_steps(fakes, X, future, used):
    f = exogenous(fakes)
    f.predict_on_history_single(X, supporting_features=future)
    assert [row for _, row in f.model[0].asked] == used


def test_exogenous_without_columns_or_last_values(fakes):
    f = exogenous(fakes)
    f.last_exogenous_values = None
    f.predict_on_history_single(None)
    assert [row for _, row in f.model[0].asked] == [None] * 3
    g = MorlixForecaster(algorithm="ARIMAX", prediction_horizon=2)
    g.is_fitted_, g.model, g.last_exogenous_values = True, [fakes.Exogenous()], None
    assert g.predict_on_history_single(rows(4, 1)).shape == (2, 1)  # no exogenous columns at all
    h = MorlixForecaster(algorithm="arimax", ts_icol_loc=[0], target_column_indices=[1],
                         feature_column_indices=[0, 1, 2], prediction_horizon=3)
    h.is_fitted_, h.model = True, [fakes.Exogenous()]
    assert h.exog_column_indices == [0, 2]
    h.predict_on_history_single(rows(3))
    assert [row for _, row in h.model[0].asked] == [[2.0], [5.0], [8.0]]  # the timestamp column is left out


def test_real_exogenous_forecaster_end_to_end(walks):
    rng = np.random.default_rng(4)
    driver = rng.normal(size=160)
    y = 10 + 2 * driver + rng.normal(0, 0.1, 160)
    X = np.column_stack([y, driver])
    f = MorlixForecaster(algorithm="arimax", target_column_indices=[0], feature_column_indices=[0, 1],
                         log_transformed=False, prediction_horizon=2).fit(X[:120])
    assert f.is_fitted_ and f.n_features_ == 1
    windows = f.predict(X[120:], prediction_horizon=1, prediction_type="sliding_window")
    assert windows.shape == (40, 1)
    assert np.mean(np.abs(windows[:, 0] - y[120:])) < 0.5
    model = f.model[0]
    assert list(f.predict(X[120:130])[:, 0]) == [model.forecast_ahead(11, [X[128, 1]]),
                                                 model.forecast_ahead(12, [X[129, 1]])]
    assert list(f.predict(supporting_features=X[128:130, 1:])[:, 0]) == [model.forecast_ahead(1, [X[128, 1]]),
                                                                         model.forecast_ahead(2, [X[129, 1]])]


# ---------------------------------------------------------------- prediction entry and sliding windows

@pytest.mark.parametrize("kind, sliding", [("SLIDING_WINDOW", True), ("Sliding_Window", True), ("forecast", False),
                                           ("rolling", False), ("", False)])
def test_prediction_type(kind, sliding):
    X, f = two_targets(110)
    result = f.predict(X[100:], prediction_horizon=1, prediction_type=kind)
    assert result.shape == ((10, 2) if sliding else (1, 2))


def test_sliding_window_horizons():
    X, f = two_targets(110)
    for horizon, n_rows in ((1, 10), (0, 0), (-1, 30)):
        assert f.predict(X[100:], prediction_horizon=horizon, prediction_type="sliding_window").shape[0] == n_rows
    assert f.predict(X[100:], prediction_horizon=2, prediction_type="sliding_window").shape == (18, 2)


@pytest.mark.parametrize("log, ts, horizon", [(False, False, 1), (True, False, 1), (True, True, 3), (False, True, 4)])
def test_sliding_windows_equal_the_one_row_formulation(monkeypatch, log, ts, horizon):
    n = 140
    X = np.column_stack([series(n, 6), series(n, 7, level=30.0)])
    if ts:
        X = np.column_stack([np.arange(n) * 5.0, X])
    f = MorlixForecaster(ts_icol_loc=[0] if ts else -1, log_transformed=log, prediction_horizon=horizon).fit(X[:100])
    history = X[100:]
    native = f.predict(history, prediction_horizon=horizon, prediction_type="sliding_window")
    monkeypatch.setattr(prugril, "_native_walks", False)
    per_row = f.predict(history, prediction_horizon=horizon, prediction_type="sliding_window")
    assert np.array_equal(native, per_row)
    n_windows = len(history) - horizon + 1
    assert native.shape == (n_windows * horizon, 2)
    assert np.array_equal(native[:horizon], f.predict(prediction_horizon=horizon))
    for k in (1, 7, n_windows - 1):
        one = f.predict(history[:k], prediction_horizon=horizon)
        assert np.allclose(native[k * horizon:(k + 1) * horizon], one, rtol=0, atol=1e-12)


def test_sliding_windows_stop_at_a_row_the_one_row_form_refuses(walks):
    X = series(120).reshape(-1, 1)
    f = MorlixForecaster(log_transformed=True).fit(X[:100])
    history = X[100:].copy()
    history[6, 0] = -5.0
    with pytest.raises(Warning):
        f.predict(history, prediction_type="sliding_window")
    assert f.model_update_predict[0].last_time_updated == 105
    history[6, 0] = np.inf
    with pytest.raises(ValueError):
        f.predict(history, prediction_type="sliding_window")
    history[6, 0] = np.nan
    with pytest.raises(Exception) as error:
        f.predict(history, prediction_type="sliding_window")
    assert str(error.value) == NAN_TEXT


@pytest.mark.parametrize("n, horizon, plain_rows, exogenous_rows", [
    (10, 3, 24, 24), (3, 3, 3, 3), (2, 3, 3, 0), (1, 1, 1, 1), (0, 1, 1, 0)])
def test_window_counts(fakes, walks, n, horizon, plain_rows, exogenous_rows):
    X, f = two_targets(110)
    f.prediction_horizon = 1
    assert f.predict(X[100:100 + n], prediction_horizon=horizon, prediction_type="sliding_window").shape[0] == plain_rows
    g = exogenous(fakes)
    result = g.predict(rows(n), prediction_horizon=horizon, prediction_type="sliding_window")
    assert result.shape[0] == exogenous_rows
    if n == 10:
        asked = [s for s, _ in g.model[0].asked]
        assert asked == [p + i + 1 for p in range(8) for i in range(3)]
    assert MorlixForecaster.predict_sliding_window(f, None).shape == (1, 2)


def test_exogenous_windows_native_and_per_row_agree(fakes, monkeypatch):
    rng = np.random.default_rng(8)
    driver = rng.normal(size=(150, 2))
    y = 5 + driver @ [1.5, -0.5] + rng.normal(0, 0.1, 150)
    X = np.column_stack([np.arange(150.0), y, driver])
    f = MorlixForecaster(algorithm="arimax_palr", ts_icol_loc=[0], target_column_indices=[1],
                         feature_column_indices=[0, 1, 2, 3], prediction_horizon=2).fit(X[:110])
    native = f.predict(X[110:], prediction_horizon=2, prediction_type="sliding_window")
    monkeypatch.setattr(prugril, "_native_walks", False)
    assert np.array_equal(native, f.predict(X[110:], prediction_horizon=2, prediction_type="sliding_window"))


def test_prediction_leaves_the_fitted_models_and_repeats(walks):
    X, f = two_targets(130)
    before = f.predict()
    first = f.predict(X[100:], prediction_type="sliding_window", prediction_horizon=2)
    assert np.array_equal(first, f.predict(X[100:], prediction_type="sliding_window", prediction_horizon=2))
    assert np.array_equal(before, f.predict()) and f.get_last_updated() == 99


def test_missing_values_and_back_filled_attributes():
    X, f = two_targets(110)
    copies = f.model_update_predict
    for kind in ("forecast", "sliding_window"):
        for horizon in (1, 3):
            with pytest.raises(Exception) as error:
                f.predict(np.array([[1.0, np.nan]]), prediction_horizon=horizon, prediction_type=kind)
            assert str(error.value) == NAN_TEXT and f.model_update_predict is copies
    with pytest.raises(ValueError):
        f.predict(np.array([[1.0, np.inf]]))
    for name in ("difference_all_data", "diff_eta", "is_exogenous_pipeline_", "feature_column_indices"):
        delattr(f, name)
    f.predict()
    assert (f.difference_all_data, f.diff_eta, f.is_exogenous_pipeline_, f.feature_column_indices) == (
        False, True, False, [])


# ---------------------------------------------------------------- continued training

def test_fitting_again_absorbs_the_rows(walks):
    X = series(110).reshape(-1, 1)
    f = MorlixForecaster().fit(X[:100])
    old = f.model[0]
    expected = f.predict(X[100:103])
    assert f.fit(X[100:103]) is f
    assert f.model[0] is not old and f.model[0].last_time_updated == 102
    assert (f._timestamps[-1], f._totalsamples, f.is_fitted_) == (99, 100, True)
    assert np.array_equal(f.predict(), expected)
    with pytest.raises(Exception, match="NaN"):
        f.fit(np.array([[np.nan]]))
    assert f.model[0].last_time_updated == 102
    f.fit(X[:50], _reset_model=True)
    assert f.model[0].last_time_updated == 49 and f._totalsamples == 50


def test_fitting_an_exogenous_forecaster_again_keeps_its_state():
    rng = np.random.default_rng(4)
    driver = rng.normal(size=130)
    X = np.column_stack([10 + 2 * driver + rng.normal(0, 0.1, 130), driver])
    f = MorlixForecaster(algorithm="arimax", target_column_indices=[0], feature_column_indices=[0, 1]).fit(X[:120])
    before, old = f.predict(), f.model[0]
    f.fit(X[120:])
    assert f.model[0] is not old and np.array_equal(f.predict(), before)


def test_copies_that_fail_are_an_error(monkeypatch):
    X, f = two_targets(110)

    def broken(*args, **kw):
        raise RuntimeError("no copy")

    monkeypatch.setattr(prugril.pickle, "loads", broken)
    assert f.get_models_copy() is None
    with pytest.raises(RuntimeError, match="could not be copied"):
        f.predict(X[100:])
    with pytest.raises(RuntimeError):
        f.fit(X[100:])
    assert len(f.model) == 2


# ---------------------------------------------------------------- score

def test_score_is_minus_the_smape_of_one_step_windows():
    X, f = two_targets(130)
    windows = f.predict(X[100:], prediction_horizon=1, prediction_type="sliding_window")
    truth = X[100:]
    terms = 2 * np.abs(truth - windows) / (np.abs(truth) + np.abs(windows))
    assert f.score(X[100:]) == pytest.approx(-100 * terms.mean())
    weights = np.arange(1.0, 31.0)
    assert f.score(X[100:], None, weights) == pytest.approx(
        -100 * np.sum(terms * weights[:, None]) / (2 * weights.sum()))
    assert f.score(X[100:]) > MorlixForecaster(algorithm="arima", log_transformed=False).fit(X[:100]).score(X[100:]) - 50
