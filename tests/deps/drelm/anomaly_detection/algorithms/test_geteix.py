"""The self-tuning local outlier factor: the native factors of a whole grid against
scikit-learn's fits, the choice against one fit per grid point, and the rules of the search."""
import copy
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.neighbors import LocalOutlierFactor

from divevi_ro_zera._native import anomaly as native
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import geteix
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._lof_grid import GridFactors
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.geteix import LOFCV
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grouglak import ExtendedLocalOutlierFactor

rng = np.random.default_rng(4)
DATA = np.vstack([rng.normal(size=(1960, 3)), rng.normal(0, 4, size=(40, 3))])  # 2,000 rows


class FittedEachTime(LocalOutlierFactor):
    """A subclass: the grid fits it at every point, as any detector the native graph does not serve."""


class FixedFactors:
    """A detector without neighbour or contamination parameters whose factors are given."""

    def __init__(self, factors=None):
        self.factors = factors

    def get_params(self, deep=True):
        return {"factors": self.factors}

    def set_params(self, **params):
        self.factors = params["factors"]
        return self

    def fit_predict(self, X):
        self.negative_outlier_factor_ = np.asarray(self.factors, dtype=float)

    def fit(self, X):
        self.fit_predict(X)
        return self


@pytest.mark.parametrize("detector, X", [
    (ExtendedLocalOutlierFactor(), DATA[:500]),
    (LocalOutlierFactor(metric="euclidean", algorithm="brute"), DATA[:500]),
    (LocalOutlierFactor(algorithm="ball_tree", leaf_size=5), pd.DataFrame(DATA[:300])),
    (LocalOutlierFactor(metric="l2"), np.round(DATA[:400] * 1000).astype(np.int64)),
    (LocalOutlierFactor(n_neighbors=2), rng.normal(size=(7, 1))),
])
def test_native_factors_equal_each_fit(detector, X):
    grid = [1, 2, 5, 10, 15, 40]
    factors = GridFactors(X, grid)
    for k in grid:
        clf = copy.copy(detector).set_params(n_neighbors=k, contamination=0.1)
        with warnings.catch_warnings(record=True) as ours:
            warnings.simplefilter("always")
            got = factors.of(clf)
        with warnings.catch_warnings(record=True) as theirs:
            warnings.simplefilter("always")
            clf.fit_predict(X)
        np.testing.assert_allclose(got, clf.negative_outlier_factor_, rtol=1e-9, atol=0)
        assert [str(w.message) for w in ours] == [str(w.message) for w in theirs]


def test_grid_factors_leave_other_detectors_to_their_fits():
    X = DATA[:100]
    for detector in (FittedEachTime(), LocalOutlierFactor(p=1), LocalOutlierFactor(metric="manhattan"),
                     LocalOutlierFactor(metric_params={"p": 2}), LocalOutlierFactor(novelty=True), FixedFactors()):
        assert GridFactors(X, [5]).of(detector) is None
    for data in (X.astype(np.float32), __import__("scipy.sparse", fromlist=["csr_matrix"]).csr_matrix(X)):
        assert GridFactors(data, [5]).of(LocalOutlierFactor(n_neighbors=5)) is None
    # Parameter and data errors are those of a fit.
    for detector, data in [(LocalOutlierFactor(n_neighbors=0), X), (LocalOutlierFactor(contamination=0.7), X),
                           (LocalOutlierFactor(), np.vstack([X, [[np.nan, 0, 0]]]))]:
        with pytest.raises(ValueError) as ours:
            GridFactors(data, [5]).of(detector)
        with pytest.raises(ValueError) as theirs:
            detector.fit_predict(data)
        assert str(ours.value) == str(theirs.value)
    with pytest.raises(ValueError, match="below the number of rows"):
        native.lof_grid(X, [100])
    with pytest.raises(ValueError, match="finite"):
        native.lof_grid(np.array([[0.0], [np.inf]]), [1])


def test_choice_equals_one_fit_per_grid_point(capsys):
    fast = LOFCV().fit(DATA)
    printed = capsys.readouterr().out
    assert printed == "2\n20\n"
    slow = LOFCV(base_estimator=FittedEachTime()).fit(DATA)
    assert capsys.readouterr().out == printed
    pair = lambda m: (m.best_estimator_.n_neighbors, m.best_estimator_.contamination)
    assert pair(fast) == pair(slow)
    assert type(fast.best_estimator_) is ExtendedLocalOutlierFactor
    assert not hasattr(fast.best_estimator_, "negative_outlier_factor_")
    # The shared default detector is copied, never configured or fitted.
    default = LOFCV.__init__.__defaults__[0]
    assert default.get_params() == ExtendedLocalOutlierFactor().get_params()
    assert not hasattr(default, "negative_outlier_factor_")

    # A tuned instance keeps its choice, also for other data, and prints nothing.
    assert fast.fit(DATA[:10]) is fast and capsys.readouterr().out == "" and pair(fast) == pair(slow)
    scores = fast.fit_predict_score(DATA[:300])
    assert scores is fast.best_estimator_.negative_outlier_factor_ and scores.shape == (300,)
    np.testing.assert_array_equal(scores, LocalOutlierFactor(n_neighbors=pair(fast)[0]).fit(DATA[:300]).negative_outlier_factor_)
    assert fast.fit_predict_score(DATA[:50]).shape == (50,)
    normalised = LOFCV(base_estimator=ExtendedLocalOutlierFactor(normalize_score=True)).fit(DATA)
    assert (normalised.fit_predict_score(DATA[:100]) < -0.5).all()  # raw factors, not logistic values


