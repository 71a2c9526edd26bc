"""The iterative imputer whose fitted steps are dictionaries: equal to scikit-learn's, the
state between calls, pickles without the step record type, and refits without steps."""
import pickle

import numpy as np
import pytest
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.impute import IterativeImputer

from divevi_ro_zera.drelm.imputers.siglaer import ExtendedIterativeImputer


def table(rows=80, seed=0):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, 4))
    X[:, 3] = X[:, 0] - 2 * X[:, 1]
    X[rng.random(X.shape) < 0.15] = np.nan
    return X


def test_same_imputation_as_the_iterative_imputer_and_its_state():
    X, Y = table(), table(seed=1)
    ours, theirs = ExtendedIterativeImputer(random_state=0), IterativeImputer(random_state=0)
    np.testing.assert_array_equal(ours.fit_transform(X), theirs.fit_transform(X))
    assert ours.imputation_sequence_ == []
    steps = ours.new_imputation_sequence_
    assert [s["feat_idx"] for s in steps] == [t.feat_idx for t in theirs.imputation_sequence_]
    assert set(steps[0]) == {"feat_idx", "neighbor_feat_idx", "estimator"}
    estimators = [s["estimator"] for s in steps]
    np.testing.assert_array_equal(ours.transform(Y), theirs.transform(Y))
    np.testing.assert_array_equal(ours.transform(Y), theirs.transform(Y))     # twice, the same
    assert ours.imputation_sequence_ == [] and [s["estimator"] for s in ours.new_imputation_sequence_] == estimators
    np.testing.assert_array_equal(ours.fit_transformform(X, None), theirs.fit_transform(X))
    assert ExtendedIterativeImputer(random_state=0).fit(X).transform(Y).tolist() == theirs.transform(Y).tolist()
    with pytest.raises(TypeError):
        ours.fit_transformform(X)
    with pytest.raises(AttributeError):
        ExtendedIterativeImputer().transform(X)


def test_pickles_hold_no_step_records():
    X = table()
    imputer = ExtendedIterativeImputer(random_state=2).fit(X)
    data = pickle.dumps(imputer)
    assert b"_ImputerTriplet" not in data
    copy = pickle.loads(data)
    np.testing.assert_array_equal(copy.transform(table(seed=4)), imputer.transform(table(seed=4)))
    assert b"_ImputerTriplet" not in pickle.dumps(copy)


def test_usable_after_a_failed_transform():
    X = table()
    imputer = ExtendedIterativeImputer(random_state=0).fit(X)
    expected = imputer.transform(X)
    steps = list(imputer.new_imputation_sequence_)
    with pytest.raises(ValueError):
        imputer.transform(X[:, :3])
    # A transform works on a copy: even a failed one leaves the fitted steps as they were.
    assert imputer.imputation_sequence_ == [] and imputer.new_imputation_sequence_ == steps
    np.testing.assert_array_equal(imputer.transform(X), expected)
    assert imputer.imputation_sequence_ == [] and len(imputer.new_imputation_sequence_) > 0


def test_a_refit_that_learns_no_step_transforms_without_the_earlier_steps():
    X, Y = table(), table(seed=3)
    imputer = ExtendedIterativeImputer(random_state=0).fit(X)
    imputer.set_params(max_iter=0).fit(Y)
    assert imputer.new_imputation_sequence_ == []
    np.testing.assert_array_equal(imputer.transform(X), IterativeImputer(random_state=0, max_iter=0).fit(Y).transform(X))
    fresh = ExtendedIterativeImputer(max_iter=0).fit(Y)
    np.testing.assert_array_equal(fresh.transform(X), imputer.transform(X))


def test_one_fitted_imputer_transforms_from_many_threads_as_in_sequence():
    from concurrent.futures import ThreadPoolExecutor

    from divevi_ro_zera.drelm.imputers.toubrel import FlattenIterativeImputer

    X = table(rows=120)
    tables = [table(rows=60, seed=s) for s in range(4)]
    for imputer in (ExtendedIterativeImputer(random_state=0).fit(X), FlattenIterativeImputer(order=3).fit(X)):
        expected = [imputer.transform(t) for t in tables]
        with ThreadPoolExecutor(16) as pool:
            results = list(pool.map(lambda i: (i % 4, imputer.transform(tables[i % 4])), range(96)))
        for k, result in results:
            np.testing.assert_array_equal(result, expected[k])
