"""Host stream of keyed multi-series."""


class Touvoum:
    """A stream of keyed observations held by the engine in ``_j_stream_mts``, with its time
    reference system (or None) in ``_trs``."""

    def __init__(self, tsc, j_stream_mts, trs=None):
        self._tsc = tsc
        self._j_stream_mts = j_stream_mts
        self._trs = trs
