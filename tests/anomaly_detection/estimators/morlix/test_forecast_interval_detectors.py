"""The point-wise bounded and the windowed residual detectors: construction, fitting, training,
prediction, the batch walk against the point-by-point walk, and spikes in real series."""
import logging

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

from divevi_ro_zera.anomaly_detection.estimators.api.base import TSADEstimator
from divevi_ro_zera.anomaly_detection.estimators.morlix import _forecast_interval as steps
from divevi_ro_zera.anomaly_detection.estimators.morlix import sougrouk, svesne
from divevi_ro_zera.anomaly_detection.estimators.morlix.sougrouk import PointwiseBoundedForecastingDetector as PBD
from divevi_ro_zera.anomaly_detection.estimators.morlix.svesne import WindowedResidualAnomalyDetector as WRD
from divevi_ro_zera.anomaly_detection.estimators.utils.neitas import MorlixADUtils
from divevi_ro_zera.deps.fennex.data_structures.forecasting.Stuplor import Stuplor
from divevi_ro_zera.utils._window_input import WindowInputError

DETECTORS = [PBD, WRD]


def seasonal(n, targets=2, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    cols = [10 * (k + 1) * np.sin(2 * np.pi * t / 12 + k) + rng.normal(0, 1, n) + 50 for k in range(targets)]
    return np.column_stack(cols)


# ------------------------------------------------------------------ construction


def test_defaults_and_names():
    w, p = WRD(), PBD()
    assert isinstance(w, TSADEstimator) and isinstance(p, TSADEstimator)
    assert w.model_name == w.model_description == "WindowedResidual_hw" and w.get_pipeline_name() == "WindowResidualHW"
    assert p.model_name == "PointwiseForecasting_hw" and not hasattr(p, "anomaly_detector")
    assert w.get_model_params() == {"algorithm": "hw"} == p.get_model_params()
    assert WRD(algorithm="bats").get_pipeline_name() == "WindowResidualBATS"
    assert WRD(algorithm_type="multiplicative").get_pipeline_name() == "WindowResidualHW"
    assert (w.run_mode, w.n_targets_, w._timestamps, w.exog_column_indices) == ("test", -1, None, [])
    assert not hasattr(w, "is_fitted_") and sougrouk.logger.level == svesne.logger.level == logging.WARNING


def test_arguments_kept_as_given():
    targets = [1]
    for cls in DETECTORS:
        d = cls(log_transform=True, ts_icol_loc=[0], target_column_indices=targets, samples_per_season=24,
                error_history_length=5)
        assert d.log_transform is False and d.target_column_indices is targets
        assert d.get_model_params() == {"samples_per_season": 24, "algorithm": "hw"}
        assert not hasattr(d, "samples_per_season")
        d.get_model_params()["p_max"] = 2
        assert d.all_args["p_max"] == 2
    assert WRD(ts_icol_loc=[0]).ts_icol_loc == [] and PBD(ts_icol_loc=[0]).ts_icol_loc == [0]
    a, b = PBD(), PBD()
    assert a.model is not b.model and a.all_args is not b.all_args and a.exog_column_indices is not b.exog_column_indices
    with pytest.raises(TypeError):
        WRD(*range(20))
    with pytest.raises(TypeError):
        PBD(*range(15))
    with pytest.raises(TypeError):
        PBD(algorithm=3)


# ------------------------------------------------------------------ fitting


@pytest.mark.parametrize("cls", DETECTORS)
def test_fit_without_time_column(cls):
    X = seasonal(240)
    d = cls().fit(X)
    assert d.is_fitted_ and d.n_targets_ == 2 and len(d.model) == 2
    assert d._timestamps == list(range(240)) and d._totalsamples == 240 and d.last_exogenous_values is None
    assert d.all_args["error_history_length"] == 2 == d.all_args["error_horizon_length"]
    if cls is WRD:
        assert len(d.anomaly_detector) == 2 and d.history_length == 240
        assert isinstance(d.anomaly_detector[0], Stuplor)
    assert all(m.is_initialized() for m in d.model)


@pytest.mark.parametrize("cls, message", [(PBD, "TTimestamp column not in proper range."),
                                          (WRD, "Timestamp column is out of range.")])
def test_time_column(cls, message):
    X = np.column_stack([np.arange(120) * 60 + 1000, seasonal(120, 1)])
    d = cls()
    d.ts_icol_loc = [0]
    d.fit(X)
    assert d.n_targets_ == 1 and d._timestamps[:2] == [1000, 1060] and len(d.model) == 1
    for bad in ([2], [-1]):
        d.ts_icol_loc = bad
        with pytest.raises(RuntimeError, match=message):
            d.fit(X)
        assert d._timestamps == []


def test_time_texts_and_exogenous_columns(utc_zone):
    stamps = np.datetime_as_string(np.datetime64("2021-01-01T00:00") + np.arange(96) * np.timedelta64(1, "h"))
    X = np.empty((96, 4), dtype=object)
    X[:, 0] = [s.replace("T", " ") + ":00" for s in stamps]
    X[:, 1:] = seasonal(96, 3)
    d = PBD(ts_icol_loc=[0], target_column_indices=[1], feature_column_indices=[1, 2, 3]).fit(X)
    assert d._timestamps[1] - d._timestamps[0] == 3600 and d._timestamps[0] == 1609459200
    assert d.exog_column_indices == [2, 3] and d.n_features_ == 2
    np.testing.assert_array_equal(d.last_exogenous_values, X[-1, 2:])


def test_refit_keeps_or_resets_models():
    X = np.column_stack([np.arange(400), seasonal(400)])
    d = WRD()
    d.ts_icol_loc = [0]
    d.fit(X[:200])
    first = list(d.anomaly_detector)
    d.fit(X[200:], _reset_model=False)  # the kept detectors learn the later rows, the new ones stay untrained
    assert len(d.model) == 4 and len(d.anomaly_detector) == 6 and d.anomaly_detector[:2] == first
    assert not hasattr(d, "is_fitted_")
    d.fit(X[:200])
    assert len(d.model) == 2 and len(d.anomaly_detector) == 2 and d.is_fitted_
    p = PBD()
    p.model = None
    p.fit(X[:, 1:])
    assert len(p.model) == 2


@pytest.mark.parametrize("time_column", [False, True])
def test_refit_keeping_models_skips_the_ticks_the_kept_detectors_learned(caplog, time_column):
    values = seasonal(400)
    X = np.column_stack([np.arange(400) * 60 + 1000, values]) if time_column else values
    last = (lambda rows: 1000 + 60 * (rows - 1)) if time_column else (lambda rows: rows - 1)
    d = WRD()
    if time_column:
        d.ts_icol_loc = [0]
    d.fit(X[:300])
    first = list(d.anomaly_detector)
    with caplog.at_level(logging.DEBUG, logger=svesne.logger.name):
        d.fit(X[:300], _reset_model=False)  # the same history again: nothing new to learn
        assert len(d.model) == 4 and len(d.anomaly_detector) == 6 and d.anomaly_detector[:2] == first
        assert [m.last_time_updated for m in d.model[:2]] == [last(300)] * 2
        d.fit(X, _reset_model=False)  # a longer history: the kept detectors learn its last 100 points
    assert len(d.model) == 6 and len(d.anomaly_detector) == 12 and d.anomaly_detector[:2] == first
    assert [m.last_time_updated for m in d.model[:2]] == [last(400)] * 2
    skipped = [r.getMessage() for r in caplog.records if r.name == svesne.logger.name]
    assert len(skipped) == 4 and all("kept detector" in m for m in skipped)
    assert skipped[0].startswith("Target 0") and "300 of 300" in skipped[0] and "300 of 400" in skipped[3]


def test_history_length_rules():
    X = seasonal(300, 1)
    d = WRD(history_length=10, k_nearest_windows=5, window_size=10).fit(X)
    assert d.history_length == 300
    d = WRD(history_length=100, k_nearest_windows=5, window_size=10).fit(X)
    assert d.history_length == 100


def test_log_transform(monkeypatch):
    seen = []
    monkeypatch.setattr(PBD, "train_forecast_model", lambda self, vals, exog=None: seen.append(vals))
    d = PBD()
    d.log_transform = True
    d.fit(np.zeros((60, 1)))
    np.testing.assert_allclose(seen[-1], np.log(2.0))
    X = seasonal(60, 2)
    X[3, 1] = -3.0
    d.fit(X)
    assert d.log_transformed is False and seen[-1][1][3] == -3.0


def test_labels_replace_training_anomalies():
    X = seasonal(120, 1)
    original = X.copy()
    y = np.ones((120, 1))
    y[30] = -1
    X[30, 0] = 1e6
    d = PBD(update_with_anomaly=False).fit(X, y)
    assert d.anomalies_replaced and d.is_fitted_ and X[30, 0] == 1e6
    np.testing.assert_array_equal(X[:30], original[:30])
    with pytest.raises(ValueError):
        PBD().fit(X, np.ones(120))


def test_unfitted_after_an_uninitialised_model(monkeypatch):
    d = PBD().fit(seasonal(100, 1))
    assert d.is_fitted_
    monkeypatch.setattr(MorlixADUtils, "create_model", staticmethod(lambda caller_self, **kw: Forecaster()))
    assert d.fit(seasonal(100, 1)) is d and not hasattr(d, "is_fitted_")
    assert PBD(target_column_indices=[]).fit(seasonal(50, 1)).is_fitted_


def test_debug_output(capsys):
    d = PBD()
    d.debug = True
    d.fit(seasonal(60, 1))
    out = capsys.readouterr().out.splitlines()
    assert out[0].startswith("==============MODELS Created============== [")
    assert " fit " in out[1] and out[2].startswith(" X==") and out[-1] == " y=None"


# ------------------------------------------------------------------ training


class Forecaster:
    """Stands for an engine forecaster whose initialisation the test decides."""

    created = []

    def __init__(self, initialise=False, fail=None):
        self.initialise, self.fail, self.updates, self.resets = initialise, fail, [], 0

    def update_model(self, timestamps, values):
        if self.fail:
            raise RuntimeError(self.fail)
        self.updates.append((list(timestamps), list(values)))

    def is_initialized(self):
        return self.initialise

    def reset(self):
        self.resets += 1


def prepared(cls, algorithm, n, targets=1, **behaviour):
    d = cls(algorithm=algorithm)
    d._timestamps = list(range(n))
    d.n_targets_ = targets
    d.model = [Forecaster() for _ in range(targets)]
    built = []

    def create_model(caller_self, **kw):
        built.append(kw["min_training_data"])
        return Forecaster(**behaviour)

    return d, built, create_model


@pytest.mark.parametrize("cls", DETECTORS)
def test_restart_loop(monkeypatch, cls, caplog):
    d, built, create = prepared(cls, "ARIMA", 1000, targets=2)
    monkeypatch.setattr(MorlixADUtils, "create_model", staticmethod(create))
    vals = [np.arange(1000.0), np.arange(1000.0)]
    (d.train_ad_model if cls is WRD else d.train_forecast_model)(vals)
    assert built == [1000, 750, 500, 250, -1] * 2 and d.all_args["min_training_data"] == -1
    assert vals == [None, None] and caplog.text == ""
    if cls is WRD:
        assert d.model[0].resets == 1
    d, built, create = prepared(cls, "arma", 51, initialise=True)
    monkeypatch.setattr(MorlixADUtils, "create_model", staticmethod(create))
    (d.train_ad_model if cls is WRD else d.train_forecast_model)([np.arange(51.0)])
    assert built == [51]


def test_short_arima_history_updates_the_fitted_model(monkeypatch):
    d, built, create = prepared(PBD, "arima", 50)
    monkeypatch.setattr(MorlixADUtils, "create_model", staticmethod(create))
    d.train_forecast_model([np.arange(50.0)])
    assert built == [] and d.model[0].updates == [(list(range(50)), list(np.arange(50.0)))]


@pytest.mark.parametrize("cls", DETECTORS)
def test_training_failures(monkeypatch, cls, caplog):
    train = "train_ad_model" if cls is WRD else "train_forecast_model"
    d, built, create = prepared(cls, "arima", 100, fail="engine says no")
    monkeypatch.setattr(MorlixADUtils, "create_model", staticmethod(create))
    with pytest.raises(Exception, match="engine says no") as info:
        getattr(d, train)([np.arange(100.0)])
    assert type(info.value) is Exception and built == [100]
    assert caplog.records[-1].message == "Failed to train Model." and len(caplog.records) == 2
    d = cls(algorithm="arimax_rar")
    d._timestamps, d.n_targets_ = [0, 1], 1
    with pytest.raises(Exception, match="^AD with Exogenous not implemented!{17}$"):
        getattr(d, train)([np.zeros(2)], None)
    assert d.is_exogenous_pipeline_
    d.n_targets_ = 0
    assert getattr(d, train)([]) is None


class Counting:
    def __init__(self):
        self.calls = []

    def is_anomaly(self, timestamp, value):
        self.calls.append((timestamp, value))
        return False


def test_windowed_training_walks_every_point():
    d = WRD()
    d._timestamps, d.n_targets_ = list(range(100)), 2
    d.anomaly_detector = [Counting(), Counting()]
    vals = [np.arange(100.0), np.arange(100.0) + 1]
    d.train_ad_model(vals)
    assert [c[0] for c in d.anomaly_detector[0].calls] == list(range(100))
    assert d.anomaly_detector[1].calls[0] == (0, 1.0) and vals == [None, None]


def test_batch_feed_equals_point_by_point_feed():
    X = seasonal(200, 1)
    a, b = WRD().fit(X[:150]), WRD().fit(X[:150])
    ticks = np.arange(150, 200)
    many = a.anomaly_detector[0].is_anomaly_many(ticks, X[150:, 0])
    one = [b.anomaly_detector[0].is_anomaly(int(t), float(v)) for t, v in zip(ticks, X[150:, 0])]
    assert list(many) == one
    with pytest.raises(ValueError) as info:
        a.anomaly_detector[0].is_anomaly_many(np.array([300, 10, 400]), np.array([1.0, 2.0, 3.0]))
    assert info.value.index == 1 and len(info.value.verdicts) == 1
    with pytest.raises(ValueError) as point:
        b.anomaly_detector[0].is_anomaly(300, 1.0)
        b.anomaly_detector[0].is_anomaly(10, 2.0)
    assert str(point.value) == str(info.value)
    with pytest.raises(TypeError):
        a.anomaly_detector[0].is_anomaly_many(np.array([1.5]), np.array([1.0]))


# ------------------------------------------------------------------ prediction


@pytest.mark.parametrize("cls", DETECTORS)
def test_prediction_refusals(cls, caplog):
    d = cls()
    with pytest.raises(Exception, match="^ Model not Fitted!!$"):
        d.predict(np.zeros((3, 1)))
    assert "PointwiseForecasting_hw Model not Fitted!!" in caplog.text or "WindowedResidual_hw Model" in caplog.text
    d.fit(seasonal(100, 1))
    for empty in (None, np.zeros((0, 1))):
        with pytest.raises(ValueError, match="X Cannot be None"):
            d.predict(empty)
    assert d.get_anomaly_flag(1, 2) is None
    if cls is WRD:
        with pytest.raises(NotImplementedError, match="Anomaly score method not yet implemented."):
            WRD().anomaly_score(None, extra=1)


FLAT = [("one-dimensional array", lambda x: x, "not a one-dimensional array of shape (120,)", "X.reshape(-1, 1)"),
        ("pandas Series", pd.Series, "not a pandas Series of 120 values", "series.to_numpy(dtype=float).reshape(-1, 1)"),
        ("list", list, "not a list of 120 values", "np.asarray(X, dtype=float).reshape(-1, 1)")]


@pytest.mark.parametrize("kind, given_as, given, line", FLAT, ids=[row[0] for row in FLAT])
@pytest.mark.parametrize("cls", DETECTORS)
def test_a_series_given_flat_is_refused_with_the_line_that_makes_it_a_column(cls, kind, given_as, given, line):
    column = seasonal(120, 1)
    flat = given_as(column[:, 0])
    fitted = cls().fit(column)
    calls = [lambda: cls().fit(flat), lambda: fitted.predict(flat)] + (
        [lambda: fitted.anomaly_score(flat)] if cls is PBD else [])
    for call in calls:
        # the errors that reading the columns of such an input raised: a TypeError in fit, an IndexError in predict
        with pytest.raises((TypeError, IndexError)) as refused:
            call()
        text = str(refused.value)
        assert isinstance(refused.value, WindowInputError) and isinstance(refused.value, TypeError)
        assert isinstance(refused.value, IndexError)
        assert text.startswith(f"{cls.__name__} takes a two-dimensional numeric numpy array (one row per time step, "
                               "one column per series), a data frame or a list of rows, ") and given in text, text
        assert text.endswith(f"{line}."), text
    # the line it names gives what the column gives
    converted = eval(line, {"X": flat, "series": flat, "np": np})
    np.testing.assert_array_equal(fitted.predict(converted), fitted.predict(column))
    np.testing.assert_array_equal(cls().fit(converted).predict(column), fitted.predict(column))


@pytest.mark.parametrize("cls", DETECTORS)
def test_tables_of_rows_in_other_forms_are_read_as_before(cls):
    column = seasonal(120, 1)
    fitted = cls().fit(column)
    expected = fitted.predict(column[:10])
    for table in (pd.DataFrame(column[:10]), column[:10].tolist(), tuple(map(tuple, column[:10]))):
        np.testing.assert_array_equal(fitted.predict(table), expected)
    np.testing.assert_array_equal(cls().fit(column.tolist()).predict(column[:10]), expected)


def test_pointwise_labels_and_scores():
    X = seasonal(300)
    d = PBD(confidence_interval=0.99).fit(X[:240])
    Y = X[240:].copy()
    Y[10, 0] += 200
    labels = d.predict(Y)
    assert labels.shape == (60, 1) and labels[10, 0] == -1 and (labels == -1).sum() <= 3
    np.testing.assert_array_equal(d.predict(Y), labels)
    scores = d.anomaly_score(Y, ignored=True)
    assert scores.shape == (60, 2, 2) and (scores[:, :, 0] < scores[:, :, 1]).all()
    assert not scores[10, 0, 0] <= Y[10, 0] <= scores[10, 0, 1]
    lo, hi = d.model[1].bounds_at(241, 0.99)
    assert tuple(scores[1, 1]) == (lo, hi)


def test_pointwise_continues_the_training_timestamps():
    d = PBD().fit(seasonal(100, 1))
    assert MorlixADUtils.get_last_updated(d) == 99 and MorlixADUtils.get_train_interval(d) == 1
    stamps, _ = d._prepare(np.zeros((3, 1)))
    assert stamps == [100, 101, 102]


class Model:
    def __init__(self, last, interval):
        self.last_time_updated, self.average_interval = last, interval


class Copy:
    seen = []

    def is_anomaly(self, timestamp, value):
        Copy.seen.append(timestamp)
        return False


class Answer:
    def __init__(self, answers):
        self.answers = answers

    def is_anomaly(self, timestamp, value):
        answer = self.answers.pop(0)
        if isinstance(answer, Exception):
            raise answer
        return answer


def test_windowed_timestamps_per_target():
    d = WRD()
    d.is_fitted_, d.n_targets_ = True, 2
    d.model = [Model(100, 10), Model(110, 5)]
    d.anomaly_detector = [Copy(), Copy()]
    assert d.predict(np.zeros((3, 2))).tolist() == [[1], [1], [1]]
    assert sorted(Copy.seen) == sorted([110, 120, 130, 115, 120, 125])


def test_windowed_predict_starts_from_the_fitted_state():
    X = seasonal(260)
    d = WRD().fit(X[:200])
    before = [MorlixADUtils.get_models_copy(a) for a in d.anomaly_detector]
    whole = d.predict(X[200:])
    np.testing.assert_array_equal(d.predict(X[200:]), whole)
    assert [str(a) for a in d.anomaly_detector] == [str(a) for a in before]


def test_vote_across_targets():
    d = WRD()
    d.is_fitted_, d.n_targets_ = True, 2
    d.ts_icol_loc = [0]
    d.anomaly_detector = [Answer([True, False, RuntimeError("boom")]), Answer([False, False, RuntimeError("bang")])]
    X = np.column_stack([[5, 6, 7], np.zeros((3, 2))])
    assert d.predict(X).tolist() == [[-1], [1], [0]]


@pytest.mark.parametrize("cls", DETECTORS)
def test_batch_walk_equals_point_by_point_walk(cls, monkeypatch, capsys):
    X = seasonal(400, 3, seed=4)
    d = cls(confidence_interval=0.9).fit(X[:300])
    Y = X[300:330].copy()
    Y[[5, 5, 10, 10, 17], [0, 1, 1, 2, 2]] += 200  # two of three targets flag these rows
    Y[12, 1] = np.nan
    batch = d.predict(Y)
    batch_out = capsys.readouterr().out
    monkeypatch.setattr(steps, "_native", None)
    single = d.predict(Y)
    assert batch.dtype == single.dtype and batch.tolist() == single.tolist()
    assert capsys.readouterr().out == batch_out
    assert (batch == -1).sum() >= 2
    if cls is PBD:
        np.testing.assert_array_equal(d.anomaly_score(Y), d.anomaly_score(Y))


@pytest.mark.parametrize("cls", DETECTORS)
def test_failing_points_are_reported_and_skipped(cls, monkeypatch, capsys):
    d = cls()
    d.ts_icol_loc = [0]
    d.fit(np.column_stack([np.arange(200), seasonal(200, 2)]))
    Y = np.column_stack([np.arange(200, 204), seasonal(4, 2)])
    Y[2, 0] = 50  # before the last update: a windowed detector, which learns each point, refuses it
    outputs = []
    for native in (steps._native, None):
        monkeypatch.setattr(steps, "_native", native)
        labels = d.predict(Y)
        outputs.append((labels.tolist(), capsys.readouterr().out))
    assert outputs[0] == outputs[1]
    lines = outputs[0][1].splitlines()
    if cls is PBD:
        assert lines == []  # judging a past time is no error for a model that is not updated
    else:
        first = lines[0].split(" ")
        assert first[:5] == ["Skipping", "Update", "model,", "current", "Timestamp"] and "50" in lines[0]
        assert "  " in lines[0] and lines[1].startswith("timestamp 50 lies before")
        assert outputs[0][0][2] == [0]


def test_pointwise_report_for_values_that_do_not_convert(capsys):
    d = PBD().fit(seasonal(100, 2))
    Y = np.array([[1.0, 2.0], ["x", 3.0], [4.0, 5.0]], dtype=object)
    labels = d.predict(Y)
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "Skipping Update model, current Timestamp 101.0 Current Value  x"
    assert out[1] == "could not convert string to float: 'x'" and labels.shape == (3, 1)
    scores = d.anomaly_score(Y)
    assert scores.shape == (3, 2, 2) and np.isnan(scores[1, 0]).all()


def test_fewer_target_columns_than_models():
    d = PBD().fit(seasonal(100, 2))
    with pytest.raises(IndexError):
        d.predict(np.zeros((2, 1)))


# ------------------------------------------------------------------ spikes in real series


def spiked(name, split, seed):
    if name == "co2":
        y = sm.datasets.co2.load_pandas().data["co2"].resample("MS").mean().interpolate().values
    else:
        y = sm.datasets.nile.load_pandas().data["volume"].values.astype(float)
    rng = np.random.default_rng(seed)
    test = y[split:].copy()
    spikes = np.sort(rng.choice(np.arange(1, len(test)), 10, replace=False))
    test[spikes] += 6 * np.std(np.diff(y[:split])) * rng.choice([-1, 1], 10)
    return y, test, spikes


def rolling_zscore(history, test, window=12, limit=3.0):
    full = np.concatenate([history, test])
    flags = []
    for i in range(len(history), len(full)):
        ref = full[i - window:i]
        flags.append(abs(full[i] - ref.mean()) > limit * ref.std())
    return np.asarray(flags)


def score(flags, spikes, n):
    found = set(np.flatnonzero(flags))
    return len(found & set(spikes)), len(found - set(spikes)) / (n - len(spikes))


@pytest.mark.parametrize("name, split, block", [("co2", 326, 12), ("nile", 50, 5)])
def test_pointwise_finds_spikes_in_real_series(name, split, block):
    y, test, spikes = spiked(name, split, seed=0)
    labels = []
    for start in range(0, len(test), block):  # refit on the clean history before each block
        d = PBD(confidence_interval=0.99).fit(y[:split + start, None])
        labels.append(d.predict(test[start:start + block, None])[:, 0])
    hits, false_rate = score(np.concatenate(labels) == -1, spikes, len(test))
    z_hits, _ = score(rolling_zscore(y[:split], test), spikes, len(test))
    assert hits >= 8 and false_rate <= 0.05 and hits >= z_hits


def test_windowed_finds_spikes_in_a_long_series():
    y, test, spikes = spiked("co2", 326, seed=0)
    d = WRD(confidence_interval=0.99).fit(y[:326, None])
    hits, false_rate = score(d.predict(test[:, None])[:, 0] == -1, spikes, len(test))
    z_hits, _ = score(rolling_zscore(y[:326], test), spikes, len(test))
    assert hits >= 8 and false_rate <= 0.05 and hits >= z_hits


@pytest.mark.parametrize("last, interval", [(99, 1.0), (10 ** 9, 0.1), (7, 3), (-1, -1), (0.5, 1 / 3)])
def test_continued_timestamps_equal_a_running_total(last, interval):
    expected, t = [], last
    for _ in range(1000):
        t = t + interval
        expected.append(t)
    got = steps.continued(last, interval, 1000)
    assert got == expected and [type(v) for v in got] == [type(v) for v in expected]
