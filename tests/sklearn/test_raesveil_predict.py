"""Windowed transformed-target regressor: prediction by type and the rolled multi-step forecasts."""
import numpy as np
import pytest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.sklearn.kodrel import StandardRowMeanCenterMTS, WindowTransformerMTS
from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor as Regressor
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer


def hand_rollout(model, history, horizon):
    """Forecast by re-windowing the growing history with the fitted pipeline's own steps."""
    window, imputer, est = (step for _, step in model.regressor_.steps)
    history = [np.asarray(row, dtype=float) for row in history]
    out = []
    for _ in range(horizon):
        row = imputer.transform(window.transform(np.array(history)))[-1:]
        prediction = np.ravel(est.predict(row))
        out.append(prediction)
        history.append(prediction)
    return np.array(out)


@pytest.fixture
def one_series(series_table, windowed):
    return Regressor(regressor=windowed(6), lookback_window=6, prediction_horizon=5).fit(series_table[:, :1], None)


def test_forecast_equals_a_hand_written_rollout(series_table, one_series):
    X = series_table[:, :1]
    np.testing.assert_allclose(one_series.forecasts_, hand_rollout(one_series, X[-6:], 5), rtol=1e-12)
    assert one_series.predict() is one_series.forecasts_
    new = X[:40] + 0.5
    np.testing.assert_allclose(one_series.predict(new), hand_rollout(one_series, new[-6:], 5), rtol=1e-12)
    # fewer new rows than the window: the training rows fill in the history
    np.testing.assert_allclose(one_series.predict(new[:2]),
                               hand_rollout(one_series, np.vstack([X[-4:], new[:2]]), 5), rtol=1e-12)
    np.testing.assert_array_equal(one_series.predict_forecast(new), one_series.predict_forecast(new[-6:]))


def test_rowwise_layouts(series_table, windowed):
    X = series_table[:, :2]
    model = Regressor(regressor=windowed(4), lookback_window=4, prediction_horizon=3).fit(X, None)
    new = X[:25] * 1.1
    flat = model.predict(new, prediction_type="rowwise_2d")
    assert flat.shape == (25, 6)
    cube = model.predict(new, prediction_type="rowwise")
    assert cube.shape == (25, 3, 2)
    np.testing.assert_array_equal(cube[-1], model.predict_forecast(new))
    # each row is a forecast origin: row i of rowwise_2d rolls from the window ending at row i
    np.testing.assert_allclose(flat[10].reshape(3, 2), hand_rollout(model, new[7:11], 3), rtol=1e-12)
    # rowwise puts the training window in front: its first row continues the training data
    np.testing.assert_allclose(cube[0], hand_rollout(model, np.vstack([X[-3:], new[:1]]), 3), rtol=1e-12)


def test_dispatch_and_its_failures(one_series, series_table, catalogue):
    X = series_table[:10, :1].copy()
    X[3, 0] = np.nan
    for kind in ("forecast", "no_such_type"):
        with pytest.raises(Exception) as info:
            one_series.predict(X, prediction_type=kind)
        assert type(info.value) is Exception and info.value.args == (catalogue("DIVEVIROZERA0067E"),)
    X[3, 0] = np.inf
    assert one_series.predict(X).shape == (5, 1)
    for kind in ("no_such_type", 5):
        with pytest.raises(ValueError) as info:
            one_series.predict(prediction_type=kind)
        assert str(info.value) == catalogue("DIVEVIROZERA0011E", {kind})
    with pytest.raises(ValueError) as info:
        one_series.predict(prediction_type="rowwise")
    assert str(info.value) == catalogue("DIVEVIROZERA0012E")
    with pytest.raises(Exception) as info:
        one_series.predict_forecast(np.ones((3, 2)))
    assert type(info.value) is Exception and info.value.args[0].startswith(catalogue("DIVEVIROZERA0055E", "")[:20])
    assert "dimensions" in info.value.args[0]
    # lists and one series given as a flat list are converted first
    np.testing.assert_array_equal(one_series.predict([[1.0], [2.0], [3.0]]),
                                  one_series.predict(np.array([[1.0], [2.0], [3.0]])))
    del one_series.debug
    one_series.predict()
    assert one_series.debug is False


def test_future_values_of_a_model_without_exogenous_columns_are_ignored(one_series, caplog):
    assert one_series.predict(supporting_features=np.ones((5, 0))) is one_series.forecasts_
    assert one_series.predict(supporting_features=np.ones((2, 2))) is one_series.forecasts_
    with pytest.raises(ValueError):
        one_series.predict(supporting_features=[[1.0]])


def test_no_step_to_forecast(series_table, windowed):
    model = Regressor(regressor=windowed(4), lookback_window=4, prediction_horizon=0).fit(series_table[:, :2], None)
    assert model.forecasts_.shape == (0, 2)
    assert model._predict_rolling(series_table[:5, :2]) is None
    assert model.predict(series_table[:5, :2], prediction_type="rowwise").shape == (5, 0, 2)
    assert model.predict_rowwise_2d(series_table[:5, :2]).shape == (5, 0)


class Constant:
    """An estimator predicting fixed rows and keeping the matrices it was given."""

    def __init__(self, *rows):
        self.rows, self.seen = list(rows), []

    def predict(self, X):
        self.seen.append(np.array(X))
        return np.tile(self.rows.pop(0) if len(self.rows) > 1 else self.rows[0], (len(X), 1))


