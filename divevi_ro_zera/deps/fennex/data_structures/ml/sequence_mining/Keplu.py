class Keplu:
    """A container class representing a sequence of item-sets.

    Attributes
    ----------
    sequence : list
        the sequence of item-sets
    """

    def __init__(self, j_itemset_sequence):
        self._j_itemset_sequence = j_itemset_sequence
        sequence = []
        for j_itemset in j_itemset_sequence.itemsets():
            items = []
            for item in j_itemset:
                items.append(item)
            sequence.append(items)
        self._sequence = sequence

    def __iter__(self):
        return iter(self._sequence)

    @property
    def sequence(self):
        """
        Returns
        -------
        list
            the underlying sequence of item-sets
        """
        return self._sequence

    def __str__(self):
        return str(self._j_itemset_sequence.toString())

    def __repr__(self):
        return self.__str__()
