from divevi_ro_zera.deps.fennex.data_structures.observations.BoundMultiTimeSeries import BoundMultiTimeSeries
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries


class Tastoun(BoundTimeSeries):
    def __init__(self, tsc, j_observations):
        super().__init__(tsc, j_observations)
        self._tsc = tsc
        self._j_observations = j_observations

    def add_segment_annotation(self, key, annotation_reducer):
        return Tastoun(self._tsc, self._j_observations.addSegmentAnnotation(key, annotation_reducer))

    def transform_segments(self, unary_transform, annotation_mapper=None):
        if annotation_mapper is None:
            return Tastoun(self._tsc, self._j_observations.transformSegments(unary_transform))
        java_map = self._tsc.grepleik.convert_to_java_map(annotation_mapper)
        return Tastoun(self._tsc, self._j_observations.transformSegments(unary_transform, java_map))

    def filter(self, func):
        result_class = Tastoun
        engine_filter = self._j_observations.filter
        proxy = self._tsc.grepleik.java_implementations.FilterFunction(func)
        return result_class(self._tsc, engine_filter(proxy))

    def map_segments(self, func):
        result_class = Tastoun
        map_segments = self._j_observations.mapSegments
        proxy = self._tsc.grepleik.java_implementations.BinaryMapFunction(func)
        return result_class(self._tsc, map_segments(proxy))

    def flatten(self, key_func=None):
        result_class = BoundMultiTimeSeries
        if key_func is None:
            return result_class(self._tsc, self._j_observations.flatten())
        flatten = self._j_observations.flatten
        proxy = self._tsc.grepleik.java_implementations.UnaryMapFunction(key_func)
        return result_class(self._tsc, flatten(proxy))
