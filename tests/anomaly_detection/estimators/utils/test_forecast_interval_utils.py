"""The shared toolbox of the forecast-interval detectors: sizes, ids, scores, votes, timestamps."""
import logging
import os
import pickle
import subprocess
import sys
import types

import numpy as np
import pytest
from scipy.stats import norm

from divevi_ro_zera.anomaly_detection.estimators.utils import neitas
from divevi_ro_zera.anomaly_detection.estimators.utils.neitas import MorlixADUtils as U
from divevi_ro_zera.deps import fennex
from divevi_ro_zera.morlix.prugril import MorlixForecaster


# ------------------------------------------------------------------ class and module


def test_constants_and_module_state():
    assert (U.ANOMALY, U.NON_ANOMALY, U.UNKNOWN_ANOMALY) == (-1, 1, 0)
    assert U.MAX_ANOMALY_SCORE == 10 ** 10 and type(U.MAX_ANOMALY_SCORE) is int
    assert (U.SCORE_NOISE, U.MAX_CAP, U.MAX_BATS, U.INIT_SAMPLES_PER_MULTIPLIER, U.debug) == (1e-07, 300000, 2200,
                                                                                           4, False)
    assert U.get_exogenous_modelnames() is neitas.EXOGENOUS_MODELS
    assert neitas.EXOGENOUS_MODELS == set(MorlixForecaster.get_exogenous_modelnames())
    assert neitas.logger.level == logging.WARNING


# ------------------------------------------------------------------ model ids and the forecaster factory


@pytest.mark.parametrize("name, params, expected", [
    ("HW", dict(algorithm_type="Additive", compute_seasonality=False, use_full_error_history=False), "st_1"),
    ("hw", dict(algorithm_type="additive", compute_seasonality=0, use_full_error_history=0, is_season_length=False,
                number_of_samples=10), "st_16"),
    ("hw", dict(algorithm_type="multiplicative", compute_seasonality=False), "st_2"),
    ("hw", dict(algorithm_type="multiplicative", compute_seasonality=False, use_full_error_history=False), "st_"),
    ("hw", dict(algorithm_type="multiplicative", is_season_length=0, number_of_samples=5), "st_7"),
    ("arima", dict(use_full_error_history=True, force_model=True, min_training_data=-1), "st_4"),
    ("arima", dict(use_full_error_history=True, force_model=True), "st_"),
    ("bats", dict(box_cox_transform=False), "st_3"),
    ("bats", {}, "st_"),
    ("autoforecaster", {}, "st_5"),
    ("arma", dict(min_training_data=-1), "st_"),
    ("arimax", {}, "st_"),
])
def test_model_id(name, params, expected):
    assert U.get_model_id(name, **params) == expected


def test_model_id_of_holt_winters_needs_a_type():
    with pytest.raises(AttributeError):
        U.get_model_id("hw")


class Caller:
    """The detector attributes that the factory reads and writes."""

    def __init__(self, algorithm="hw", total=1000, **all_args):
        self.algorithm = algorithm
        self.model_name = "PointwiseForecasting_" + algorithm
        self.model_description = "unset"
        self.model_id = "unset"
        self.algorithm_type = "additive"
        self._totalsamples = total
        self.all_args = dict(all_args, algorithm=algorithm)


@pytest.fixture
def factories(monkeypatch):
    """Records every engine factory call (keywords), returning a marker per call."""
    calls = []
    recorder = types.SimpleNamespace()

    def record(name):
        def factory(*args, **kw):
            calls.append((name, args, kw))
            return (name, len(calls))
        return factory

    for name in ("hws", "arima", "arma", "bats", "auto", "arimax", "arimax_palr", "arimax_rsar", "arimax_rar",
                 "arimax_dmlr"):
        setattr(recorder, name, record(name))
    recorder.interpolators = types.SimpleNamespace(linear=record("linear"))
    recorder.season_selector = fennex.forecasters.season_selector
    monkeypatch.setattr(neitas.fennex, "forecasters", recorder, raising=False)
    return calls


