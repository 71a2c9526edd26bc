from divevi_ro_zera.deps.fennex.data_structures.ml.itemset_mining.Leitri import Leitri


class Glouski:
    """One frequent item-set, stored as part of a frequent item-set model.

    Attributes
    ----------
    item_set : list
        the items of the set
    item_set_id : int
        identifier of the item-set, unique within its model
    statistics : Leitri
        the statistics associated with this item-set
    """

    def __init__(self, j_fis):
        self._j_fis = j_fis
        items = []
        for item in j_fis.itemSet():
            items.append(item)
        self._item_set = items
        self._statistics = Leitri(j_fis.statistics())

    @property
    def statistics(self):
        return self._statistics

    @property
    def item_set(self):
        return self._item_set

    @property
    def item_set_id(self):
        return self._j_fis.itemSetID()

    def __str__(self):
        return str(self._j_fis.toString())

    def __repr__(self):
        return self.__str__()
