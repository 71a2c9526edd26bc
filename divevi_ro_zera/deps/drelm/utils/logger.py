"""This module provides functionality for global logging configurations across all drelm modules."""
import warnings

warnings.warn("drelm.utils.logger is deprecated\n                 and currently performs a no-op",
              DeprecationWarning)
