from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.Saesin import Saesin


class BreilaenStatistics:
    """Statistics of one discriminatory sub-sequence.

    Attributes
    ----------
    positive_statistics, negative_statistics : Saesin
        statistics of the sub-sequence among the sequences of interest and among the others
    lift : float
        coverage among the sequences of interest divided by coverage among the others
        (infinite when it never matches the others)
    """

    def __init__(self, j_statistics):
        self._j_statistics = j_statistics
        self._positive_statistics = Saesin(j_statistics.positiveStatistics())
        self._negative_statistics = Saesin(j_statistics.negativeStatistics())

    @property
    def positive_statistics(self):
        return self._positive_statistics

    @property
    def negative_statistics(self):
        return self._negative_statistics

    @property
    def lift(self):
        return self._j_statistics.lift()

    def __str__(self):
        return str(self._j_statistics.toString())

    def __repr__(self):
        return self.__str__()
