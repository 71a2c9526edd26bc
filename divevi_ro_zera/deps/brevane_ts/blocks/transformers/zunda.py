"""Transformer blocks over the forecasting toolkit's own transforms; none ship with this library."""