def create(caller, **extra):
    return U.create_model(caller_self=caller, **dict(caller.all_args, **extra))


@pytest.mark.parametrize("m, samples", [(0.995, 1000), (0.5, 500), (0.29, 290), (120, 120), (2000000, 1000000)])
def test_holt_winters_first_form_sizes(factories, m, samples):
    caller = Caller(min_training_data=m)
    create(caller)
    name, args, kw = factories[-1]
    assert name == "hws" and kw["number_of_samples"] == samples and kw["algorithm_type"] == "additive"
    assert kw["is_season_length"] is False and kw["interpolator"] == ("linear", 1)
    assert factories[0] == ("linear", (2, 2), {})


def test_holt_winters_first_form_description_and_name(factories):
    caller = Caller(min_training_data=0.25)
    create(caller)
    assert caller.model_description == ("hw_{'algorithm_type': 'additive', 'number_of_samples': 250, "
                                        "'min_training_data': 0.25, 'is_season_length': False}")
    assert caller.model_id == "st_6"
    create(caller)
    assert caller.model_name == "PointwiseForecasting_hw_additive_additive"  # one suffix per call


def test_holt_winters_second_form_defaults_reach_the_detector(factories):
    caller = Caller(total=100)
    create(caller)
    kw = factories[-1][2]
    assert (kw["samples_per_season"], kw["initial_training_seasons"]) == (25, 4)
    assert caller.all_args["samples_per_season"] == 25 and caller.all_args["initial_training_seasons"] == 4
    caller.algorithm_type = "multiplicative"
    create(caller, algorithm_type="additive", error_history_length=0.001)
    kw = factories[-1][2]
    assert kw["algorithm_type"] == "multiplicative" and kw["error_history_length"] == 2
    assert "interpolator" not in caller.model_description


@pytest.mark.parametrize("season, expected", [(0.8, 50), (0.29, 29), (12, 12)])
def test_holt_winters_second_form_season_fraction(factories, season, expected):
    create(Caller(total=100, samples_per_season=season))
    assert factories[-1][2]["samples_per_season"] == expected


def test_holt_winters_second_form_too_few_rows(factories):
    caller = Caller(total=3)
    with pytest.raises(ZeroDivisionError):
        create(caller)
    assert caller.all_args["samples_per_season"] == 0


@pytest.mark.parametrize("algorithm, total, expected", [("arima", 1000, 999), ("arima", 100, 99), ("arima", 1, -1),
                                                        ("arma", 1000, 999), ("arima", None, 0.999999)])
def test_arima_and_arma_default_training(factories, algorithm, total, expected):
    caller = Caller(algorithm, total)
    create(caller)
    assert factories[-1][0] == algorithm and factories[-1][2]["min_training_data"] == expected


def test_bats_and_auto_sizes(factories):
    create(Caller("bats", 1000, training_sample_size=None))
    assert factories[-1][2]["training_sample_size"] == 1000
    create(Caller("bats", None, training_sample_size=None))
    assert factories[-1][2]["training_sample_size"] == 8
    for given, expected in ((5, 8), (0.001, 8), (0.5, 500)):
        create(Caller("autoforecaster", 1000, min_training_data=given))
        assert factories[-1][2]["min_training_data"] == expected
    caller = Caller("autoforecaster", 1000, min_training_data=None)
    create(caller)
    assert factories[-1][2]["min_training_data"] == 1000 and caller.all_args["min_training_data"] == 1000
    assert caller.model_id == "st_5"


def test_exogenous_and_unknown_algorithms(factories):
    caller = Caller("arimax")
    create(caller)
    assert factories[-1] == ("arimax", (), dict(disable_difference=False, difference_all_data=False, diff_eta=False))
    assert (caller.model_id, caller.model_description, caller.model_name) == ("unset", "unset",
                                                                            "PointwiseForecasting_arimax")
    caller = Caller("holt")
    with pytest.raises(ValueError, match="Unknown Algorithm"):
        create(caller)
    assert factories[-1][0] == "linear" and caller.model_id == "unset"
    with pytest.raises(KeyError):
        U.create_model(caller_self=caller)


