"""Cross-validation of imputers over masking folds: against a hand loop, over a worker pool, with the failed-fit
policy, progress lines and the scoring checks; the library's imputers scored beside scikit-learn's."""
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
import sklearn.model_selection._validation as sk_validation
from sklearn.base import BaseEstimator, clone
from sklearn.exceptions import FitFailedWarning
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.impute import IterativeImputer, SimpleImputer

from divevi_ro_zera.deps.drelm.imputation import interpolators, krulis
from divevi_ro_zera.deps.drelm.imputation.krulis import (MCARImputationKFold, TsIIDConsecutiveKFold,
                                                         _check_multimetric_scoring, _fit_and_score_impute,
                                                         _index_param_value, _multimetric_score, _score,
                                                         cross_val_score_impute, cross_validate_impute)
from divevi_ro_zera.drelm.imputers.brouteik import PCAImputer
from divevi_ro_zera.drelm.imputers.toubrel import FlattenKNNImputer


def hidden_error(imputer, masked, truth):
    """Mean absolute error of the imputed values on the hidden cells."""
    gaps = np.isnan(masked)
    return float(-np.abs(imputer.transform(masked)[gaps] - truth[gaps]).mean())


def series(rows=80, cols=3, seed=0):
    t = np.arange(rows)[:, None]
    return np.sin(t / 6.0 + np.arange(cols)) + 0.01 * np.random.default_rng(seed).normal(size=(rows, cols))


class Folds:
    """A splitter of fixed folds."""

    def __init__(self, folds):
        self.folds = folds

    def split(self, X, y=None, groups=None):
        yield from self.folds

    def get_n_splits(self, X=None, y=None, groups=None):
        return len(self.folds)


class FailsOnMarker(BaseEstimator):
    """Fails to fit when the masked copy holds -99."""

    def fit(self, X, **fit_params):
        if (np.asarray(X) == -99).any():
            raise RuntimeError("marker seen")
        self.fit_params_ = fit_params
        return self

    def transform(self, X):
        return np.nan_to_num(X)


class PredictingImputer(SimpleImputer):
    def predict(self, X):
        return self.transform(X)

    def score(self, X, y=None):
        return 0.0


def test_scores_equal_a_hand_loop_and_do_not_depend_on_the_pool():
    X = series()
    cv = MCARImputationKFold(4, 3)
    scores = cross_val_score_impute(SimpleImputer(), X, scoring=hidden_error, cv=cv)
    by_hand = [hidden_error(clone(SimpleImputer()).fit(masked), masked, truth) for masked, truth in cv.split(X)]
    np.testing.assert_allclose(scores, by_hand, rtol=0, atol=0)
    pooled = cross_val_score_impute(SimpleImputer(), X, scoring=hidden_error, cv=cv, n_jobs=2)
    np.testing.assert_array_equal(pooled, scores)
    assert scores.shape == (4,) and (scores < 0).all()


@pytest.mark.parametrize("imputer", [
    SimpleImputer(), IterativeImputer(random_state=0), interpolators.AkimaImputer(), interpolators.LinearImputer(),
    PCAImputer(), FlattenKNNImputer(),
], ids=lambda e: type(e).__name__)
def test_imputers_fit_on_the_masked_copy_and_fill_every_gap(imputer):
    X = series()
    cv = TsIIDConsecutiveKFold(3, 5, 0.1)
    estimator = imputer

    def fills_every_gap(fitted, masked, truth):
        filled = np.asarray(fitted.transform(masked))
        assert filled.shape == truth.shape and not np.isnan(filled).any()
        return hidden_error(fitted, masked, truth)

    scores = cross_val_score_impute(estimator, X, scoring=fills_every_gap, cv=cv)
    assert scores.shape == (3,) and np.isfinite(scores).all()
    # The interpolating imputers beat a column mean on a smooth series.
    if isinstance(imputer, interpolators.LinearImputer):
        assert scores.mean() > cross_val_score_impute(SimpleImputer(), X, scoring=hidden_error, cv=cv).mean()


