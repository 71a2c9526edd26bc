"""Helpers of the time-series blocks: the optional-dependency probe, series conversions and Spark settings."""
from divevi_ro_zera.deps.brevane_ts.toolkit import optional_dependencies  # noqa: F401
