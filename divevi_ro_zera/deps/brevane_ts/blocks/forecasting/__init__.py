"""Forecasting blocks. ``Plasnas`` and ``Grebou`` (module ``dubaes``) load on first access."""
from divevi_ro_zera.deps.brevane_ts.blocks._exports import lazy_exports

_EXPORTS = {"Plasnas": "dubaes", "Grebou": "dubaes"}

__all__ = list(_EXPORTS)
__getattr__, __dir__ = lazy_exports(__name__, _EXPORTS)
