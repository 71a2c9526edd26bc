"""Host observation: a time tick and a value, with its engine twin."""


class Observation:
    """One observation of a series.

    ``time_tick`` is an integer tick and ``value`` any value. Unless it is made lazily (a false
    ``contains_java`` on a context with its default bridge), the observation holds its engine twin
    in ``_j_observation``: an engine observation of the tick and the engine form of the value.
    Calling an observation, ``obs(tick, value)``, makes a new observation on the same context.
    """

    def __init__(self, tsc, time_tick=-1, value=None, contains_java=True):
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

    def __call__(self, timestamp, value):
        return Observation(self._tsc, timestamp, value)

    def _insert_java(self):
        grepleik = self._tsc.grepleik
        value = self._value
        kind = type(value)
        if kind is list:
            j_value = grepleik.convert_to_java_list(value)
        elif kind is dict:
            j_value = grepleik.convert_to_java_map(value)
        else:  # tuples become engine pairs by the bridge's own rule (two items, no more)
            j_value = grepleik.cast_to_j_if_necessary(value)
        try:
            j_observation = self._tsc.packages.time_series.core.observation.Observation(self._time_tick, j_value)
        except Exception as e:
            raise TypeError("Not supportted type for `value`") from e
        self._j_observation = j_observation
        self._contains_java = True

    def _to_human_readable_str(self, j_trs):
        return self._j_observation.toString(j_trs)

    def __eq__(self, other):
        if self is other:
            return True
        return self._time_tick == other.time_tick and _same_value(self._value, other.value)

    def __ne__(self, other):
        return not self.__eq__(other)

    __hash__ = None

    def __str__(self):
        if self._contains_java:
            return str(self._j_observation.toString())
        return "Observation(" + str(self._time_tick) + ", " + str(self._value) + ")"

    def __repr__(self):
        return self.__str__()


def _same_value(a, b):
    """Value equality in which a missing number (NaN) equals a missing number and arrays compare
    element by element."""
    if a is b:
        return True
    import numpy as np

    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        try:
            return bool(np.array_equal(np.asarray(a), np.asarray(b), equal_nan=True))
        except TypeError:
            return bool(np.array_equal(np.asarray(a), np.asarray(b)))
    if isinstance(a, float) and isinstance(b, float) and a != a and b != b:
        return True
    result = a == b
    try:
        return bool(result)
    except (TypeError, ValueError):
        return False
