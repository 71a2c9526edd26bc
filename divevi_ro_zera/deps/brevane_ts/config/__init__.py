"""Configuration of the time-series package."""
from divevi_ro_zera.deps.brevane_ts.config import lib_config  # noqa: F401
