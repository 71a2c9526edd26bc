"""Wrappers of engine forecasting algorithms, anomaly detectors, season selectors and TF-IDF models.

The engine objects here are recorders: they note every call with its arguments, so the tests see
exactly what each wrapper hands the engine and what it makes of the answers.
"""
import copy
import pickle
import types

import numpy as np
import pytest

from engine_recorders import CallRecorder
from divevi_ro_zera.deps.fennex.data_structures import context
from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_bridge import NativeJavaBridge
from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import (ArrayList, JavaArray,
                                                                                      NativePackages)
from divevi_ro_zera.deps.fennex.data_structures.forecasting.Plastaem import Plastaem
from divevi_ro_zera.deps.fennex.data_structures.forecasting.Rekrous import Rekrous
from divevi_ro_zera.deps.fennex.data_structures.forecasting.Stuplor import Stuplor
from divevi_ro_zera.deps.fennex.data_structures.ml.TFIDF import TFIDF

POINT_WISE = "com.harnock.research.time_series.forecasting.anomaly.pointwise.BoundedAnomalyDetector"


class Recorder(CallRecorder):
    """A recording engine object with an engine class name."""

    def __init__(self, java_class_name="engine.Object", **answers):
        super().__init__(**answers)
        self.java_class_name = java_class_name


class RecordingBridge(NativeJavaBridge):
    """The native bridge's conversions, with every recorder counted as an engine object."""

    def is_java_obj(self, obj):
        return isinstance(obj, Recorder) or super().is_java_obj(obj)


class FakeContext:
    """A context whose engine package root holds the recorders given, under the native standard
    classes."""

    def __init__(self, **connectors):
        native = NativePackages()
        root = types.SimpleNamespace()
        for path, obj in connectors.items():
            node = root
            *parents, leaf = path.split(".")
            for part in parents:
                if not hasattr(node, part):
                    setattr(node, part, types.SimpleNamespace())
                node = getattr(node, part)
            setattr(node, leaf, obj)
        self.packages = types.SimpleNamespace(java=native.java, time_series=root)
        self.grepleik = RecordingBridge(self)


ARIMAX = "forecasting.algorithms.arimax.PythonConnector"
FORECASTORS = "transforms.forecastors.PythonConnector"


def arimax_connector():
    return Recorder(
        createArrayFromList=lambda xs: JavaArray("double[]", [float(x) for x in xs]),
        create2dArrayFromList=lambda rows: JavaArray("double[][]", [list(r) for r in rows]),
        serializeAlgorithm=lambda a: f"algorithm:{a.java_class_name}",
        deserializeAlgorithm=lambda text: Recorder(text),
    )


@pytest.fixture
def arimax():
    connector = arimax_connector()
    tsc = FakeContext(**{ARIMAX: connector})
    algorithm = Recorder(forecastAhead=lambda *a: 4.5, isInitialized=True, updateModel="dropped", resetModel="dropped")
    return tsc, connector, algorithm, Plastaem(tsc, algorithm)


def restore_with(monkeypatch, tsc, cls, state):
    """Restore ``cls`` from ``state`` in a process whose context is ``tsc``; records when the context
    was asked for, relative to the reads of the state."""
    events = []

    class Watched(dict):
        def __getitem__(self, key):
            events.append(("read", key))
            return dict.__getitem__(self, key)

    def get_or_create():
        events.append(("context",))
        return tsc

    monkeypatch.setattr(context, "get_or_create", get_or_create)
    obj = cls.__new__(cls)
    try:
        obj.__setstate__(Watched(state))
    finally:
        obj._events = events
    return obj


# ---- forecasting algorithm ------------------------------------------------------------------------


@pytest.mark.parametrize("exogenous, expected_args", [
    (None, (3,)),
    ([], (3, [])),
    ([1, 2.5], (3, [1.0, 2.5])),
])
def test_forecast_ahead_passes_exogenous_values_only_when_given(arimax, exogenous, expected_args):
    tsc, connector, algorithm, wrapper = arimax
    assert wrapper.forecast_ahead(3, exogenous) == 4.5
    assert algorithm.calls == [("forecastAhead", expected_args)]
    if exogenous is None:
        assert connector.calls == []
    else:
        (name, (j_list,)), = connector.calls
        assert name == "createArrayFromList" and isinstance(j_list, ArrayList) and j_list == exogenous


def test_update_model_builds_one_array_and_a_two_dimensional_one_row_by_row(arimax):
    tsc, connector, algorithm, wrapper = arimax
    assert wrapper.update_model([1, 2, 3], [[1, 2], [3, 4], [5, 6]]) is None
    (n1, (y,)), (n2, (rows,)) = connector.calls
    assert (n1, y, n2) == ("createArrayFromList", [1, 2, 3], "create2dArrayFromList")
    assert isinstance(rows, ArrayList) and all(isinstance(r, ArrayList) for r in rows)
    assert rows == [[1, 2], [3, 4], [5, 6]]
    assert algorithm.calls == [("updateModel", ([1.0, 2.0, 3.0], [[1, 2], [3, 4], [5, 6]]))]

    connector.calls.clear()
    algorithm.calls.clear()
    wrapper.update_model([7])
    assert algorithm.calls == [("updateModel", ([7.0],))]
    wrapper.update_model([7], [])
    assert algorithm.calls[-1] == ("updateModel", ([7.0], []))


