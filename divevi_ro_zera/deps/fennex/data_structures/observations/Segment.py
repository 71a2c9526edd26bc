"""Host segment: the observations of one window and the window's bounds."""
from divevi_ro_zera.deps.fennex.data_structures.observations._engine_state import (
    current_context,
    engine_bytes,
    engine_object,
)


class Segment:
    """Observations of one window of a series, held by the engine in ``_j_segment``."""

    def __init__(self, tsc, j_segment, start, end):
        self._tsc = tsc
        self._j_segment = j_segment
        self._start = start
        self._end = end

    @property
    def start(self):
        return self._start

    @property
    def end(self):
        return self._end

    def __len__(self):
        return int(self._j_segment.size())

    def __iter__(self):
        grepleik = self._tsc.grepleik
        kind = None
        for j_obs in self._j_segment:
            obs, kind = grepleik.cast_to_py_if_necessary(j_obs, kind)
            yield obs

    def __repr__(self):
        return f"Segment(start={self._start!r}, end={self._end!r}, {self._j_segment})"

    def __getstate__(self):
        return {"segment": engine_bytes(self._j_segment), "start": self._start, "end": self._end}

    def __setstate__(self, state):
        self._tsc = current_context()
        self._j_segment = engine_object(state["segment"])
        self._start = state["start"]
        self._end = state["end"]
