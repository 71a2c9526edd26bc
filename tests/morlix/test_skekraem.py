import logging
import math
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import mean_absolute_error, mean_squared_error, r2_score

from divevi_ro_zera.morlix.skekraem import MorlixUtils

NAN = float("nan")


@pytest.mark.parametrize("function, y_true, y_pred, expected", [
    ("mean_absolute_percentage_error", [100, 200], [110, 180], 10.0),
    ("mean_absolute_percentage_error", [0, 100], [5, 100], math.inf),
    ("mean_absolute_percentage_error", None, [1], None),
    ("smape", [1, 2], [2, 1], 200 / 3),
    ("smape", [0, 1], [0, 1], NAN),
    ("smape", [1, 2, 3], [1, 2], None),
    ("smape", [5], [1, 2], 100 * (4 / 6 + 3 / 7)),
    ("adjusted_smape", [1, 2], [2, 1], 200 / 3),
    ("adjusted_smape", [0, 1], [0, 1], 0.0),
    ("adjusted_smape", [1, NAN], [2, 5], 200 / 3),
    ("adjusted_smape", [NAN], [1], NAN),
    ("adjusted_smape", [5, math.inf], [5, 1], 0.0),
    ("adjusted_smape", [[1, 2], [3, 4]], [1, 2, 3, 4], 0.0),
])
def test_percentage_metrics(function, y_true, y_pred, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = getattr(MorlixUtils, function)(y_true, y_pred)
    if expected is None:
        assert result is None
    elif math.isnan(expected):
        assert math.isnan(result)
    else:
        assert result == pytest.approx(expected)


def test_adjusted_smape_length_mismatch_logs_two_errors(caplog):
    with caplog.at_level(logging.ERROR, logger="divevi_ro_zera.morlix.skekraem"):
        assert MorlixUtils.adjusted_smape([1, 2, 3], [1, 2]) is None
    assert [r.getMessage() for r in caplog.records] == [
        "adjusted_smape computation error",
        "Size of Ground Truth and Predicted Values do not match!, returning None."]


def test_adjusted_smape_passes_non_numeric_errors_on():
    with pytest.raises(TypeError):
        MorlixUtils.adjusted_smape(["a"], ["b"])


def test_inputs_are_not_modified():
    y_true = np.array([0.0, 1e-20, 3.0])
    y_pred = np.array([0.0, 0.0, 1.0])
    MorlixUtils.adjusted_smape(y_true, y_pred)
    assert y_true.tolist() == [0.0, 1e-20, 3.0]


def test_compute_metrics_agrees_with_scikit_learn_after_dropping_missing_pairs():
    rng = np.random.default_rng(3)
    a = rng.normal(size=50)
    p = a + rng.normal(scale=0.3, size=50)
    a[[3, 7]] = NAN
    p[[10, 11]] = NAN
    keep = ~np.isnan(a) & ~np.isnan(p)
    mae, mse, r2, smape = MorlixUtils.compute_metrics(list(a), p.reshape(-1, 1))
    assert mae == pytest.approx(mean_absolute_error(a[keep], p[keep]))
    assert mse == pytest.approx(mean_squared_error(a[keep], p[keep]))
    assert r2 == pytest.approx(r2_score(a[keep], p[keep]))
    assert smape == pytest.approx(MorlixUtils.adjusted_smape(a[keep], p[keep]))


@pytest.mark.parametrize("y_true, y_pred, expected", [
    ([1, 2, 3], [1, 2, 3], (0.0, 0.0, 1.0, 0.0)),
    ([3], [3], (0.0, 0.0, 1.0, 0.0)),
    ([1, NAN, 3, 4], [1, 2, NAN, 5], (0.5, 0.5, 7 / 9, 200 / 9 / 2)),
    ([1, 2, 3], [[1], [2], [3]], (0.0, 0.0, 1.0, 0.0)),
])
def test_compute_metrics_values(y_true, y_pred, expected):
    assert MorlixUtils.compute_metrics(y_true, y_pred) == pytest.approx(expected)


def test_compute_metrics_uses_the_base_class_smape():
    class Other(MorlixUtils):
        @classmethod
        def adjusted_smape(cls, y_true, y_pred):
            return -1.0

    assert Other.compute_metrics([1, 2], [2, 1])[3] == pytest.approx(200 / 3)


@pytest.mark.parametrize("y_true, y_pred, text", [
    (None, [1, 2], "== Error in computing metrics, y_pred or y_true is None"),
    ([1, 2, 3], [1, 2], "== Error in computing metrics, y_pred and y_true are not in the same dimension"),
])
def test_compute_metrics_refuses_with_a_warning(caplog, y_true, y_pred, text):
    with caplog.at_level(logging.WARNING, logger="divevi_ro_zera.morlix.skekraem"):
        assert MorlixUtils.compute_metrics(y_true, y_pred) == (None, None, None, None)
    assert [r.getMessage() for r in caplog.records] == [text]


@pytest.mark.parametrize("y_true, y_pred", [([NAN, NAN], [1, 2]), ([], [])])
def test_compute_metrics_prints_computation_errors(capsys, y_true, y_pred):
    assert MorlixUtils.compute_metrics(y_true, y_pred) == (None, None, None, None)
    out = capsys.readouterr().out
    assert out.startswith("== Error in computing metrics:  ") and out.count("\n") == 1


def test_compute_metrics_text_values_raise():
    with pytest.raises(TypeError):
        MorlixUtils.compute_metrics(["a", "b"], ["a", "b"])


def test_compute_metrics_verbose_table(capsys):
    assert MorlixUtils.compute_metrics([1, 2], [1, 2], verbose=True) == (0.0, 0.0, 1.0, 0.0)
    lines = capsys.readouterr().out.split("\n")
    assert lines[:2] == ["", "=== Evaluation metrics:"]
    assert lines[2] == " MAE" + " " * 17 + " : " + "      0.00"
    assert [line[:6] for line in lines[2:6]] == [" MAE  ", " MSE  ", " R2   ", " SMAPE"]
    assert all(len(line) == 34 for line in lines[2:6]) and lines[6:] == [""]


def test_debug_records_are_dropped_by_default():
    assert logging.getLogger("divevi_ro_zera.morlix.skekraem").level == logging.WARNING


# ---- splits ----------------------------------------------------------------------------------


def test_single_split_without_time_column():
    X = np.arange(30).reshape(10, 3)
    X_train, X_test, y_train, y_test = MorlixUtils.ts_train_test_split(X, "ignored")
    assert (X_train == X[:8]).all() and (y_train == X[:8]).all()
    assert X_test == [[8], [9]] and (y_test == X[8:]).all()
    assert MorlixUtils.ts_train_test_split(X, None, test_size=0.25)[1] == [[7], [8], [9]]
    assert MorlixUtils.ts_train_test_split(X, None, test_size=4)[1] == [[6], [7], [8], [9]]


def test_single_split_with_time_column_on_a_frame():
    frame = pd.DataFrame({"t": np.arange(100, 110), "v": np.arange(10) * 1.5})
    X_train, X_test, y_train, y_test = MorlixUtils.ts_train_test_split(frame, frame, ts_icol_loc=[0, 5])
    assert X_test == [[108], [109]]
    assert y_test.tolist() == [[12.0], [13.5]]
    pd.testing.assert_frame_equal(X_train, frame.iloc[:8])
    pd.testing.assert_frame_equal(y_train, frame.iloc[:8])


def test_single_split_errors():
    X = np.arange(20).reshape(10, 2)
    with pytest.raises(ValueError):
        MorlixUtils.ts_train_test_split(X, None, test_size=1.5)
    with pytest.raises(IndexError):
        MorlixUtils.ts_train_test_split(X, None, ts_icol_loc=[5])


def test_folds_without_time_column():
    X = np.arange(18).reshape(9, 2)
    X_train, X_test, y_train, y_test = MorlixUtils.ts_train_test_splits(X)
    assert [x.tolist() for x in X_train] == [X[:3].tolist(), X[:6].tolist()]
    assert X_test == [[[3], [4], [5]], [[6], [7], [8]]]
    assert [y.tolist() for y in y_train] == [X[:3].tolist(), X[:6].tolist()]
    assert [y.tolist() for y in y_test] == [X[3:6].tolist(), X[6:].tolist()]


def test_folds_match_time_series_split_blocks():
    X = np.arange(10).reshape(10, 1)
    _, X_test, y_train, _ = MorlixUtils.ts_train_test_splits(X, n_splits=3)
    assert X_test == [[[4], [5]], [[6], [7]], [[8], [9]]]
    assert [len(y) for y in y_train] == [4, 6, 8]


def test_folds_with_time_column_and_separate_targets():
    X = np.column_stack([np.arange(100, 109), np.arange(9)])
    y = np.column_stack([np.arange(100, 109), np.arange(9) * 10, np.arange(9) * -1])
    X_train, X_test, y_train, y_test = MorlixUtils.ts_train_test_splits(X, y, ts_icol_loc=[0])
    assert X_test == [[[103], [104], [105]], [[106], [107], [108]]]
    assert y_test[1] == [[60, -6], [70, -7], [80, -8]]
    assert (y_train[0] == y[:3]).all() and (X_train[1] == X[:6]).all()


@pytest.mark.parametrize("rows, n_splits", [(9, 1), (3, 3)])
def test_folds_refused_by_scikit_learn(rows, n_splits):
    with pytest.raises(ValueError):
        MorlixUtils.ts_train_test_splits(np.zeros((rows, 1)), n_splits=n_splits)


def test_folds_debug_output(capsys, monkeypatch):
    MorlixUtils.ts_train_test_splits(np.zeros((9, 1)))
    assert capsys.readouterr().out == ""
    monkeypatch.setattr(MorlixUtils, "debug", True)
    MorlixUtils.ts_train_test_splits(np.zeros((9, 1)))
    assert capsys.readouterr().out == "TRAIN: [0 1 2] TEST: [3 4 5]\nTRAIN: [0 1 2 3 4 5] TEST: [6 7 8]\n"


# ---- initial sizes and seasons -----------------------------------------------------------------


@pytest.mark.parametrize("n, seasons, expected", [
    (500, None, 500), (5000, None, 1000),
    (900, [24], 900), (5000, [24], 2200),
    (3000, [1400], 2574), (3000, [1600], 2200),
    (5000, [168, 24], 1000), (100000, [24, 8760], 2200),
    (1000000, [8760], 17520), (10000000, [200000], 300000),
    (5000, [], 2200), (2000, [], 2000),
])
def test_bats_init_samples(n, seasons, expected):
    assert MorlixUtils.get_bats_init_samples(n, seasons) == expected


def test_bats_init_samples_sorts_the_callers_list():
    seasons = [168, 24]
    MorlixUtils.get_bats_init_samples(num_data_samples=5000, all_seasson_lens=seasons)
    assert seasons == [24, 168]


@pytest.mark.parametrize("trial, length, expected", [
    (0, 1000, 1000), (1, 1000, 750), (3, 10, 3), (4, 1000, -1), (4.0, 1000, -1),
    (2, 400000, 150000), (5, 1000, -250), (-1, 10, 12),
])
def test_arima_init_size(trial, length, expected):
    assert MorlixUtils.get_arima_init_size(trial, length) == expected


class _Selector:
    def __init__(self, result):
        self.result = result
        self.calls = []

    def get_multi_season_length(self, num_seasons, y):
        self.calls.append((num_seasons, y))
        if isinstance(self.result, BaseException):
            raise self.result
        return list(self.result)


class _Root:
    def __init__(self, result):
        self.selector = _Selector(result)
        self.forecasters = self
        self.deltas = []

    def season_selector(self, delta):
        self.deltas.append(delta)
        return self.selector


def test_season_periodicity_sorts_and_takes_the_longest():
    root = _Root([168, 24])
    X = [1.0, 2.0]
    assert MorlixUtils.get_regular_season_periodicity(X, root, 0.1, 3) == (168, [24, 168])
    assert root.deltas == [0.1] and root.selector.calls == [(3, X)]


@pytest.mark.parametrize("root, expected", [(_Root([]), (-1, [])), (object(), (-1, None)),
                                            (_Root(RuntimeError("no")), (-1, None))])
def test_season_periodicity_failures_warn(caplog, root, expected):
    with caplog.at_level(logging.WARNING, logger="divevi_ro_zera.morlix.skekraem"):
        assert MorlixUtils.get_regular_season_periodicity([1.0], mx_context=root) == expected
    assert [r.getMessage() for r in caplog.records] == ["Cannot find seasons"]


def test_season_periodicity_lets_interrupts_through():
    with pytest.raises(KeyboardInterrupt):
        MorlixUtils.get_regular_season_periodicity([1.0], _Root(KeyboardInterrupt()))


@pytest.mark.parametrize("length, seasons, kwargs, expected", [
    (1000, [24], {}, (48, 24, 1000, 24)),
    (1000, [3], {}, (10, 5, 1000, 3)),
    (1000, RuntimeError(), {}, (250, 125, 1000, -1)),
    (5, RuntimeError(), {}, (10, 5, 8, -1)),
    (2000, RuntimeError(), {}, (300, 150, 1000, -1)),
    (1000, RuntimeError(), {"lower_limit": 500, "upper_limit": 300}, (300, 150, 1000, -1)),
])
def test_init_samples(length, seasons, kwargs, expected):
    assert MorlixUtils.get_init_samples([0.0] * length, _Root(seasons), **kwargs) == expected


def test_season_search_without_context_defers_the_engine(monkeypatch):
    monkeypatch.setenv("FENNEX_LAZY_JVM", "false")
    import divevi_ro_zera.deps.fennex as fennex
    monkeypatch.setattr(fennex, "forecasters", _Root([12, 7]), raising=False)
    assert MorlixUtils.get_regular_season_periodicity([1.0] * 50) == (12, [7, 12])
    import os
    assert os.environ["FENNEX_LAZY_JVM"] == "true"


def test_season_search_reports_failed_engine_imports(monkeypatch, capsys, caplog):
    import sys

    monkeypatch.setitem(sys.modules, "divevi_ro_zera.deps.fennex", None)
    with caplog.at_level(logging.WARNING, logger="divevi_ro_zera.morlix.skekraem"):
        assert MorlixUtils.get_init_samples([0.0] * 1000) == (250, 125, 1000, -1)
    assert capsys.readouterr().out == "Exception importing fennex\nException importing fennex twice\n"
    assert [r.getMessage() for r in caplog.records] == ["Cannot find seasons"]
