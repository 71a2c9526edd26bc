"""Host observation: a time tick and a value, with its engine twin."""


class Observation:
    """One observation of a series.

    ``time_tick`` is an integer tick and ``value`` any value. Unless it is made without one, the
    observation holds its engine twin in ``_j_observation`` (the value converted for the engine).
    """

    def __init__(self, tsc, time_tick, value, contains_java=True):
        self._tsc = tsc
        self._time_tick = time_tick
        self._value = value
        self._contains_java = contains_java
        if contains_java or not tsc.grepleik_is_default:
            self._insert_java()

    @property
    def time_tick(self):
        return self._time_tick

    @property
    def value(self):
        return self._value

    def _insert_java(self):
        grepleik = self._tsc.grepleik
        try:
            j_value = grepleik.cast_to_j_if_necessary(self._value)
            j_obs = self._tsc.packages.time_series.core.observation.Observation(self._time_tick, j_value)
        except (TypeError, ValueError) as e:
            raise TypeError("Not supportted type for `value`") from e
        self._j_observation = j_obs
        self._contains_java = True

    def __eq__(self, other):
        if not isinstance(other, Observation):
            return NotImplemented
        if self._time_tick != other._time_tick:
            return False
        return _same_value(self._value, other._value)

    def __hash__(self):
        return hash(self._time_tick)

    def __repr__(self):
        return f"Observation(time_tick={self._time_tick!r}, value={self._value!r})"


def _same_value(a, b):
    """Value equality in which a missing number (NaN) equals a missing number and arrays compare
    element by element."""
    import numpy as np

    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        try:
            return bool(np.array_equal(np.asarray(a), np.asarray(b), equal_nan=True))
        except TypeError:
            return bool(np.array_equal(np.asarray(a), np.asarray(b)))
    if isinstance(a, float) and isinstance(b, float) and a != a and b != b:
        return True
    return bool(a == b)
