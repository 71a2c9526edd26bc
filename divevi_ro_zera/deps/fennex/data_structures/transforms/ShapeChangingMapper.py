"""A host transform that maps each observation of a range to zero or one result observation."""
from divevi_ro_zera.deps.fennex.data_structures.transforms.UnaryTransform import UnaryTransform

# Value types gathered into numeric arrays; values of any other exact type go through a builder.
_ARRAY_TYPES = frozenset({int, float})


class ShapeChangingMapper(UnaryTransform):
    """Evaluates a host function ``_f`` on the values of the range asked for.

    By default each observation goes on with its value replaced by ``f(value)``. Subclasses decide
    through four hooks: ``apply_lambda`` (the function's result for one value), ``result_is_numpy``
    (whether an observation can be gathered into numeric arrays), ``handle_input_numpy`` (gather into
    the tick and value lists) and ``handle_input_object`` (gather into an observation builder).
    The result is gathered into arrays only when every observation qualifies.
    """

    def __init__(self, f):
        self._f = f

    def apply_lambda(self, value):
        return self._f(value)

    def result_is_numpy(self, input_before_apply, input_after_apply, types_set):
        return type(input_after_apply) in types_set

    def handle_input_numpy(self, tts_reference, values_reference, tt, input_before_apply, input_after_apply):
        tts_reference.append(tt)
        values_reference.append(input_after_apply)

    def handle_input_object(self, builder_reference, tt, input_before_apply, input_after_apply):
        builder_reference.add(tt, input_after_apply)

    def evaluate(self, time_series, start, end, inclusive_bounds):
        observations = time_series.materialize(start, end, inclusive_bounds)
        tsc = observations._tsc
        applied = [(o.time_tick, o.value, self.apply_lambda(o.value)) for o in observations]
        if all(self.result_is_numpy(before, after, _ARRAY_TYPES) for _, before, after in applied):
            ticks, values = [], []
            for tt, before, after in applied:
                self.handle_input_numpy(ticks, values, tt, before, after)
            return _from_lists(tsc, ticks, values)
        builder = _HostBuilder(tsc)
        for tt, before, after in applied:
            self.handle_input_object(builder, tt, before, after)
        return builder.result()


class _HostBuilder:
    """``add(tt, value)`` with host values, gathered by an engine observation builder."""

    def __init__(self, tsc):
        self._tsc = tsc
        self._grepleik = tsc.grepleik
        self._j_builder = tsc.packages.time_series.core.utils.Observations.newBuilder()

    def add(self, tt, value):
        self._j_builder.add(tt, self._grepleik.cast_to_j_if_necessary(value))

    def result(self):
        from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries

        return BoundTimeSeries(self._tsc, self._j_builder.result())


def _from_lists(tsc, ticks, values):
    import numpy as np

    from divevi_ro_zera.deps.fennex.data_structures.cross_language.PythonObservationCollection import (
        PythonObservationCollection,
    )
    from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries

    dtype = np.int64 if all(type(v) is int for v in values) and values else np.float64
    collection = PythonObservationCollection((np.asarray(ticks, dtype=np.int64), np.asarray(values, dtype=dtype)))
    return BoundTimeSeries(tsc, tsc.packages.time_series.core.timeseries.BoundTimeSeries(collection))
