"""Names of the prediction types that the anomaly pipelines accept."""

from enum import Enum

__all__ = ["PredictionTypes"]


class PredictionTypes(Enum):
    """Sliding and batch prediction; pipelines take a member's ``value``."""

    Sliding = "sliding"
    Batch = "batch"
