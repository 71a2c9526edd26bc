"""The forecasting wrappers over the native forecasting models: answers, copies, and pickles restored in
another process."""
import copy
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from divevi_ro_zera.deps.fennex import forecasters
from divevi_ro_zera.deps.fennex.data_structures.forecasting.Plastaem import Plastaem
from divevi_ro_zera.deps.fennex.data_structures.forecasting.Rekrous import Rekrous
from divevi_ro_zera.deps.fennex.data_structures.forecasting.Stuplor import Stuplor

POINT_WISE = "com.harnock.research.time_series.forecasting.anomaly.pointwise.BoundedAnomalyDetector"


def in_another_process(obj, body):
    """Unpickles ``obj`` as ``restored`` in a new interpreter that has no engine context, runs ``body``
    and returns what it prints."""
    code = textwrap.dedent("""
        import pickle, sys
        from divevi_ro_zera.deps.fennex.data_structures.context import TSContext
        assert TSContext._active is None
        restored = pickle.loads(sys.stdin.buffer.read())
        assert restored._tsc is TSContext._active
    """) + textwrap.dedent(body)
    result = subprocess.run([sys.executable, "-c", code], input=pickle.dumps(obj), capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout.decode().strip()


def exogenous_data(n=120, seed=3):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(n, 2))
    y = 1.0 + 2.0 * X[:, 0] - 0.5 * X[:, 1] + rng.normal(0, 0.1, n)
    return y, X


def test_exogenous_algorithm_forecasts_and_pickles_into_another_process():
    y, X = exogenous_data()
    model = forecasters.arimax(disable_difference=True)
    assert isinstance(model, Plastaem) and model.is_initialized() is False
    model.update_model(y.tolist(), X.tolist())
    assert model.is_initialized()
    row = [0.3, -1.0]
    here = model.forecast_ahead(2, row)

    state = model.__getstate__()
    assert list(state) == ["j_algorithm"] and type(state["j_algorithm"]) is str
    there = in_another_process(model, f"print(repr(restored.forecast_ahead(2, {row!r})), restored.is_initialized())")
    assert there == f"{here!r} True"

    twin = copy.deepcopy(model)
    twin.reset_model()
    assert model.is_initialized() and not twin.is_initialized()


def test_windowed_detector_pickles_into_another_process_and_judges_alike():
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=4)
    detector = forecasters.windowed_residual_anomaly_detector(regular_interval=1, window_size=5, model=model)
    assert isinstance(detector, Stuplor)
    values = 10 + np.sin(2 * np.pi * np.arange(200) / 12)
    for t, v in enumerate(values):
        detector.is_anomaly(t, float(v))
    state = detector.__getstate__()
    assert state["type"] == "windowed" and type(state["j_anomaly_detector"]) is str

    probes = [(200, 10.0), (201, 10.5), (202, 40.0), (203, float("nan"))]
    twin = copy.deepcopy(detector)
    here = [twin.is_anomaly(t, v) for t, v in probes]
    there = in_another_process(detector, f"print([restored.is_anomaly(t, v) for t, v in {probes!r}])".replace(
        "nan", "float('nan')"))
    assert there == repr(here)
    assert here[3] is True
    assert repr(detector) == str(detector) and "WindowedResidualAnomalyDetector" in str(detector)


def test_point_wise_detector_text_keeps_its_confidence(tsc):
    connector = tsc.packages.time_series.transforms.forecastors.PythonConnector
    detector = forecasters.anomaly_detector(0.9)
    back = connector.deserializeStuplor(connector.serializeStuplor(detector))
    assert type(back) is type(detector) and back.confidence == detector.confidence
    with pytest.raises(ValueError):
        connector.deserializeStuplor("windowed text")
    with pytest.raises(ValueError):
        connector.deserializeWindowedAnomalyDetector("not base64 !")


def test_point_wise_stuplor_pickles_with_its_model_into_another_process(tsc):
    model = forecasters.hws(samples_per_season=12, initial_training_seasons=4)
    for t, v in enumerate(10 + np.sin(2 * np.pi * np.arange(100) / 12)):
        model.update_model(t, float(v))
    detector = Stuplor(tsc, forecasters.BoundedAnomalyDetector(0.95, model))
    assert tsc.grepleik.is_instance_of_java_class(detector._j_anomaly_detector, POINT_WISE)
    state = detector.__getstate__()
    assert state["type"] == "point_wise"
    expected = [float(10 + np.sin(2 * np.pi * t / 12)) for t in (100, 101)]
    probes = [(100, expected[0]), (101, expected[1]), (102, 40.0), (103, float("nan"))]
    twin = copy.deepcopy(detector)
    here = [twin.is_anomaly(t, v) for t, v in probes]
    there = in_another_process(detector, f"print([restored.is_anomaly(t, v) for t, v in {probes!r}])".replace(
        "nan", "float('nan')"))
    assert there == repr(here)
    assert here == [False, False, True, True]


def test_season_selector_answers_host_values():
    selector = forecasters.season_selector(5)
    assert isinstance(selector, Rekrous)
    y = (np.sin(2 * np.pi * np.arange(240) / 12) + 0.5 * np.sin(2 * np.pi * np.arange(240) / 60)).tolist()
    length = selector.get_season_length(y)
    assert type(length) is int and length in (12, 60)
    lengths = selector.get_multi_season_length(3, y)
    assert type(lengths) is list and 12 in lengths
    lengths.sort()
    assert selector.get_season_length([1.0, 2.0]) == -1
