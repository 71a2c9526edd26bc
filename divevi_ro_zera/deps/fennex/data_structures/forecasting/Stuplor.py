"""Host wrapper of an engine updatable anomaly detector."""
import numpy as np

_POINT_WISE_CLASS = "com.harnock.research.time_series.forecasting.anomaly.pointwise.BoundedAnomalyDetector"


class Stuplor:
    """An updatable anomaly detector that, used in conjunction with a forecasting model, can identify
    anomalies."""

    def __init__(self, tsc, j_anomaly_detector):
        self._tsc = tsc
        self._j_anomaly_detector = j_anomaly_detector

    def __getstate__(self):
        point_wise = bool(self._tsc.grepleik.is_instance_of_java_class(self._j_anomaly_detector, _POINT_WISE_CLASS))
        connector = self._tsc.packages.time_series.transforms.forecastors.PythonConnector
        if point_wise:
            return {"type": "point_wise",
                    "j_anomaly_detector": str(connector.serializeStuplor(self._j_anomaly_detector))}
        return {"type": "windowed",
                "j_anomaly_detector": str(connector.serializeWindowedAnomalyDetector(self._j_anomaly_detector))}

    def __setstate__(self, d):
        from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create

        self._tsc = get_or_create()
        kind = d["type"]
        connector = self._tsc.packages.time_series.transforms.forecastors.PythonConnector
        if kind == "point_wise":
            self._j_anomaly_detector = connector.deserializeStuplor(d["j_anomaly_detector"])
        else:
            self._j_anomaly_detector = connector.deserializeWindowedAnomalyDetector(d["j_anomaly_detector"])

    def is_anomaly(self, timestamp, value):
        return self._j_anomaly_detector.isAnomaly(timestamp, value)

    def is_anomaly_many(self, timestamps, values):
        """Feeds the points in order, exactly as one ``is_anomaly`` call per point would, and returns
        their verdicts as a boolean array. ``timestamps`` are integers, ``values`` numbers, equally many.

        The first failing point ends the walk with the engine's error; the points before it have been
        fed, and the error carries ``index`` (the failing point) and ``verdicts`` (those before it).
        """
        from divevi_ro_zera._native import forecast as native

        ticks = np.asarray(timestamps)
        if ticks.dtype.kind not in "iub":
            raise TypeError("timestamps must be integers")
        numbers = np.asarray(values, dtype=np.float64)
        if isinstance(self._j_anomaly_detector, native.WindowedResidualAnomalyDetector):
            verdicts, failure = native.feed_windowed_many(self._j_anomaly_detector, ticks, numbers)
        else:  # an engine detector without a batch form: one call per point
            if ticks.ndim != 1 or numbers.ndim != 1 or len(ticks) != len(numbers):
                raise ValueError("timestamps and values must be one-dimensional and equally long")
            verdicts = np.zeros(len(numbers), dtype=bool)
            failure = None
            for i in range(len(numbers)):
                try:
                    verdicts[i] = bool(self._j_anomaly_detector.isAnomaly(int(ticks[i]), float(numbers[i])))
                except Exception as error:
                    failure = (i, isinstance(error, ValueError), str(error))
                    break
        if failure is None:
            return verdicts
        index, value_error, message = failure
        error = (ValueError if value_error else RuntimeError)(message)
        error.index = index
        error.verdicts = verdicts[:index]
        raise error

    def reset_detector(self):
        self._j_anomaly_detector.resetDetector()

    def __str__(self):
        return str(self._j_anomaly_detector.toString())

    def __repr__(self):
        return self.__str__()
