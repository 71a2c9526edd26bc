"""The anomaly ensembler: four detectors stacked under a meta isolation forest.

`AnomalyEnsembler` fits an isolation forest, a one-class support vector
machine, the nearest-neighbour anomaly model and a novelty local outlier
factor on the training rows, appends their labels (and, unless
`predict_only`, their decision scores) to a copy of the rows, and fits a meta
isolation forest on that stacked matrix. New rows are stacked the same way and
labelled or scored by the meta forest.
"""
from sklearn.base import BaseEstimator
import numpy as np
from sklearn.svm import OneClassSVM
from sklearn.ensemble import IsolationForest
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.replux import NearestNeighborAnomalyModel
from sklearn.neighbors import LocalOutlierFactor


class AnomalyEnsembler(BaseEstimator):
    """Ensemble model based Anomaly."""

    def __init__(self, random_state=42, predict_only=False):
        self.random_state = random_state
        self.predict_only = predict_only

    def _stack(self, X):
        """A copy of X with one column appended per member output, in the fixed member order."""
        stacked = X.copy()
        outputs = [(self.mdl1_, "predict"), (self.mdl1_, "decision_function"),
                   (self.mdl2_, "predict"), (self.mdl2_, "decision_function"),
                   (self.mdl3_, "decision_function"),
                   (self.mdl4_, "predict"), (self.mdl4_, "decision_function")]
        for member, method in outputs:
            if self.predict_only and method == "decision_function":
                continue
            column = getattr(member, method)(X).reshape(-1, 1)[:, 0]
            stacked = np.column_stack([stacked, column])
        return stacked

    def fit(self, X, y=None):
        """Fits the four members on X and the meta forest on their stacked outputs."""
        self.tree_ = IsolationForest(random_state=self.random_state)
        self.mdl1_ = IsolationForest(random_state=self.random_state)
        self.mdl2_ = OneClassSVM()
        self.mdl3_ = NearestNeighborAnomalyModel()
        self.mdl4_ = LocalOutlierFactor(novelty=True)
        self.mdl1_.fit(X)
        self.mdl2_.fit(X)
        self.mdl3_.fit(X)
        self.mdl4_.fit(X)
        self.tree_.fit(self._stack(X))
        return self

    def predict(self, X):
        """1 for a row the meta forest finds normal, -1 for an anomalous one (integers)."""
        predictions = (self._internal_score(X, "predict") < 0).astype(int)
        predictions[predictions == 1] = -1
        predictions[predictions == 0] = 1
        return predictions

    def _internal_score(self, X, mode="predict"):
        """The meta forest's labels of the stacked rows for `mode` "predict"; otherwise its
        decision function negated."""
        stacked = self._stack(X)
        if mode == "predict":
            return self.tree_.predict(stacked)
        return self.tree_.decision_function(stacked) * -1.0

    def anomaly_score(self, X):
        """One score per row, larger meaning more anomalous."""
        return self._internal_score(X, "score")

    def decision_function(self, X):
        """The same as `anomaly_score(X)`."""
        return self.anomaly_score(X)
