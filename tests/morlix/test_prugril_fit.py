"""Fitting the engine forecaster, its multiplicative Holt-Winters start-up, timing queries and exogenous rows."""
import logging

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.fennex import forecasters
from divevi_ro_zera.morlix.prugril import MorlixForecaster
from divevi_ro_zera.utils.messages.messages import Messages

ROWS = np.array([[0, 10.0, 34], [1, 20.0, 84], [2, 30.0, 98], [3, 40.0, 89]])
LOGGER = "divevi_ro_zera.morlix.prugril"


def series(n, seed=0, level=20.0):
    rng = np.random.default_rng(seed)
    return level + np.sin(np.arange(n) * 2 * np.pi / 12) * 3 + rng.normal(0, 0.2, n)


@pytest.mark.parametrize("ts, targets, timestamps, n_targets, columns", [
    ([0], -1, [0, 1, 2, 3], 2, [1, 2]),
    (-1, -1, [0, 1, 2, 3], 3, [0, 1, 2]),
    ([], -1, [0, 1, 2, 3], 3, [0, 1, 2]),
    ([1], [1], [10, 20, 30, 40], 1, [1]),
])
def test_columns_and_timestamps(fakes, ts, targets, timestamps, n_targets, columns):
    f = MorlixForecaster(ts_icol_loc=ts, target_column_indices=targets, log_transformed=False)
    fakes.install(f, lambda: fakes.Model())
    f.fit(ROWS)
    assert f._timestamps == timestamps and f._totalsamples == 4 and f.n_targets_ == n_targets
    assert len(f.model) == n_targets and f.is_fitted_ is True
    for model, c in zip(f.model, columns):
        (times, values), = model.updates
        assert list(times) == timestamps and list(values) == list(ROWS[:, c])


def test_timestamps_are_truncated_and_checked(fakes):
    X = np.array([[-1.5, 1.0], [1.9, 2.0], [5.2, 3.0]])
    f = MorlixForecaster(ts_icol_loc=[0])
    fakes.install(f, lambda: fakes.Model())
    assert f.fit(X)._timestamps == [-1, 1, 5]
    for bad in ([3], [-1]):
        f = MorlixForecaster(ts_icol_loc=bad)
        calls = fakes.install(f, lambda: fakes.Model())
        with pytest.raises(RuntimeError) as error:
            f.fit(X[:, [0, 1, 1]])
        assert str(error.value) == Messages.get_message(str(bad[0]), message_id="DIVEVIROZERA0005E")
        assert f.model == [] and not calls
    with pytest.raises(ValueError):
        MorlixForecaster(ts_icol_loc=[0]).fit(np.array([[np.nan, 1.0]]))


def test_exogenous_columns_at_fitting(fakes):
    f = MorlixForecaster(feature_column_indices=[1, 2], target_column_indices=[1], log_transformed=False)
    fakes.install(f, lambda: fakes.Model())
    f.fit(ROWS)
    assert (f.exog_column_indices, f.n_features_, f.last_exogenous_values) == ([2], 1, [89.0])
    f = MorlixForecaster(feature_column_indices=[1], target_column_indices=[1])
    fakes.install(f, lambda: fakes.Model())
    f.fit(ROWS)
    assert (f.exog_column_indices, f.n_features_, f.last_exogenous_values) == ([], -1, None)


def test_log_transform_of_the_targets(fakes):
    X = np.array([[0.0, 5.0], [1.0, 6.0]])
    f = MorlixForecaster(fake=1)
    fakes.install(f, lambda: fakes.Model())
    f.fit(X)
    assert f.log_transformed is True
    assert f.model[0].updates[0][1][0] == pytest.approx(np.log(2.0))
    f = MorlixForecaster()
    fakes.install(f, lambda: fakes.Model())
    f.fit(np.array([[0.0, 5.0], [-3.0, 6.0]]))
    assert f.log_transformed is False
    assert list(f.model[1].updates[0][1]) == [5.0, 6.0]
    # A missing target value switches the transform off too; the fit then refuses the value.
    f = MorlixForecaster()
    fakes.install(f, lambda: fakes.Model())
    with pytest.raises(Exception, match="target 0 holds 1 missing"):
        f.fit(np.array([[0.0, 5.0], [np.nan, 6.0]]))
    assert f.log_transformed is False and all(model.updates == [] for model in f.model)