def test_factory_builds_real_engine_models():
    for algorithm in ("hw", "arima", "arma", "bats", "autoforecaster"):
        model = U.create_model(caller_self=Caller(algorithm, 200), algorithm=algorithm)
        assert not model.is_initialized()


# ------------------------------------------------------------------ interval scores, labels, votes


def test_pi_multiplier_matches_the_normal_quantile():
    for level in (0.5, 0.8, 0.9, 0.95, 0.99, 0.999):
        assert U.compute_PI_multiplier(level) == pytest.approx(norm.ppf((1 + level) / 2), rel=1e-12)
    assert U.compute_PI_multiplier(0) == 0
    assert U.compute_PI_multiplier(1) == np.inf and np.isnan(U.compute_PI_multiplier(2))


@pytest.mark.parametrize("interval, truth, expected", [
    ([8, 12], 14, 3.919928),
    (np.array([12.0, 8.0]), 14, 3.919928),
    ([np.nan, 12], 14, 2.286625),
    ([np.nan, np.nan], 5, 0),
    ([10, 10], 11, 10 ** 10),
    ([10, 10], 10, 0),
    ([-np.inf, 3], 100, 0),
    ([1, 2, np.inf], 100, 0),
])
def test_interval_scores(interval, truth, expected):
    assert U.compute_score_from_interval(interval, truth) == pytest.approx(expected, rel=1e-6)


def test_interval_of_three_values_is_refused():
    with pytest.raises(ValueError) as info:
        U.compute_score_from_interval([1, 2, 3], 2)
    assert info.value.args[0] == "Prediction Interval array should be lenght 2, provided prediction_interval="


def test_batch_interval_scores_equal_the_scalar_rule():
    from divevi_ro_zera._native import forecast as native

    rng = np.random.default_rng(3)
    lower = rng.normal(0, 5, 400)
    upper = lower + np.abs(rng.normal(0, 2, 400))
    truth = rng.normal(0, 6, 400)
    upper[:20] = lower[:20]                     # zero width
    truth[:10] = lower[:10]                     # on the zero-width bound
    lower[20:30], upper[30:40] = np.nan, -np.inf
    truth[40:45] = np.nan
    for level in (0.95, 0.5, 0):
        c = U.compute_PI_multiplier(level)
        got = native.interval_scores(lower, upper, truth, c, U.MAX_ANOMALY_SCORE)
        want = [U.compute_score_from_interval([lo, hi], t, level) for lo, hi, t in zip(lower, upper, truth)]
        np.testing.assert_array_equal(got, np.asarray(want, dtype=float))


def test_labels_fill_values_and_averages(capsys, monkeypatch):
    assert U.get_anomaly_label(True) == -1
    assert U.get_anomaly_label(False) == U.get_anomaly_label(None) == 1
    assert U.get_anomaly_fill_val([1, 50, 3], [1, -1, 1]) == 2.0
    with pytest.raises(ZeroDivisionError):
        U.get_anomaly_fill_val([1, 50, 3], [-1, -1, -1])
    assert capsys.readouterr().out == ""
    monkeypatch.setattr(U, "debug", True)
    U.get_anomaly_fill_val([1, 3], [1, 1])
    assert capsys.readouterr().out.splitlines()[-1] == "Mean Vaue ====== 2.0"
    assert U.average_listoflists([[1, 2, 3], [3, 4]]) == [2.0, 3.0]
    assert U.average_listoflists([]) == []


@pytest.mark.parametrize("labels, expected", [
    ([], None), (None, None), ([1, -1], [-1]), ([-1, 1], [-1]), ([1, 0, 0, 1], [0]), ([0, 1, 1, 0], [1]),
    ([-1, 1, 1], [1]), ([1.0, -1.0], [-1]), ([True], [1]),
])
def test_majority_vote(labels, expected):
    assert U.majority_vote(labels) == expected


def test_majority_vote_refuses_unknown_labels():
    with pytest.raises(ValueError) as info:
        U.majority_vote([1, 2])
    assert info.value.args == ("Unknown label label=", 2, " in the input array")


