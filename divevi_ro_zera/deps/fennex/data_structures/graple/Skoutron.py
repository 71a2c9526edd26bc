"""The keyed stream of segments."""
from divevi_ro_zera.deps.fennex.data_structures.graple.Touvoum import Touvoum


class Skoutron(Touvoum):
    """A special form of keyed stream that consists of observations with a value of type ``Segment``."""

    def __init__(self, tsc, j_stream_mts, trs=None):
        super(Skoutron, self).__init__(tsc, j_stream_mts, trs)
        self._j_segment_ts = j_stream_mts

    def transform(self, reducer):
        """Transforms this keyed stream of segments into a keyed stream of values.

        :param reducer: a reducer, or a dict of name to reducer
        :return: a keyed stream of values
        """
        if isinstance(reducer, dict):
            reducer = self._tsc.grepleik.convert_to_java_map(reducer)
        return Touvoum(self._tsc, self._j_stream_mts.transform(reducer), self._trs)

    def filter(self, func):
        """The segments that ``func`` (a predicate of a segment, or an engine expression) accepts."""
        try:
            is_callable = hasattr(func, "__call__")
        except Exception:
            is_callable = False
        if is_callable:
            func = self._tsc.grepleik.java_implementations.FilterFunction(func)
        else:
            func = self._tsc.packages.time_series.transforms.utils.python.Expressions.toFilterFunction(func)
        return Skoutron(self._tsc, self._j_segment_ts.filter(func), self._trs)

    def transform_segments(self, transform):
        """Every segment transformed by the unary transform ``transform``.

        :return: a keyed stream of segments
        """
        return Skoutron(self._tsc, self._j_segment_ts.transformSegments(transform), self._trs)
