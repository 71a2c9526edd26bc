"""Host in-memory series over an engine observation collection."""
from divevi_ro_zera.deps.fennex.data_structures.observations._engine_state import (
    current_context,
    engine_bytes,
    engine_object,
)


class BoundTimeSeries:
    """An in-memory series: observations in time order, held by the engine in ``_j_observations``.

    ``BoundTimeSeries(tsc)`` is empty; ``BoundTimeSeries(tsc, j_observations)`` wraps an engine
    collection; ``BoundTimeSeries(tsc, j_observations, py_collection)`` also keeps the host
    collection it was made from.
    """

    def __init__(self, tsc, j_observations=None, py_collection=None):
        self._tsc = tsc
        if j_observations is None:
            j_observations = tsc.packages.time_series.core.utils.Observations.newBuilder().result()
        self._j_observations = j_observations
        self._py_collection = py_collection

    def __len__(self):
        return int(self._j_observations.size())

    def is_empty(self):
        return len(self) == 0

    def __iter__(self):
        grepleik = self._tsc.grepleik
        kind = None
        for j_obs in self._j_observations:
            obs, kind = grepleik.cast_to_py_if_necessary(j_obs, kind)
            yield obs

    def _at(self, i):
        from divevi_ro_zera.deps.fennex.data_structures.observations.Observation import Observation

        j_obs = self._j_observations.get(i)
        return Observation(self._tsc, j_obs.getTimeTick(), j_obs.getValue())

    def first(self):
        if len(self) == 0:
            raise IndexError("an empty series has no first observation")
        return self._at(0)

    def last(self):
        if len(self) == 0:
            raise IndexError("an empty series has no last observation")
        return self._at(len(self) - 1)

    def to_numpy(self):
        """``(time_ticks, values)`` as numpy arrays; vector values give one row per observation."""
        import numpy as np

        j = self._j_observations
        if hasattr(j, "getTimeTicks"):
            return j.getTimeTicks(), j.getValues()
        observations = list(self)
        ticks = np.array([o.time_tick for o in observations], dtype=np.int64)
        return ticks, np.array([o.value for o in observations])

    def _values_numpy(self):
        """The values of ``to_numpy`` alone (a new array), without building the ticks' array."""
        j = self._j_observations
        if hasattr(j, "getValues"):
            return j.getValues()
        return self.to_numpy()[1]

    def to_time_series(self, start_time=None, granularity=None):
        """A ``TimeSeries`` over these observations; with ``start_time`` or ``granularity`` under
        that time reference system (the missing one being 1970-01-01 00:00 UTC or one millisecond)."""
        from divevi_ro_zera.deps.fennex.time_series import _observations

        return _observations(self._tsc, self, granularity, start_time)

    def __eq__(self, other):
        if not isinstance(other, BoundTimeSeries):
            return NotImplemented
        return self._j_observations == other._j_observations

    __hash__ = object.__hash__

    def __str__(self):
        return str(self._j_observations)

    def __repr__(self):
        return f"BoundTimeSeries({self._j_observations})"

    def __getstate__(self):
        return {"observations": engine_bytes(self._j_observations)}

    def __setstate__(self, state):
        self._tsc = current_context()
        self._j_observations = engine_object(state["observations"])
        self._py_collection = None
