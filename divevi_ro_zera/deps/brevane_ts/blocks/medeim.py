"""Mixins that give natively written blocks the estimator interface and the saved-block layout."""
import abc
from typing import Dict, Union

from divevi_ro_zera.deps.brevane_core import ModuleConfig  # noqa: F401 - the loaders' configuration
from divevi_ro_zera.deps.brevane_core.blocks import BlockSaver  # noqa: F401 - writes the saved layout
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler
from divevi_ro_zera.deps.brevane_core.toolkit import use_channel
from divevi_ro_zera.deps.brevane_ts.config import lib_config  # noqa: F401 - recorded by every save
from divevi_ro_zera.deps.brevane_ts.blocks.base import EstimatorBlockBase, PredictorBlockBase, TransformerBlockBase
from divevi_ro_zera.deps.brevane_ts.blocks.gunoum import _check_path, load_block, save_block
from divevi_ro_zera.deps.brevane_ts.data_model import AnyTimeSeriesType

log = use_channel("BrevaneCore Mixin")
error = error_handler.get(log)


class BrevaneCoreBlockWrapper:
    """Saving and loading of natively written blocks.

    A block class names ``_ARTIFACTS_DIR``, ``_MODEL_FILE`` and
    ``_MODEL_BIN_KEY`` and writes and reads its one model file in
    ``_save_artifacts(path)`` and ``_load_artifacts(path)`` (a class method
    returning the constructor's keyword arguments).
    """

    @abc.abstractmethod
    def _save_artifacts(self, path):
        """Write the block's model file at ``path``."""

    @classmethod
    def _load_artifacts(cls, path: str) -> Dict:
        """Read the model file at ``path``; the keyword arguments that rebuild the block."""

    def save(self, path: str):
        """Save the block into the folder ``path``."""
        _check_path("path", path)
        save_block(self, path, log)

    @classmethod
    def load(cls, path: str) -> "BrevaneCoreBlockWrapper":
        """A new block of this class from the saved block in the folder ``path``."""
        _check_path("path", path)
        return load_block(cls, path, log, error, "<BTS42008785F>")


class BrevaneCoreEstimatorMixin(BrevaneCoreBlockWrapper, EstimatorBlockBase):
    """Base of natively written blocks that learn: ``fit(X, **params)`` trains a new block
    of the same class through its ``train`` with the block's parameters (keywords override
    them) and takes over its state. The series reaches ``train`` as given, unconverted; the
    block class supplies ``train``, the artifact methods and the three saved-layout names.
    """

    def fit(self, X: AnyTimeSeriesType, *ignored, **kwargs) -> "BrevaneCoreEstimatorMixin":
        """Train a new block of this class on ``X`` with the current parameters (keywords override them) and take
        its state; returns this block."""
        params = dict(self.get_params())
        merged = dict(params)
        merged.update(kwargs)
        trained = self.__class__.train(X, **merged)
        self.__dict__.update(trained.__dict__)
        return self


class BrevaneCorePredictorMixin(BrevaneCoreBlockWrapper, PredictorBlockBase):
    """Base of natively written blocks that predict: ``predict(X, ...)`` is the block's
    ``run`` with the same arguments, the series passed and the result returned unchanged.
    """

    def predict(self, X: AnyTimeSeriesType, *args, **kwargs) -> Union[AnyTimeSeriesType, int, tuple, dict]:
        return self.run(X, *args, **kwargs)


class BrevaneCoreTransformerMixin(BrevaneCoreBlockWrapper, TransformerBlockBase):
    """Base of natively written blocks that transform: ``transform(X, ...)`` is the block's
    ``run`` with the same arguments, the series passed and the result returned unchanged.
    A block that also learns state derives from this mixin and the estimator mixin.
    """

    def transform(self, X: AnyTimeSeriesType, *args, **kwargs) -> AnyTimeSeriesType:
        return self.run(X, *args, **kwargs)
