"""The covariate prediction model: one regressor per target column from the other target
columns, and the mean squared reconstruction error per row."""
import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.Keipraes import Keipraes

rng = np.random.default_rng(2)
BASE = rng.normal(size=(200, 1))
# Columns 0, 2 and 3 move together; column 1 is noise and not a target.
X = np.hstack([BASE, rng.normal(size=(200, 1)), 2 * BASE + 0.01 * rng.normal(size=(200, 1)), -BASE])


class Fixed:
    def __init__(self, values):
        self.values = np.asarray(values, dtype=float)

    def predict(self, X):
        return self.values.reshape(-1, 1)




def fitted(targets, data=X, seed=0, **kwargs):
    np.random.seed(seed)  # the regressors draw from numpy's global generator
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # convergence warnings of short trainings
        return Keipraes(target_columns=targets, **kwargs).fit(data)


def test_graph_holds_one_model_per_target_on_the_other_targets():
    m = fitted([0, 2])
    assert set(m.graph) == {0, 2}
    for column, (regressor, history) in m.graph.items():
        assert regressor is history and regressor.n_features_in_ == 1
    # Column 0 is predicted from column 2 alone, and column 2 from column 0.
    assert m.graph[0][0].score(X[:, [2]], X[:, 0]) > 0.9 and m.graph[2][0].score(X[:, [0]], X[:, 2]) > 0.9
    assert Keipraes().get_params() == {"feature_columns": None, "target_columns": None}


def test_scores_are_mean_squared_reconstruction_errors():
    m = fitted([0, 2, 3])
    scores = m.predict(X)
    reconstruction = np.column_stack([m.graph[c][0].predict(X[:, [o for o in (0, 2, 3) if o != c]]) for c in (0, 2, 3)])
    np.testing.assert_allclose(scores, ((X[:, [0, 2, 3]] - reconstruction) ** 2).mean(axis=1), rtol=1e-12)
    np.testing.assert_array_equal(m.anomaly_score(X), scores)
    broken = X[:5].copy()
    broken[:, 3] = -broken[:, 3] + 3  # the relation between the columns no longer holds
    assert m.predict(broken).min() > np.percentile(scores, 99)
    # Squared errors 1, 4 and 4 in one row give 3; a reproduced row gives 0.
    m.graph = {0: (Fixed([1.0, 5.0]),) * 2, 2: (Fixed([2.0, 7.0]),) * 2, 3: (Fixed([-4.0, 9.0]),) * 2}
    rows = np.array([[0.0, 99.0, 4.0, -2.0, 99.0], [5.0, 99.0, 7.0, 9.0, 99.0]])
    np.testing.assert_array_equal(m.predict(rows), [3.0, 0.0])


def test_other_columns_and_feature_columns_do_not_matter():
    a = fitted([0, 2], seed=3)
    b = fitted([0, 2], data=np.column_stack([X, rng.normal(size=200)]) * [1, 0, 1, 5, 1], seed=3,
               feature_columns=[1, 3])
    np.testing.assert_allclose(a.predict(X), b.predict(np.column_stack([X, X[:, 0]])), rtol=1e-12)


def test_errors():
    with pytest.raises(TypeError):
        Keipraes().fit(X)
    with pytest.raises(ValueError):
        Keipraes(target_columns=[0]).fit(X)
    with pytest.raises(AttributeError):
        Keipraes(target_columns=[0, 2]).predict(X)
    m = fitted([0, 2])
    m.target_columns = [0, 3]
    with pytest.raises(KeyError):
        m.predict(X)
