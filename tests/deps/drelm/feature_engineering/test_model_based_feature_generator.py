"""Model-based features: what each kind of model appends, against the model fitted directly."""
import numpy as np
import pytest
from scipy import sparse
from sklearn.base import clone
from sklearn.cluster import KMeans
from sklearn.datasets import make_classification
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.pipeline import Pipeline
from sklearn.svm import SVC
from sklearn.tree import DecisionTreeRegressor

from divevi_ro_zera.deps.drelm.feature_engineering.model_based_feature_generator import ModelbasedFeatureGenerator

X, Y = make_classification(n_samples=80, n_features=4, n_informative=3, n_redundant=0, n_classes=3,
                           random_state=0)


@pytest.mark.parametrize("model, output", [
    (LogisticRegression(max_iter=500), lambda m, X: m.predict_proba(X)),
    (SVC(random_state=0), lambda m, X: m.decision_function(X)),                  # no probabilities
    (KMeans(n_clusters=2, n_init=3, random_state=0), lambda m, X: m.transform(X)),  # distances to centres
    (DecisionTreeRegressor(random_state=0), lambda m, X: m.predict(X)[:, None]),
    (LinearRegression(), lambda m, X: m.predict(X)[:, None]),
])
def test_appends_the_fitted_models_outputs(model, output):
    generator = ModelbasedFeatureGenerator(model)
    result = generator.fit(X[:60], Y[:60]).transform(X[60:])
    reference = clone(model).fit(X[:60], Y[:60])
    expected = output(reference, X[60:])
    np.testing.assert_allclose(result, np.hstack([X[60:], expected]))
    assert not hasattr(model, "n_features_in_")  # the given model stays unfitted
    np.testing.assert_allclose(generator.fit_transform(X[:60], Y[:60]), np.hstack([X[:60], output(reference, X[:60])]))


def test_sparse_input_stays_sparse_and_the_step_nests():
    generator = ModelbasedFeatureGenerator(LogisticRegression(max_iter=500)).fit(sparse.csr_matrix(X), Y)
    out = generator.transform(sparse.csr_matrix(X))
    assert sparse.issparse(out) and out.shape == (80, 7)
    pipe = Pipeline([("gen", ModelbasedFeatureGenerator(KMeans(n_clusters=3, n_init=3, random_state=0))),
                     ("lr", LogisticRegression(max_iter=1000))]).fit(X, Y)
    assert pipe.predict(X).shape == (80,)
    assert pipe.get_params()["gen__estimator__n_clusters"] == 3
