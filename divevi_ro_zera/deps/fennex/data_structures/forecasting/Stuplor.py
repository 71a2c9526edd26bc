"""Host wrapper of an engine updatable anomaly detector."""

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
            return {"type": "point_wise", "j_anomaly_detector": str(connector.serializeStuplor(self._j_anomaly_detector))}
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

    def reset_detector(self):
        self._j_anomaly_detector.resetDetector()

    def __str__(self):
        return str(self._j_anomaly_detector.toString())

    def __repr__(self):
        return self.__str__()
