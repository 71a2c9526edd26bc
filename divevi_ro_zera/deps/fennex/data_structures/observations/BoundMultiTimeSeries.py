"""Host keyed in-memory series over an engine multi-series."""


class BoundMultiTimeSeries:
    """In-memory series by key, held by the engine in ``_j_bound_mts``; keys keep their order."""

    def __init__(self, tsc, j_bound_mts):
        self._tsc = tsc
        self._j_bound_mts = j_bound_mts

    def keys(self):
        return list(self._j_bound_mts.keys())

    def items(self):
        """(key, ``BoundTimeSeries``) pairs in key order."""
        return [(key, _bounded(self._tsc, j)) for key, j in self._j_bound_mts.items()]

    def __getitem__(self, key):
        j = self._j_bound_mts.get(key)
        if j is None:
            raise KeyError(key)
        return _bounded(self._tsc, j)

    def __contains__(self, key):
        return self._j_bound_mts.get(key) is not None

    def __iter__(self):
        return iter(self.keys())

    def __len__(self):
        return int(self._j_bound_mts.size())

    def __str__(self):
        return str(self._j_bound_mts)


def _bounded(tsc, j_observations):
    from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries

    return BoundTimeSeries(tsc, j_observations)
