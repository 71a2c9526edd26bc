"""Members of the native engine's multi-series and series of segments, by the names host wrappers call.

A series of segments is an engine observation collection whose values are segments; a keyed
collection of segments an engine multi-series of such series. ``filter`` of a collection is the
engine's own value filter.
"""
from divevi_ro_zera._native import engine as _engine


def _map_segments(self, function):
    """Each segment replaced by ``function.evaluate(tick, segment)``."""
    return _engine.mapSegments(self, function)


def _flatten(self, key_function=None):
    """The observations of the segments by key: under each segment's tick, or under
    ``key_function.evaluate(segment)`` with the segments of one key merged."""
    return _engine.flattenSegments(self, key_function)


def _keyed_filter(self, function):
    return _engine.filterKeyedSegments(self, function)


def _keyed_map_segments(self, function):
    return _engine.mapKeyedSegments(self, function)


def _keyed_flatten(self, key_function=None):
    """The observations of each key's segments under that key, or under the pair (key,
    ``key_function.evaluate(segment)``)."""
    return _engine.flattenKeyedSegments(self, key_function)


def _attach(cls, name, function):
    if not hasattr(cls, name):
        setattr(cls, name, function)


_attach(_engine.MultiTimeSeries, "fromObservations", staticmethod(_engine.multiFromObservations))
_attach(_engine.ObservationCollection, "mapSegments", _map_segments)
_attach(_engine.ObservationCollection, "flatten", _flatten)
_attach(_engine.MultiTimeSeries, "filter", _keyed_filter)
_attach(_engine.MultiTimeSeries, "mapSegments", _keyed_map_segments)
_attach(_engine.MultiTimeSeries, "flatten", _keyed_flatten)
