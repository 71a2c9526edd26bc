"""Observation builder that picks its back end from the first value it is given."""
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Draebrour import Draebrour
from divevi_ro_zera.deps.fennex.data_structures.cross_language.Plegek import Plegek
from divevi_ro_zera.deps.fennex.data_structures.observations.TSBuilder import TSBuilder
import numpy


def _read_observation(args):
    if len(args) == 2:
        return args[0], args[1]
    first = args[0]
    if isinstance(first, tuple):
        return first[0], first[1]
    return first.time_tick, first.value


class Zeigrok(TSBuilder):
    """Collects plain numbers, booleans, texts and arrays on the host, anything else in the engine."""

    def __init__(self, tsc):
        super().__init__(tsc)
        self._builder = None

    def add(self, *args):
        time_tick, value = _read_observation(args)
        if self._builder is None:
            numpy_types = {float, int, bool, str, numpy.ndarray}
            if type(value) in numpy_types:
                self._builder = Plegek(self._tsc)
            else:
                self._builder = Draebrour(self._tsc)
        return self._builder.add(time_tick, value)

    def add_all(self, observations):
        if len(observations) == 0:
            return self
        if self._builder is None:
            self.add(observations[0])
            if len(observations) > 1:
                self._builder.add_all(observations[1:])
        else:
            self._builder.add_all(observations)
        return self

    def result(self, granularity=None, start_time=None):
        if self._builder is None:
            self._builder = Draebrour(self._tsc)
        return self._builder.result(granularity, start_time)

    def clear(self):
        if self._builder is None:
            return None
        return self._builder.clear()

    def is_empty(self):
        if self._builder is None:
            return True
        return self._builder.is_empty()
