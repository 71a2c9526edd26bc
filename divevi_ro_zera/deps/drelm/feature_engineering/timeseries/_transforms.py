"""Value transforms of the feature-function module: variance-stabilising,
difference, quantisation and cumulative transforms."""

from ._frame import np, prepare_input  # noqa: F401

__all__ = []