def test_batch_vote_equals_the_scalar_vote():
    from divevi_ro_zera._native import forecast as native

    rng = np.random.default_rng(5)
    labels = rng.choice([-1, 0, 1], size=(3000, 5))
    valid = rng.random((3000, 5)) > 0.3
    winners, has = native.vote_rows(labels, valid, -1, 1, 0)
    for r in range(len(labels)):
        scalar = U.majority_vote([int(v) for v, ok in zip(labels[r], valid[r]) if ok])
        assert has[r] == (scalar is not None)
        assert winners[r] == (scalar[0] if scalar else 0)
    with pytest.raises(ValueError, match="unknown label 7 at row 1, column 0"):
        native.vote_rows(np.array([[1], [7]]), np.ones((2, 1), bool), -1, 1, 0)


# ------------------------------------------------------------------ sizing


@pytest.mark.parametrize("n, seasons, expected", [
    (800, None, 800), (5000, None, 1000), (1500, [], 1500), (5000, [], 2200), (10000, [24, 168], 1000),
    (3000, [10, 1400], 1374), (100000, [24, 8760], 2200), (50000, [1000], 2200), (10000000, [4000000], 300000),
])
def test_bats_initial_samples(n, seasons, expected):
    assert U.get_bats_init_samples(n, seasons) == expected


def test_bats_limits_are_read_from_the_class(monkeypatch):
    seasons = [30, 7]
    assert U.get_bats_init_samples(500, seasons) == 500 and seasons == [7, 30]
    monkeypatch.setattr(U, "MAX_CAP", 1500)
    assert U.get_bats_init_samples(10000000, [4000000]) == 1500


class Selector:
    def __init__(self, answer):
        self.answer = answer

    def get_multi_season_length(self, num_seasons, y):
        if isinstance(self.answer, BaseException):
            raise self.answer
        return self.answer


@pytest.fixture
def seasons(monkeypatch):
    """Replaces the engine's season selector by one answering ``seasons.answer``."""
    state = types.SimpleNamespace(answer=[])
    forecasters = types.SimpleNamespace(season_selector=lambda delta: Selector(state.answer))
    monkeypatch.setattr(neitas.fennex, "forecasters", forecasters, raising=False)
    return state


def test_season_periodicity(seasons, caplog):
    seasons.answer = [168, 24]
    assert U.get_regular_season_periodicity(list(range(10))) == (168, [24, 168])
    seasons.answer = []
    assert U.get_regular_season_periodicity([1, 2]) == (1, [])
    assert "Cannot find seasons" not in caplog.text
    seasons.answer = RuntimeError("engine down")
    assert U.get_regular_season_periodicity([1, 2]) == (1, None)
    assert "Cannot find seasons" in caplog.text
    seasons.answer = KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt):
        U.get_regular_season_periodicity([1, 2])


def test_initial_samples(seasons):
    seasons.answer = [24, 168]
    assert U.get_init_samples(list(range(5000))) == (336, 168, 1000, 168)
    seasons.answer = RuntimeError("engine down")
    assert U.get_init_samples(list(range(5000))) == (10, 5, 1000, 1)
    seasons.answer = []
    assert U.get_init_samples(list(range(5))) == (10, 5, 8, 1)


def test_season_of_a_real_series():
    y = np.sin(2 * np.pi * np.arange(480) / 12) + 5
    per, lengths = U.get_regular_season_periodicity(y)
    assert per == 12 and lengths[-1] == 12


def test_arima_initial_sizes():
    assert [U.get_arima_init_size(k, 1000) for k in range(5)] == [1000, 750, 500, 250, -1]
    # Past the 300000 cap the retries step down by a quarter of the capped length.
    assert [U.get_arima_init_size(k, 400000) for k in range(5)] == [300000, 225000, 150000, 75000, -1]


# ------------------------------------------------------------------ timestamps and copies


@pytest.mark.parametrize("value, expected", [(86.9, 86), (-2.5, -2), ("86", 86), (True, 1), (np.int64(7), 7),
                                             ("1970-01-01 00:01:00", 60), ("2000-03-01 12:00:00", 951912000)])