def test_result_keys_estimators_and_metrics():
    X = series(40)
    cv = MCARImputationKFold(3, 0)
    single = cross_validate_impute(SimpleImputer(), X, scoring=hidden_error, cv=cv)
    assert list(single) == ["fit_time", "score_time", "test_score"]
    assert all(v.shape == (3,) for v in single.values())
    named = cross_validate_impute(PredictingImputer(), X, scoring=["neg_mean_absolute_error", "r2"], cv=cv,
                                  return_estimator=True)
    assert list(named) == ["fit_time", "score_time", "estimator", "test_neg_mean_absolute_error", "test_r2"]
    assert len(named["estimator"]) == 3 and all(hasattr(e, "statistics_") for e in named["estimator"])
    several = cross_validate_impute(SimpleImputer(), X, scoring={"b": hidden_error, "a": hidden_error}, cv=cv)
    assert list(several)[2:] == ["test_b", "test_a"]
    np.testing.assert_array_equal(several["test_a"], single["test_score"])
    # The default splitter: ten uniform folds.
    assert cross_val_score_impute(SimpleImputer(), X, scoring=hidden_error).shape == (10,)
    with pytest.raises(ValueError, match="True value is not supported for return_train_score and "
                                         "return_n_test_samples"):
        cross_validate_impute(SimpleImputer(), X, scoring=hidden_error, cv=cv, return_train_score=True)
    with pytest.raises(ValueError, match="yielded no fold"):
        cross_validate_impute(SimpleImputer(), X, scoring=hidden_error, cv=MCARImputationKFold(0))


def fail_folds():
    good = np.ones((4, 2))
    return Folds([(good, good), (np.full((4, 2), -99.0), good), (good, good)])


def score_one(estimator, masked, truth):
    return 1.0


def test_a_failed_fit_scores_error_score_with_a_warning():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = cross_validate_impute(FailsOnMarker(), np.ones((4, 2)), scoring={"a": score_one, "b": score_one},
                                       cv=fail_folds(), error_score=np.nan)
    failed = [w for w in caught if issubclass(w.category, FitFailedWarning)]
    assert len(failed) == 1
    assert str(failed[0].message) == ("Estimator fit failed. The score on this train-test partition for these "
                                      "parameters will be set to nan. Details: \nRuntimeError: marker seen\n")
    for key in ("test_a", "test_b"):
        np.testing.assert_array_equal(result[key], [1.0, np.nan, 1.0])
    assert result["score_time"][1] == 0.0
    with pytest.warns(FitFailedWarning, match="set to 0.500000"):
        assert _fit_and_score_impute(FailsOnMarker(), None, None, score_one, np.full((2, 2), -99.0), None, 0,
                                     None, None, error_score=0.5) == [0.5]


def test_raise_policies():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeError, match="marker seen"):
            cross_validate_impute(FailsOnMarker(), np.ones((4, 2)), scoring=score_one, cv=fail_folds(),
                                  error_score="raise")
    with pytest.warns(FutureWarning, match="From version 0.22, errors during fit"):
        with pytest.raises(RuntimeError, match="marker seen"):
            cross_val_score_impute(FailsOnMarker(), np.ones((4, 2)), scoring=score_one, cv=fail_folds())
    with pytest.raises(ValueError, match="error_score must be the string 'raise' or a numeric value"):
        cross_validate_impute(FailsOnMarker(), np.ones((4, 2)), scoring=score_one, cv=fail_folds(),
                              error_score="nan")
    good = np.ones((4, 2))
    result = cross_validate_impute(FailsOnMarker(), good, scoring=score_one, cv=Folds([(good, good)]),
                                   error_score="nan")
    np.testing.assert_array_equal(result["test_score"], [1.0])


def test_progress_lines(capsys):
    good = np.ones((4, 2))
    cv = Folds([(good, good)] * 2)
    cross_validate_impute(FailsOnMarker(), good, scoring={"hit": score_one}, cv=cv, verbose=1)
    assert capsys.readouterr().out == ""
    cross_validate_impute(FailsOnMarker(), good, scoring={"hit": score_one}, cv=cv, verbose=2)
    lines = [line for line in capsys.readouterr().out.splitlines() if line.startswith("[CV] ")]
    assert len(lines) == 2
    for line in lines:
        end = line[line.index(" , total=") + 1:]
        assert line == "[CV] " + "." * (64 - len(end)) + " " + end
    _fit_and_score_impute(FailsOnMarker(), good, None, {"hit": score_one, "again": score_one}, good, good, 3,
                          None, None)
    assert ", hit=1.0, again=1.0, total=" in capsys.readouterr().out


def test_fit_params_reach_fit_whole():
    X = np.ones((4, 2))
    weights = np.arange(4.0)
    [result] = [_fit_and_score_impute(FailsOnMarker(), X, None, score_one, X, X, 0, None,
                                      {"w": weights, "k": 3}, return_estimator=True)[-1]]
    np.testing.assert_array_equal(result.fit_params_["w"], weights)
    assert result.fit_params_["k"] == 3


