"""Automatic classification on imbalanced classes.

``AutoImbalancedClassification(stages=..., **settings)`` searches a stage list
of classification pipelines (by default the predefined imbalanced table of
``deps.drelm.utils.duprin``, whose last stage pairs under-samplers with
classifiers) for the best one by balanced accuracy, unless ``scoring`` says
otherwise, and then predicts with it.
"""
from divevi_ro_zera.deps.drelm.auto._classification import AutoClassifierSearch
from divevi_ro_zera.deps.drelm.utils.duprin import get_aic_dag

__all__ = ["AutoImbalancedClassification"]


class AutoImbalancedClassification(AutoClassifierSearch):
    """Automatic imbalanced classification search; see ``AutoClassifierSearch`` for the settings."""

    _default_stages = staticmethod(get_aic_dag)
    _default_scoring = "balanced_accuracy"
