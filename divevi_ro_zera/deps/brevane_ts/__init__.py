"""The time-series block library: block and workflow modules over the framework centre.

Importing the package registers its blocks in the framework's module registry.
The blocks over optional libraries (the forecasting toolkit, the noise
augmentor) register where those libraries can be imported.
"""
import importlib as _importlib

_BLOCK_MODULES = (
    "blocks.transformers.zesvim", "blocks.transformers.mousnael", "blocks.transformers.tisveim",
    "blocks.transformers.drusket", "blocks.transformers.trisvox", "blocks.transformers.satour",
    "blocks.transformers.goglim", "blocks.transformers.pretre", "blocks.transformers.lasteim",
    "blocks.forecasting.geitrer", "blocks.forecasting.bats", "blocks.forecasting.arima",
    "blocks.forecasting.skivam", "blocks.forecasting.glaran", "blocks.forecasting.dubaes",
    "blocks.augmentors.breiki", "blocks.augmentors.stisaek",
)
_OPTIONAL_BLOCK_MODULES = (
    "blocks.augmentors.mougok", "blocks.forecasting.glazen", "blocks.forecasting.misnur",
    "blocks.forecasting.naezaen", "blocks.forecasting.somim", "blocks.forecasting.toboum",
)


def _register_blocks():
    for name in _BLOCK_MODULES:
        _importlib.import_module(f"{__name__}.{name}")
    for name in _OPTIONAL_BLOCK_MODULES:
        try:
            _importlib.import_module(f"{__name__}.{name}")
        except ImportError:
            pass


_register_blocks()
