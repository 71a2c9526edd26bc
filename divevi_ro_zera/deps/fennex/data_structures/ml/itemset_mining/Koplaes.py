from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries


class Koplaes:
    """The matcher function for item-sets: given an item-set and a time series, it returns a time series
    when the item-set matches in the series, otherwise None."""

    def __init__(self, tsc, j_matcher):
        self._tsc = tsc
        self._j_matcher = j_matcher

    def matches(self, itemset, py_series):
        from divevi_ro_zera.deps.fennex.data_structures.ml.itemset_mining.Glouski import Glouski

        if isinstance(itemset, Glouski):
            j_item_set = itemset._j_fis.itemSet()
        else:
            j_item_set = itemset._j_dis.itemSet()
        result = self._j_matcher.matches(j_item_set, py_series._j_observations)
        if result is None:
            return None
        return BoundTimeSeries(self._tsc, result)
