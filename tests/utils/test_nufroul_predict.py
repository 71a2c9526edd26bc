"""The product pipeline's forecasts: horizons, widths, warnings, future exogenous values and the
passes of longer horizons, with a recording step and with windowed regressors on statsmodels' data."""
import logging
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.pipeline import Pipeline
from statsmodels.datasets import co2, macrodata

from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer
from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera.utils.nufroul import TSPipeline
from divevi_ro_zera.utils.score import Score
from product_pipeline_doubles import Recorder, RecordingEnsembler

LOGGER = "divevi_ro_zera.utils.nufroul"
NAN = np.nan


def fitted(targets, features, horizon, X, step_class=Recorder, **kwargs):
    """A pipeline over a recording step, fitted on ``X``; the step's fit call is forgotten."""
    step = step_class(target_columns=targets, feature_columns=features, prediction_horizon=horizon)
    p = TSPipeline([("model", step)], targets, features, horizon, **kwargs).fit(X)
    step.calls.clear()
    return p, step


def table(rows, columns, seed=0):
    return np.random.default_rng(seed).normal(size=(rows, columns)).round(3)


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.levelname == "WARNING"]


# --- horizons -----------------------------------------------------------------------------------

def test_forecast_from_the_end_of_training_and_after_new_rows():
    X = table(20, 2)
    p, step = fitted([1], [1], 3, X)
    assert np.array_equal(p.predict(), X[-1, 1] + np.arange(1.0, 4)[:, None])
    assert np.array_equal(p.predict(forecast_window=None), p.predict())
    new = table(4, 2, seed=1)
    assert np.array_equal(p.predict(new), new[-1, 1] + np.arange(1.0, 4)[:, None])
    assert np.array_equal(step.predict_calls()[-1][1], new[:, [1]])  # the target column alone
    assert np.array_equal(p.predict(new[:, [1]]), p.predict(new))  # given alone, it is taken as it is


@pytest.mark.parametrize("window", [0, -1, 2.5, "3", np.int64(3)])
def test_forecast_window_must_be_a_whole_number(window, raises_message):
    p, _ = fitted([0], [0], 3, table(10, 1))
    with raises_message("DIVEVIROZERA0106E", kind=ValueError):
        p.predict(forecast_window=window)


@pytest.mark.parametrize("trained, window, calls, rows", [(5, 2, 1, 2), (3, 1, 1, 1), (3, True, 1, 1),
                                                          (3, 6, 2, 6), (3, 7, 3, 7)])
def test_horizon_cases_without_observations(trained, window, calls, rows):
    X = table(12, 1)
    p, step = fitted([0], [0], trained, X)
    out = p.predict(forecast_window=window)
    # each pass continues from the last value forecast: the recorder adds 1 per step ahead
    assert np.array_equal(out, X[-1, 0] + np.arange(1.0, rows + 1)[:, None])
    history = [c[1] for c in step.predict_calls()]
    assert len(history) == calls and history[0] is None
    assert [len(h) for h in history[1:]] == [trained * k for k in range(1, calls)]


def test_longer_horizon_after_observations_never_returns_them():
    X, new = table(30, 1), table(10, 1, seed=2)
    p, step = fitted([0], [0], 3, X)
    out = p.predict(new, forecast_window=7)
    assert [len(c[1]) for c in step.predict_calls()] == [10, 13, 16]
    grown = step.predict_calls()[-1][1]
    assert np.array_equal(grown[:10], new) and np.array_equal(out, new[-1, 0] + np.arange(1.0, 8)[:, None])
    assert np.array_equal(grown[10:], out[:6])


# --- widths -------------------------------------------------------------------------------------

def test_widths(raises_message):
    exogenous, _ = fitted([0], [0, 1, 2], 1, table(10, 4))
    plain, _ = fitted([0, 1], [0, 1], 1, table(10, 4))
    for p in (exogenous, plain):
        p.predict(np.ones((2, len(p.feature_columns))))
        p.predict(np.ones((2, 4)))
    with raises_message("DIVEVIROZERA0105E", 3, 2, kind=ValueError):
        exogenous.predict(np.ones((2, 2)), forecast_window=0)  # the width is checked first
    with raises_message("DIVEVIROZERA0107E", 2, 4, 3, kind=ValueError):
        plain.predict(np.ones((2, 3)))
    del plain.feature_columns_names
    with raises_message("DIVEVIROZERA0105E", 2, 4, kind=ValueError):
        plain.predict(np.ones((2, 4)))


