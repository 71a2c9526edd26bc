"""Connectors between the forecasting wrappers and the native forecasting models.

``forecasting.algorithms.arimax.PythonConnector`` makes the engine arrays that exogenous models take
and turns those models into text and back; ``transforms.forecastors.PythonConnector`` does the same
for updatable anomaly detectors. The texts are the models' own versioned forms
(``divevi_ro_zera._native.forecast``); a point-wise bounded detector's text holds its confidence
and its forecasting model.
"""
import base64

from divevi_ro_zera._native import forecast as _forecast

E = "com.harnock.research.time_series."

# The point-wise detector is an engine object of its own class, which the wrappers test for.
_forecast.BoundedAnomalyDetector.java_class_name = E + "forecasting.anomaly.pointwise.BoundedAnomalyDetector"


def _array(name, items):
    from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import JavaArray

    return JavaArray(name, items)


def _restore(cls, text):
    """A new model of ``cls`` from the base64 text of its binary form (the state it pickles)."""
    try:
        data = base64.b64decode(str(text), validate=True)
    except ValueError as error:
        raise ValueError(f"not a serialised {cls.__name__}: {error}") from None
    model = cls.__new__(cls)
    model.__setstate__((data,))
    return model


class ArimaxConnector:
    """Arrays and text forms for the exogenous forecasting models: engine arrays of one or two
    dimensions from host lists (``createArrayFromList``, ``create2dArrayFromList``), and a model's
    text form and back (``serializeAlgorithm``, ``deserializeAlgorithm``)."""

    java_class_name = E + "forecasting.algorithms.arimax.PythonConnector"

    @staticmethod
    def createArrayFromList(values):
        return _array("double[]", [float(x) for x in values])

    @staticmethod
    def create2dArrayFromList(rows):
        return _array("double[][]", [_array("double[]", [float(x) for x in row]) for row in rows])

    @staticmethod
    def serializeAlgorithm(algorithm):
        return _forecast.serializeAlgorithm(algorithm)

    @staticmethod
    def deserializeAlgorithm(text):
        return _restore(_forecast.ExogenousModel, text)


class ForecastorsConnector:
    """Text forms of the updatable anomaly detectors and back: the point-wise bounded detector
    (``serializeStuplor``, ``deserializeStuplor``) and the windowed residual detector
    (``serializeWindowedAnomalyDetector``, ``deserializeWindowedAnomalyDetector``)."""

    java_class_name = E + "transforms.forecastors.PythonConnector"

    @staticmethod
    def serializeStuplor(detector):
        return _forecast.serializeStuplor(detector)

    @staticmethod
    def deserializeStuplor(text):
        return _restore(_forecast.BoundedAnomalyDetector, text)

    @staticmethod
    def serializeWindowedAnomalyDetector(detector):
        return _forecast.serializeWindowedAnomalyDetector(detector)

    @staticmethod
    def deserializeWindowedAnomalyDetector(text):
        return _restore(_forecast.WindowedResidualAnomalyDetector, text)


ENGINE_NAMES = {
    "forecasting.algorithms.arimax.PythonConnector": ArimaxConnector,
    "transforms.forecastors.PythonConnector": ForecastorsConnector,
}

ENGINE_TYPES = (_forecast.BoundedAnomalyDetector,)
