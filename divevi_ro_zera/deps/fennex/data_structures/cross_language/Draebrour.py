"""Observation builder that collects in the engine's own builder."""
from divevi_ro_zera.deps.fennex.data_structures.cross_language._builders import add_each, time_reference
from divevi_ro_zera.deps.fennex.data_structures.observations.TSBuilder import TSBuilder


class Draebrour(TSBuilder):
    """Every observation goes straight to an engine builder; the host keeps no copy."""

    def __init__(self, tsc):
        super().__init__(tsc)
        self._j_builder = tsc.packages.time_series.core.utils.Observations.newBuilder()

    def add(self, *args):
        cast = self._tsc.grepleik.cast_to_j_if_necessary
        if len(args) == 2:
            self._j_builder.add(args[0], cast(args[1]))
        else:
            first = args[0]
            if isinstance(first, tuple):
                self._j_builder.add(first[0], cast(first[1]))
            else:
                self._j_builder.add(first._j_observation)
        return self

    def add_all(self, observations):
        return add_each(self, observations)

    def result(self, granularity=None, start_time=None):
        from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries

        trs = time_reference(self._tsc, granularity, start_time)
        collection = self._j_builder.result() if trs is None else self._j_builder.result(trs._j_trs)
        return BoundTimeSeries(self._tsc, collection)

    def clear(self):
        self._j_builder.clear()
        return self

    def is_empty(self):
        return self._j_builder.isEmpty()

    def __len__(self):
        return self._j_builder.size()
