"""Imputation helpers: missing-value examination, the best-imputer search, previous-value
filling of series and chosen columns, and the skip-fit parameters of pipelines."""
import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline

from divevi_ro_zera.drelm.imputers.interpolators import PreMLImputer
from divevi_ro_zera.utils import tikrir
from divevi_ro_zera.utils.tikrir import (
    examine_missing_values, get_skip_imputer_params, impute_list, impute_multi_array, search_best_imputer)


class TestExamineMissingValues:
    def table(self):
        X = np.arange(40, dtype=float).reshape(10, 4)
        X[:3, 1] = np.nan          # column 2 (1-based): 0.3 missing
        X[:5, 3] = np.nan          # column 4: 0.5 missing
        return X

    @pytest.mark.parametrize("X, marker, threshold, only_detect, expected", [
        (None, np.nan, 0.0, False, False),
        (np.ones((4, 2)), np.nan, 0.0, False, False),
        (np.full((4, 2), np.nan), np.nan, 0.0, True, True),
        (np.array([[np.nan, 1.0], [2.0, np.nan]]), -999, 0.0, False, False),   # NaN is present with a marker
        (np.array([[-999, 1.0], [2.0, 3.0]]), -999, 0.5, False, True),
        (np.array([np.nan, 1.0]), np.nan, 0.0, True, True),                   # one dimension, detection only
    ])
    def test_results(self, X, marker, threshold, only_detect, expected):
        assert examine_missing_values(X, marker, threshold, only_detect) is expected

    @pytest.mark.parametrize("threshold, names, reported", [
        (0.25, None, (0.3, "2", 0.25)),
        (0.25, ["a", "b", "c", "d"], (0.3, "b", 0.25)),
        (0.4, None, (0.5, "4", 0.4)),
        (0, None, (0.3, "2", 0)),
    ])
    def test_first_column_above_the_threshold_is_refused(self, threshold, names, reported, raises_message):
        with raises_message("DIVEVIROZERA0060E", *reported):
            examine_missing_values(self.table(), np.nan, threshold, False, names)

    def test_share_equal_to_the_threshold_passes_and_shares_are_rounded(self, raises_message):
        X = self.table()
        X[:5, 3] = 0.0
        assert examine_missing_values(X, np.nan, 0.3, only_detect=False) is True
        with raises_message("DIVEVIROZERA0060E", 0.333, "1", 0.1):
            examine_missing_values(np.array([[np.nan], [1.0], [2.0]]), np.nan, 0.1, only_detect=False)


class Candidate:
    """Fills every missing cell with one value and records the shapes it was given."""

    def __init__(self, value, fail=False):
        self.value, self.fail, self.shapes, self.seen = value, fail, [], []

    def fit_transform(self, X):
        self.shapes.append(np.shape(X))
        self.seen.append(np.array(X))
        if self.fail:
            raise RuntimeError("cannot fill")
        out = np.array(X, dtype=float)
        out[np.isnan(out)] = self.value
        return out


Fill = type("fill", (Candidate,), {})


def gappy(rows, seed=0):
    rng = np.random.default_rng(seed)
    X = 5.0 + 0.01 * rng.normal(size=(rows, 2))
    X[rng.random(X.shape) < 0.05] = np.nan
    return X


