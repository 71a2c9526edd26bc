"""Base classes of the anomaly estimators and their pipeline."""
