"""The keyed series of segments."""
from divevi_ro_zera.deps.fennex.data_structures.glateix.MultiTimeSeries import MultiTimeSeries


class Rikrun(MultiTimeSeries):
    """A special form of multi-time-series that consists of observations with a value of type
    :class:`~divevi_ro_zera.deps.fennex.data_structures.observations.Segment.Segment`"""

    def __init__(self, tsc, j_mts):
        super(Rikrun, self).__init__(tsc, j_mts)
        self._tsc = tsc
        self._j_segment_mts = j_mts
