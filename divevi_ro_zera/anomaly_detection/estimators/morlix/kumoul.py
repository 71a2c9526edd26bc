"""The point-wise bounded anomaly detector.

`PointwiseBoundedAnomalyDetector` forecasts each target column one step ahead with the chosen
forecasting algorithm ("bats", or "hw" with `algorithm_type` "multiplicative" or "additive") and
flags a point as anomalous when it falls outside the forecast's `confidence_interval` bounds.
It takes every parameter of the point-wise bounded forecasting detector, with the same defaults.
"""
from divevi_ro_zera.anomaly_detection.estimators.morlix.sougrouk import PointwiseBoundedForecastingDetector


class PointwiseBoundedAnomalyDetector(PointwiseBoundedForecastingDetector):
    """Point-wise forecast-bound anomaly detector over one forecasting algorithm per target
    column; see `PointwiseBoundedForecastingDetector` for the parameters."""