def test_training_sizes_written_into_the_arguments():
    rng = np.random.default_rng(1)
    f = MorlixForecaster(algorithm="bats").fit(rng.normal(10, 1, (60, 1)))
    args = f.all_args
    assert args["error_history_length"] == 2 and args["error_horizon_length"] == 2
    assert args["min_training_data"] == args["training_sample_size"] >= 8
    assert args["initial_training_seasons"] == int(60 / args["samples_per_season"])
    f = MorlixForecaster(algorithm="hw").fit(rng.normal(10, 1, (60, 1)))
    assert {k: f.all_args[k] for k in ("error_history_length", "error_horizon_length")} == {
        "error_history_length": 2, "error_horizon_length": 2}
    assert "min_training_data" not in f.all_args


@pytest.mark.parametrize("rows, builds", [(51, 2), (50, 1)])
def test_arima_attempts_start_above_fifty_rows(monkeypatch, rows, builds):
    f = MorlixForecaster(algorithm="ARIMA")
    made = []
    real = f._getModel

    def counting(**kw):
        made.append(kw.get("min_training_data"))
        return real(**kw)

    f._getModel = counting
    f.fit(series(rows).reshape(-1, 1))
    assert len(made) == builds
    if rows == 51:
        assert made[1] == 51 and f.all_args["min_training_data"] == 51


def test_arima_that_never_initialises(fakes, caplog):
    f = MorlixForecaster(algorithm="arima")
    calls = fakes.install(f, lambda: fakes.Model(initialized=False))
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert f.fit(series(60).reshape(-1, 1)) is f
    assert [c["min_training_data"] for c in calls[1:]] == [60, 45, 30, 15, -1]
    assert [r.getMessage() for r in caplog.records] == ["Failed to train/update Model. None"]
    assert not hasattr(f, "is_fitted_")


def monthly_co2():
    from statsmodels.datasets import co2
    return co2.load_pandas().data["co2"].resample("MS").mean().interpolate().to_numpy()


FILL = ("fill the gaps first, for instance with LinearImputer().fit_transform(X) (from "
        "divevi_ro_zera.drelm.imputers.interpolators), which interpolates each column")


def refusal(name, what, found):
    """The refusal of a target or column ``what`` holding ``found`` (as "3 missing (NaN) values (rows 100 to 102)"),
    which names where the gaps are and the imputer that fills them."""
    infinite = "replace the infinite values with NaN (X[np.isinf(X)] = np.nan), then " if "infinite" in found else ""
    return (f"Failed to Fit Model.{name}: {what} holds {found}; the models are trained on finite numbers only: "
            f"{infinite}{FILL}")


ALGORITHMS = [("arima", {}, "arima"), ("arma", {}, "arma"), ("hw", {}, "hw_additive"), ("bats", {}, "bats"),
              ("autoforecaster", {}, "autoforecaster"), ("arimax", {}, "arimax"), ("arimax_palr", {}, "arimax_palr")]


@pytest.mark.parametrize("algorithm, settings, name", ALGORITHMS)
@pytest.mark.parametrize("rows, gap, bad, found", [
    (526, slice(100, 103), np.nan, "3 missing (NaN) values (rows 100 to 102)"),
    (526, slice(400, 401), np.inf, "1 infinite value (row 400)"),
    (40, slice(20, 22), np.nan, "2 missing (NaN) values (rows 20 and 21)")])
def test_missing_or_infinite_targets_are_refused_before_any_training(algorithm, settings, name, rows, gap, bad,
                                                                    found):
    # ARIMA and ARMA once trained on the rows before the first gap and forecast from there
    # (near 322 ppm for a series that ends near 370); every algorithm refuses, naming the target.
    y = monthly_co2()[:rows].reshape(-1, 1).copy()
    y[gap] = bad
    f = MorlixForecaster(algorithm=algorithm, prediction_horizon=3, **settings)
    with pytest.raises(Exception) as error:
        f.fit(y)
    assert type(error.value) is Exception and str(error.value) == refusal(name, "target 0", found)
    assert not hasattr(f, "is_fitted_")


