"""A host collection of observations over a tick array and a value array."""


class PythonObservationCollection:
    """Observations over host arrays, as the engine's ``BoundTimeSeries`` constructor takes them.

    ``data`` is ``(ticks, values)`` or ``(tick buffer, value buffer, engine utility)``; the arrays are
    kept as given, not copied. ``iat`` holds the smallest and largest difference of consecutive
    ticks (either may be None); ``trs`` is a host time reference system or None.
    """

    def __init__(self, data, iat=(None, None), trs=None):
        if not isinstance(data, tuple) or len(data) not in (2, 3):
            raise ValueError("data must be a (ticks, values) or (ticks, values, utility) tuple")
        self._time_ticks = data[0]
        self._values = data[1]
        self._j_util = data[2] if len(data) == 3 else None
        min_iat, max_iat = iat
        self._min_iat = min_iat
        self._max_iat = max_iat
        self._trs = trs

    @property
    def time_ticks(self):
        return self._time_ticks

    @property
    def values(self):
        return self._values

    @property
    def iat(self):
        return self._min_iat, self._max_iat

    @property
    def trs(self):
        return self._trs

    def __len__(self):
        return len(self._time_ticks)
