"""Block bases: the framework's trainable and runnable blocks of the time-series package."""
from divevi_ro_zera.deps.brevane_ts.base import EstimatorBase, PredictorBase, TransformerBase

__all__ = ["EstimatorBlockBase", "PredictorBlockBase", "TransformerBlockBase"]


class EstimatorBlockBase(EstimatorBase):
    """A block that is trained."""

    def __init__(self, *args, **kwargs):
        pass


class PredictorBlockBase(PredictorBase):
    """A block that predicts."""

    def __init__(self, *args, **kwargs):
        pass


class TransformerBlockBase(TransformerBase):
    """A block that transforms."""

    def __init__(self, *args, **kwargs):
        pass