class TestSearchBestImputer:
    def test_scores_choice_and_refit_on_the_whole_data(self):
        X = gappy(200)
        original = X.copy()
        far, near, failing, tie = Candidate(50.0), Candidate(5.0), Candidate(0, fail=True), Candidate(5.0)
        best, score, scores = search_best_imputer(X, [far, failing, near, tie])
        assert best is near and scores[2] == (near, score) and np.isnan(scores[1][1])
        assert [c for c, _ in scores] == [far, failing, near, tie] and scores[3][1] == score   # a tie: the first
        assert near.shapes == [(200, 2), (200, 2)] and tie.shapes == [(200, 2)]
        np.testing.assert_array_equal(X, original)
        # the same scores as the selector's own run with its fixed seed
        selector = PreMLImputer()
        selector.default_options = [Candidate(50.0), Candidate(0, fail=True), Candidate(5.0), Candidate(5.0)]
        selector.transform(original)
        np.testing.assert_array_equal([s for _, s in scores], selector.options_score)

    @pytest.mark.parametrize("rows, scored", [(3000, 3000), (3001, 3000)])
    def test_sample_of_the_last_rows(self, rows, scored):
        first, second = Candidate(5.0), Candidate(6.0)
        search_best_imputer(gappy(rows), [first, second])
        assert second.shapes == [(scored, 2)] and first.shapes == [(scored, 2), (rows, 2)]

    def test_one_or_no_candidate(self, raises_message, caplog):
        untouchable = object()
        assert search_best_imputer(None, [untouchable]) == (untouchable, 0.0, [(untouchable, 0.0)])
        with caplog.at_level(logging.WARNING, logger=tikrir.LOGGER.name), raises_message("DIVEVIROZERA0061E"):
            search_best_imputer(gappy(10), [])
        assert caplog.records == []

    def test_markers_other_than_nan_are_known_values(self):
        X = gappy(100)
        X[::10, 0] = -1.0
        near = Candidate(5.0)
        search_best_imputer(X, [Candidate(-1.0), near])
        scored = near.seen[0]
        assert (scored == -1.0).sum() >= 5           # the -1 cells reach the candidates as values
        np.testing.assert_array_equal(X[::10, 0], -1.0)

    @pytest.mark.parametrize("winner, params, warning", [
        (Fill, {"imputer_fill_type": "median", "imputer_fill_value": 5}, "DIVEVIROZERA0002W"),
        (Fill, {"imputer_fill_type": "value", "imputer_fill_value": 5}, None),
        (Fill, {"imputer_fill_type": "mean"}, None),
        (Candidate, {"imputer_fill_value": 5}, "DIVEVIROZERA0003W"),
        (Candidate, {"other": 1}, None),
        (type("fill_subclass", (Fill,), {}), {"imputer_fill_type": "mean"}, "DIVEVIROZERA0003W"),
    ])
    def test_fill_parameter_warnings(self, winner, params, warning, caplog, message):
        with caplog.at_level(logging.WARNING, logger=tikrir.LOGGER.name):
            best, _, _ = search_best_imputer(gappy(50), [winner(5.0), Candidate(60.0)], **params)
        assert type(best) is winner
        assert [r.getMessage() for r in caplog.records] == ([message(warning)] if warning else [])


