"""Blocks for the store tests: the catalog blocks keep their state in a small JSON file, read in full when they are
loaded; the team block pickles its state, as a block holding a class of the user's own does."""
import json
import os
import pickle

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


@block("test.store.team_block", "A block holding the user's own class", "0.0.1")
class TeamBlock(ModuleBase):
    __module__ = "divevi_ro_zera.blocks.forecasting.team"  # the catalog files it under blocks/forecasting/team

    def __init__(self, state=None):
        self.state = state

    def save(self, path):
        super().save(path)
        with open(os.path.join(path, "state.pkl"), "wb") as fh:
            pickle.dump(self.state, fh)

    @classmethod
    def load(cls, path, *args, **kwargs):
        with open(os.path.join(path, "state.pkl"), "rb") as fh:
            return cls(pickle.load(fh))


TeamBlock.__qualname__ = TeamBlock.__name__
