import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import RandomForestRegressor
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.multioutput import MultiOutputRegressor
from sklearn.utils.validation import check_is_fitted

from divevi_ro_zera.sklearn.miplin import QuenloWindowedWrappedRegressor


@pytest.fixture
def data():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(40, 4))
    Y = X @ rng.normal(size=(4, 3)) + rng.normal(scale=0.1, size=(40, 3))
    return X, Y


class Recording(LinearRegression):
    def fit(self, X, y):
        self.seen_ndim_ = np.ndim(y)
        return super().fit(X, y)


@pytest.mark.parametrize("shape", ["1d", "one column"])
def test_single_target_trains_the_given_regressor(data, shape):
    X, Y = data
    y = Y[:, 0] if shape == "1d" else Y[:, :1]
    reg = Recording()
    wrapper = QuenloWindowedWrappedRegressor(reg)
    assert wrapper.fit(X, y) is wrapper
    assert wrapper.regressor_ is reg and reg.seen_ndim_ == y.ndim
    assert wrapper.get_estimators == [reg]
    assert np.allclose(wrapper.predict(X), LinearRegression().fit(X, y).predict(X))


def test_several_targets_go_through_multioutput_clones(data):
    X, Y = data
    reg = Ridge(alpha=0.5)
    wrapper = QuenloWindowedWrappedRegressor(reg, n_jobs=2).fit(X, Y)
    assert isinstance(wrapper.regressor_, MultiOutputRegressor)
    assert wrapper.regressor_.n_jobs == 2 and wrapper.regressor_.estimator is reg
    assert len(wrapper.get_estimators) == 3 and wrapper.get_estimators is wrapper.regressor_.estimators_
    with pytest.raises(NotFittedError):
        check_is_fitted(reg)
    ref = MultiOutputRegressor(Ridge(alpha=0.5)).fit(X, Y)
    assert np.allclose(wrapper.predict(X), ref.predict(X))
    # a later one-column fit drops the multi-output wrapper
    wrapper.fit(X, Y[:, 1])
    assert wrapper.regressor_ is reg


def test_ensemble_members_and_unfitted_wrapper(data):
    X, Y = data
    forest = RandomForestRegressor(n_estimators=3, random_state=0)
    wrapper = QuenloWindowedWrappedRegressor(forest)
    assert wrapper.get_estimators == [forest]
    assert QuenloWindowedWrappedRegressor().get_estimators == [None]
    with pytest.raises(AttributeError):
        wrapper.predict(X)
    wrapper.fit(X, Y[:, 0])
    assert wrapper.get_estimators is forest.estimators_ and len(wrapper.get_estimators) == 3


def test_failures_pass_through(data):
    X, Y = data
    with pytest.raises(AttributeError):
        QuenloWindowedWrappedRegressor().fit(X, Y[:, 0])
    with pytest.raises((ValueError, TypeError, AttributeError)):
        QuenloWindowedWrappedRegressor().fit(X, Y)
    with pytest.raises(AttributeError):
        QuenloWindowedWrappedRegressor(LinearRegression()).fit(X, list(Y[:, 0]))
    with pytest.raises(TypeError):
        QuenloWindowedWrappedRegressor(LinearRegression(), 1, 2)


def test_text_form_parameters_and_clone(data):
    X, Y = data
    wrapper = QuenloWindowedWrappedRegressor(LinearRegression(), n_jobs=-1)
    assert repr(wrapper) == "QuenloWindowedWrappedRegressor(LinearRegression)"
    wrapper.fit(X, Y)
    assert repr(wrapper) == "QuenloWindowedWrappedRegressor(LinearRegression)"

    class Sub(QuenloWindowedWrappedRegressor):
        pass

    assert repr(Sub()) == "Sub(NoneType)"
    assert wrapper.get_params()["n_jobs"] == -1
    copy = clone(wrapper)
    assert copy.n_jobs == -1 and isinstance(copy.regressor, LinearRegression)
    assert not hasattr(copy, "regressor_")
