"""The abstract factory of engine callbacks (``Botael``)."""
import inspect

import pytest

from divevi_ro_zera.deps.fennex.data_structures.cross_language.Botael import Botael
from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_bridge import NativeBotael

OPERATIONS = [
    ("JavaTimeSeriesReader", "py_reader_in"), ("JavaToPythonUnaryTransformFunction", "py_func_in"),
    ("JavaToPythonBraraxFunction", "py_func_in"), ("Interpolator", "interpolator_f_in"), ("FilterFunction", "f_in"),
    ("UnaryMapFunction", "f_in"), ("BinaryMapFunction", "f_in"), ("NaryMapFunction", "f_in"),
    ("IObjectDistanceCalculator", "func_in"), ("IMatcher", "func_in"), ("JavaGlanael", "python_data_sink_in"),
    ("JavaMultiGlanael", "python_multi_data_sink_in"),
    ("JavaTimeSeriesWriteFormat", "python_time_series_writer_in"),
    ("JavaMultiTimeSeriesWriteFormat", "python_glateix_writer_in"),
    ("UnaryMapFunctionTupleResultingInOptional", "func_in"), ("UnaryMapFunctionResultingInOptional", "func_in"),
    ("IteratorMessageSupplier", "py_supplier_in"), ("JavaPullTouvoumReader", "py_reader_in"),
    ("JavaPushTouvoumReader", "py_reader_in"), ("JavaPullSnolaelReader", "py_reader_in"),
    ("JavaPushSnolaelReader", "py_reader_in"),
]


def _subclass(skip=None):
    """A subclass whose operations call the abstract bodies of Botael."""
    body = {name: (lambda self, x, n=name: getattr(Botael, n)(self, x)) for name, _ in OPERATIONS if name != skip}
    return type("Complete", (Botael,), body)


def test_operations_in_order_with_their_parameter():
    declared = [n for n in vars(Botael) if not n.startswith("_")]
    assert declared == [n for n, _ in OPERATIONS]
    assert Botael.__abstractmethods__ == frozenset(n for n, _ in OPERATIONS)
    for name, parameter in OPERATIONS:
        assert list(inspect.signature(getattr(Botael, name)).parameters) == ["self", parameter]


def test_a_complete_subclass_keeps_the_bridge_and_reaches_empty_bodies():
    bridge = object()
    factory = _subclass()(bridge)
    assert factory._grepleik is bridge
    assert all(getattr(factory, name)(object()) is None for name, _ in OPERATIONS)
    assert isinstance(NativeBotael(bridge), Botael)


@pytest.mark.parametrize("missing", ["IteratorMessageSupplier", "JavaTimeSeriesReader"])
def test_an_incomplete_subclass_cannot_be_made(missing):
    with pytest.raises(TypeError):
        _subclass(missing)(object())
    with pytest.raises(TypeError):
        Botael(object())
