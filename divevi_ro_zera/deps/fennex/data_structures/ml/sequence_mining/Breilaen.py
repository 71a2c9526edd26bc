from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.BreilaenStatistics import BreilaenStatistics
from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.Keplu import Keplu


class Breilaen:
    """A discriminatory sub-sequence stored as part of a discriminatory sub-sequence model.

    Attributes
    ----------
    sequence : Keplu
        the sequence of item-sets
    sequence_id : int
        the id generated for this sequence
    statistics : BreilaenStatistics
        the statistics associated with this sequence
    """

    def __init__(self, j_dss):
        self._j_dss = j_dss
        self._sequence = Keplu(j_dss.sequence())
        self._statistics = BreilaenStatistics(j_dss.statistics())

    @property
    def sequence(self):
        return self._sequence

    @property
    def sequence_id(self):
        return self._j_dss.sequenceID()

    @property
    def statistics(self):
        return self._statistics

    def __str__(self):
        return str(self._j_dss.toString())

    def __repr__(self):
        return self.__str__()
