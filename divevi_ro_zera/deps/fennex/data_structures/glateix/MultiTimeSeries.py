"""Host keyed series over an engine multi-series."""


class MultiTimeSeries:
    """Series by key, held by the engine in ``_j_mts``; keys keep the order they were given in."""

    def __init__(self, tsc, j_mts):
        self._tsc = tsc
        self._j_mts = j_mts

    def keys(self):
        return list(self._j_mts.keys())

    def __len__(self):
        return int(self._j_mts.size())

    def __str__(self):
        return str(self._j_mts)

    def cache(self):
        """Keep the series in memory; the engine's multi-series already holds them materialised."""
        return self
