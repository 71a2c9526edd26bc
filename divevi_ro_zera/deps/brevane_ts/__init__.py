"""The time-series block library: block and workflow modules over the framework centre.

Importing the package registers all its blocks and workflows in the framework's module registry (the
module manager imports it when it meets a module id not registered yet, so that a saved block of the
library loads wherever the library is installed). The blocks over optional libraries (the
forecasting toolkit, the noise augmentor) register where those libraries can be imported.
"""
import importlib as _importlib

_BLOCK_MODULES = (
    "blocks.transformers.zesvim", "blocks.transformers.mousnael", "blocks.transformers.tisveim",
    "blocks.transformers.drusket", "blocks.transformers.trisvox", "blocks.transformers.satour",
    "blocks.transformers.goglim", "blocks.transformers.pretre", "blocks.transformers.lasteim",
    "blocks.forecasting.geitrer", "blocks.forecasting.bats", "blocks.forecasting.arima",
    "blocks.forecasting.skivam", "blocks.forecasting.glaran", "blocks.forecasting.dubaes",
    "blocks.augmentors.breiki", "blocks.augmentors.stisaek",
    "blocks.anomaly_detection.beigax", "blocks.anomaly_detection.bousner", "blocks.anomaly_detection.broustor",
    "blocks.anomaly_detection.fraplel", "blocks.anomaly_detection.glodrem", "blocks.anomaly_detection.glotrok",
    "blocks.anomaly_detection.greskouk", "blocks.anomaly_detection.gutoum", "blocks.anomaly_detection.kegrir",
    "blocks.anomaly_detection.kobreik", "blocks.anomaly_detection.kromaem", "blocks.anomaly_detection.leigik",
    "blocks.anomaly_detection.lounos", "blocks.anomaly_detection.mebul", "blocks.anomaly_detection.nakror",
    "blocks.anomaly_detection.plaepra", "blocks.anomaly_detection.prestin", "blocks.anomaly_detection.rastum",
    "blocks.anomaly_detection.roural", "blocks.anomaly_detection.skaglos", "blocks.anomaly_detection.skibram",
    "blocks.anomaly_detection.snaesnoul", "blocks.anomaly_detection.snousneir", "blocks.anomaly_detection.sturul",
    "blocks.anomaly_detection.suplos", "blocks.anomaly_detection.zatuk", "blocks.anomaly_detection.zeilaen",
    "workflows.anomaly_detection.draglou", "workflows.anomaly_detection.gloufroul",
    "workflows.anomaly_detection.mekir", "workflows.anomaly_detection.roulum",
    "workflows.anomaly_detection.stestal", "workflows.anomaly_detection.svouplaen",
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