def test_data_frames_are_cut_to_the_named_columns():
    X = table(10, 3)
    p, step = fitted([0], [0, 2], 1, X, feature_columns_names=["a", "b", "c"])
    frame = pd.DataFrame(table(3, 4, seed=3), columns=["z", "c", "a", "b"])
    p.predict(frame)
    assert np.array_equal(step.predict_calls()[-1][1], frame[["a", "b", "c"]].to_numpy())
    same = pd.DataFrame(table(3, 3, seed=4), columns=["x", "y", "w"])
    p.predict(same)
    assert np.array_equal(step.predict_calls()[-1][1], same.to_numpy())


# --- warnings and what reaches the steps --------------------------------------------------------

@pytest.mark.parametrize("window", [2, 5])
def test_supporting_features_of_a_pipeline_without_exogenous_columns(window, caplog):
    X = table(10, 2)
    p, step = fitted([0], [0], 2, X)
    expected = p.predict(forecast_window=window)
    step.calls.clear()
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        out = p.predict(forecast_window=window, supporting_features=np.ones((window, 1)))
    assert warnings_of(caplog) == [Messages.get_message(message_id="DIVEVIROZERA0011W")]
    assert np.array_equal(out, expected)
    assert all(c[2] is None for c in step.predict_calls())


def test_ensembler_without_look_ahead_columns_is_warned_and_still_given_the_values(caplog):
    X = table(10, 2)
    p, step = fitted([0], [0, 1], 2, X, step_class=RecordingEnsembler)
    future = np.array([[5.0], [6.0]])
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        p.predict(supporting_features=future)
    assert warnings_of(caplog) == [Messages.get_message(message_id="DIVEVIROZERA0010W")]
    assert np.array_equal(step.predict_calls()[0][2], future)
    caplog.clear()
    q, _ = fitted([0], [0, 1], 2, X)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        q.predict(supporting_features=future)
    assert warnings_of(caplog) == []


def test_exogenous_pipeline_without_future_values(caplog):
    X = table(10, 3)
    p, step = fitted([0], [0, 1, 2], 2, X)
    with caplog.at_level(logging.INFO, logger=LOGGER):
        p.predict(verbose=True, flavour="plain")
    (_, seen, future, others), = step.predict_calls()
    assert seen is None and np.array_equal(future, np.tile(X[-1, 1:], (2, 1)))
    assert others == {"flavour": "plain"}  # verbose stays with the pipeline
    assert [r.getMessage().split(":")[0] for r in caplog.records] == ["Future exogenous in", "Future exogenous out"]


def test_worked_example_of_passes_with_future_values():
    X, new = table(20, 3), table(10, 3, seed=5)
    future = table(9, 2, seed=6)
    p, step = fitted([0], [0, 1, 2], 3, X)
    out = p.predict(new, forecast_window=7, supporting_features=future, flavour="x")
    calls = step.predict_calls()
    assert [len(c[1]) for c in calls] == [10, 13, 16] and all(c[3] == {"flavour": "x"} for c in calls)
    for k, call in enumerate(calls):
        assert np.array_equal(call[2], future[3 * k:3 * k + 3])
    grown = calls[-1][1]
    assert np.array_equal(grown[:10], new) and np.array_equal(grown[10:, 1:], future[:6])
    # a hand-written recursion of the same rule: each pass continues from the previous forecast
    expected, last = [], new[-1, 0]
    for k in range(3):
        block = step.forecast(np.array([[last, 0, 0]]), future[3 * k:3 * k + 3])
        expected.append(block)
        last = block[-1, 0]
    assert out.shape == (7, 1) and np.allclose(out, np.vstack(expected)[:7])


def test_passes_write_each_value_at_its_own_column():
    # targets after an exogenous column, and a column the pipeline does not use
    X = table(12, 3)
    future = table(4, 1, seed=7)
    p, step = fitted([2], [0, 2], 2, X)
    out = p.predict(X[-3:], forecast_window=4, supporting_features=future)
    grown = step.predict_calls()[-1][1]
    first = step.forecast(X[-3:], future[:2])
    assert np.array_equal(grown[3:, 2:], first) and np.array_equal(grown[3:, 0:1], future[:2])
    assert np.array_equal(grown[3:, 1], [X[-1, 1]] * 2)
    assert np.allclose(out, np.vstack([first, step.forecast(grown, future[2:])]))
    p.predict(forecast_window=4, supporting_features=future)
    assert np.array_equal(step.predict_calls()[-1][1][:, 1], [0.0, 0.0])