class TestRowMeanCentredRollout:
    def test_windows_roll_and_statistics_invert(self):
        model = Regressor(lookback_window=3, random_state=None)
        X = np.array([[1.0, 2, 4, 10, 20, 40]])
        constant = Constant([0.0, 0.0])
        got = model._predict_rolling_recursive(X, model=constant, remaining_prediction_horizon=2)
        # standardised prediction 0 is each block's row mean
        np.testing.assert_allclose(got[:, :2], [[7 / 3, 70 / 3]])
        np.testing.assert_allclose(X, [[1, 2, 4, 7 / 3, 20, 40]])  # the caller's rows take the first overwrite
        second = constant.seen[1]  # (a2 a3 pa b2 b3 pb), standardised per block
        rolled = np.array([[2, 4, 7 / 3, 20, 40, 70 / 3]])
        np.testing.assert_allclose(second, StandardRowMeanCenterMTS(lookback_window=3).fit_transform(rolled)[0])
        assert got.shape == (1, 4)
        for remaining, steps in ((0, 1), (1, 1), (3, 3)):
            out = model._predict_rolling_recursive(np.array([[1.0, 2, 3]]), model=Constant([0.5]),
                                                   remaining_prediction_horizon=remaining)
            assert out.shape == (1, steps)

    def test_forecast_against_a_step_by_step_reference(self, series_table):
        X = series_table[:, :2]
        model = Regressor(regressor=Pipeline([("est", Ridge(alpha=0.1))]), lookback_window=5, prediction_horizon=4,
                          row_mean_center=True, random_state=9).fit(X, None)
        est = model.regressor_.steps[0][1]
        lags, targets = WindowTransformerMTS(lookback_window=5).fit_transform(X, X)
        centred = StandardRowMeanCenterMTS(lookback_window=5, random_state=9).fit_transform(lags, targets)
        np.testing.assert_allclose(est.coef_, Ridge(alpha=0.1).fit(*centred).coef_)
        history = [row for row in X[-5:]]
        want = []
        for _ in range(4):
            window = np.array(history[-5:]).T.reshape(1, -1)
            centring = StandardRowMeanCenterMTS(lookback_window=5, random_state=9)
            step = centring.inverse_transform(est.predict(centring.fit_transform(window)[0]))[0]
            want.append(step)
            history.append(step)
        np.testing.assert_allclose(model.forecasts_, want, rtol=1e-10)
        two_steps = Regressor(regressor=Pipeline([("s", StandardScaler()), ("est", LinearRegression())]),
                              lookback_window=5, row_mean_center=True)
        with pytest.raises(ValueError):
            two_steps.fit(X, None)


class TestPipelineRollout:
    def test_scaler_step_for_svr_names(self, series_table):
        X = series_table[:, :1]
        scaled = Pipeline([("w", SmallDataWindowTransformer(lookback_window=4)), ("i", SimpleImputer()),
                           ("s", StandardScaler()), ("est", LinearRegression())])
        with_scaler = Regressor(regressor=scaled, lookback_window=4, prediction_horizon=3, short_name="LinearSVR")
        with_scaler.fit(X, None)
        window, imputer, scaler, est = (s for _, s in with_scaler.regressor_.steps)
        history = list(X[-4:, 0])
        want = []
        for _ in range(3):
            row = scaler.transform(imputer.transform(window.transform(np.array(history)[:, None])))[-1:]
            want.append(est.predict(row)[0])
            history.append(want[-1])
        np.testing.assert_allclose(with_scaler.forecasts_[:, 0], want, rtol=1e-12)
        # a lower-case name leaves the scaler out of the roll-out
        lower = Regressor(regressor=scaled, lookback_window=4, prediction_horizon=3, short_name="svr").fit(X, None)
        window, imputer, _, est = (s for _, s in lower.regressor_.steps)
        row = imputer.transform(window.transform(X[-4:]))[-1:]
        assert lower.forecasts_[0, 0] == est.predict(row)[0]

    def test_debug_lines(self, one_series, capsys):
        one_series.debug = True
        one_series.predict_rowwise_2d(np.ones((8, 1)))
        labels = [line.split(" ")[0] for line in capsys.readouterr().out.splitlines() if line[:1].isalpha()]
        assert labels[:2] == ["targets:", "exogenous:"]
        assert labels[2:].count("yt") == 5

    def test_exogenous_positions_after_a_change_of_columns(self, series_table, windowed):
        X = series_table[:, :2]
        model = Regressor(regressor=windowed(3), lookback_window=3, prediction_horizon=2).fit(X, None)
        model._adjust_indices(target_columns=[0], feature_columns=[0, 1])
        model.exogenous_imputer = SimpleImputer().fit(X[:, 1:])
        est = model.regressor_.steps[-1][1]
        est_calls = []
        original = est.predict
        est.predict = lambda rows: (est_calls.append(rows.copy()), original(rows)[:, :1])[1]
        future = np.array([[100.0], [200.0]])
        model._predict_rolling(X[:5], supporting_features=future)
        rolled = est_calls[1]
        np.testing.assert_array_equal(rolled[:-1, -1], X[1:5, 1])  # the row below's newest exogenous value
        assert rolled[-1, -1] == 100.0                             # the last row: the first future value
