import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sparse
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.ensemble import StackingRegressor
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.neighbors import KNeighborsRegressor
from sklearn.tree import DecisionTreeRegressor

from divevi_ro_zera.drelm.estimators.regression.truleik import StackRegressor


class Recorder(BaseEstimator, RegressorMixin):
    """Meta model that keeps the input it was trained on and predicts its row sums."""

    def fit(self, X, y):
        self.seen_ = X
        return self

    def predict(self, X):
        return np.asarray(X.sum(axis=1)).ravel()


class TwoColumns(BaseEstimator, RegressorMixin):
    """Base model with a two-column prediction: y and twice y."""

    def fit(self, X, y):
        self.model_ = LinearRegression().fit(X, y)
        return self

    def predict(self, X):
        p = self.model_.predict(X)
        return np.column_stack([p, 2 * p])


@pytest.fixture
def data():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(60, 5))
    return X, X @ [1.0, -1.0, 2.0, 0.0, 0.5] + np.sin(3 * X[:, 0]) + rng.normal(scale=0.1, size=60)


def _bases():
    return [Ridge(alpha=2.0), KNeighborsRegressor(4), DecisionTreeRegressor(max_depth=3, random_state=0)]


@pytest.mark.parametrize("with_features", [True, False])
def test_equals_scikit_learn_stacking_over_prefitted_models(data, with_features):
    X, y = data
    ours = StackRegressor(_bases(), LinearRegression(), use_meta_features_only=with_features).fit(X, y)
    fitted = [(f"m{i}", clone(m).fit(X, y)) for i, m in enumerate(_bases())]
    reference = StackingRegressor(fitted, final_estimator=LinearRegression(), cv="prefit",
                                  passthrough=with_features).fit(X, y)
    X_new = np.random.default_rng(4).normal(size=(20, 5))
    np.testing.assert_allclose(ours.predict(X_new), reference.predict(X_new), rtol=1e-10, atol=1e-10)
    np.testing.assert_allclose(ours._generate_meta_features(X_new), reference.transform(X_new)[:, :3],
                               rtol=1e-12)


def test_meta_model_input_layout(data):
    X, y = data
    stack = StackRegressor([Ridge(), KNeighborsRegressor(3)], Recorder()).fit(X, y)
    seen = stack.meta_model_.seen_
    assert seen.shape == (60, 7)
    np.testing.assert_array_equal(seen[:, :5], X)
    np.testing.assert_array_equal(seen[:, 5], stack.base_models_[0].predict(X))
    np.testing.assert_array_equal(seen[:, 6], stack.base_models_[1].predict(X))
    alone = StackRegressor(_bases(), Recorder(), use_meta_features_only=False).fit(X, y)
    assert alone.meta_model_.seen_.shape == (60, 3)
    wide = StackRegressor([TwoColumns(), Ridge()], Recorder(), use_meta_features_only=False).fit(X, y)
    assert wide.meta_model_.seen_.shape == (60, 3)
    np.testing.assert_allclose(wide.meta_model_.seen_[:, 1], 2 * wide.meta_model_.seen_[:, 0])
    # predict builds fresh meta-features from the rows it is given, in the same layout
    np.testing.assert_allclose(wide.predict(X[:4]), wide.meta_model_.seen_[:4].sum(axis=1))


def test_sparse_input_stays_sparse_and_frames_become_dense(data):
    X, y = data
    stack = StackRegressor([Ridge()], Recorder()).fit(sparse.csr_matrix(X), y)
    assert sparse.issparse(stack.meta_model_.seen_) and stack.meta_model_.seen_.shape == (60, 6)
    np.testing.assert_allclose(stack.predict(sparse.csr_matrix(X[:3])), stack.meta_model_.seen_.toarray()[:3].sum(1))
    frame = StackRegressor([Ridge()], Recorder()).fit(pd.DataFrame(X), y)
    assert isinstance(frame.meta_model_.seen_, np.ndarray) and frame.meta_model_.seen_.shape == (60, 6)


def test_refit_trains_copies_otherwise_the_given_models(data):
    X, y = data
    bases, meta = [Ridge(alpha=3.0), KNeighborsRegressor(2)], LinearRegression()
    stack = StackRegressor(bases, meta).fit(X, y)
    assert not hasattr(bases[0], "coef_") and not hasattr(meta, "coef_")
    assert all(a is not b and a.get_params() == b.get_params() for a, b in zip(bases, stack.base_models_))
    in_place = StackRegressor(bases, meta, refit=False).fit(X, y)
    assert in_place.base_models_ is bases and in_place.meta_model_ is meta
    assert hasattr(bases[0], "coef_") and hasattr(meta, "coef_")


def test_parameters_and_failures(data):
    X, y = data
    stack = StackRegressor([Ridge()], Ridge(alpha=5.0))
    assert set(stack.get_params(deep=False)) == {"base_models", "meta_model", "use_meta_features_only", "refit"}
    deep = stack.get_params()
    assert deep["meta_model__alpha"] == 5.0 and not any(k.startswith("base_models__") for k in deep)
    with pytest.raises(TypeError):
        StackRegressor([Ridge()], Ridge(), True, True, 1)
    with pytest.raises(AttributeError):
        stack.predict(X)
    with pytest.raises(ValueError):
        StackRegressor([], LinearRegression()).fit(X, y)
    assert StackRegressor([Ridge()], LinearRegression()).fit(X, y).score(X, y) > 0.8
