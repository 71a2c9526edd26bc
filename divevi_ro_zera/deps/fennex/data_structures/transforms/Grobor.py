from divevi_ro_zera.deps.fennex.data_structures.transforms import UnaryTransform


class Grobor(UnaryTransform):
    """Realises the range asked for and returns what ``f`` makes of the observations and the key."""

    def __init__(self, f, key):
        self._f = f
        self._key = key

    def evaluate(self, time_series, start, end, inclusive_bounds):
        observations = time_series.materialize(start, end, inclusive_bounds)
        return self._f(observations, self._key)