# --- exogenous state and future values ----------------------------------------------------------

def exogenous_pipeline(horizon=3, state=(1.0, 2.0)):
    p = TSPipeline([("model", Recorder())], [0], [0, 1, 2], horizon)
    p.exogenous_state_ = np.array(state)
    return p


def test_state_is_the_last_row_or_its_filled_values(monkeypatch):
    p = exogenous_pipeline()
    X = np.array([[0.0, 1.0, NAN], [0.0, 2.0, 5.0], [0.0, 3.0, 6.0]])
    monkeypatch.setattr(p.default_exogenous_model_, "transform", None)  # not asked for a complete row
    p._save_exogenous_state(X)
    assert p.exogenous_state_.tolist() == [3.0, 6.0] and p.exogenous_state_.base is None
    q = exogenous_pipeline()
    q._save_exogenous_state(np.array([[0.0, 1.0, 5.0], [0.0, NAN, NAN], [0.0, NAN, 7.0]]))
    assert q.exogenous_state_.tolist() == [1.0, 7.0]
    monkeypatch.setattr(q.default_exogenous_model_, "transform", lambda W: np.full(W.shape, NAN))
    with pytest.raises(ValueError, match="^Unable to properly save state for exogenous features$"):
        q._save_exogenous_state(np.array([[0.0, NAN, 1.0]]))
    assert q.exogenous_state_.tolist() == [1.0, 7.0]


@pytest.mark.parametrize("X, given, requested, expected", [
    (None, None, None, [[1, 2]] * 3),
    ([[0, 4, 5], [0, 6, NAN]], None, None, [[6, 5]] * 3),
    (None, [[7, NAN], [NAN, 9]], None, [[7, 2], [7, 9], [7, 9]]),
    (None, np.zeros((0, 5)), None, [[1, 2]] * 3),
    (None, [[3, 4]], 7, [[3, 4]] * 9),
    (None, np.array([[1, 2], [3, 4]], dtype=int), 2, [[1, 2], [3, 4], [3, 4]]),
    (None, [[np.inf, NAN]], None, [[np.inf, 2]] * 3),
])
def test_future_exogenous_values(X, given, requested, expected):
    p = exogenous_pipeline()
    kwargs = {} if requested is None else {"ph_requested": requested, "other": 1}
    out = p._get_future_exogenous(None if X is None else np.array(X), given, **kwargs)
    assert out.dtype == np.float64 and out.tolist() == expected
    assert p.future_exogenous_cache_ is out and p.exogenous_state_.tolist() == [1.0, 2.0]


def test_too_many_future_rows(caplog):
    p = exogenous_pipeline()
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        out = p._get_future_exogenous(None, np.arange(10.0).reshape(5, 2))
    assert out.tolist() == [[0, 1], [2, 3], [4, 5]]
    assert warnings_of(caplog) == ["Using the first 3 rows of provided future exogenous."]
    caplog.clear()
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        with pytest.raises(ValueError, match="^Provided future exogenous value must be None or have 2 columns.$"):
            p._get_future_exogenous(None, np.zeros((5, 3)))
    assert warnings_of(caplog) == ["Using the first 3 rows of provided future exogenous."]
    assert p.future_exogenous_cache_ is out
    with pytest.raises(ValueError):
        p._get_future_exogenous(None, np.ones(2))


def test_exogenous_pipeline_without_exogenous_columns_forecasts():
    X = table(10, 1)
    p, step = fitted([0], None, 2, X)
    assert p.is_exogenous_pipeline_ and p.exogenous_state_.shape == (0,)
    assert np.array_equal(p.predict(forecast_window=3), X[-1, 0] + np.arange(1.0, 4)[:, None])
    assert step.predict_calls()[0][2].shape == (2, 0)


# --- windowed target regressors on statsmodels' data --------------------------------------------

def windowed_step(lookback, horizon, regressor, **columns):
    lags = Pipeline([("window", SmallDataWindowTransformer(lookback_window=lookback)),
                     ("impute", SimpleImputer()), ("est", regressor)])
    return QuenloWindowTransformedTargetRegressor(regressor=lags, lookback_window=lookback,
                                                  prediction_horizon=horizon, **columns)


