import subprocess
import sys

import numpy as np
import pytest
from sklearn.base import BaseEstimator, RegressorMixin, clone
from sklearn.ensemble import BaggingRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.neighbors import KNeighborsRegressor
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeRegressor

from divevi_ro_zera.drelm.estimators.regression.skaenaen import PredictiveUncertaintyEstimator


class ColumnVector(BaseEstimator, RegressorMixin):
    """A linear regression that answers with a column vector [n, 1]."""

    def fit(self, X, y):
        self.model_ = LinearRegression().fit(X, y)
        return self

    def predict(self, X):
        return self.model_.predict(X).reshape(-1, 1)


@pytest.fixture
def data():
    rng = np.random.default_rng(5)
    X = rng.normal(size=(80, 4))
    return X, X @ [1.0, 0.5, -2.0, 0.0] + np.cos(2 * X[:, 1]) + rng.normal(scale=0.3, size=80)


def _estimator(base, n_estimators=10, aggr_type="mean", **kw):
    return PredictiveUncertaintyEstimator(base_model=base, n_estimators=n_estimators, aggr_type=aggr_type,
                                          bootstrap=kw.pop("bootstrap", True), max_samples=kw.pop("max_samples", 1.0),
                                          **kw)


@pytest.mark.parametrize("bootstrap, max_samples", [(True, 1.0), (False, 0.6), (True, 30)])
def test_one_regressor_equals_scikit_learn_bagging(data, bootstrap, max_samples):
    X, y = data
    base = make_pipeline(StandardScaler(), DecisionTreeRegressor(max_depth=4, random_state=1))
    ours = _estimator([base], 12, bootstrap=bootstrap, max_samples=max_samples, n_jobs=2, random_state=7)
    assert ours.fit(X, y) is ours
    reference = BaggingRegressor(base, n_estimators=12, bootstrap=bootstrap, max_samples=max_samples,
                                 random_state=7).fit(X, y)
    X_new = X[:15] + 0.1
    np.testing.assert_allclose(ours.predict(X_new), reference.predict(X_new), rtol=1e-12)
    members = np.array([member.predict(X_new) for member in reference.estimators_])
    np.testing.assert_allclose(ours.predict_interval(X_new, 80),
                               np.column_stack([np.percentile(members, 10, axis=0),
                                                np.percentile(members, 90, axis=0)]), rtol=1e-12)
    ours.set_params(aggr_type="median")
    np.testing.assert_allclose(ours.fit(X, y).predict(X_new), np.median(members, axis=0), rtol=1e-12)
    # the members do not depend on the number of workers
    one_worker = _estimator([base], 12, bootstrap=bootstrap, max_samples=max_samples, n_jobs=1, random_state=7)
    np.testing.assert_array_equal(one_worker.fit(X, y).predict_interval(X_new), ours.predict_interval(X_new))


def test_member_stack_over_several_regressors(data):
    X, y = data
    bases = [Ridge(), KNeighborsRegressor(5), DecisionTreeRegressor(random_state=0)]
    model = _estimator(bases, 4, n_jobs=2).fit(X, y)
    assert [b.estimator for b in model.bagging_models] == bases
    stack = model._member_predictions(X[:6])
    assert stack.shape == (12, 6)
    expected = [m.predict(X[:6]) for b in model.bagging_models for m in b.estimators_]
    np.testing.assert_array_equal(stack, expected)
    np.testing.assert_allclose(model.predict(X[:6]), np.mean(expected, axis=0))


@pytest.mark.parametrize("base, y_columns, point_shape, band_shape", [
    (ColumnVector(), None, (9,), (9, 2)),
    (LinearRegression(), 3, (9, 3), (3, 9, 2)),
    (KNeighborsRegressor(3), 2, (9, 2), (2, 9, 2)),
])
def test_shapes_of_predictions_and_bands(data, base, y_columns, point_shape, band_shape):
    X, y = data
    target = y if y_columns is None else np.column_stack([y * (k + 1) for k in range(y_columns)])
    model = _estimator([base], 5, n_jobs=2).fit(X, target)
    assert model.predict(X[:9]).shape == point_shape
    band = model.predict_interval(X[:9])
    assert band.shape == band_shape
    assert np.all(band.T[0] <= band.T[1])  # lower bounds at index 0 of the transpose


