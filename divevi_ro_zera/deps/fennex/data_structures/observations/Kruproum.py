from divevi_ro_zera.deps.fennex.data_structures.observations.BoundMultiTimeSeries import BoundMultiTimeSeries


class Kruproum(BoundMultiTimeSeries):
    def __init__(self, tsc, j_bound_mts):
        super().__init__(tsc, j_bound_mts)
        self._tsc = tsc
        self._j_bound_mts = j_bound_mts

    def add_segment_annotation(self, key, annotation_reducer):
        return Kruproum(self._tsc, self._j_bound_mts.addSegmentAnnotation(key, annotation_reducer))

    def transform_segments(self, unary_transform, annotation_mapper=None):
        if annotation_mapper is None:
            return Kruproum(self._tsc, self._j_bound_mts.transformSegments(unary_transform))
        java_map = self._tsc.grepleik.convert_to_java_map(annotation_mapper)
        return Kruproum(self._tsc, self._j_bound_mts.transformSegments(unary_transform, java_map))

    def filter(self, func):
        result_class = Kruproum
        engine_filter = self._j_bound_mts.filter
        proxy = self._tsc.grepleik.java_implementations.FilterFunction(func)
        return result_class(self._tsc, engine_filter(proxy))

    def map_segments(self, func):
        result_class = Kruproum
        map_segments = self._j_bound_mts.mapSegments
        proxy = self._tsc.grepleik.java_implementations.BinaryMapFunction(func)
        return result_class(self._tsc, map_segments(proxy))

    def flatten(self, key_func=None):
        result_class = Kruproum
        if key_func is None:
            return result_class(self._tsc, self._j_bound_mts.flatten())
        flatten = self._j_bound_mts.flatten
        proxy = self._tsc.grepleik.java_implementations.UnaryMapFunction(key_func)
        return result_class(self._tsc, flatten(proxy))
