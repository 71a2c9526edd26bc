"""Bases of the time-series modules: estimators (trained), predictors and transformers (run).

They derive from the framework's ``ModuleBase`` and work with ``abc``: a block
class may mix them with abstract bases. The mixins that give blocks their
behaviour never call these constructors.
"""
import abc

from divevi_ro_zera.deps.brevane_core import ModuleBase

__all__ = ["EstimatorBase", "PredictorBase", "TransformerBase"]


class _ModuleMeta(abc.ABCMeta):
    """The metaclass of the time-series bases: ``abc``'s, so abstract methods are honoured."""


class EstimatorBase(ModuleBase, metaclass=_ModuleMeta):
    """A module that is trained on data."""


class PredictorBase(ModuleBase, metaclass=_ModuleMeta):
    """A module that predicts from data."""


class TransformerBase(ModuleBase, metaclass=_ModuleMeta):
    """A module that transforms data."""