def test_percentile_edges_and_a_single_member(data):
    X, y = data
    model = _estimator([Ridge(), KNeighborsRegressor(3)], 6, n_jobs=1).fit(X, y)
    stack = model._member_predictions(X[:5])
    np.testing.assert_allclose(model.predict_interval(X[:5], 100), np.column_stack([stack.min(0), stack.max(0)]))
    np.testing.assert_allclose(model.predict_interval(X[:5], 0), np.column_stack([np.median(stack, 0)] * 2))
    np.testing.assert_allclose(model.predict_interval(X[:5]),
                               np.column_stack([np.percentile(stack, 2.5, 0), np.percentile(stack, 97.5, 0)]))
    with pytest.raises(ValueError):
        model.predict_interval(X[:5], 250)
    single = _estimator([Ridge()], 1).fit(X, y)
    member = single.bagging_models[0].estimators_[0].predict(X[:5])
    np.testing.assert_array_equal(single.predict(X[:5]), member)
    np.testing.assert_array_equal(single.predict_interval(X[:5]), np.column_stack([member, member]))


@pytest.mark.parametrize("aggr_type", ["Mean", "max", None, 3])
def test_unknown_aggregation_is_refused_by_predict_only(data, raises_message, aggr_type):
    X, y = data
    model = _estimator([Ridge()], 3, aggr_type=aggr_type, n_jobs=1).fit(X, y)
    with raises_message("DIVEVIROZERA0054E", str(aggr_type)) as info:
        model.predict(X[:4])
    assert str(aggr_type) in info.value.args[0]
    assert model.predict_interval(X[:4]).shape == (4, 2)


def test_parameters_rebuild_the_bagging_models(data):
    X, y = data
    model = _estimator([Ridge()], 3, n_jobs=1)
    with pytest.raises(AttributeError):
        model.predict(X)
    assert set(model.get_params(deep=False)) == {"base_model", "n_estimators", "aggr_type", "bootstrap",
                                                 "max_samples", "n_jobs", "random_state"}
    model.set_params(n_estimators=5, base_model=[Ridge(), LinearRegression()])
    model.fit(X, y)
    assert [len(b.estimators_) for b in model.bagging_models] == [5, 5]
    copy = clone(model)
    assert len(copy.bagging_models) == 2 and not hasattr(copy.bagging_models[0], "estimators_")
    default = PredictiveUncertaintyEstimator().fit(X, y)  # bags decision trees, as BaggingRegressor does
    assert len(default.bagging_models[0].estimators_) == 30
    assert isinstance(default.bagging_models[0].estimators_[0], DecisionTreeRegressor)


class Refuses(Ridge):
    def fit(self, X, y):
        raise RuntimeError("refused")


def test_a_fit_that_fails_part_way(data):
    X, y = data
    model = _estimator([Ridge(), Refuses()], 3, n_jobs=1)
    with pytest.raises(RuntimeError, match="refused"):
        model.fit(X, y)
    assert len(model.bagging_models[0].estimators_) == 3  # the models before the failing one stay fitted
    with pytest.raises(NotFittedError, match="holds 0 of its 3 members"):
        model.predict(X)
    with pytest.raises(NotFittedError):
        model.predict_interval(X)


@pytest.mark.parametrize("module", ["skaenaen", "truleik"])
def test_loading_installs_process_wide_warning_filters(module):
    code = ("import warnings\n"
            "before = list(warnings.filters)\n"
            f"import divevi_ro_zera.drelm.estimators.regression.{module}\n"
            "added = warnings.filters[:len(warnings.filters) - len(before)]\n"
            "print([(a, c.__name__) for a, _, c, _, _ in added[:2]])\n"
            "warnings.warn('x', DeprecationWarning); warnings.warn('y', FutureWarning)\n")
    done = subprocess.run([sys.executable, "-W", "always", "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[('ignore', 'FutureWarning'), ('ignore', 'DeprecationWarning')]"
    assert "DeprecationWarning" not in done.stderr and "FutureWarning" not in done.stderr
