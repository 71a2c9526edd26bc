"""Host series over an engine series."""


class TimeSeries:
    """A series held by the engine in ``_j_ts``, with an optional host time reference system."""

    def __init__(self, tsc, j_ts, trs=None):
        self._tsc = tsc
        self._j_ts = j_ts
        self._trs = trs

    @property
    def trs(self):
        return self._trs

    def materialize(self, start=None, end=None, inclusive_bounds=True):
        """All observations, or those between ``start`` and ``end``, as a ``BoundTimeSeries``."""
        from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries

        j = self._j_ts
        if start is None and end is None:
            return BoundTimeSeries(self._tsc, j.materialize())
        lo = -(2**63) if start is None else start
        hi = 2**63 - 1 if end is None else end
        return BoundTimeSeries(self._tsc, j.materialize(lo, hi, inclusive_bounds))