@pytest.mark.parametrize("y, exogenous, converted", [
    (5.0, None, 0),               # a single number is no sequence
    ([1.0], [1.0, 2.0], 1),       # a flat list of exogenous values: y converted, then the element fails
    ([1.0], [[1.0], 2.0], 1),     # the first row converted, the second is no sequence
])
def test_update_model_converts_everything_before_the_engine_is_called(arimax, y, exogenous, converted):
    tsc, connector, algorithm, wrapper = arimax
    with pytest.raises(TypeError):
        wrapper.update_model(y, exogenous)
    assert [n for n in connector.names()] == ["createArrayFromList"] * converted
    assert algorithm.calls == []


def test_reset_and_is_initialized_go_to_the_engine(arimax):
    tsc, connector, algorithm, wrapper = arimax
    assert wrapper.reset_model() is None
    assert wrapper.is_initialized() is True
    assert algorithm.names() == ["resetModel", "isInitialized"]


def test_algorithm_pickles_to_the_serialised_text_and_restores_through_the_process_context(arimax, monkeypatch):
    tsc, connector, algorithm, wrapper = arimax
    state = wrapper.__getstate__()
    assert state == {"j_algorithm": "algorithm:engine.Object"} and type(state["j_algorithm"]) is str

    restored = restore_with(monkeypatch, tsc, Plastaem, state)
    assert restored._events == [("context",), ("read", "j_algorithm")]
    assert restored._tsc is tsc and restored._j_algorithm.java_class_name == "algorithm:engine.Object"
    assert connector.calls[-1] == ("deserializeAlgorithm", ("algorithm:engine.Object",))


def test_copies_of_an_algorithm_hold_their_own_engine_object(arimax, monkeypatch):
    tsc, connector, algorithm, wrapper = arimax
    monkeypatch.setattr(context, "get_or_create", lambda: tsc)
    for duplicate in (copy.copy(wrapper), copy.deepcopy(wrapper), pickle.loads(pickle.dumps(wrapper))):
        assert duplicate._j_algorithm is not algorithm
        duplicate.update_model([1.0])
    assert algorithm.calls == []


def test_restoring_without_the_text_still_sets_the_context(arimax, monkeypatch):
    tsc, *_ = arimax
    with pytest.raises(KeyError):
        restore_with(monkeypatch, tsc, Plastaem, {})
    obj = Plastaem.__new__(Plastaem)
    monkeypatch.setattr(context, "get_or_create", lambda: tsc)
    with pytest.raises(KeyError):
        obj.__setstate__({})
    assert obj._tsc is tsc and not hasattr(obj, "_j_algorithm")


def test_a_failing_context_stops_the_restore_before_the_state_is_read(monkeypatch):
    def no_engine():
        raise EnvironmentError("Please make sure Java 8 is available")

    monkeypatch.setattr(context, "get_or_create", no_engine)
    obj = Plastaem.__new__(Plastaem)
    state = Recorder()
    with pytest.raises(EnvironmentError):
        obj.__setstate__(state)
    assert state.calls == [] and not hasattr(obj, "_tsc")


# ---- season selector ------------------------------------------------------------------------------


@pytest.mark.parametrize("answer, expected", [(12, 12), (np.int64(7), 7), (-1, -1), (24.0, 24)])
def test_season_length_is_a_host_integer(answer, expected):
    selector = Recorder(getSeasonLength=answer)
    got = Rekrous(FakeContext(), selector).get_season_length([1, 2, 3])
    assert got == expected and type(got) is int
    (name, (array,)), = selector.calls
    assert array.java_class_name == "double[]" and array == [1.0, 2.0, 3.0]


def test_multi_season_lengths_are_a_new_list_that_the_caller_may_sort():
    answer = JavaArray("int[]", [24, 7, 168])
    selector = Recorder(getMultiSeasonLength=answer)
    wrapper = Rekrous(FakeContext(), selector)
    first = wrapper.get_multi_season_length(3, [0.5, 1.5])
    second = wrapper.get_multi_season_length(3, [0.5, 1.5])
    assert type(first) is list and first == [24, 7, 168] and first is not second
    first.sort()
    assert first[-1] == 168 and list(answer) == [24, 7, 168]
    assert selector.calls[0] == ("getMultiSeasonLength", (3, [0.5, 1.5]))

    selector_empty = Recorder(getMultiSeasonLength=JavaArray("int[]", []))
    assert Rekrous(FakeContext(), selector_empty).get_multi_season_length(2, [1.0]) == []


def test_values_that_form_no_double_array_fail_before_the_selector():
    selector = Recorder()
    with pytest.raises(ValueError):
        Rekrous(FakeContext(), selector).get_season_length(["x"])
    assert selector.calls == []


