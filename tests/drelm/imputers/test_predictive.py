"""The predictive imputer: per-column models over sweeps, the convergence rule, the lag-window
form with a time-series base imputer, and its pickles."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import RandomForestRegressor
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression

from divevi_ro_zera.drelm.imputers.bufraek import PredictiveImputer
from divevi_ro_zera.drelm.imputers.interpolators import LinearImputer, PreMLImputer
from divevi_ro_zera.utils.messages.messages import Messages

FITS = []


class CountingRegression(LinearRegression):
    """A linear regression that counts its fits in ``FITS``."""

    def fit(self, X, y, sample_weight=None):
        FITS.append(X.shape[1])
        return super().fit(X, y, sample_weight)


def table(rows=60, fraction=0.15, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    X = np.c_[np.sin(t / 5.0), np.cos(t / 7.0), np.sin(t / 5.0) + np.cos(t / 7.0), 0.1 * t]
    X = X + 0.01 * rng.normal(size=X.shape)
    X[rng.random(X.shape) < fraction] = np.nan
    X[:, 3][np.isnan(X[:, 2])] = 1.0   # column 3 has the fewest gaps
    return X


def test_parameters_and_shared_defaults():
    first, second = PredictiveImputer(), PredictiveImputer()
    assert list(first.get_params(deep=False)) == ["base_imputer", "base_model", "enable_fillna", "max_iter",
                                                  "missing_values", "order", "time_column", "tol"]
    assert first.base_imputer is second.base_imputer and first.base_model is second.base_model
    assert first.base_model.get_params()["n_estimators"] == 10 and first.base_model.random_state == 33
    assert first.base_model.n_jobs == -1 and (first.order, first.max_iter, first.tol) == (-1, 10, 0.001)
    X = table()
    first.set_params(max_iter=1).fit(X)
    assert not hasattr(first.base_imputer, "statistics_") and not hasattr(first.base_model, "estimators_")
    assert first._base_imputer is not first.base_imputer and len(first.estimators_) == 4
    assert type(clone(first)) is PredictiveImputer


def test_one_sweep_equals_a_hand_loop_of_the_same_forests():
    X = table()
    model = RandomForestRegressor(n_estimators=5, n_jobs=1, random_state=3)
    imputer = PredictiveImputer(max_iter=1, base_model=model).fit(X)
    missing = np.isnan(X)
    order = np.argsort(missing.sum(axis=0))[::-1]
    np.testing.assert_array_equal(imputer.most_by_nan, order)
    assert list(order[:1]) != [3]                        # the most gaps first
    first_fill = SimpleImputer().fit(X)
    work = first_fill.transform(X)
    forests = [None] * 4
    for i in order:
        others = np.delete(work, i, axis=1)
        forests[i] = clone(model).fit(others[~missing[:, i]], work[~missing[:, i], i])
        work[missing[:, i], i] = forests[i].predict(others[missing[:, i]])
    expected = first_fill.transform(X)
    for i in range(4):                                   # transform: one pass in column order
        expected[missing[:, i], i] = forests[i].predict(np.delete(expected, i, axis=1)[missing[:, i]])
    np.testing.assert_array_equal(imputer.transform(X), expected)
    np.testing.assert_array_equal(imputer.fit_transform(X), expected)


@pytest.mark.parametrize("X_fraction, max_iter, tol, sweeps", [
    (0.0, 10, 0.001, 2),        # nothing missing: gamma is 0 twice
    (0.15, 1, 0.001, 1),
    (0.15, 4, 0.0, 4),          # a tol of 0 never passes
    (0.15, 4, -1.0, 4),
    (0.15, 0, 0.001, 0),
])
def test_number_of_sweeps(X_fraction, max_iter, tol, sweeps):
    FITS.clear()
    PredictiveImputer(max_iter=max_iter, tol=tol, base_model=CountingRegression()).fit(table(fraction=X_fraction))
    assert len(FITS) == 4 * sweeps and set(FITS) <= {3}


def test_converges_on_a_linear_relation():
    FITS.clear()
    imputer = PredictiveImputer(max_iter=50, base_model=CountingRegression())
    X = table()
    imputer.fit(X)
    assert 8 <= len(FITS) < 4 * 50                     # stopped by the tolerance
    out = imputer.transform(X)
    gaps = np.isnan(X[:, 2]) & ~np.isnan(X[:, 0]) & ~np.isnan(X[:, 1])
    np.testing.assert_allclose(out[gaps, 2], X[gaps, 0] + X[gaps, 1], atol=0.05)


def test_markers_and_the_caller_data():
    X = table()
    marked = np.where(np.isnan(X), -1.0, X)
    marked[0, 0] = np.nan
    kept = marked.copy()
    imputer = PredictiveImputer(missing_values=-1, max_iter=2, base_model=LinearRegression(),
                                base_imputer=SimpleImputer())
    out = imputer.fit(marked).transform(marked)
    np.testing.assert_array_equal(marked, kept)
    assert not np.isnan(out).any() and not (out == -1).any()
    reference = PredictiveImputer(max_iter=2, base_model=LinearRegression()).fit(np.where(kept == -1, np.nan, kept))
    np.testing.assert_array_equal(out, reference.transform(np.where(kept == -1, np.nan, kept)))
    assert imputer.transform(None) is None


def test_lag_windows_with_a_time_series_base():
    X = table(rows=40)[:, :2]
    imputer = PredictiveImputer(order=3, max_iter=2, base_imputer=LinearImputer(), base_model=LinearRegression())
    imputer.fit(X)
    assert len(imputer.estimators_) == 6 and len(imputer.most_by_nan) == 6
    out = imputer.transform(X)
    assert out.shape == X.shape and not np.isnan(out).any()
    np.testing.assert_allclose(out[~np.isnan(X)], X[~np.isnan(X)], atol=1e-12)
    with pytest.raises(Exception) as info:
        imputer.transform([[1.0, np.nan], [2.0, 3.0]])
    assert type(info.value) is Exception and info.value.args == (Messages.get_message(message_id="DIVEVIROZERA0057E"),)
    short = np.array([[1.0, 2.0], [3.0, -5.0]])
    np.testing.assert_array_equal(imputer.transform(short), short)
    assert imputer.transform(short).dtype == np.float64


def test_the_selector_as_base_imputer():
    X = table(rows=50)[:, :2]
    imputer = PredictiveImputer(order=5, max_iter=1, base_imputer=PreMLImputer(),
                                base_model=RandomForestRegressor(n_estimators=3, n_jobs=1, random_state=0))
    out = imputer.fit_transform(X)
    assert out.shape == X.shape and not np.isnan(out).any()
    assert isinstance(imputer._base_imputer, PreMLImputer) and imputer._base_imputer.selected_options


def test_skip_fit_and_pickles():
    imputer = PredictiveImputer(max_iter=1, base_model=LinearRegression())
    assert imputer.fit(table(), skip_fit=True) is imputer and not hasattr(imputer, "estimators_")
    imputer.fit(table(), skip_fit=False)
    estimators = imputer.estimators_
    imputer.fit(table(seed=1), skip_fit=1)
    assert imputer.estimators_ is estimators
    copy = pickle.loads(pickle.dumps(imputer))
    np.testing.assert_array_equal(copy.transform(table()), imputer.transform(table()))
    # an imputer stored before the working copies existed gets the stored objects themselves
    state = dict(imputer.__getstate__())
    del state["_base_imputer"], state["_base_model"]
    older = PredictiveImputer.__new__(PredictiveImputer)
    older.__setstate__(state)
    assert older._base_imputer is older.base_imputer and older._base_model is older.base_model
    state = dict(imputer.__getstate__())
    del state["_base_model"]
    partial = PredictiveImputer.__new__(PredictiveImputer)
    partial.__setstate__(state)
    assert not hasattr(partial, "_base_model")