def test_multiplicative_holt_winters_on_a_gap_warns_and_stays_unfitted(caplog):
    # its start-up tries its training fractions, each fails on the gap, and it says so
    y = monthly_co2()[:526].reshape(-1, 1).copy()
    y[100:103] = np.nan
    f = MorlixForecaster(algorithm="hw", algorithm_type="multiplicative", prediction_horizon=3)
    with caplog.at_level(logging.WARNING):
        f.fit(y)
    assert not hasattr(f, "is_fitted_")
    assert "Failed to train/update HW Multiplicative Model." in caplog.text


def test_the_refusal_names_the_target_and_the_exogenous_column():
    y = monthly_co2()[:200]
    X = np.column_stack([np.arange(200.0), np.cos(np.arange(200) / 3), y, np.sin(np.arange(200.0))])
    holed = X.copy()
    holed[150, 3] = np.nan
    with pytest.raises(Exception) as error:
        MorlixForecaster(algorithm="arima", ts_icol_loc=[0], target_column_indices=[2, 3]).fit(holed)
    assert str(error.value) == refusal("arima", "target 1", "1 missing (NaN) value (row 150)")
    # An exogenous model refuses a gap in its exogenous columns; another model does not use them.
    holed = X.copy()
    holed[10, 1] = np.inf
    settings = dict(ts_icol_loc=[0], target_column_indices=[2], feature_column_indices=[0, 1, 2])
    with pytest.raises(Exception) as error:
        MorlixForecaster(algorithm="arimax_rar", **settings).fit(holed)
    assert str(error.value) == refusal("arimax_rar", "exogenous column 1", "1 infinite value (row 10)")
    assert MorlixForecaster(algorithm="hw", **settings).fit(holed).is_fitted_


@pytest.mark.parametrize("algorithm", ["arima", "arma"])
def test_arima_trains_on_every_row_and_new_rows_with_gaps_are_refused(algorithm):
    y = monthly_co2().reshape(-1, 1)
    f = MorlixForecaster(algorithm=algorithm, prediction_horizon=3).fit(y[:500])
    assert f.model[0].last_time_updated == 499
    assert np.all(np.abs(f.predict() - y[499]) < 5)
    for bad in (np.nan, np.inf):
        new = y[500:].copy()
        new[3] = bad
        for call in (lambda: f.predict(new), lambda: f.predict(new, prediction_type="sliding_window"),
                     lambda: f.predict(new, prediction_horizon=3, prediction_type="sliding_window"),
                     lambda: f.fit(new)):
            with pytest.raises((Exception, ValueError)):
                call()
        assert f.model[0].last_time_updated == 499


def test_holt_winters_variants_and_exogenous_training(fakes):
    f = MorlixForecaster(algorithm="hw", algorithm_type="Multiplicative")
    fakes.install(f, lambda: fakes.Model())
    f.fit(series(20).reshape(-1, 1))
    assert len(f.model[0].updates) == 1  # plain training, not the multiplicative start-up
    f = MorlixForecaster(algorithm="arimax", log_transformed=False)
    fakes.install(f, lambda: fakes.Model())
    f.fit(series(20).reshape(-1, 1))
    (values, rows), = f.model[0].updates
    assert values == list(series(20)) and rows == [] and f.is_exogenous_pipeline_


def test_only_a_timestamp_column_gives_a_fitted_forecaster_without_models():
    f = MorlixForecaster(ts_icol_loc=[0]).fit(np.arange(5.0).reshape(-1, 1))
    assert f.model == [] and f.n_targets_ == 0 and f.is_fitted_


