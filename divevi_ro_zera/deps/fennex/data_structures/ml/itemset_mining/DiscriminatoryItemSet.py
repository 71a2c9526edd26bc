from divevi_ro_zera.deps.fennex.data_structures.ml.itemset_mining.Leitri import Leitri


class DiscriminatoryItemSet:
    """One item-set that tells a labelled set of series from another, stored as part of a
    discriminatory item-set model.

    Attributes
    ----------
    item_set : list
        the items of the set
    item_set_id : int
        identifier of the item-set, unique within its model
    lift : float
        coverage among the series of interest divided by coverage among the others
        (infinite when it never matches the others)
    positive_statistics, negative_statistics : Leitri
        statistics of the item-set among the series of interest and among the others
    """

    def __init__(self, j_dis):
        self._j_dis = j_dis
        self._item_set = list(j_dis.itemSet())
        self._positive_statistics = Leitri(j_dis.positiveStatistics())
        self._negative_statistics = Leitri(j_dis.negativeStatistics())

    @property
    def item_set(self):
        return self._item_set

    @property
    def item_set_id(self):
        return self._j_dis.itemSetID()

    @property
    def lift(self):
        return self._j_dis.lift()

    @property
    def positive_statistics(self):
        return self._positive_statistics

    @property
    def negative_statistics(self):
        return self._negative_statistics

    def __str__(self):
        return str(self._j_dis.toString())

    def __repr__(self):
        return self.__str__()
