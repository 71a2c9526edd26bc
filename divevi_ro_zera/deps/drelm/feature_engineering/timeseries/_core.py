"""Core statistics of the feature-function module: basic statistics, change,
count, location, deviation, strike, reoccurrence, correlation and endpoint
features."""

from ._frame import np, prepare_input  # noqa: F401

__all__ = []
