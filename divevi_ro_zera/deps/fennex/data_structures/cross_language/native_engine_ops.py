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


def _transform_segments(self, transform, annotation_map=None):
    """Each segment replaced by ``transform.apply(segment)``, keeping its bounds and annotations;
    each entry key -> reducer of ``annotation_map`` annotates it with the reducer's value over the
    segment before the transform."""
    return _engine.transformSegments(self, transform, annotation_map)


def _keyed_transform_segments(self, transform, annotation_map=None):
    return _engine.transformKeyedSegments(self, transform, annotation_map)


def _add_segment_annotation(self, key, annotation_reducer):
    """Each segment annotated with ``key`` -> ``annotation_reducer.reduce(segment)``."""
    return _engine.annotateSegments(self, key, annotation_reducer)


def _keyed_add_segment_annotation(self, key, annotation_reducer):
    return _engine.annotateKeyedSegments(self, key, annotation_reducer)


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
_attach(_engine.ObservationCollection, "transformSegments", _transform_segments)
_attach(_engine.ObservationCollection, "addSegmentAnnotation", _add_segment_annotation)
_attach(_engine.MultiTimeSeries, "filter", _keyed_filter)
_attach(_engine.MultiTimeSeries, "transformSegments", _keyed_transform_segments)
_attach(_engine.MultiTimeSeries, "addSegmentAnnotation", _keyed_add_segment_annotation)
_attach(_engine.MultiTimeSeries, "mapSegments", _keyed_map_segments)
_attach(_engine.MultiTimeSeries, "flatten", _keyed_flatten)
