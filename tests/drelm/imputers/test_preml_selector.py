"""The best-interpolator selector: candidate list, hidden cells, scores, the choice and its
queries."""
import math
import pickle
import random

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from divevi_ro_zera.drelm.imputers.interpolators import (
    AkimaImputer, CubicImputer, LinearImputer, PolynomialImputer, PreMLImputer, QuadraticImputer, SplineImputer)
from divevi_ro_zera.utils.messages.messages import Messages

BUILT_IN = [(PolynomialImputer, 1), (PolynomialImputer, 2), (PolynomialImputer, 3), (PolynomialImputer, 5),
            (SplineImputer, 3), (SplineImputer, 4), (SplineImputer, 5), (CubicImputer, None),
            (LinearImputer, None), (AkimaImputer, None), (QuadraticImputer, None)]


def series(rows=80, columns=2, seed=0, fraction=0.1):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)[:, None]
    X = np.sin(t / 6.0 + np.arange(columns)) * 3 + 0.05 * rng.normal(size=(rows, columns))
    X[rng.random((rows, columns)) < fraction] = np.nan
    return X


class Fixed:
    """A candidate that fills every missing cell with one value and records its inputs."""

    def __init__(self, value, fail=False):
        self.value, self.fail, self.seen = value, fail, []

    def fit_transform(self, X):
        if self.fail:
            raise RuntimeError("cannot fill")
        self.seen.append(np.array(X, copy=True))
        out = np.array(X, dtype=float)
        out[np.isnan(out)] = self.value
        return out


def test_built_in_candidates():
    selector = PreMLImputer(time_column=0, missing_values=-999.0)
    first, second = selector._prepare_options(), selector._prepare_options()
    assert [(type(c), getattr(c, "order", None)) for c in first] == BUILT_IN
    assert all(c.time_column == 0 and c.missing_values == -999.0 and c.enable_fillna is True for c in first)
    assert all(a is not b for a, b in zip(first, second))
    assert not hasattr(selector, "default_options")
    selector.time_column = 2
    assert first[0].time_column == 0 and selector._prepare_options()[0].time_column == 2
    with pytest.raises(TypeError):
        selector._prepare_options(1)


def test_parameters_fit_and_skip_fit():
    selector = PreMLImputer()
    assert selector.get_params() == {"time_column": -1, "missing_values": selector.missing_values,
                                     "random_state": 0, "random_sample_size": None}
    assert np.isnan(selector.missing_values)
    assert selector.fit(None, skip_fit=True) is selector and not hasattr(selector, "default_options")
    assert selector.fit(None, skip_fit=False) is selector and len(selector.default_options) == 11
    own = [Fixed(0.0)]
    selector.default_options = own
    selector.fit(np.zeros((3, 1)))
    assert selector.default_options is not own and len(selector.default_options) == 11
    assert type(clone(selector)) is PreMLImputer


def test_choice_is_the_candidate_with_the_lowest_error():
    X = series()
    selector = PreMLImputer()
    out = selector.transform(X)
    assert len(selector.default_options) == 11 and len(selector.options_score) == 11
    scores = np.asarray(selector.options_score)
    best = int(np.nanargmin(scores))
    assert selector.selected_options[0] == best
    assert selector.selected_options == [i for i, s in enumerate(scores) if s == scores[best]]
    chosen, score = selector.get_best_imputer()
    assert chosen is selector.default_options[best] and score == scores[best]
    np.testing.assert_array_equal(out, type(chosen)(**chosen.get_params()).fit_transform(X))
    pairs = selector.get_performance_score()
    assert [c for c, _ in pairs] == selector.default_options and [s for _, s in pairs] == selector.options_score
    # The candidate list is kept: a second call scores the same objects again.
    options = list(selector.default_options)
    selector.transform(X)
    assert all(a is b for a, b in zip(options, selector.default_options))


def test_hidden_cells_scores_and_ties():
    X = np.arange(1.0, 61.0).reshape(20, 3)
    X[[2, 7, 11], [0, 1, 2]] = np.nan
    candidates = [Fixed(0.0), Fixed(1.0, fail=True), Fixed(0.0), Fixed(100.0)]
    selector = PreMLImputer(random_state=4)
    selector.default_options = candidates
    out = selector.transform(X)
    known = 60 - 3
    hidden = math.ceil(known * 0.1)                              # 57 known cells: 6 hidden
    masked = candidates[0].seen[0]
    assert np.isnan(masked).sum() == 3 + hidden
    np.testing.assert_array_equal(candidates[2].seen[0], masked)   # every candidate sees the same block
    # Errors on the hidden cells only: |value - fill| averaged over the block, by column.
    expected = np.mean([np.abs(np.where(np.isnan(masked) & ~np.isnan(X), X, 0.0)[:, c]).mean() for c in range(3)])
    assert selector.options_score[0] == pytest.approx(expected)
    assert math.isnan(selector.options_score[1])
    assert selector.selected_options == [0, 2]                   # a tie: both listed, the first chosen
    assert selector.get_best_imputer()[0] is candidates[0]
    np.testing.assert_array_equal(out, np.where(np.isnan(X), 0.0, X))
    # The same seed and data hide the same cells.
    again = PreMLImputer(random_state=4)
    again.default_options = [Fixed(0.0)]
    again.transform(X)
    np.testing.assert_array_equal(again.default_options[0].seen[0], masked)


