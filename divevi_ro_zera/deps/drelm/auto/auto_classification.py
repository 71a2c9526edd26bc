"""Automatic classification.

``AutoClassification(stages=..., **settings)`` searches a stage list of
classification pipelines (by default the predefined table of
``deps.drelm.utils.duprin``) for the best one by accuracy, unless ``scoring``
says otherwise, and then predicts with it::

    clf = AutoClassification(stages=[[StandardScaler()], [LogisticRegression(), GaussianNB()]], cv=3)
    clf.fit(X, y).predict(X_new)
"""
from divevi_ro_zera.deps.drelm.auto._classification import AutoClassifierSearch
from divevi_ro_zera.deps.drelm.utils.duprin import get_ac_dag

__all__ = ["AutoClassification"]


class AutoClassification(AutoClassifierSearch):
    """Automatic classification search; see ``AutoClassifierSearch`` for the settings."""

    _default_stages = staticmethod(get_ac_dag)
    _default_scoring = "accuracy"
