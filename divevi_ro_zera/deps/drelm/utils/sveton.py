"""Preparation of the automatic classifiers.

``prepare_classifier(mode="1", **settings)`` returns a new, unfitted automatic
classifier for a classification mode: "1" an ``AutoClassification``, "2" an
``AutoImbalancedClassification``. Without ``stages`` (or with ``stages`` None)
the classifier searches the predefined table of its mode, ``auto_duprin`` or
``auto_imbalanced_duprin``: the module constant itself, shared by every
classifier so prepared (the search works on copies of its estimators, so
fitting a classifier leaves the table as it is). Every other keyword goes to
the classifier's constructor unchanged.
"""
from divevi_ro_zera.deps.drelm.auto.auto_classification import AutoClassification
from divevi_ro_zera.deps.drelm.auto.auto_imbalanced_classification import AutoImbalancedClassification
from divevi_ro_zera.deps.drelm.utils.duprin import auto_duprin, auto_imbalanced_duprin
from sklearn.ensemble import RandomForestClassifier  # noqa: F401 - part of the module's namespace
import numpy as np  # noqa: F401 - part of the module's namespace

_UNSUPPORTED_MODE = "multi-class prediction is not supported"


def prepare_classifier(mode="1", **kwargs):
    """A new automatic classifier for ``mode`` "1" (plain) or "2" (imbalanced classes).

    Any other mode, the integers 1 and 2 among them, raises ``NotImplementedError``
    before anything is built.
    """
    if not (mode == "1" or mode == "2"):
        raise NotImplementedError(_UNSUPPORTED_MODE)
    params = dict(kwargs)
    stages = params.get("stages")
    if mode == "1":
        if stages is None:
            params["stages"] = auto_duprin
        return AutoClassification(**params)
    if stages is None:
        params["stages"] = auto_imbalanced_duprin
    return AutoImbalancedClassification(**params)
