"""Anomaly detectors of the engine in the scikit-learn estimator form."""