@pytest.mark.parametrize("rows, contaminations, printed, tuned", [
    (1999, [0.001, 0.01], "1\n", False),
    (2000, [0.001, 0.01], "2\n20\n", True),
    (199, [0.01], "1\n", False),
    (200, [0.01], "2\n", True),
    (1000, [0.01, 0.001], "10\n1\n", False),
])
def test_too_few_samples(capsys, rows, contaminations, printed, tuned):
    m = LOFCV(contaminations=contaminations)
    if tuned:
        m.fit(DATA[:rows])
        assert m.best_estimator_.contamination in contaminations
    else:
        with pytest.raises(Exception, match="^There are no enough samples for cv$"):
            m.fit(DATA[:rows])
        assert not hasattr(m, "best_estimator_")
    assert capsys.readouterr().out == printed


@pytest.mark.parametrize("ratings, chosen", [
    ([0.7, 0.7], 0.02),            # equal ratings: the later contamination
    ([0.9, 0.2], 0.01),
    ([0.0, 0.0], 0.02),            # a rating of 0.0 can win
    ([np.nan, 0.3], 0.02),         # a rating that is not a number never wins
])
def test_rating_rule(monkeypatch, capsys, ratings, chosen):
    given = iter(ratings)

    class Rating:
        def __init__(self, df, nc):
            self.value = next(given)

        def cdf(self, t):
            return self.value

    monkeypatch.setattr(geteix, "nct", Rating)
    m = LOFCV(contaminations=[0.01, 0.02]).fit(DATA[:400])
    assert m.best_estimator_.contamination == chosen


def test_no_winner_leaves_the_instance_untuned(monkeypatch, capsys):
    class NoRating:
        def __init__(self, df, nc):
            pass

        def cdf(self, t):
            return np.nan

    monkeypatch.setattr(geteix, "nct", NoRating)
    m = LOFCV()
    with pytest.raises(KeyError):
        m.fit(DATA)
    assert not hasattr(m, "best_estimator_")
    monkeypatch.undo()
    assert m.fit(DATA).best_estimator_.n_neighbors in (5, 10, 15)  # a later fit runs in full


def ratings_seen(monkeypatch, base_estimator, rows=400):
    """Fits with one contamination, 0.01, and returns (degrees of freedom, non-centrality, t)."""
    seen = []
    original = geteix.nct

    class Recording:
        def __init__(self, df, nc):
            seen.append((df, nc))
            self.inner = original(df, nc)

        def cdf(self, t):
            seen.append(t)
            return self.inner.cdf(t)

    monkeypatch.setattr(geteix, "nct", Recording)
    m = LOFCV(base_estimator=base_estimator, neighbors=[5, 10], contaminations=[0.01]).fit(DATA[:rows])
    (df, nc), t = seen
    return m, df, nc, t


def test_statistics_of_detectors_without_grid_parameters(monkeypatch, capsys):
    # Constant factors: both sets have zero variance, the denominator is sqrt(eps) and t is 0.
    m, df, nc, t = ratings_seen(monkeypatch, FixedFactors(-np.ones(400)))
    assert (df, nc, t) == (6, 0.0, 0.0)  # 2 * samps - 2 with samps 4
    assert m.best_estimator_.get_params() == {"factors": m.base_estimator.factors}
    # Sets equal within, their log means 2 apart.
    m, df, nc, t = ratings_seen(monkeypatch, FixedFactors(-np.exp(np.r_[np.zeros(396), np.full(4, 2.0)])))
    assert t == nc == pytest.approx(2.0 / np.sqrt(1e-8))


def test_grid_and_fit_errors(capsys):
    with pytest.raises(IndexError):
        LOFCV(neighbors=[]).fit(DATA)
    with pytest.raises(ValueError):
        LOFCV(neighbors=[5, 0]).fit(DATA)
    with pytest.raises(AttributeError):  # a novelty detector offers no fit_predict
        LOFCV(base_estimator=LocalOutlierFactor(novelty=True)).fit(DATA)
    with pytest.raises(NotFittedError):
        LOFCV().fit_predict_score(DATA)
    holey = DATA.copy()
    holey[5, 0] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        LOFCV().fit(holey)
    assert capsys.readouterr().out.endswith("2\n")
    assert LOFCV().get_params()["neighbors"] == [5, 10, 15]
    assert LOFCV().get_params(deep=True)["base_estimator__n_neighbors"] == 20