def test_unix_timestamps(value, expected, utc_zone):
    assert U.get_unixtimestamp(value) == expected


@pytest.mark.parametrize("value", ["1970-01-01", "1970-01-01T00:01:00", "1970-01-01 00:01:00.5", float("nan"), None])
def test_unix_timestamps_refused(value):
    with pytest.raises(TypeError, match="Data format conversion not supported"):
        U.get_unixtimestamp(value)


@pytest.mark.parametrize("zone, expected", [
    ("UTC", ["60", "1616898600", "60"]),
    # One hour east of UTC: local texts stand an hour earlier on the epoch scale; numbers do not move.
    ("CET-1", ["-3540", "1616895000", "60"]),
    ("EST+5", ["18060", "1616916600", "60"]),
])
def test_unix_timestamps_read_texts_in_the_local_zone(zone, expected):
    code = ("from divevi_ro_zera.anomaly_detection.estimators.utils.neitas import MorlixADUtils as U;"
            "print(U.get_unixtimestamp('1970-01-01 00:01:00'), U.get_unixtimestamp('2021-03-28 02:30:00'),"
            " U.get_unixtimestamp(60))")
    out = subprocess.run([sys.executable, "-c", code], env=dict(os.environ, TZ=zone), capture_output=True,
                         text=True, check=True).stdout.split()
    assert out == expected


def test_vectorised_timestamps(utc_zone):
    f = U.get_vectorize_unixts()
    out = f(np.array([["1970-01-01 00:01:00"], ["1970-01-01 00:01:01"]]))
    assert out.shape == (2, 1) and out.dtype.kind == "i" and list(out[:, 0]) == [60, 61]
    with pytest.raises(ValueError):
        f(np.array([]))
    with pytest.raises(TypeError, match="Data format conversion not supported"):
        f(["1970-01-01 00:01:00", "later"])


def test_model_copies(caplog):
    assert U.get_models_copy(None) is None and "No model defined" in caplog.text
    empty = []
    assert U.get_models_copy(empty) == [] and U.get_models_copy(empty) is not empty
    detector = fennex.forecasters.windowed_residual_anomaly_detector(
        regular_interval=1, window_size=4, model=fennex.forecasters.hws(number_of_samples=24))
    for t in range(60):
        detector.is_anomaly(t, float(t % 12))
    copies = U.get_models_copy([detector])
    assert copies[0] is not detector
    before = pickle.dumps(detector)
    assert [copies[0].is_anomaly(t, 99.0) for t in range(60, 64)] == [detector.is_anomaly(t, 99.0)
                                                                       for t in range(60, 64)]
    assert U.get_models_copy(lambda: 0) is None and "Model Copy failed" in caplog.text
    assert pickle.dumps(pickle.loads(before)) == before


class Model:
    def __init__(self, initialised, last, interval):
        self.initialised, self.last_time_updated, self.average_interval = initialised, last, interval

    def is_initialized(self):
        return self.initialised


def test_last_update_and_interval():
    detector = types.SimpleNamespace(model_name="arimax_rar", _timestamps=[10, 20, 35],
                                     model=[Model(True, 1, 1)])
    assert (U.get_last_updated(detector), U.get_train_interval(detector)) == (35, 15)
    bare = types.SimpleNamespace(model_name="x", _timestamps=[])
    assert (U.get_last_updated(bare), U.get_train_interval(bare)) == (-1, -1)
    bare._timestamps = [5]
    assert (U.get_last_updated(bare), U.get_train_interval(bare)) == (5, -1)
    fitted = types.SimpleNamespace(model_name="PointwiseForecasting_hw", _timestamps=[1, 2],
                                   model=[Model(True, 100, 10), Model(False, 7, 7), Model(True, 110, 5)])
    assert (U.get_last_updated(fitted), U.get_train_interval(fitted)) == (110, 5)
    assert U.get_last_updated(fitted, [Model(True, 3, 1)]) == 3
    fitted.model = [Model(False, 1, 1)]
    assert (U.get_last_updated(fitted), U.get_train_interval(fitted)) == (-1, -1)


