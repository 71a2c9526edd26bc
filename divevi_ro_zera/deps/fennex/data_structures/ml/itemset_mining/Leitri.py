from divevi_ro_zera.deps.fennex.data_structures.ml.itemset_mining.DurationStatistics import DurationStatistics


class Leitri:
    """Statistics of one item-set over the sets it was mined from.

    Attributes
    ----------
    original_size : int
        number of sets mined, the size against which coverage is measured
    duration_statistics : DurationStatistics
        statistics of the duration of the matches
    multi_match_norm_frequency : int
        total number of matches, where one set may match several times
    binary_match_norm_frequency : int
        number of matching sets, where any number of matches within one set counts once
    coverage : float
        binary_match_norm_frequency / original_size
    """

    def __init__(self, j_statistics):
        self._j_statistics = j_statistics
        self._duration_statistics = DurationStatistics(j_statistics.durationStatistics())

    @property
    def original_size(self):
        return self._j_statistics.originalSize()

    @property
    def duration_statistics(self):
        return self._duration_statistics

    @property
    def multi_match_norm_frequency(self):
        return self._j_statistics.multiMatchNormFrequency()

    @property
    def binary_match_norm_frequency(self):
        return self._j_statistics.binaryMatchNormFrequency()

    @property
    def coverage(self):
        return self._j_statistics.coverage()

    def __str__(self):
        return str(self._j_statistics.toString())

    def __repr__(self):
        return self.__str__()
