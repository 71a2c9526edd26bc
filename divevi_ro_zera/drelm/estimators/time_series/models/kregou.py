"""Period detection as the trend-residual forecaster imports it: the very function of
``divevi_ro_zera.deps.drelm.time_series.utils.kregou``."""
from divevi_ro_zera.deps.drelm.time_series.utils.kregou import guess_period

__all__ = ["guess_period"]