class TestPreviousValueFill:
    @pytest.mark.parametrize("x, kwargs, expected", [
        ([np.nan, np.nan, 5, np.nan, 7], {}, [0, 0, 5, 5, 7]),
        ([1, -1, 3], {"missing_val_identifier": -1}, [1, 1, 3]),
        ([-1, 2], {"default_value": -1, "missing_val_identifier": -1}, [0, 2]),   # a default equal to the marker
        ([4, 5], {}, [4, 5]),
        (np.array([np.nan, 1.0, np.nan]), {"default_value": np.nan}, [np.nan, 1, 1]),
    ])
    def test_impute_list(self, x, kwargs, expected):
        out = impute_list(x, **kwargs)
        assert out.dtype == np.float64 and out.ndim == 1
        np.testing.assert_array_equal(out, expected)

    @staticmethod
    def column_by_column(X, defaults, chosen, marker=np.nan):
        """The documented algorithm: impute_list on each chosen column, defaults in column order."""
        columns, used = [], 0
        for i in range(X.shape[1]):
            column = X[:, i]
            if i in chosen:
                column = impute_list(column, missing_val_identifier=marker, default_value=defaults[used])
                used += 1
            columns.append(column)
        return np.atleast_2d(columns).T

    def test_defaults_follow_the_column_order(self):
        X = np.array([[np.nan, np.nan, np.nan], [1.0, np.nan, 2.0], [np.nan, 3.0, np.nan]])
        out = impute_multi_array(X, [10, 20], [2, 0])
        np.testing.assert_array_equal(out, [[10, np.nan, 20], [1, np.nan, 2], [1, 3, 2]])
        np.testing.assert_array_equal(impute_multi_array(X, [1], [5]), X)
        with pytest.raises(Exception, match="^Function impute_multi_array: Length of X is not same as default"):
            impute_multi_array(X, [1, 2, 3], [0, 1])
        with pytest.raises(IndexError):
            impute_multi_array(np.array([1.0, np.nan]), [0], [0])

    @pytest.mark.parametrize("table", [
        np.array([[np.nan], [1.0]], dtype=np.float32),
        np.array([[1], [2]]),
        [[np.nan], [1.0]],
    ])
    def test_native_fill_refuses_tables_it_would_copy(self, table):
        # the fill works in place: a table it had to convert would come back unfilled
        with pytest.raises(TypeError):
            tikrir._native.fill_previous(table, [0], [0.0], np.nan)

    def test_native_fill_in_place(self):
        table = np.array([[np.nan, 2.0], [1.0, np.nan], [np.nan, np.nan]])
        tikrir._native.fill_previous(table, [0, 1], [7.0, 8.0], np.nan)
        np.testing.assert_array_equal(table, [[7, 2], [1, 2], [1, 2]])

    @pytest.mark.parametrize("dtype, marker, defaults, chosen", [
        (np.float64, np.nan, [0, 1.5, -2, 7], [0, 1, 2, 3]),
        (np.float64, -1, [np.nan, -1, 3, 4], [3, 1, 0, 2]),        # NaN default stays; -1 default becomes 0
        (np.float32, np.nan, [1, 2], [1, 3]),
        (np.int64, -1, [5, 6], [0, 2]),
        (np.float64, np.inf, [1], [2]),
        (np.float64, np.nan, [1, 2, 3], [2, 2, 9]),                 # repeats and outside positions
        (np.float64, np.nan, [], []),
        (object, np.nan, [1], [1]),                                 # the column-by-column path
    ])
    def test_multi_array_equals_column_by_column(self, dtype, marker, defaults, chosen):
        rng = np.random.default_rng(len(chosen))
        X = rng.integers(-3, 4, size=(300, 4)).astype(float)
        X[rng.random(X.shape) < 0.2] = np.nan if dtype is not np.int64 else -1
        X[rng.random(X.shape) < 0.05] = marker if np.isfinite(marker) or np.isinf(marker) else np.nan
        X = X.astype(dtype)
        expected = self.column_by_column(X, defaults, chosen, marker)
        out = impute_multi_array(X, defaults, chosen, marker)
        assert out.dtype == expected.dtype and out.shape == expected.shape
        np.testing.assert_array_equal(out.astype(float), expected.astype(float))
        assert out is not X and not np.shares_memory(out, X)


class Skippable(SimpleImputer):
    def fit(self, X, y=None, **fit_params):
        return super().fit(X, y)


class OtherKeywords(SimpleImputer):
    def fit(self, X, y=None, **options):
        return super().fit(X, y)


def test_skip_imputer_params():
    pipeline = Pipeline([("first_imputer", Skippable()), ("second_imputer", OtherKeywords()),
                         ("model", LinearRegression())])
    assert get_skip_imputer_params(pipeline) == {"first_imputer__skip_fit": True}
    assert get_skip_imputer_params(Pipeline([("preml_imputer", PreMLImputer()), ("m", LinearRegression())])) == {
        "preml_imputer__skip_fit": True}
    assert get_skip_imputer_params(LinearRegression()) == {} and get_skip_imputer_params(None) == {}
    X = pd.DataFrame({"a": [1.0, np.nan, 3.0, 4.0, np.nan, 6.0, 7.0, 8.0], "b": np.arange(8.0)})
    selector = Pipeline([("preml_imputer", PreMLImputer()), ("m", LinearRegression())])
    selector.fit(X, np.arange(8.0))
    kept = selector.named_steps["preml_imputer"].default_options
    selector.fit(X, np.arange(8.0), **get_skip_imputer_params(selector))
    assert selector.named_steps["preml_imputer"].default_options is kept
