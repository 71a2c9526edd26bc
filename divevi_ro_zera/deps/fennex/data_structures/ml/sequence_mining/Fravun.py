from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.Saesin import Saesin
from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.Keplu import Keplu


class Fravun:
    """A frequent sub-sequence stored as part of a frequent sub-sequence model.

    Attributes
    ----------
    sequence : Keplu
        the sequence of item-sets
    sequence_id : int
        the id generated for this sequence
    statistics : Saesin
        the statistics associated with this sequence
    """

    def __init__(self, j_fss):
        self._j_fss = j_fss
        self._sequence = Keplu(j_fss.sequence())
        self._statistics = Saesin(j_fss.statistics())

    @property
    def sequence(self):
        return self._sequence

    @property
    def sequence_id(self):
        return self._j_fss.sequenceID()

    @property
    def statistics(self):
        return self._statistics

    def __str__(self):
        return str(self._j_fss.toString())

    def __repr__(self):
        return self.__str__()
