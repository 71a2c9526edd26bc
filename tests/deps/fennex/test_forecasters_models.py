"""What every online forecasting model offers: updates, timing, reset, forecasts, pickling."""
import copy
import pickle
import subprocess
import sys

import numpy as np
import pytest

from divevi_ro_zera.deps.fennex import forecasters

FACTORIES = {
    "hws": lambda: forecasters.hws(samples_per_season=12, initial_training_seasons=4, error_history_length=50,
                                   use_full_error_history=False, compute_seasonality=False,
                                   interpolator=forecasters.interpolators.linear(2, 2)),
    "hws_given_size": lambda: forecasters.hws(is_season_length=False, number_of_samples=48,
                                              algorithm_type="multiplicative"),
    "arima": lambda: forecasters.arima(error_horizon_length=20, use_full_error_history=True, force_model=False,
                                       min_training_data=48, p_min=0, p_max=2, d=-1, q_min=0, q_max=1,
                                       interpolator=None),
    "arma": lambda: forecasters.arma(min_training_data=48, p_min=0, p_max=2, q_min=0, q_max=2),
    "bats": lambda: forecasters.bats(training_sample_size=48, box_cox_transform=True),
    "auto": lambda: forecasters.auto(min_training_data=48, error_history_length=10),
}


def series(n=120):
    t = np.arange(n)
    return 20 + 0.05 * t + 3 * np.sin(2 * np.pi * t / 12) + np.random.default_rng(0).normal(0, 0.3, n)


@pytest.fixture(params=sorted(FACTORIES))
def model(request):
    return FACTORIES[request.param]()


def test_lifecycle(model):
    y = series()
    with pytest.raises(RuntimeError, match="not initialised"):
        model.forecast_at(10)
    model.update_model(0, float(y[0]))
    model.update_model([2, 4, 6], list(y[1:4]))  # timestamps in steps of 2
    model.update_model(list(range(8, 240, 2)), list(y[4:]))
    assert model.is_initialized()
    assert model.last_time_updated == 238
    assert model.average_interval == pytest.approx(2.0)
    f = model.forecast_at(240)
    assert abs(f - (20 + 0.05 * 120 + 3 * np.sin(2 * np.pi * 120 / 12))) < 2.5
    lo, hi = model.bounds_at(240, 0.95)
    assert lo < f < hi
    lo90, hi90 = model.bounds_at(240, 0.9)
    assert lo < lo90 and hi90 < hi
    model.reset_model()
    assert not model.is_initialized() and model.last_time_updated == -1 and model.average_interval == 0.0
    model.update_model(5, 1.0)
    model.reset()
    assert model.last_time_updated == -1


def test_forecasts_at_any_finite_time(model):
    """A forecaster asks for the last update plus k average intervals: a float time, not a tick."""
    y = series()
    model.update_model(list(range(0, 240, 2)), list(y))     # average interval 2.0
    last, step = model.last_time_updated, model.average_interval
    for k in (1, 3, 7):
        at = last + k * step                                   # a float
        assert isinstance(at, float)
        assert model.forecast_at(at) == model.forecast_at(int(at)) == model.forecast(k)
        assert model.bounds_at(at, 0.9) == model.bounds_at(int(at), 0.9)
        assert model.forecast_at(np.float32(at)) == model.forecast(k)
    assert model.forecast_at(last + 2.9 * step) == model.forecast(3)     # to the nearest step
    assert model.forecast_at(last - 100.5) == model.forecast(1)          # at least one step ahead
    for bad, error in [(float("nan"), ValueError), (float("inf"), ValueError), ("242", TypeError), (None, TypeError)]:
        with pytest.raises(error, match="time of a forecast"):
            model.forecast_at(bad)
        with pytest.raises(error, match="time of a forecast"):
            model.bounds_at(bad, 0.9)


def test_pickled_copy_is_separate_and_equal(model):
    y = series()
    model.update_model(list(range(100)), list(y[:100]))
    for clone in (pickle.loads(pickle.dumps(model)), copy.deepcopy(model)):
        assert clone is not model
        assert clone.forecast_at(103) == model.forecast_at(103)
        assert clone.bounds_at(101, 0.8) == model.bounds_at(101, 0.8)
        clone.update_model(list(range(100, 120)), list(y[100:]))
        assert model.last_time_updated == 99 and clone.last_time_updated == 119


def test_pickle_loads_in_another_process():
    model = FACTORIES["auto"]()
    y = series()
    model.update_model(list(range(120)), list(y))
    code = ("import pickle, sys; m = pickle.loads(sys.stdin.buffer.read()); "
            "print(repr(m.forecast_at(125)), m.last_time_updated)")
    out = subprocess.run([sys.executable, "-c", code], input=pickle.dumps(model), capture_output=True, check=True)
    forecast, last = out.stdout.decode().split()
    assert float(forecast) == model.forecast_at(125) and int(last) == 119


@pytest.mark.parametrize("args, error, text", [
    ((5, float("nan")), ValueError, "finite"),
    (([1, 2], [1.0]), ValueError, "differ in length"),
    (([3, 2], [1.0, 2.0]), ValueError, "before the last update"),
    ((1.5, 2.0), TypeError, ""),
    ((1, [2.0]), TypeError, "two sequences"),
])
def test_bad_updates_are_refused(args, error, text):
    model = FACTORIES["arma"]()
    with pytest.raises(error, match=text):
        model.update_model(*args)


def test_damaged_state_is_refused():
    model = FACTORIES["hws"]()
    state = model.serialize()
    with pytest.raises(ValueError, match="truncated"):
        type(model).deserialize(state[:-3])
    with pytest.raises(ValueError, match="not a serialised"):
        type(model).deserialize(b"junk" + state)


def test_unknown_keyword_is_refused():
    for factory in (forecasters.arima, forecasters.arma, forecasters.bats, forecasters.auto, forecasters.arimax):
        with pytest.raises(TypeError, match="unexpected keyword"):
            factory(no_such_setting=1)


def test_factory_module_reached_from_the_package_root():
    import subprocess
    import sys

    code = ("from divevi_ro_zera.deps import fennex\n"
            "assert callable(fennex.forecasters.hws)\n"
            "try:\n    fennex.no_such_module\nexcept AttributeError:\n    pass\n"
            "else:\n    raise SystemExit('no AttributeError')\n")
    subprocess.run([sys.executable, "-c", code], check=True)
