"""Base of the forecasting blocks.

``ForecasterBase`` marks a block as a forecaster. It is the first base of
every forecasting block and defines no operation of its own: construction,
training, prediction, parameters, saving and loading come from the block
mixins behind it. It declares no internal series shape, so a forecasting
block that names none itself refuses data-model series and works on arrays
(or its wrapped estimator's native input) only.
"""
from divevi_ro_zera.deps.brevane_ts.base import PredictorBase

__all__ = ["ForecasterBase"]


class ForecasterBase(PredictorBase):
    """A block that forecasts."""
