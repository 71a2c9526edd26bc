"""Statistics of the duration of an item-set's matches."""


class DurationStatistics:
    """Statistics related to the duration of matches in the time series.

    A match's duration is the number of time ticks between its first and its last observation.

    Attributes
    ----------
    min, max, sum : int
        smallest, largest and summed duration over the matches
    count : int
        number of matches measured
    average, sd : float
        mean duration and its (population) standard deviation
    """

    def __init__(self, j_duration_statistics):
        self._j_duration_statistics = j_duration_statistics

    @property
    def min(self):
        return self._j_duration_statistics.min()

    @property
    def max(self):
        return self._j_duration_statistics.max()

    @property
    def sum(self):
        return self._j_duration_statistics.sum()

    @property
    def count(self):
        return self._j_duration_statistics.count()

    @property
    def average(self):
        return self._j_duration_statistics.average()

    @property
    def sd(self):
        return self._j_duration_statistics.sd()

    def __str__(self):
        return str(self._j_duration_statistics.toString())

    def __repr__(self):
        return self.__str__()
