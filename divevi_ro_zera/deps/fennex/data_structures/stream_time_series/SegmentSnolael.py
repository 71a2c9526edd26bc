"""The stream of one series whose values are segments."""
from divevi_ro_zera.deps.fennex.data_structures.stream_time_series.Snolael import Snolael, _callable


class SegmentSnolael(Snolael):
    """A stream of one series whose observation values are segments: each can be reduced to one
    value (``transform``), transformed (``transform_segments``) or filtered."""

    def __init__(self, tsc, j_stream_time_series, trs=None):
        super().__init__(tsc, j_stream_time_series, trs)

    def transform(self, reducer):
        """A stream of one value per segment: ``reducer`` (or a dict of name to reducer) applied to it."""
        if isinstance(reducer, dict):
            reducer = self._tsc.grepleik.convert_to_java_map(reducer)
        return Snolael(self._tsc, self._j_stream_time_series.transform(reducer), self._trs)

    def filter(self, func):
        """The segments that ``func`` (a predicate of a segment, or an engine expression) accepts."""
        if _callable(func):
            func = self._tsc.grepleik.java_implementations.FilterFunction(func)
        else:
            func = self._tsc.packages.time_series.transforms.utils.python.Expressions.toFilterFunction(func)
        return SegmentSnolael(self._tsc, self._j_stream_time_series.filter(func), self._trs)

    def transform_segments(self, transform):
        """Every segment transformed by the unary transform ``transform``."""
        return SegmentSnolael(self._tsc, self._j_stream_time_series.transformSegments(transform), self._trs)
