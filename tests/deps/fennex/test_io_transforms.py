"""Host series transforms evaluated over a range (``Meigleir``, ``Grobor``, ``Brarax``) and the
filter transform (``Filter``)."""
import numpy as np
import pytest

from divevi_ro_zera.deps.fennex.data_structures.transforms import UnaryTransform
from divevi_ro_zera.deps.fennex.data_structures.transforms.Brarax import Brarax
from divevi_ro_zera.deps.fennex.data_structures.transforms.Filter import Filter
from divevi_ro_zera.deps.fennex.data_structures.transforms.Grobor import Grobor
from divevi_ro_zera.deps.fennex.data_structures.transforms.Meigleir import Meigleir
from divevi_ro_zera.deps.fennex.data_structures.transforms.ShapeChangingMapper import ShapeChangingMapper
from divevi_ro_zera.deps.fennex.time_series import time_series


class _Series:
    """Counts materialize calls."""

    def __init__(self):
        self.calls = []

    def materialize(self, start, end, inclusive_bounds):
        self.calls.append((start, end, inclusive_bounds))
        return "observations"


def test_meigleir_and_grobor_realise_once_and_return_what_f_gives():
    series = _Series()
    assert Meigleir(lambda obs: None).evaluate(series, 5, 1, False) is None
    assert series.calls == [(5, 1, False)]
    got = Grobor(lambda obs, key: (obs, key), None).evaluate(time_series=series, start=1, end=2, inclusive_bounds=True)
    assert got == ("observations", None) and series.calls[-1] == (1, 2, True)
    with pytest.raises(TypeError):
        Meigleir(len).evaluate(series, 1, 2)
    assert len(series.calls) == 2
    assert issubclass(Meigleir, UnaryTransform) and issubclass(Grobor, UnaryTransform)


def test_errors_of_f_and_materialize_propagate():
    class Failing:
        def materialize(self, *a):
            raise KeyError("gone")

    with pytest.raises(KeyError):
        Meigleir(len).evaluate(Failing(), 0, 1, True)
    with pytest.raises(ZeroDivisionError):
        Grobor(lambda o, k: 1 / 0, "k").evaluate(_Series(), 0, 1, True)


def test_brarax_is_abstract():
    with pytest.raises(TypeError):
        Brarax()

    class Incomplete(Brarax):
        pass

    with pytest.raises(TypeError):
        Incomplete()

    class Left(Brarax):
        def evaluate(self, time_series_left, time_series_right, start, end, inclusive_bounds):
            return super().evaluate(time_series_left, time_series_right, start, end, inclusive_bounds)

    assert Left().evaluate(1, 2, 3, 4, True) is None
    assert Brarax.evaluate.__doc__ == "given a data_structures return a realized time series (ObservationCollection)"


def _through_engine(tsc, transform, values, start, end, inclusive=True):
    """Runs a transform as the engine does: through the unary transform callback."""
    series = time_series(values)
    proxy = tsc.grepleik.java_implementations.JavaToPythonUnaryTransformFunction(transform)
    j = proxy.call(series._j_ts, start, end, inclusive)
    return [(o.getTimeTick(), o.getValue()) for o in j]


def test_transforms_run_inside_the_engine(tsc):
    doubled = Meigleir(lambda obs: time_series([o.value * 2 for o in obs]).materialize())
    assert _through_engine(tsc, doubled, [1.0, 2.0, 3.0], 1, 2) == [(0, 4.0), (1, 6.0)]

    keyed = Grobor(lambda obs, key: time_series([key] * len(obs)).materialize(), "k")
    assert _through_engine(tsc, keyed, [1.0, 2.0, 3.0], 0, 2, False) == [(0, "k")]

    with pytest.raises(AttributeError):
        _through_engine(tsc, Meigleir(len), [1.0], 0, 0)


@pytest.mark.parametrize(
    "result, passes",
    [(None, False), (0, False), (0.0, False), ("", False), ([], False), (False, False),
     ("yes", True), (1, True), ([0], True), (np.float64(2.0), True)],
)
def test_filter_hooks_follow_the_truth_of_the_result(result, passes):
    f = Filter(lambda v: result)
    ticks, values = [], []
    assert f.handle_input_numpy(ticks, values, 7, "input", f.apply_lambda("input")) is None
    assert (ticks, values) == (([7], ["input"]) if passes else ([], []))

    class Builder:
        added = []

        def add(self, tt, value):
            self.added.append((tt, value))

    b = Builder()
    assert f.handle_input_object(b, 7, "input", result) is None
    assert b.added == ([(7, "input")] if passes else [])


def test_filter_chooses_the_array_path_by_exact_input_type():
    f = Filter(lambda v: v)
    assert f.result_is_numpy(True, True, {int}) is False
    assert f.result_is_numpy(3, None, {int}) is True
    assert f.result_is_numpy(3.0, 3, {int}) is False
    with pytest.raises(ValueError):
        f.handle_input_numpy([], [], 0, 1, np.array([1, 2]))
    assert f._f(5) == 5 and isinstance(f, ShapeChangingMapper)


@pytest.mark.parametrize(
    "values, predicate",
    [
        ([1.0, -2.0, 3.0, 0.0, 5.0], lambda v: v > 0),
        ([1, 2, 3, 4], lambda v: v % 2),
        ([1.0, 2.0, 4.0], lambda v: v * 2 - 4),  # a transformed result only decides
        (["a", "bb", "", "ccc"], len),
        ([[1], [], [2, 3]], lambda v: v),
    ],
)
def test_filter_over_a_series_matches_a_list_comprehension(tsc, values, predicate):
    got = _through_engine(tsc, Filter(predicate), values, 0, len(values) - 1)
    assert got == [(i, v) for i, v in enumerate(values) if predicate(v)]


def test_shape_changing_mapper_replaces_values_by_default(tsc):
    got = _through_engine(tsc, ShapeChangingMapper(lambda v: v * 10), [1, 2, 3], 0, 2)
    assert got == [(0, 10), (1, 20), (2, 30)]
    got = _through_engine(tsc, ShapeChangingMapper(str), [1, 2], 0, 1)
    assert got == [(0, "1"), (1, "2")]
