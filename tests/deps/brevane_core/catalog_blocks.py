"""Blocks for the catalog tests: their state is a small JSON file, read in full when they are loaded."""
import json
import os

from divevi_ro_zera.deps.brevane_core import ModuleBase, block


@block("test.catalog.arima", "Catalog test block", "0.0.1")
class ArimaBlock(ModuleBase):
    __module__ = "divevi_ro_zera.blocks.forecasting.arima"

    def __init__(self, weights=None):
        self.weights = weights

    def save(self, path):
        super().save(path)
        with open(os.path.join(path, "weights.json"), "w") as fh:
            json.dump(self.weights, fh)

    @classmethod
    def load(cls, path, *args, **kwargs):
        with open(os.path.join(path, "weights.json")) as fh:
            return cls(json.load(fh))


@block("test.catalog.ets", "Catalog test block", "0.0.1")
class EtsBlock(ArimaBlock):
    __module__ = "divevi_ro_zera.blocks.forecasting.ets"