# ------------------------------------------------------------------ model generation


class Detector:
    def __init__(self, algorithm="hw", targets=-1, update_with_anomaly=True, rows=100, **all_args):
        self.algorithm = algorithm
        self.model_name = "PointwiseForecasting_" + algorithm
        self.algorithm_type = "additive"
        self.target_column_indices = targets
        self.update_with_anomaly = update_with_anomaly
        self.anomalies_replaced = False
        self._timestamps = list(range(rows))
        self._totalsamples = rows
        self.model = []
        self.all_args = dict(all_args, algorithm=algorithm)


@pytest.mark.parametrize("targets, ts_col, collected", [(-1, 0, [1, 2]), ([2, 0], 0, [0, 2]), ([5], 0, []),
                                                       ([1, 1], 0, [1])])
def test_target_columns(targets, ts_col, collected):
    X = np.arange(300, dtype=float).reshape(100, 3)
    detector, vals = Detector(targets=targets), []
    U.generate_ad_models(detector, X, ts_col, vals)
    assert [int(v[0]) for v in vals] == collected and len(detector.model) == len(collected)
    if collected:
        assert detector.all_args["error_history_length"] == 2 == detector.all_args["error_horizon_length"]


def test_anomalies_replaced_without_touching_the_callers_table():
    X = np.array([[0, 1.0, 7], [1, 5.0, 8], [2, 3.0, 9]])
    labels = np.array([[1, 1, 1], [1, -1, 1], [1, 1, 1]])
    detector, vals = Detector(update_with_anomaly=False, rows=3), []
    U.populate_data(detector, X, 0, vals, labels)
    assert list(vals[0]) == [1, 2, 3] and list(vals[1]) == [7, 8, 9] and detector.anomalies_replaced
    assert list(X[:, 1]) == [1, 5, 3]
    for update, given in ((True, labels), (False, np.empty((0, 3)))):
        detector, vals = Detector(update_with_anomaly=update, rows=3), []
        U.populate_data(detector, X, 0, vals, given)
        assert list(vals[0]) == [1, 5, 3] and not detector.anomalies_replaced
    with pytest.raises(ZeroDivisionError):
        U.populate_data(Detector(update_with_anomaly=False), X, 0, [], np.full((3, 3), -1))


@pytest.fixture
def created(monkeypatch):
    """Replaces the forecaster factory by one recording its keywords."""
    calls = []
    monkeypatch.setattr(U, "create_model", classmethod(lambda cls, caller_self, **kw: calls.append(kw) or object()))
    return calls


@pytest.mark.parametrize("rows, season, size", [(100, 30, 100), (1000, 30, 120), (1500, 1, 1500), (2200, 1, 2200),
                                                (5000, 1, 2200)])
def test_initial_training_size(seasons, created, rows, season, size):
    seasons.answer = [season] if season != 1 else []
    detector = Detector(rows=rows)
    detector.all_args["error_history_length"] = 5
    U.generate_ad_models(detector, np.zeros((rows, 1)), -1, [])
    assert created[0]["min_training_data"] == size == created[0]["training_sample_size"]
    assert detector.all_args["error_history_length"] == 5


def test_bats_seasons_written_for_the_target(seasons, created):
    seasons.answer = [6]
    detector = Detector("bats", rows=1000)
    U.generate_ad_models(detector, np.zeros((1000, 1)), -1, [])
    assert detector.all_args["samples_per_season"] == 6 and detector.all_args["initial_training_seasons"] == 166


def test_generation_errors_become_plain_errors():
    detector, vals = Detector("holt"), []
    detector.scalers = []
    with pytest.raises(Exception, match="Unknown Algorithm") as info:
        U.generate_ad_models(detector, np.zeros((100, 3)), 0, vals)
    assert type(info.value) is Exception and len(vals) == 1 and detector.model == []
    detector = Detector("hw")
    detector.scalers = []
    U.generate_ad_models(detector, np.zeros((100, 3)), 0, [])
    assert len(detector.scalers) == 2 == len(detector.model)
