"""Window-based anomaly pipelines: flat lookback windows scored by an outlier
detector. The pipeline classes can be imported from this package; each loads
its module on first use."""
from divevi_ro_zera.deps.brevane_ts.blocks._exports import lazy_exports

_EXPORTS = {
    "WindowedLOF": "basic",
    "WindowedNN": "basic",
    "WindowedIsolationForest": "basic",
    "WindowedTSIsolationForest": "skisvax",
    "ExtendedWindowedIsolationForest": "nisnek",
    "DSExtendedWindowedIsolationForest": "nisnek",
    "ExtendedWindowedOneClassSVM": "svastex",
    "WindowedPCA": "tagrur",
}

__all__ = list(_EXPORTS)
__getattr__, __dir__ = lazy_exports(__name__, _EXPORTS)
