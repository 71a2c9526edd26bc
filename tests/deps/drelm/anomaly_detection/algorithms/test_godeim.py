import logging

import numpy as np
import pytest
from sklearn.covariance import GraphicalLasso, empirical_covariance, graphical_lasso, shrunk_covariance

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import godeim
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.godeim import AnomalyGraphLasso


def ill_conditioned():
    """Two nearly equal columns: scikit-learn's graphical lasso fails on them with
    FloatingPointError for a small alpha."""
    rng = np.random.default_rng(2)
    X = rng.normal(size=(10, 4))
    X[:, 1] = X[:, 0] * rng.uniform(0.9, 1.1) + 1e-3 * rng.normal(size=10)
    return X


def test_well_conditioned_data_fit_as_the_graphical_lasso(caplog):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 5))
    with caplog.at_level(logging.DEBUG):
        learner = AnomalyGraphLasso(alpha=0.2, max_iter=200).fit(X)
    expected = GraphicalLasso(alpha=0.2, max_iter=200).fit(X)
    for name in ("location_", "covariance_", "precision_"):
        np.testing.assert_array_equal(getattr(learner, name), getattr(expected, name))
    assert learner.n_iter_ == expected.n_iter_ and caplog.records == []


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
def test_an_ill_conditioned_fit_is_solved_on_a_shrunk_covariance():
    X = ill_conditioned()
    with pytest.raises(FloatingPointError):
        GraphicalLasso(alpha=1e-4).fit(X)
    learner = AnomalyGraphLasso(alpha=1e-4).fit(X)
    S, shrinkage = empirical_covariance(X), 0.1
    while True:
        try:
            covariance, precision, n_iter = graphical_lasso(shrunk_covariance(S, shrinkage=shrinkage), alpha=1e-4,
                                                            return_n_iter=True)
            break
        except FloatingPointError:
            shrinkage += 0.1
    np.testing.assert_array_equal(learner.covariance_, covariance)
    np.testing.assert_array_equal(learner.precision_, precision)
    assert learner.n_iter_ == n_iter
    np.testing.assert_allclose(learner.location_, X.mean(0))
    centred = AnomalyGraphLasso(alpha=1e-4, assume_centered=True).fit(X)
    np.testing.assert_array_equal(centred.location_, np.zeros(4))
    np.testing.assert_array_equal(centred.precision_, learner.precision_)  # the retry still centres


@pytest.fixture
def retries(monkeypatch, failing_solver):
    """Ordinary fits that fail with FloatingPointError, and retries that fail `failures` times."""

    def ordinary(self, X, y=None):
        self.location_ = np.zeros(X.shape[1]) if self.assume_centered else X.mean(0)
        raise FloatingPointError("Non SPD result")

    def install(failures, error=FloatingPointError):
        monkeypatch.setattr(GraphicalLasso, "fit", ordinary)
        return failing_solver(godeim, "graphical_lasso", failures, error)

    return install


def test_retries_shrink_by_repeated_additions(retries):
    calls = retries(3)
    rng = np.random.default_rng(1)
    X = rng.normal(size=(30, 3))
    learner = AnomalyGraphLasso(alpha=0.3, max_iter=500, tol=1e-2).fit(X)
    S = empirical_covariance(X)
    assert len(calls) == 4
    for (shrunk, args, kwargs), s in zip(calls, (0.1, 0.2, 0.30000000000000004, 0.4)):
        np.testing.assert_array_equal(shrunk, shrunk_covariance(S, shrinkage=s))
        assert args == () and kwargs == {"alpha": 0.3, "return_n_iter": True}  # no other solver setting
    np.testing.assert_array_equal(learner.precision_, graphical_lasso(calls[-1][0], 0.3)[1])


def test_every_attempt_failing_is_reported(retries):
    calls = retries(10)
    learner = AnomalyGraphLasso()
    with pytest.raises(FloatingPointError):
        learner.fit(np.random.default_rng(2).normal(size=(20, 3)))
    assert len(calls) == 10 and not hasattr(learner, "covariance_")


def test_other_errors_of_a_retry_pass_unchanged(retries, caplog):
    retries(1, error=ValueError)
    with caplog.at_level(logging.DEBUG), pytest.raises(ValueError, match="failed attempt"):
        AnomalyGraphLasso().fit(np.random.default_rng(3).normal(size=(20, 3)))
    assert caplog.records == []


def test_other_failures_of_the_ordinary_fit_are_logged_and_replaced(caplog):
    with caplog.at_level(logging.DEBUG), pytest.raises(Exception, match="^Error while training AnomalyGraphLasso$"):
        AnomalyGraphLasso().fit(np.ones((1, 3)))
    assert len(caplog.records) == 1
    record = caplog.records[0]
    assert record.levelno == logging.ERROR and record.name == godeim.__name__ and record.exc_info is not None
    with pytest.raises(TypeError):
        AnomalyGraphLasso().fit(np.ones((5, 2)), None)
    # a table that fails to train carries no note; a series given flat is told the line that makes it a column
    with pytest.raises(Exception) as table:
        AnomalyGraphLasso().fit(np.ones((1, 3)))
    assert getattr(table.value, "__notes__", []) == []
    values = np.random.default_rng(4).normal(size=30)
    for flat, line in ((values, "X.reshape(-1, 1)."), (values.tolist(), "np.asarray(X, dtype=float).reshape(-1, 1).")):
        with pytest.raises(Exception, match="^Error while training AnomalyGraphLasso$") as refused:
            AnomalyGraphLasso().fit(flat)
        assert type(refused.value) is Exception
        (note,) = refused.value.__notes__
        assert note.startswith("AnomalyGraphLasso takes a two-dimensional numeric numpy array") and note.endswith(line)
