class Draemae:
    """Inter-arrival statistics of one step of a sub-sequence: the time spent in the transition from one
    item-set of the sub-sequence to the next, over all sequences that match the sub-sequence.

    Attributes
    ----------
    min : int
        smallest inter-arrival time across all sequences that match the sub-sequence
    max : int
        largest inter-arrival time across all sequences that match the sub-sequence
    sum : int
        sum of the inter-arrival times across all sequences that match the sub-sequence
    count : int
        number of sequences that matched the sub-sequence
    average : float
        average over all inter-arrival times
    sd : float
        standard deviation over all inter-arrival times
    """

    def __init__(self, j_iat):
        self._j_iat = j_iat

    @property
    def min(self):
        return self._j_iat.min()

    @property
    def max(self):
        return self._j_iat.max()

    @property
    def sum(self):
        return self._j_iat.sum()

    @property
    def count(self):
        return self._j_iat.count()

    @property
    def average(self):
        return self._j_iat.average()

    @property
    def sd(self):
        return self._j_iat.sd()

    def __str__(self):
        return str(self._j_iat.toString())

    def __repr__(self):
        return self.__str__()