def test_scores_must_be_numbers():
    X = np.ones((3, 2))
    assert _score(None, X, X, lambda e, a, b: np.float32(0.25)) == 0.25
    assert type(_score(None, X, X, lambda e, a, b: np.float64(1.5))) is float
    assert _score(None, X, None, lambda e, a: 2) == 2            # two arguments without y_test

    def bad(e, a, b):
        return "bad"

    with pytest.raises(ValueError) as info:
        _score(None, X, X, bad)
    assert str(info.value) == f"scoring must return a number, got bad (<class 'str'>) instead. (scorer={bad!r})"
    with pytest.raises(ValueError, match=r"got \[1 2\] \(<class 'numpy.ndarray'>\)"):
        _score(None, X, X, lambda e, a, b: np.array([1, 2]))
    assert _multimetric_score(None, X, X, {"a": lambda e, a, b: 1, "b": lambda e, a, b: 2}) == {"a": 1, "b": 2}
    with pytest.raises(ValueError) as info:
        _multimetric_score(None, X, X, {"a": lambda e, a, b: 1, "b": lambda e, a, b: [1]})
    assert str(info.value).endswith(") instead. (scorer=b)")
    with pytest.raises(TypeError):
        _multimetric_score(None, X, X)


def test_index_param_value_and_its_place_in_scikit_learn():
    X = np.zeros((4, 2))
    idx = np.array([3, 1])
    assert _index_param_value(X, 5, idx) == 5
    assert _index_param_value(X, [10, 11, 12, 13], idx) == [13, 11]
    short = [1, 2]
    assert _index_param_value(X, short, idx) is short
    picked = _index_param_value(X, sp.coo_matrix(np.arange(8.0).reshape(4, 2)), idx)
    assert sp.isspmatrix_csr(picked) and picked.toarray().tolist() == [[6, 7], [2, 3]]
    assert sk_validation._index_param_value is krulis._index_param_value


def repr_in_quotes(value):
    return repr(repr(value))


@pytest.mark.parametrize("scoring, message", [
    (["a", "a"], "The list/tuple elements must be unique strings of predefined scorers. Duplicate elements were "
                 "found in the given list. " + repr_in_quotes(["a", "a"])),
    (["r2", hidden_error], "The list/tuple elements must be unique strings of predefined scorers. One or more of "
                           "the elements were callables. Use a dict of score name mapped to the scorer callable. "
                           "Got " + repr_in_quotes(["r2", hidden_error])),
    (["r2", 1], "The list/tuple elements must be unique strings of predefined scorers. Non-string types were found "
                "in the given list. Got " + repr_in_quotes(["r2", 1])),
    (["r2", ["x"]], "The list/tuple elements must be unique strings of predefined scorers. "),
    ([], "The list/tuple elements must be unique strings of predefined scorers. Empty list was given. '[]'"),
    (set(), "The list/tuple elements must be unique strings of predefined scorers. Empty list was given. "
            "'set()'"),
    ({}, "An empty dict was passed. '{}'"),
    ({1: "r2"}, "Non-string types were found in the keys of the given dict. scoring=\"{1: 'r2'}\""),
    (3, "scoring should either be a single string or callable for single metric evaluation or a list/tuple of "
        "strings or a dict of scorer name mapped to the callable for multiple metric evaluation. Got 3 of type "
        "<class 'int'>"),
], ids=["duplicates", "callable", "number", "unhashable", "empty list", "empty set", "empty dict", "dict key",
        "integer"])
def test_scoring_arguments_refused(scoring, message):
    with pytest.raises(ValueError) as info:
        _check_multimetric_scoring(PredictingImputer(), scoring)
    assert str(info.value) == message


def test_scoring_arguments_accepted():
    estimator = PredictingImputer()
    for scoring in (None, "r2", hidden_error):
        scorers, multimetric = _check_multimetric_scoring(estimator, scoring)
        assert list(scorers) == ["score"] and multimetric is False
    scorers, multimetric = _check_multimetric_scoring(estimator, ("r2", "neg_mean_absolute_error"))
    assert list(scorers) == ["r2", "neg_mean_absolute_error"] and multimetric is True
    assert _check_multimetric_scoring(estimator, {"mine": hidden_error})[0] == {"mine": hidden_error}
