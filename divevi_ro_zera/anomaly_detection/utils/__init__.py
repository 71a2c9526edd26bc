"""Helpers of the anomaly pipelines."""