@pytest.fixture(scope="module")
def weekly_co2():
    return co2.load_pandas().data["co2"].interpolate().bfill().to_numpy()[:, None]


@pytest.fixture(scope="module")
def macro():
    return macrodata.load_pandas().data[["realgdp", "realcons", "realinv"]].to_numpy()


def test_co2_forecasts_equal_the_bare_step_and_a_hand_written_recursion(weekly_co2):
    train = weekly_co2[:-52]
    p = TSPipeline([("model", windowed_step(52, 4, Ridge()))], [0], [0], 4).fit(train)
    step = p.steps[-1][1]
    assert np.array_equal(p.predict(), step.predict())
    grown = None
    for _ in range(3):
        forecast = step.predict(grown)
        grown = forecast if grown is None else np.vstack((grown, forecast))
    assert np.allclose(p.predict(forecast_window=10), grown[:10], rtol=0, atol=1e-9)
    X = weekly_co2[-60:-52]
    assert np.allclose(p.predict(X, forecast_window=2), step.predict(X)[:2], rtol=0, atol=1e-9)


def test_macrodata_with_no_too_few_and_too_many_future_rows(macro, caplog):
    train, future = macro[:-8], macro[-8:, 1:]
    step = windowed_step(4, 2, LinearRegression(), feature_columns=[0, 1, 2], target_columns=[0])
    p = TSPipeline([("model", step)], [0], [0, 1, 2], 2).fit(train)
    state = train[-1, 1:]
    assert np.array_equal(p.exogenous_state_, state)
    assert np.allclose(p.predict(), step.predict(supporting_features=np.tile(state, (2, 1))))
    assert np.allclose(p.predict(supporting_features=future[:1]),
                       step.predict(supporting_features=np.vstack((future[:1], future[:1]))))
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert np.allclose(p.predict(supporting_features=future), step.predict(supporting_features=future[:2]))
    assert warnings_of(caplog) == ["Using the first 2 rows of provided future exogenous."]
    # eight quarters in four passes, against a hand-written recursion over the same step
    grown = None
    for k in range(4):
        block = future[2 * k:2 * k + 2]
        rows = np.hstack((step.predict(grown, supporting_features=block), block))
        grown = rows if grown is None else np.vstack((grown, rows))
    assert np.allclose(p.predict(forecast_window=8, supporting_features=future), grown[:, :1], rtol=1e-12)


def test_saved_pipeline_forecasts_alike_in_a_new_process(macro, tmp_path):
    step = windowed_step(4, 2, LinearRegression(), feature_columns=[0, 1, 2], target_columns=[0])
    p = TSPipeline([("model", step)], [0], [0, 1, 2], 2).fit(macro[:-8])
    path, out = tmp_path / "macro.gz", tmp_path / "out.npy"
    assert Score.save(p, str(path))
    np.save(tmp_path / "future.npy", macro[-8:, 1:])
    script = ("import sys, numpy as np\n"
              "from divevi_ro_zera.utils.score import Score\n"
              "p = Score.load(sys.argv[1])\n"
              "future = np.load(sys.argv[3])\n"
              "np.save(sys.argv[2], np.hstack([p.predict(forecast_window=8),"
              " p.predict(forecast_window=8, supporting_features=future)]))\n")
    subprocess.run([sys.executable, "-c", script, str(path), str(out), str(tmp_path / "future.npy")], check=True)
    expected = np.hstack([p.predict(forecast_window=8),
                          p.predict(forecast_window=8, supporting_features=macro[-8:, 1:])])
    assert np.array_equal(np.load(out), expected)


def test_pipelines_holding_catalogue_imputers_stay_independent(weekly_co2):
    from divevi_ro_zera.transforms.imputers import linear
    series = weekly_co2[:400].copy()
    series[::7] = NAN
    a = TSPipeline([("fill", linear()), ("model", windowed_step(26, 2, Ridge()))], [0], [0], 2)
    b = TSPipeline([("fill", linear()), ("model", windowed_step(26, 2, Ridge()))], [0], [0], 2)
    a.fit(series)
    before = a.predict(forecast_window=6)
    b.fit(series[::-1].copy())
    assert np.array_equal(a.predict(forecast_window=6), before)
    assert not np.array_equal(b.predict(forecast_window=6), before)
    assert a.steps[0][1].X_last_ is not b.steps[0][1].X_last_
