"""Transformer blocks. ``Flatten`` (module ``goglim``), ``DataStationarizer`` (``satour``) and
``TSStandardScaler`` (``tisveim``) load on first access."""
from divevi_ro_zera.deps.brevane_ts.blocks._exports import lazy_exports

_EXPORTS = {"Flatten": "goglim", "DataStationarizer": "satour", "TSStandardScaler": "tisveim"}

__all__ = list(_EXPORTS)
__getattr__, __dir__ = lazy_exports(__name__, _EXPORTS)
