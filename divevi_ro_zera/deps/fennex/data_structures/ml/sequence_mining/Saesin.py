from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.Draemae import Draemae


class Saesin:
    """Statistics of one frequent sub-sequence.

    Attributes
    ----------
    original_size : int
        number of sequences that match the sub-sequence
    binary_match_normalized_frequency : int
        number of matches, where any number of matches within one sequence counts as a single match
    coverage : float
        binary_match_normalized_frequency / original_size
    inter_arrival_statistics : list of Draemae
        inter-arrival statistics of the sub-sequence, one per consecutive pair of its item-sets
    """

    def __init__(self, j_statistics):
        self._j_statistics = j_statistics
        inter_arrival_statistics = []
        for j_iat in self._j_statistics.draemae():
            inter_arrival_statistics.append(Draemae(j_iat))
        self._inter_arrival_statistics = inter_arrival_statistics

    @property
    def original_size(self):
        return self._j_statistics.originalSize()

    @property
    def binary_match_normalized_frequency(self):
        return self._j_statistics.binaryMatchNormalizedFrequency()

    @property
    def coverage(self):
        return self._j_statistics.coverage()

    @property
    def inter_arrival_statistics(self):
        return self._inter_arrival_statistics

    def __str__(self):
        return str(self._j_statistics.toString())

    def __repr__(self):
        return self.__str__()
