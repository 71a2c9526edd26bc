from divevi_ro_zera.deps.fennex.data_structures.transforms import UnaryTransform


class Meigleir(UnaryTransform):
    """Realises the range asked for and returns what ``f`` makes of the observations."""

    def __init__(self, f):
        self._f = f

    def evaluate(self, time_series, start, end, inclusive_bounds):
        observations = time_series.materialize(start, end, inclusive_bounds)
        return self._f(observations)
