"""Holdout prediction of every forecaster family: the call each family gets, the cut of its answer,
and the alignment of the averaged forecasts with the holdout on real estimators."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.pipeline import Pipeline

from forecast_average_reference import staggered_means
from pivra.operators import TrainablePipeline, make_operator

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.drelm.estimators.time_series.models import gleisvem
from divevi_ro_zera.drelm.estimators.time_series.models.base import DrelmTimeSeriesForecaster
from divevi_ro_zera.drelm.estimators.time_series.models.Grebou import Grebou
from divevi_ro_zera.drelm.estimators.time_series.models.gleisvem import (
    DifferenceFlattenAutoEnsembler, DrelmTimeSeriesEstimator, FlattenAutoEnsembler, LocalizedFlattenAutoEnsembler)
from divevi_ro_zera.morlix.prugril import MorlixForecaster
from divevi_ro_zera.sklearn.gagum import QuenloTSPipeline
from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor
from divevi_ro_zera.utils.nufroul import TSPipeline
from divevi_ro_zera.utils.predict import Predict

SLIDING = {"prediction_type": "sliding_window"}


# --- recording doubles -------------------------------------------------------------------------

class Recording:
    """Answers every ``predict`` with ``output`` and records (positional arguments, keywords)."""

    horizon_name = "prediction_horizon"

    def __init__(self, horizon=1, output=None):
        setattr(self, self.horizon_name, horizon)
        self.output = output
        self.calls = []

    def fit(self, X, y=None):
        return self

    def predict(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.output


class NamedJointOptimizer(Recording):
    def name(self):
        return "MorlixTimeSeriesJointOptimizer"


class EngineSubclass(Recording, MorlixForecaster):
    def name(self):
        return "SomethingElse"  # recognised by its class alone


class TrendResidual(Recording, DrelmTimeSeriesForecaster):
    horizon_name = "prediction_win"


class WindowedEstimator(Recording, DrelmTimeSeriesEstimator):
    horizon_name = "pred_win"


class WindowedRegressor(Recording, QuenloWindowTransformedTargetRegressor):
    pass


class NameIsText(Recording):
    name = "MorlixForecaster"  # not callable: no engine forecaster


class NameRaises(Recording):
    @property
    def name(self):
        raise RuntimeError("not fitted")


def rows(n):
    return 10.0 * np.arange(n, dtype=float).reshape(-1, 1)


FORECASTS = np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])  # two forecasts of three steps
AVERAGED = [[1.0], [3.0], [4.0], [6.0]]                     # of four holdout rows
STAGGERED_ROWS = np.vstack([np.full((1, 3), np.nan), FORECASTS, np.full((3, 3), 99.0)])


# (double, horizon, holdout rows, lookback rows, its answer, expected (args, keywords), expected result)
CASES = {
    "engine by name, one step": (
        NamedJointOptimizer, 1, 3, 2, [[1.0], [2.0], [3.0]], ("holdout", SLIDING), [[1.0], [2.0], [3.0]]),
    "engine by class, several steps": (
        EngineSubclass, 3, 4, 2, FORECASTS.tolist(), ("holdout", dict(prediction_horizon=3, **SLIDING)), AVERAGED),
    "engine, holdout shorter than the horizon": (
        EngineSubclass, 3, 2, 2, [[7.0, 8.0, 9.0]], ("holdout", dict(prediction_horizon=3, **SLIDING)),
        [[7.0], [8.0]]),
    "trend-residual, several steps": (TrendResidual, 3, 4, 2, FORECASTS, ("holdout", SLIDING), AVERAGED),
    "trend-residual, holdout shorter than the horizon": (
        TrendResidual, 3, 2, 2, np.array([7.0, 8.0, 9.0]), ("holdout", {}), [[7.0], [8.0]]),
    "windowed estimator, one step": (
        WindowedEstimator, 1, 3, 2, np.array([[np.nan], [np.nan], [1.0], [2.0], [3.0]]), ("all", SLIDING),
        [[1.0], [2.0], [3.0]]),
    "windowed estimator, several steps": (WindowedEstimator, 3, 4, 2, FORECASTS, ("all", SLIDING), AVERAGED),
    "windowed estimator, holdout shorter than the horizon": (
        WindowedEstimator, 3, 2, 2, np.array([[7.0], [8.0], [9.0]]), ("lookback", {}), [[7.0], [8.0]]),
    "windowed regressor, one step": (
        WindowedRegressor, 1, 3, 2, np.array([[np.nan], [1.0], [2.0], [3.0], [99.0]]), ("rowwise", {}),
        [[1.0], [2.0], [3.0]]),
    "windowed regressor, several steps": (WindowedRegressor, 3, 4, 2, STAGGERED_ROWS, ("rowwise", {}), AVERAGED),
    "windowed regressor, holdout shorter than the horizon": (
        WindowedRegressor, 3, 2, 2, np.array([[0.0, 0.0, 0.0], [7.0, 8.0, 9.0], [99.0, 99.0, 99.0],
                                              [99.0, 99.0, 99.0]]), ("rowwise", {}), [[7.0], [8.0]]),
    "windowed regressor without lookback rows": (
        WindowedRegressor, 1, 3, 0, np.array([[1.0], [2.0], [3.0]]), ("rowwise", {}), np.empty((0, 1))),
}


def expected_call(how, X_test, lookback):
    if how == "holdout":
        return (X_test[lookback:],)
    if how == "all":
        return (X_test,)
    if how == "lookback":
        return (X_test[:lookback],)
    return ()


def check_calls(calls, how, keywords, X_test, lookback):
    assert len(calls) == 1
    args, kwargs = calls[0]
    want_args = expected_call(how, X_test, lookback)
    assert len(args) == len(want_args)
    for got, want in zip(args, want_args):
        np.testing.assert_array_equal(got, want)
    if how == "rowwise":
        np.testing.assert_array_equal(kwargs.pop("X"), X_test)
        keywords = {"prediction_type": "rowwise_2d"}
    assert kwargs == keywords


@pytest.mark.parametrize("case", CASES)
def test_each_family_gets_its_call_and_its_cut(case):
    double, horizon, holdout, lookback, output, (how, keywords), expected = CASES[case]
    est = double(horizon, output)
    X_test, y_test = rows(lookback + holdout), np.zeros((holdout, 1))
    got_y, got = Predict.predict_and_adjust_by_imputation_mask(est, X_test, y_test)
    assert got_y is y_test
    check_calls(est.calls, how, keywords, X_test, lookback)
    np.testing.assert_array_equal(got, np.asarray(expected, dtype=float).reshape(-1, 1))


def test_final_estimators_inside_pipelines():
    X_test, y_test = rows(5), np.zeros((3, 1))
    # An operator pipeline is classified by the estimator it ends in: here a trend-residual forecaster.
    op = make_operator(TrendResidual)(output=np.array([[1.0], [2.0], [3.0]]))
    trained = TrainablePipeline([op]).fit(rows(4))
    _, got = Predict.predict_and_adjust_by_imputation_mask(trained, X_test, y_test)
    calls = trained._final_estimator.calls
    check_calls(calls, "holdout", SLIDING, X_test, 2)
    np.testing.assert_array_equal(got, [[1.0], [2.0], [3.0]])

    # A time-series pipeline is its own final estimator, and a scikit-learn pipeline: rolling forecasts.
    last = Recording(1, np.array([[np.nan], [1.0], [2.0], [3.0], [99.0]]))
    pipe = QuenloTSPipeline([("model", last)])
    _, got = Predict.predict_and_adjust_by_imputation_mask(pipe, X_test, y_test)
    check_calls(last.calls, "all", {"prediction_type": "rowwise_2d"}, X_test, 2)  # the pipeline passes X on
    np.testing.assert_array_equal(got, [[1.0], [2.0], [3.0]])


@pytest.mark.parametrize("double", [NameIsText, NameRaises, Recording])
def test_names_that_cannot_be_asked_are_no_engine_names(double, capsys):
    est = double(1, [[1.0]])
    with pytest.raises(TypeError, match="ending in " + double.__name__):
        Predict.predict_and_adjust_by_imputation_mask(est, rows(2), np.zeros((1, 1)))
    assert est.calls == []
    assert capsys.readouterr().out == "Unknown Pipeline Type" + str(est) + "\n"


@pytest.mark.parametrize("horizon", [0, -2, None, 2.0])
def test_horizons_below_one_are_refused_before_any_prediction(horizon):
    est = NamedJointOptimizer(horizon, [[1.0]])
    with pytest.raises(ValueError, match="prediction horizon of"):
        Predict.predict_and_adjust_by_imputation_mask(est, rows(4), np.zeros((2, 1)))
    assert est.calls == []


def test_ground_truth_must_be_a_table():
    with pytest.raises(ValueError):
        Predict.predict_and_adjust_by_imputation_mask(NamedJointOptimizer(1, [1.0]), rows(4), np.zeros(2))


# --- the library's forecasters --------------------------------------------------------------------

LOOKBACK = 6


def trend(targets):
    """Straight lines that a linear model on windows forecasts exactly: a misplaced row shows as an
    error of a whole slope."""
    t = np.arange(80.0)
    return np.column_stack([2.0 * t + 1.0, 500.0 - 3.0 * t][:targets])


def windowed_regressor(targets, ph):
    columns = list(range(targets))
    return QuenloWindowTransformedTargetRegressor(
        regressor=Pipeline([("est", LinearRegression())]), lookback_window=LOOKBACK, prediction_horizon=ph,
        row_mean_center=True, target_columns=columns, feature_columns=columns)


def windowed_estimator(targets, ph):
    columns = list(range(targets))
    window = Flatten(feature_columns=columns, target_columns=columns, lookback_win=LOOKBACK, pred_win=ph)
    return DrelmTimeSeriesEstimator(steps=[("flatten", window), ("lr", LinearRegression())], feature_columns=columns,
                                    target_columns=columns, lookback_win=LOOKBACK, pred_win=ph,
                                    multistep_prediction_strategy="multioutput" if ph > 1 else None)


@pytest.fixture
def linear_presets(monkeypatch):
    """The presets with a plain linear regression in place of their regressor search."""
    monkeypatch.setattr(gleisvem, "prepare_regressor", lambda **kwargs: ("lr", LinearRegression()))


def preset(cls):
    def build(targets, ph):
        return cls([0], [0], LOOKBACK, ph, multistep_prediction_strategy="multioutput" if ph > 1 else None)
    return build


def product(build):
    def wrapped(targets, ph):
        columns = list(range(targets))
        return TSPipeline([("model", build(targets, ph))], target_columns=columns, feature_columns=columns,
                          prediction_horizon=ph)
    return wrapped


def series_pipeline(targets, ph):
    return QuenloTSPipeline([("model", windowed_regressor(targets, ph))])


FAMILIES = {
    "windowed regressor": (windowed_regressor, 2, True),
    "windowed regressor in a time-series pipeline": (series_pipeline, 1, True),
    "windowed regressor in the product pipeline": (product(windowed_regressor), 2, True),
    "windowed estimator": (windowed_estimator, 2, False),
    "windowed estimator in the product pipeline": (product(windowed_estimator), 1, False),
    "flatten preset": (preset(FlattenAutoEnsembler), 1, False),
    "difference flatten preset": (preset(DifferenceFlattenAutoEnsembler), 1, False),
    "localized flatten preset": (preset(LocalizedFlattenAutoEnsembler), 1, False),
}


@pytest.mark.usefixtures("linear_presets")
@pytest.mark.parametrize("family", FAMILIES)
def test_averaged_forecasts_line_up_with_the_holdout(family):
    build, max_targets, fitted_with_y = FAMILIES[family]
    for targets in range(1, max_targets + 1):
        data = trend(targets)
        train = data[:60]
        for ph, holdout in ((1, 10), (3, 10), (3, 2)):
            model = build(targets, ph)
            model.fit(train, train) if fitted_with_y else model.fit(train)
            X_test, y_test = data[60 - LOOKBACK:60 + holdout], data[60:60 + holdout]
            _, got = Predict.predict_and_adjust_by_imputation_mask(model, X_test, y_test)
            np.testing.assert_allclose(got, y_test, rtol=1e-9, err_msg=f"{targets} targets, ph {ph}, {holdout} rows")


@pytest.fixture(scope="module")
def wave():
    t = np.arange(160.0)
    return np.column_stack([10 + 3 * np.sin(t / 6) + 0.02 * t, 5 + np.cos(t / 9)]) \
        + np.random.default_rng(3).normal(0, 0.05, (160, 2))


@pytest.mark.parametrize("ph, holdout, targets", [(1, 20, 1), (4, 20, 2), (4, 3, 1), (4, 3, 2)])
def test_engine_forecaster_is_scored_on_its_sliding_windows(wave, ph, holdout, targets):
    data = wave[:, :targets]
    train = data[:120]
    model = MorlixForecaster(algorithm="hw", prediction_horizon=ph).fit(train)
    piped = Pipeline([("model", MorlixForecaster(algorithm="hw", prediction_horizon=ph).fit(train))])
    X_test, y_test = data[120 - 5:120 + holdout], data[120:120 + holdout]
    if holdout >= ph:
        windows = np.asarray(model.predict(data[120:120 + holdout], prediction_horizon=ph, **SLIDING))
        values = windows.reshape(-1, ph, targets) if ph > 1 else windows.reshape(-1, 1, targets)
        want = np.column_stack([staggered_means(values[:, :, j].reshape(-1), ph) for j in range(targets)])
    else:  # the forecast from the end of training, cut to the holdout
        want = np.asarray(model.predict(prediction_horizon=ph)).reshape(ph, targets)[:holdout]
    for m in (model, piped):
        _, got = Predict.predict_and_adjust_by_imputation_mask(m, X_test, y_test)
        np.testing.assert_allclose(got, want, rtol=1e-12)
    assert np.abs(got - y_test).mean() < 0.5


def test_trend_residual_forecaster_answers_with_its_own_prediction(wave):
    train, holdout = wave[:120, :1], wave[120:123, :1]
    model = Grebou(lookback_win=8, prediction_win=3).fit(train)
    X_test = wave[115:123, :1]
    _, got = Predict.predict_and_adjust_by_imputation_mask(model, X_test, holdout)
    np.testing.assert_allclose(got, model.predict(holdout, **SLIDING).reshape(-1, 1), rtol=1e-12)


def test_noisy_holdout_averages_the_rolling_forecasts(wave):
    data = wave[:, :1]
    pipe = TSPipeline([("ridge", QuenloWindowTransformedTargetRegressor(
        regressor=Pipeline([("est", Ridge())]), lookback_window=12, prediction_horizon=4, row_mean_center=True))],
        target_columns=[0], feature_columns=[0], prediction_horizon=4).fit(data[:130])
    X_test, y_test = data[130 - 12:], data[130:]
    _, got = Predict.predict_and_adjust_by_imputation_mask(pipe, X_test, y_test)
    rolling = pipe.predict(X_test, prediction_type="rowwise_2d")[11:-4]
    np.testing.assert_allclose(got, staggered_means(rolling.reshape(-1), 4), rtol=1e-12)
