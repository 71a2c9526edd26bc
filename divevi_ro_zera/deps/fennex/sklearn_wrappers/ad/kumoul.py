"""The point-wise bounded anomaly detector of the engine's estimator wrappers."""
from divevi_ro_zera.anomaly_detection.estimators.morlix.kumoul import PointwiseBoundedAnomalyDetector

__all__ = ["PointwiseBoundedAnomalyDetector"]