def test_worked_example_scores_only_known_cells():
    class Answer:
        def fit_transform(self, X):
            return np.array([[2.0, 2.0], [3.0, 5.0]])

    block = np.array([[1.0, 2.0], [3.0, np.nan]])
    # Column errors 0.5 and 0 (the data's own gap is not scored).
    assert PreMLImputer._score(Answer(), block, block) == pytest.approx(0.25)
    assert block[1, 1] != block[1, 1]                             # the block is left as it was

    class Unfilled:
        def fit_transform(self, X):
            return np.array([[np.nan, 2.0], [3.0, np.nan]])

    assert PreMLImputer._score(Unfilled(), block, block) == pytest.approx(0.25)   # the unfilled 1 counts as 0

    class Wrong:
        def fit_transform(self, X):
            return np.ones((3, 2))

    assert math.isnan(PreMLImputer._score(Wrong(), block, block))
    assert math.isnan(PreMLImputer._score(Fixed(0.0), np.array([[np.inf, 1.0]]), np.array([[np.inf, 1.0]])))


@pytest.mark.parametrize("size, rows, expected_rows", [
    (None, 200, 200), (50, 200, 50), (500, 200, 200), (0.25, 10, 3), (0.25, 100, 25), (0, 20, 0)])
def test_scored_block_rows(size, rows, expected_rows):
    X = np.arange(float(rows * 2)).reshape(rows, 2)
    selector = PreMLImputer(random_sample_size=size)
    probe = Fixed(0.0)
    selector.default_options = [probe, Fixed(1.0)]
    out = selector.transform(X)
    assert selector.random_sample_size == size                    # the parameter is never rewritten
    if expected_rows:
        assert probe.seen[0].shape == (expected_rows, 2)
        np.testing.assert_array_equal(np.where(np.isnan(probe.seen[0]), X[rows - expected_rows:], probe.seen[0]),
                                      X[rows - expected_rows:])
    else:
        assert np.isnan(selector.options_score).all() and selector.selected_options == [0]
    assert out.shape == (rows, 2)


@pytest.mark.filterwarnings("ignore:Error in PolynomialImputer imputation")
def test_inputs_markers_and_the_caller_data():
    X = np.array([1.0, -1.0, 3.0, 4.0, -1.0, 6.0, 7.0, 8.0, 9.0, 10.0])
    selector = PreMLImputer(missing_values=-1)
    out = selector.transform(X)
    assert out.shape == (10, 1)
    np.testing.assert_allclose(out[[1, 4], 0], [2.0, 5.0])
    assert X[1] == -1.0
    frame = pd.DataFrame({"a": [1.0, np.nan, 3.0, 4.0, 5.0, 6.0]})
    result = PreMLImputer().transform(frame)
    assert isinstance(result, np.ndarray) and result.shape == (6, 1) and np.isnan(frame.iloc[1, 0])
    assert PreMLImputer().transform(None) is None
    ints = np.array([[1], [-1], [3], [4], [5], [6]])
    np.testing.assert_allclose(PreMLImputer(missing_values=-1).transform(ints)[1, 0], 2.0)


def test_global_generator_is_left_alone():
    random.seed(11)
    expected = [random.random() for _ in range(3)]
    random.seed(11)
    PreMLImputer().transform(series(rows=30))
    assert [random.random() for _ in range(3)] == expected


def test_failures_and_queries_before_transform():
    selector = PreMLImputer()
    with pytest.raises(Exception) as best:
        selector.get_best_imputer()
    assert best.value.args == (Messages.get_message(message_id="DIVEVIROZERA0059E"),)
    with pytest.raises(Exception) as scores:
        selector.get_performance_score()
    assert scores.value.args == (Messages.get_message(message_id="DIVEVIROZERA0063E"),)
    assert best.value.args[0] and scores.value.args[0]
    selector.fit(None)
    with pytest.raises(Exception) as scores:
        selector.get_performance_score()
    assert scores.value.args == (Messages.get_message(message_id="DIVEVIROZERA0063E"),)
    every_one_fails = PreMLImputer()
    every_one_fails.default_options = [Fixed(0.0, fail=True), Fixed(1.0, fail=True)]
    with pytest.raises(RuntimeError):
        every_one_fails.transform(series(rows=20))              # the first candidate's own failure
    assert every_one_fails.selected_options == [0]
    empty = PreMLImputer()
    empty.default_options = []
    with pytest.raises(ValueError):
        empty.transform(series(rows=20))
    with pytest.raises(TypeError):
        PreMLImputer(missing_values="?").transform(series(rows=20))


def test_pickles_with_its_choice():
    selector = PreMLImputer(random_sample_size=40)
    X = series(seed=2)
    out = selector.transform(X)
    copy = pickle.loads(pickle.dumps(selector))
    assert copy.selected_options == selector.selected_options
    np.testing.assert_array_equal(copy.options_score, selector.options_score)
    np.testing.assert_array_equal(copy.transform(X), out)