# ---- updatable anomaly detector --------------------------------------------------------------------


def detector_connector():
    return Recorder(
        serializeStuplor=lambda d: f"point:{id(d)}",
        serializeWindowedAnomalyDetector=lambda d: f"window:{id(d)}",
        deserializeStuplor=lambda t: Recorder(POINT_WISE, toString="restored point"),
        deserializeWindowedAnomalyDetector=lambda t: Recorder("windowed", toString="restored window"),
    )


@pytest.mark.parametrize("class_name, kind, serialiser", [
    (POINT_WISE, "point_wise", "serializeStuplor"),
    ("com.harnock.research.time_series.forecasting.anomaly.windowed.KnnAnomalyDetector", "windowed",
     "serializeWindowedAnomalyDetector"),
    (POINT_WISE + "Subclass", "windowed", "serializeWindowedAnomalyDetector"),
])
def test_detector_pickles_by_its_exact_engine_class(class_name, kind, serialiser):
    connector = detector_connector()
    detector = Recorder(class_name)
    state = Stuplor(FakeContext(**{FORECASTORS: connector}), detector).__getstate__()
    assert list(state) == ["type", "j_anomaly_detector"]
    assert state["type"] == kind and type(state["j_anomaly_detector"]) is str
    assert connector.calls == [(serialiser, (detector,))]


@pytest.mark.parametrize("kind, deserialiser", [
    ("point_wise", "deserializeStuplor"),
    ("windowed", "deserializeWindowedAnomalyDetector"),
    ("pointwise", "deserializeWindowedAnomalyDetector"),
    ("", "deserializeWindowedAnomalyDetector"),
])
def test_detector_restores_through_the_deserialiser_of_its_kind(monkeypatch, kind, deserialiser):
    connector = detector_connector()
    tsc = FakeContext(**{FORECASTORS: connector})
    restored = restore_with(monkeypatch, tsc, Stuplor, {"type": kind, "j_anomaly_detector": "text"})
    assert restored._events == [("context",), ("read", "type"), ("read", "j_anomaly_detector")]
    assert connector.calls == [(deserialiser, ("text",))]
    assert repr(restored) == str(restored) == restored._j_anomaly_detector.toString()


def test_detector_without_a_kind_keeps_only_the_context(monkeypatch):
    tsc = FakeContext(**{FORECASTORS: detector_connector()})
    monkeypatch.setattr(context, "get_or_create", lambda: tsc)
    obj = Stuplor.__new__(Stuplor)
    with pytest.raises(KeyError):
        obj.__setstate__({"j_anomaly_detector": "text"})
    assert obj._tsc is tsc and not hasattr(obj, "_j_anomaly_detector")


def test_detector_judges_points_unchanged_and_drops_the_reset_result():
    detector = Recorder(isAnomaly=lambda t, v: v != v, resetDetector="engine result")
    wrapper = Stuplor(FakeContext(), detector)
    assert wrapper.is_anomaly(5, float("nan")) is True
    assert wrapper.is_anomaly(6, 1.0) is False
    assert wrapper.reset_detector() is None
    assert detector.calls[0][0] == "isAnomaly" and detector.calls[0][1][0] == 5
    assert detector.names() == ["isAnomaly", "isAnomaly", "resetDetector"]


# ---- TF-IDF model ----------------------------------------------------------------------------------


@pytest.mark.parametrize("default_doc, extra", [(None, ()), (0, (0,)), ("", ("",)), ("doc", ("doc",))])
def test_predict_passes_a_default_document_unless_it_is_none(default_doc, extra):
    model = Recorder(predict=lambda *a: "predicted")
    tfidf = TFIDF(FakeContext(), model)
    assert tfidf.predict({"a": 1.0}, default_doc) == "predicted"
    (name, (term_map, *rest)), = model.calls
    assert dict(term_map) == {"a": 1.0} and term_map.java_class_name == "java.util.HashMap"
    assert tuple(rest) == extra


def test_predict_with_an_empty_map_and_the_lookups_in_their_argument_order():
    model = Recorder(predict="doc", getWeight=0.5, getTermFreq=2, getDocFreq=3, toString="tfidf model")
    tfidf = TFIDF(FakeContext(), model)
    tfidf.predict({})
    assert model.calls[0][1][0] == {}
    assert (tfidf.get_weight("d", "t"), tfidf.get_term_freq("d", "t"), tfidf.get_doc_freq("t")) == (0.5, 2, 3)
    assert model.calls[1:] == [("getWeight", ("d", "t")), ("getTermFreq", ("d", "t")), ("getDocFreq", ("t",))]
    assert repr(tfidf) == str(tfidf) == "tfidf model"


def test_a_term_map_the_bridge_cannot_convert_fails_before_the_model():
    model = Recorder()
    with pytest.raises(AttributeError):
        TFIDF(FakeContext(), model).predict([("a", 1.0)])
    assert model.calls == []
