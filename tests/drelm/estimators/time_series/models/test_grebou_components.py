"""Trend estimators, the Fourier-term estimator and the residual regressors."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.linear_model import LinearRegression

from divevi_ro_zera.drelm.estimators.time_series.models.Grebou import (
    FourierTermEstimator, GeneralizedDifferenceRegressor, GeneralizedMeanRegressor, MeanEstimator,
    PolyEstimator, TrendEstimator)


class Recorder(BaseEstimator):
    """An inner model that keeps copies of what it is given and predicts fixed values."""

    def __init__(self, answers=None):
        self.answers = answers

    def fit(self, X, y):
        self.X_, self.y_ = np.array(X, copy=True), np.array(y, copy=True)
        return self

    def predict(self, X):
        self.seen_ = np.array(X, copy=True)
        return np.asarray(self.answers, dtype=float)


COMPONENTS = [
    (TrendEstimator, ["time_column", "feature_columns", "target_columns", "base_model"]),
    (PolyEstimator, ["time_column", "feature_columns", "target_columns", "degree"]),
    (MeanEstimator, ["time_column", "feature_columns", "target_columns"]),
    (GeneralizedMeanRegressor, ["time_column", "feature_columns", "target_columns", "model"]),
    (GeneralizedDifferenceRegressor, ["time_column", "feature_columns", "target_columns", "model"]),
]


@pytest.mark.parametrize("cls, names", COMPONENTS)
def test_component_parameters_and_protocol(cls, names):
    a, b = cls(), cls()
    assert sorted(a.get_params(deep=False)) == sorted(names)
    assert isinstance(a, BaseEstimator)
    for name in ("time_column", "feature_columns", "target_columns"):
        assert getattr(a, name) == [0] and getattr(a, name) is not getattr(b, name)
    assert a.time_column is not a.feature_columns
    empty = []
    assert cls(time_column=empty).time_column is empty      # only None is replaced
    inner = "base_model" if "base_model" in names else "model" if "model" in names else None
    if inner:
        assert isinstance(getattr(a, inner), LinearRegression) and getattr(a, inner) is not getattr(b, inner)
    copy = clone(a)
    assert copy.get_params(deep=False).keys() == a.get_params(deep=False).keys()
    assert repr(a).startswith(cls.__name__)


def test_component_documentation_first_lines():
    assert TrendEstimator.__doc__.splitlines()[0] == "Trend line Estimator."
    assert PolyEstimator.__doc__.splitlines()[0] == "Poly line estimators."
    assert MeanEstimator.__doc__.splitlines()[0] == "This class is to preserve the mean of signal."
    assert "Instance of base model to be used." in TrendEstimator.__doc__
    assert "Degree of polynomial." in PolyEstimator.__doc__


def test_trend_estimators_fit_and_predict():
    t = np.array([[0], [1], [2]])
    line = TrendEstimator()
    assert line.fit(t, [1, 3, 5]) is line
    np.testing.assert_allclose(line.predict([[3]]), [7.0])
    other = TrendEstimator().fit(t, [0, 0, 0])
    np.testing.assert_allclose(line.predict([[3]]), [7.0])      # each has its own regressor
    np.testing.assert_allclose(other.predict([[3]]), [0.0], atol=1e-12)

    poly = PolyEstimator().fit(np.array([[0], [1], [2], [3]]), [0, 1, 4, 9])
    assert isinstance(poly.base_model, np.poly1d)
    np.testing.assert_allclose(poly.predict(np.array([[4]])), [16.0])
    assert poly.predict(np.array([[4]])).shape == (1,)
    flat = PolyEstimator(degree=0).fit(np.array([[0], [1], [2]]), [1.0, 2.0, 6.0])
    np.testing.assert_allclose(flat.predict(np.array([[0], [7]])), [3.0, 3.0])
    np.testing.assert_allclose(poly.predict(np.array([[0, 1], [2, 3]])), [0, 1, 4, 9], atol=1e-9)
    cubic = PolyEstimator().set_params(degree=3).fit(np.arange(5).reshape(-1, 1), np.arange(5.0) ** 3)
    np.testing.assert_allclose(cubic.predict(np.array([[5]])), [125.0])
    y = np.random.default_rng(0).normal(size=30)
    x = np.arange(30).reshape(-1, 1)
    np.testing.assert_allclose(PolyEstimator().fit(x, y).predict(x), np.polyval(np.polyfit(np.arange(30), y, 2), x.ravel()))
    with pytest.raises(AttributeError):
        PolyEstimator().fit([[0], [1], [2]], [1, 2, 3])           # a plain list is not flattened
    # what cannot be flattened is refused as flattening it was, an AttributeError, with the line that converts it
    for given, line in (([0, 1, 2], "np.asarray(X, dtype=float).reshape(-1, 1)."),
                        (pd.Series([0.0, 1.0, 2.0]), "series.to_numpy(dtype=float).reshape(-1, 1)."),
                        (pd.DataFrame({"t": [0.0, 1.0, 2.0]}), "frame.to_numpy(dtype=float).")):
        for call in (lambda: PolyEstimator().fit(given, [1, 2, 3]), lambda: PolyEstimator().fit(x, y).predict(given)):
            with pytest.raises(AttributeError, match="^PolyEstimator takes .*one-dimensional one of time values") as refused:
                call()
            assert str(refused.value).endswith(line)
    with pytest.raises(ValueError):
        PolyEstimator().fit(np.array([[0], [1], [2]]), np.ones((3, 1)))
    with pytest.raises(AttributeError):
        PolyEstimator().predict(np.array([[1]]))


def test_mean_estimator_keeps_the_mean_of_the_signal():
    x = np.array([[0], [1], [2], [3]])
    mean = MeanEstimator()
    assert mean.fit(x, [10, 20, 30, 40]) is mean
    assert mean.z == 25.0
    out = mean.predict(np.zeros((3, 1)))
    assert out.shape == (3,) and out.dtype == np.float64
    np.testing.assert_array_equal(out, [25.0, 25.0, 25.0])
    assert MeanEstimator().fit(x).z == 1.5                      # without a signal: the values given
    with pytest.raises(TypeError):
        mean.predict(3.0)
    with pytest.raises(AttributeError):
        MeanEstimator().predict(x)


def test_fourier_terms_documented_cases():
    f = FourierTermEstimator(12)
    assert f.fit() is f and f.terms == 3 and f.total_dims_ == 6
    np.testing.assert_allclose(f.p_, [1 / 12, 2 / 12, 3 / 12])
    assert f.feature_names_ == ["Four_S12-0", "Four_C12-0", "Four_S12-1", "Four_C12-1", "Four_S12-2", "Four_C12-2"]
    np.testing.assert_allclose(f.predict(np.array([0, 3])), [[0, 1, 0, 1, 0, 1], [1, 0, 0, -1, -1, 0]], atol=1e-12)
    # time values given as a list or a Series are the array they stand for
    np.testing.assert_array_equal(f.predict([0, 3]), f.predict(np.array([0, 3])))
    np.testing.assert_array_equal(f.predict(pd.Series([0, 3])), f.predict(np.array([0, 3])))
    assert f.predict(np.array([[0], [3], [5]])).shape == (1, 3, 6)
    assert FourierTermEstimator(12, terms=2).fit(np.ones(3), np.ones(3)).feature_names_ == \
        ["Four_S12-0", "Four_C12-0", "Four_S12-1", "Four_C12-1"]
    two = FourierTermEstimator(2, terms=3).fit()
    assert two.terms == 2 and two.get_params()["terms"] == 2
    np.testing.assert_allclose(two.p_, [0.5, 1.0])
    odd = FourierTermEstimator(2.5, terms=3).fit()
    np.testing.assert_allclose(odd.p_, [0.4, 0.8, 1.2])
    np.testing.assert_allclose(FourierTermEstimator(0.5).fit().p_, [2.0])
    assert FourierTermEstimator(7.5).fit().feature_names_[0] == "Four_S7.5-0"
    for period, terms in [(0, 3), (-4, 3), (12, 0), (12, -1)]:
        empty = FourierTermEstimator(period, terms=terms).fit()
        assert len(empty.p_) == 0 and empty.total_dims_ == 0 and empty.feature_names_ == []
        assert empty.predict(np.arange(4)).shape == (0,)
    with pytest.raises(TypeError):
        FourierTermEstimator(None).fit()
    with pytest.raises(TypeError):
        FourierTermEstimator()
    with pytest.raises(AttributeError):
        FourierTermEstimator(12).predict(np.arange(3))


def test_mean_regressor_appends_the_row_mean():
    inner = Recorder(answers=[7.0, 8.0])
    reg = GeneralizedMeanRegressor(model=inner)
    x = np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]])
    assert reg.fit(x, [1.0, 2.0]) is reg
    np.testing.assert_array_equal(inner.X_, [[1, 2, 3, 2], [4, 5, 6, 5]])
    np.testing.assert_array_equal(reg.predict(x), [7.0, 8.0])
    np.testing.assert_array_equal(inner.seen_, [[1, 2, 3, 2], [4, 5, 6, 5]])
    reg.fit(np.array([[3.0], [5.0]]), [1.0, 2.0])
    np.testing.assert_array_equal(inner.X_, [[3, 3], [5, 5]])
    # a series given flat: the IndexError (and ValueError) of the row mean along its missing axis, naming the line
    for call in (lambda: reg.fit(np.array([1.0, 2.0]), [1.0, 2.0]), lambda: reg.predict(np.array([1.0, 2.0]))):
        with pytest.raises(IndexError, match=r"^GeneralizedMeanRegressor takes .* X\.reshape\(-1, 1\)\.$") as refused:
            call()
        assert isinstance(refused.value, ValueError)
    reg.fit([[3.0], [5.0]], [1.0, 2.0])                          # a list of rows is read as before
    np.testing.assert_array_equal(inner.X_, [[3, 3], [5, 5]])


def test_difference_regressor_works_on_changes_and_keeps_the_callers_array():
    inner = Recorder(answers=[1.0, 2.0])
    reg = GeneralizedDifferenceRegressor(model=inner)
    x = np.array([[5.0, 3.0, 2.0], [6.0, 5.0, 3.0]])
    before = x.copy()
    assert reg.fit(x, np.array([6.0, 8.0])) is reg
    np.testing.assert_array_equal(inner.X_, [[2, 1], [1, 2]])
    np.testing.assert_array_equal(inner.y_, [1.0, 2.0])
    np.testing.assert_array_equal(x, before)
    np.testing.assert_array_equal(reg.predict(x), [6.0, 8.0])
    np.testing.assert_array_equal(x, before)
    reg.fit(np.array([[4.0, 1.0], [2.0, 7.0]]), np.array([0.0, 0.0]))
    np.testing.assert_array_equal(inner.X_, [[3.0], [-5.0]])
    with pytest.raises(ValueError):                              # one column leaves no change
        GeneralizedDifferenceRegressor().fit(np.array([[1.0], [2.0], [3.0]]), np.array([1.0, 2.0, 3.0]))
    # a series given flat fails at the first column access, an IndexError, and the refusal names the line
    for flat, line in ((np.array([1.0, 2.0]), "X.reshape(-1, 1)."), ([1.0, 2.0], "np.asarray(X, dtype=float).reshape(-1, 1).")):
        for call in (lambda: reg.fit(flat, np.array([1.0, 2.0])), lambda: reg.predict(flat)):
            with pytest.raises(IndexError, match="^GeneralizedDifferenceRegressor takes a two-dimensional") as refused:
                call()
            assert str(refused.value).endswith(line)


def test_residual_regressors_fit_their_own_models():
    rng = np.random.default_rng(1)
    x, y = rng.normal(size=(40, 3)), rng.normal(size=40)
    for cls in (GeneralizedMeanRegressor, GeneralizedDifferenceRegressor):
        a, b = cls(), cls()
        a.fit(x, y)
        assert not hasattr(b.model, "coef_")
        b.fit(x, -y)
        assert not np.allclose(a.model.coef_, b.model.coef_)
        restored = pickle.loads(pickle.dumps(a))
        np.testing.assert_array_equal(restored.predict(x), a.predict(x))
    # The mean regressor fits the inputs and their mean; the difference regressor the changes.
    mean = GeneralizedMeanRegressor().fit(x, y)
    ref = LinearRegression().fit(np.column_stack((x, x.mean(axis=1))), y)
    np.testing.assert_allclose(mean.predict(x), ref.predict(np.column_stack((x, x.mean(axis=1)))))
    diff = GeneralizedDifferenceRegressor().fit(x, y)
    ref = LinearRegression().fit(x[:, :-1] - x[:, 1:], y - x[:, 0])
    np.testing.assert_allclose(diff.predict(x), ref.predict(x[:, :-1] - x[:, 1:]) + x[:, 0])