def test_failures_of_building_and_training(fakes, caplog):
    f = MorlixForecaster(algorithm="bats")
    fakes.install(f, RuntimeError("no model"))
    with caplog.at_level(logging.WARNING, logger=LOGGER), pytest.raises(Exception) as error:
        f.fit(series(30).reshape(-1, 1))
    assert str(error.value).startswith("Failed to Fit Model.bats: ") and type(error.value) is Exception
    assert caplog.records[0].getMessage() == "Failed to instantiate Model. no model"
    f = MorlixForecaster()
    f.is_fitted_ = True
    fakes.install(f, lambda: fakes.Model(fail_update=True))
    with pytest.raises(Exception, match="^Failed to Fit Model.hw: "):
        f.fit(series(30).reshape(-1, 1))
    assert f.is_fitted_ is True  # a failed fit keeps the mark it had
    f = MorlixForecaster()
    fakes.install(f, KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        f.fit(series(30).reshape(-1, 1))


def test_unknown_algorithm_is_refused_at_fitting():
    with pytest.raises(ValueError) as error:
        MorlixForecaster(algorithm="holt").fit(series(30).reshape(-1, 1))
    assert str(error.value) == Messages.get_message(message_id="DIVEVIROZERA0004E")


def dated_frame():
    """A monthly series with its dates as a column, as ``reset_index`` leaves a dated series."""
    dates = pd.date_range("2015-01-01", periods=48, freq="MS")
    return pd.DataFrame({"date": dates, "v": series(48)})


@pytest.mark.parametrize("X, settings, message", [
    (dated_frame(), dict(ts_icol_loc=[0]),
     r"X column 0 \('date'\), the timestamp column of ts_icol_loc=\[0\], holds date-times \(datetime64\[ns\]\): the "
     r"timestamps must be integers. Give them as integers .*X\['date'\].astype\('int64'\) // 10\*\*9\), or, when the "
     r"rows are equally spaced, drop the column and leave ts_icol_loc at -1"),
    (dated_frame()[["v", "date"]], {}, r"X column 1 \('date'\) holds date-times \(datetime64\[ns\]\), but the forecaster "
                                       r"takes columns of numbers: drop the column, or name it as the timestamp column "
                                       r"\(ts_icol_loc=\[1\]\)"),
    (dated_frame().assign(date=lambda f: f["date"].dt.tz_localize("UTC")), dict(ts_icol_loc=[0]),
     r"X column 0 \('date'\), the timestamp column .* \(datetime64\[ns, UTC\]\)"),
    (dated_frame().to_numpy(), dict(ts_icol_loc=[0]), r"X column 0, the timestamp column .* \(object\)"),
    (dated_frame()["date"].to_numpy().reshape(-1, 1), {}, r"X column 0 holds date-times \(datetime64\[ns\]\)"),
])
def test_a_date_time_column_is_refused_naming_it_before_anything_changes(X, settings, message):
    f = MorlixForecaster(algorithm="hw", samples_per_season=12, **settings)
    with pytest.raises(ValueError, match=message):
        f.fit(X)
    assert f.model == [] and f._timestamps is None


def test_the_ways_the_date_time_refusal_names_train():
    frame = dated_frame()
    seconds = frame.assign(date=frame["date"].astype("int64") // 10**9)
    dated = MorlixForecaster(algorithm="hw", ts_icol_loc=[0], samples_per_season=12).fit(seconds)
    assert dated._timestamps == list(seconds["date"])
    numbered = MorlixForecaster(algorithm="hw", samples_per_season=12).fit(frame[["v"]])
    for f in (dated, numbered):
        forecast = f.predict(prediction_horizon=3)
        assert forecast.shape == (3, 1) and np.all(np.isfinite(forecast))


@pytest.mark.parametrize("prediction_type", ["forecast", "sliding_window"])
def test_new_rows_with_date_times_are_refused_at_prediction_naming_the_column(prediction_type):
    frame = dated_frame()
    seconds = frame.assign(date=frame["date"].astype("int64") // 10**9)
    f = MorlixForecaster(algorithm="hw", ts_icol_loc=[0], samples_per_season=12).fit(seconds.iloc[:36])
    with pytest.raises(ValueError, match=r"X column 0 \('date'\), the timestamp column .* holds date-times"):
        f.predict(frame.iloc[36:], prediction_horizon=1, prediction_type=prediction_type)
    assert f.predict(seconds.iloc[36:], prediction_horizon=1, prediction_type=prediction_type).shape[1] == 1


def test_retraining_resets_the_old_models(fakes):
    f = MorlixForecaster()
    old = fakes.Model()
    fakes.install(f, old)
    f.fit(series(20).reshape(-1, 1))
    fakes.install(f, lambda: fakes.Model())
    f.fit(series(30).reshape(-1, 1), _reset_model=True)
    assert old.resets == 1 and f.model[0] is not old and f._totalsamples == 30


def test_real_models_train_on_every_target_column():
    X = np.column_stack([series(80, 1), series(80, 2, level=50.0)])
    f = MorlixForecaster(log_transformed=False).fit(X)
    for c, model in enumerate(f.model):
        alone = MorlixForecaster(log_transformed=False).fit(X[:, [c]])
        assert model.forecast_at(85) == alone.model[0].forecast_at(85)


# ---------------------------------------------------------------- multiplicative Holt-Winters start-up

def start_up(fakes, *models, debug=False):
    f = MorlixForecaster(algorithm="hw", algorithm_type="multiplicative", debug=debug)
    f.model = [fakes.Model()]
    f._timestamps = [0, 1, 2]
    calls = fakes.install(f, *models)
    return f, calls


@pytest.mark.parametrize("first, expected", [(10.0, True), (100.0, False)])
def test_multiplicative_start_up_stops_at_the_first_plausible_model(fakes, caplog, first, expected):
    plausible = fakes.Model(forecast=lambda t: 10.5)
    implausible = fakes.Model(forecast=lambda t: 1000.0)
    f, calls = start_up(fakes, plausible if expected else implausible)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        f.initialize_hw_multiplicative(0, [np.array([8.0, 9.0, 10.0])])
    fractions = [c["min_training_data"] for c in calls]
    if expected:
        assert fractions == [0.99] and not caplog.records and f.all_args["min_training_data"] == 0.99
        assert plausible.asked == [99]
    else:
        assert fractions == [0.99, 0.9, 0.8, 0.7, 0.5, 0.4, 0.3] and f.all_args["min_training_data"] == 0.3
        assert [r.getMessage() for r in caplog.records] == ["Failed to train/update HW Multiplicative Model."]
        assert implausible.resets == 1


def test_multiplicative_start_up_failures(fakes, caplog, capsys):
    never = fakes.Model(initialized=False)
    f, calls = start_up(fakes, never, debug=True)
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        f.initialize_hw_multiplicative(0, [np.array([8.0, 9.0, 10.0])])
    assert len(calls) == 7 and never.asked == [] and capsys.readouterr().out == ""
    assert [list(part) for part in never.updates[0]] == [[0, 1, 2], [8.0, 9.0, 10.0]]
    caplog.clear()
    f, calls = start_up(fakes, RuntimeError("engine down"))
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        f.initialize_hw_multiplicative(0, [np.array([8.0, 9.0, 10.0])])
    assert [r.getMessage() for r in caplog.records] == (
        ["Failed to train/update Model. engine down"] * 7 + ["Failed to train/update HW Multiplicative Model."])
    assert f.model[0].resets == 1  # the model the slot held before
    good = fakes.Model(forecast=lambda t: 10.0)
    f, calls = start_up(fakes, fakes.Model(forecast=lambda t: -50.0), RuntimeError("once"), good)
    f.initialize_hw_multiplicative(0, [np.array([8.0, 9.0, 10.0])])
    assert len(calls) == 3 and f.model[0] is good


def test_multiplicative_start_up_prints_with_debug(fakes, capsys):
    f, _ = start_up(fakes, fakes.Model(forecast=lambda t: 10.5), debug=True)
    f.initialize_hw_multiplicative(0, [np.array([8.0, 9.0, 10.0])])
    assert capsys.readouterr().out == "Predictions ==  10.5 Last value== 10.0 min_training_data 0.99\n"


@pytest.mark.parametrize("truth, forecast, valid", [
    (10, 10, True), (0, 0, True), (100, 40, True), (145, 55, False), (100, 30, False), (1, 0, False),
    (-5, 5, False), (1, np.nan, False)])
def test_plausibility(truth, forecast, valid):
    assert MorlixForecaster().is_prediction_valid(truth, forecast) is valid


def test_multiplicative_holt_winters_on_real_data():
    f = MorlixForecaster(algorithm="hw", algorithm_type="multiplicative", log_transformed=False)
    f.fit(series(120).reshape(-1, 1))
    assert f.is_fitted_ and f.model[0].is_initialized() and f.all_args["min_training_data"] == 0.99


def test_train_size_and_fitted_mark(fakes):
    f = MorlixForecaster()
    assert f.get_train_size() is None
    f.model = [fakes.Model(last_time_updated=99), fakes.Model(last_time_updated=49), fakes.Model(False, 500)]
    assert f.get_train_size() == 50 and f._totalsamples == 50
    f.set_model_fitted()
    f.set_model_fitted()
    assert f.is_fitted_ is True


# ---------------------------------------------------------------- timing queries

def test_timing_queries(fakes):
    f = MorlixForecaster()
    assert (f.get_train_interval(), f.get_last_updated()) == (-1, -1)
    first, second = fakes.Model(True, 10, 2.0), fakes.Model(False, 30, 5.0)
    f.model = [first, second]
    assert (f.get_train_interval(), f.get_last_updated()) == (2.0, 10)
    second.initialized = True
    assert (f.get_train_interval(), f.get_last_updated()) == (5.0, 30)
    assert f.get_last_updated([]) == -1 and f.get_last_updated([first]) == 10


@pytest.mark.parametrize("timestamps, interval, last", [([10, 20, 35], 15, 35), ([10], -1, 10), ([], -1, -1)])
def test_timing_queries_of_exogenous_forecasters(fakes, timestamps, interval, last):
    for name in ("arimax", "ARIMAX_RAR"):
        f = MorlixForecaster(algorithm=name)
        f._timestamps = timestamps
        f.model = [fakes.Model(True, 500, 9.0)]
        assert (f.get_train_interval(), f.get_last_updated([fakes.Model(True, 7)])) == (interval, last)
    with pytest.raises(TypeError):
        MorlixForecaster(algorithm="arimax").get_last_updated()


# ---------------------------------------------------------------- exogenous input matrix

X4 = np.array([[1, 10, 5.0, 7.0], [2, 11, 6.0, 8.0]])


@pytest.mark.parametrize("columns, ts_col, future, n_features, expected", [
    ([], 0, False, 2, []),
    ([], 0, True, 2, []),
    ([2, 3], 0, False, 2, [[5.0, 7.0], [6.0, 8.0]]),
    ([0, 2], 0, False, 2, [[5.0], [6.0]]),
    ([3, 2], 0, False, 2, [[7.0, 5.0], [8.0, 6.0]]),
    ([0, 2], -1, False, 2, [[1.0, 5.0], [2.0, 6.0]]),
    ([0, 2], [0], False, 2, [[1.0, 5.0], [2.0, 6.0]]),
    ([0], 0, False, 2, []),
    ([2], -1, True, 2, [[1.0, 10.0], [2.0, 11.0]]),
    ([2], -1, True, -1, []),
])
def test_exogenous_matrix(columns, ts_col, future, n_features, expected):
    f = MorlixForecaster()
    f.n_features_ = n_features
    assert f._get_exogenous_matrix(X4, columns, ts_col, future_exog=future) == expected
    assert f._get_exogenous_matrix(X4[:0], columns, ts_col, future) == []


def test_exogenous_matrix_errors():
    f = MorlixForecaster()
    with pytest.raises(TypeError):
        f._get_exogenous_matrix(X4, -1, 0)
    with pytest.raises(IndexError):
        f._get_exogenous_matrix(X4, [7], 0)
    f.n_features_ = 1
    assert f._get_exogenous_matrix(X4[:, :1], [5], -1, future_exog=True) == [[1.0], [2.0]]
