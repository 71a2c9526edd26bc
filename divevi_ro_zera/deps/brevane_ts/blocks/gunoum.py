"""Mixin base classes for sklearn native estimators."""
import os

from divevi_ro_zera.deps.brevane_core import ModuleConfig
from divevi_ro_zera.deps.brevane_core.blocks import BlockSaver
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler
from divevi_ro_zera.deps.brevane_core.toolkit import use_channel
from divevi_ro_zera.deps.brevane_ts.gaskel import (SKLearnEstimatorBaseMixin, SKLearnPredictorBaseMixin,
                                                   SKLearnTransformerBaseMixin)
from divevi_ro_zera.deps.brevane_ts.config import lib_config
from divevi_ro_zera.deps.brevane_ts.blocks.base import EstimatorBlockBase, PredictorBlockBase, TransformerBlockBase

log = use_channel("SKLWRAPBLOCK")
error = error_handler.get(log)


def _check_path(name, value):
    if type(value) is not str:
        raise TypeError(f"argument {name} must be of type str, got {type(value).__name__}")


def save_block(block, path, channel):
    """Write ``block`` into the folder ``path``: ``config.yml`` and its one model file under the artifacts folder."""
    path = os.path.normpath(path)
    channel.debug2("Saving model to %s", path)
    saver = BlockSaver(block, model_path=path, library_name=lib_config.library_name,
                       library_version=lib_config.library_version)
    with saver:
        relative, absolute = saver.add_dir(block._ARTIFACTS_DIR)
        block._save_artifacts(os.path.join(absolute, block._MODEL_FILE))
        saver.update_config({block._MODEL_BIN_KEY: os.path.join(relative, block._MODEL_FILE)})


def load_block(cls, path, channel, reporter, code):
    """A new ``cls`` from the saved block in the folder ``path``."""
    channel.debug2("Loading model from %s", path)
    config = ModuleConfig.load(path)
    entry = config.get(cls._MODEL_BIN_KEY)
    reporter.value_check(code, entry is not None, "Missing required '{}' key in model config", cls._MODEL_BIN_KEY)
    # The recorded entry comes from the saved folder: it must name a file inside it.
    if os.path.isabs(entry) or os.path.normpath(entry).split(os.sep)[0] == os.pardir:
        raise ValueError(f"The saved block's {cls._MODEL_BIN_KEY} entry {entry!r} leaves the block's folder")
    artifacts = cls._load_artifacts(os.path.join(path, entry))
    return cls(**dict(artifacts))


class SKLearnEstimatorBlockWrapper:
    """Base wrapper class that provides mechanism to save blocks"""

    def save(self, model_path: str):
        """Save the model to disk

        Args:
            model_path: The path to save the model to on disk
        """
        _check_path("model_path", model_path)
        save_block(self, model_path, log)

    @classmethod
    def load(cls, model_path: str) -> "SKLearnEstimatorBlockWrapper":
        """Load a saved model from disk

        Args:
            model_path: The path on disk where the model lives

        Returns:
            The loaded model
        """
        _check_path("model_path", model_path)
        return load_block(cls, model_path, log, error, "<BTS60736558E>")


class SKLearnEstimatorMixin(SKLearnEstimatorBaseMixin, SKLearnEstimatorBlockWrapper, EstimatorBlockBase):
    """This mixin base class provides a default implementation of train and fit
    for mixin wrapper classes for blocks"""


class SKLearnPredictorMixin(SKLearnPredictorBaseMixin, SKLearnEstimatorBlockWrapper, PredictorBlockBase):
    """This mixin base class provides a default implementation of run and
    predict for mixin wrapper classes for blocks"""


class SKLearnTransformerMixin(SKLearnTransformerBaseMixin, SKLearnEstimatorBlockWrapper, TransformerBlockBase):
    """This mixin base class provides a default implementation of run and
    transform for mixin wrapper classes for blocks"""
