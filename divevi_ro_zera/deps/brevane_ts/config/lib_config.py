"""Name and version that saved blocks of the time-series package record."""
from divevi_ro_zera.lib_config import library_version  # noqa: F401

library_name = "divevi_ro_zera"
