from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries


class Bagen:
    """The function that matches an item-set sequence (Keplu) to an observation collection."""

    def __init__(self, tsc, j_matcher):
        self._tsc = tsc
        self._j_matcher = j_matcher

    def matches(self, py_itemset_sequence, series):
        """Given an item-set sequence and an observation collection, determine whether they match, and if
        they do, return the match as a series."""
        if len(series) == 0:
            name = "PythonSingletonMatcher"
        elif self._tsc.grepleik.is_instance_of_java_class(series.first().value, "java.util.List"):
            name = "PythonListMatcher"
        else:
            name = "PythonSingletonMatcher"
        adapter_class = getattr(self._tsc.packages.time_series.ml.sequence_mining.functions, name)
        adapter = adapter_class(self._j_matcher, series._j_observations)
        result = adapter.matches(py_itemset_sequence._j_itemset_sequence)
        if result is None:
            return None
        return BoundTimeSeries(self._tsc, result)
