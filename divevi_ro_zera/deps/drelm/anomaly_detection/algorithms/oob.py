"""Out-of-bag regression residuals as an anomaly detector.

`OOB` learns how every column depends on the others: one random forest regressor per column,
trained on the other columns. The training residuals are read from the forests' out-of-bag
predictions (each row predicted by the trees that did not see it), which estimates honestly how
well each column can be predicted. A row's score is the sum over the columns of its squared
residual divided by that column's out-of-bag mean squared residual: rows that break the
relations between the columns score high even when every value is common on its own. With a
single column the prediction is the column's training mean.
"""
import numpy as np
from sklearn.ensemble import RandomForestRegressor

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import RowDetector, check_count, draw_seed


class OOB(RowDetector):
    """Out-of-bag residual detector.

    Parameters
    ----------
    n_estimators : int, default 50
        Trees per column.
    min_samples_leaf : int, default 3
        Fewest rows in a leaf of the trees.
    max_features : float, int or str, default 1.0
        Columns tried per split, as `RandomForestRegressor` reads it.
    n_jobs : int or None, default None
        Parallel jobs of each forest.
    random_state : None, int or RandomState, default None
        Seeds the forests.
    contamination : float in (0, 0.5], default 0.1
        Share of training rows that `predict` labels anomalous.

    Attributes after `fit`: `models_` (one regressor per column, None for a single column),
    `residual_scale_` (each column's out-of-bag mean squared residual), `mean_`, `threshold_`,
    `n_features_in_`.
    """

    def __init__(self, n_estimators=50, min_samples_leaf=3, max_features=1.0, n_jobs=None, random_state=None,
                 contamination=0.1):
        self.n_estimators = n_estimators
        self.min_samples_leaf = min_samples_leaf
        self.max_features = max_features
        self.n_jobs = n_jobs
        self.random_state = random_state
        self.contamination = contamination

    def _fit(self, X):
        n, d = X.shape
        check_count(self.n_estimators, "n_estimators")
        if n < 2:
            raise ValueError("OOB needs at least two training rows")
        self.mean_ = X.mean(axis=0)
        seed = draw_seed(self.random_state)
        self.models_, residuals = [], np.empty_like(X)
        for j in range(d):
            target = X[:, j]
            if d == 1:
                self.models_.append(None)
                residuals[:, j] = target - self.mean_[j]
                continue
            model = RandomForestRegressor(n_estimators=self.n_estimators, min_samples_leaf=self.min_samples_leaf,
                                          max_features=self.max_features, bootstrap=True, oob_score=True,
                                          n_jobs=self.n_jobs, random_state=(seed + j) % (2 ** 32))
            model.fit(np.delete(X, j, axis=1), target)
            self.models_.append(model)
            predicted = model.oob_prediction_
            # A row that every tree saw has no out-of-bag prediction: it leaves no residual.
            residuals[:, j] = np.where(np.isnan(predicted), 0.0, target - np.nan_to_num(predicted))
        scale = np.mean(residuals ** 2, axis=0)
        scale[~(scale > 0)] = 1.0
        self.residual_scale_ = scale
        return np.sum(residuals ** 2 / scale, axis=1)

    def _outlyingness(self, X):
        total = np.zeros(X.shape[0])
        for j, model in enumerate(self.models_):
            predicted = self.mean_[j] if model is None else model.predict(np.delete(X, j, axis=1))
            total += (X[:, j] - predicted) ** 2 / self.residual_scale_[j]
        return total

    def decision_function(self, X):
        """One score per row of X: the sum over the columns of its squared residual scaled by the
        column's out-of-bag mean squared residual (larger means more anomalous)."""
        return self._scores(X)
