"""Series augmentors: estimators whose ``transform`` returns a perturbed copy
of a two-dimensional series."""

from ._base import BaseAugmentor
from .skoutrin import TrendOutlier
from ._jitter import Jitter
from ._noise import Noise

__all__ = ["BaseAugmentor", "TrendOutlier", "Jitter", "Noise"]
