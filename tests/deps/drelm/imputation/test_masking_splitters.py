"""Masking splitters: folds against a per-cell reference of the draws, their masks and copies, their errors,
and the process-wide random generator left alone."""
import logging
import math
import random

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.imputation import krulis
from divevi_ro_zera.deps.drelm.imputation.krulis import (ImputationKFold, MARImputationKFold, MCARImputationKFold,
                                                         MNARImputationKFold, TsIIDConsecutiveKFold,
                                                         TsVariableConsecutiveKFold, _missing_pattern_zipf_trunc)


# ----------------------------------------------------------------- per-cell reference of the draws


def reference_folds(splitter, X):
    """The folds as a cell-by-cell loop makes them, drawing from the process-wide generator seeded once."""
    random.seed(splitter.random_state)
    kind = type(splitter).__name__
    for _ in range(splitter.n_splits):
        data = X.copy()
        length = data.shape[0]
        xy = np.where(~np.isnan(data) & (data != splitter.missing_value))
        init_idx = list(zip(xy[0], xy[1]))
        removed = []
        if kind in ("ImputationKFold", "TsIIDConsecutiveKFold", "TsVariableConsecutiveKFold"):
            if splitter.first_nullable == False:  # noqa: E712
                removed.append(0)
            if splitter.last_nullable == False:  # noqa: E712
                if kind == "TsIIDConsecutiveKFold":
                    n = splitter.n_consecutive
                    removed += [length - 1 - i for i in range(n - 1)] + [length - n]
                else:
                    removed.append(length - 1)
        idx = [c for c in init_idx if c[0] not in removed]
        if kind != "TsVariableConsecutiveKFold" and splitter.columns_to_ignore:
            idx = [c for c in idx if c[1] not in splitter.columns_to_ignore]
        size = splitter.impute_size
        integral = isinstance(size, int)
        if kind == "TsIIDConsecutiveKFold":
            n = splitter.n_consecutive
            count = math.ceil(float(size) / n) if integral else int(math.ceil(size * len(idx) / n))
            starts = random.sample(idx, count)
            cells = list(starts)
            for i in range(1, n):
                cells += [(r + i, c) for r, c in starts]
        elif kind == "TsVariableConsecutiveKFold":
            table = splitter.consecutive_dist
            mean = (table["length"] * table["percentage"]).sum()
            count = math.ceil(float(size) / mean) if integral else int(math.ceil(size * len(idx) / mean))
            starts = random.sample(idx, count)
            lengths = np.random.default_rng(seed=splitter.random_state).choice(
                table["length"], size=count, p=table["percentage"])
            cells = list(starts)
            for (r, c), run in zip(starts, lengths):
                cells += [(r + i, c) for i in range(1, run)]
        else:
            cells = random.sample(idx, size if integral else math.ceil(size * len(idx)))
        if kind.startswith("Ts"):
            limit = length - 1 if splitter.last_nullable == False else length  # noqa: E712
            cells = [c for c in cells if c[0] < limit]
        masked = data.astype(float)
        for r, c in cells:
            masked[r, c] = splitter.missing_value
        yield cells, masked, data


def with_gaps(rows, cols, seed=0, marker=None):
    rng = np.random.default_rng(seed)
    X = rng.normal(size=(rows, cols))
    X[rng.random(X.shape) < 0.1] = np.nan
    if marker is not None:
        X[rng.random(X.shape) < 0.1] = marker
    return X


CASES = [
    (ImputationKFold(4, 3), with_gaps(30, 3)),
    (ImputationKFold(3, 5, 7, first_nullable=True, last_nullable=None, columns_to_ignore=[1]), with_gaps(12, 3, 1)),
    (ImputationKFold(3, 6, 0.3, missing_value=-1.0), with_gaps(20, 2, 2, marker=-1.0)),
    (MCARImputationKFold(5, 0, 0.2), with_gaps(25, 4, 3)),
    (MCARImputationKFold(2, 1, 3, -1.0, columns_to_ignore=[0, 2]), with_gaps(10, 3, 4, marker=-1.0)),
    (TsIIDConsecutiveKFold(4, 2), with_gaps(40, 3, 5)),
    (TsIIDConsecutiveKFold(3, 8, 5, n_consecutive=3, last_nullable=True, first_nullable=None), with_gaps(15, 2, 6)),
    (TsIIDConsecutiveKFold(3, 9, 0.4, -1.0, 4, columns_to_ignore=[0]), with_gaps(30, 2, 7, marker=-1.0)),
    (TsIIDConsecutiveKFold(2, 12, 0.2), with_gaps(20_000, 3, 10)),  # many row blocks, a large draw
    (MCARImputationKFold(2, 13, 0.05), with_gaps(9_000, 2, 11)),
    (TsVariableConsecutiveKFold(4, 4), with_gaps(60, 1, 8)),
    (TsVariableConsecutiveKFold(3, 11, 0.3, last_nullable=True,
                                consecutive_dist=_missing_pattern_zipf_trunc(1.0, 5)), with_gaps(40, 1, 9)),
]


@pytest.mark.parametrize("splitter, X", CASES, ids=lambda v: type(v).__name__)
def test_folds_equal_the_per_cell_reference(splitter, X):
    expected = list(reference_folds(splitter, X))
    masked = list(splitter.split(X))
    splitter.return_index = True
    try:
        listed = list(splitter.split(X))
    finally:
        splitter.return_index = False
    assert len(masked) == len(listed) == len(expected) == splitter.n_splits
    for (cells, ref_masked, ref_data), (p_data, data), (hidden, again) in zip(expected, masked, listed):
        assert hidden is again and [tuple(map(int, c)) for c in hidden] == [tuple(map(int, c)) for c in cells]
        assert p_data.dtype == np.float64
        np.testing.assert_array_equal(p_data, ref_masked)
        np.testing.assert_array_equal(data, ref_data)
        assert data is not X
    # Every hidden start is a known cell; the folds differ from each other.
    assert len({tuple(map(tuple, c)) for c, *_ in expected}) > 1


@pytest.mark.parametrize("n, k", [(0, 0), (1, 1), (5, 5), (21, 3), (22, 6), (85, 6), (86, 7), (300, 200),
                                  (1000, 10), (200_000, 60_000), (2 ** 16, 2 ** 16)])
def test_draws_equal_the_generator_sample_and_leave_it_in_step(n, k):
    # Both roads of the generator's sample (a list of the numbers for small populations, a set of
    # the drawn ones otherwise) around their bound; the generator then goes on as after its own call.
    for seed in (0, 5, "seed"):
        ours, host = random.Random(seed), random.Random(seed)
        ours.random(), host.random()
        expected = host.sample(range(n), k)
        picks = krulis._sample_positions(ours, n, k)
        assert picks.dtype == np.int64 and picks.tolist() == expected
        assert ours.getstate() == host.getstate() and ours.random() == host.random()
    with pytest.raises(ValueError, match="Sample larger than population or is negative"):
        krulis._sample_positions(random.Random(0), 3, 4)


def test_the_process_wide_generator_is_left_alone():
    X = with_gaps(30, 3)
    random.seed(123)
    expected = [random.random() for _ in range(3)]
    random.seed(123)
    for splitter in (ImputationKFold(3, 1), MCARImputationKFold(3, 1), MARImputationKFold(3, 1),
                     MNARImputationKFold(3, 1), TsIIDConsecutiveKFold(3, 1)):
        list(splitter.split(X))
    list(TsVariableConsecutiveKFold(3, 1).split(X[:, :1]))
    assert [random.random() for _ in range(3)] == expected
    # Two passes with one seed agree; an unseeded splitter draws afresh.
    first, second = (list(ImputationKFold(3, 7, return_index=True).split(X)) for _ in range(2))
    assert first == second
    assert list(ImputationKFold(3, None, return_index=True).split(X)) != first


def test_five_by_three_matrix():
    X = np.arange(15.0).reshape(5, 3)
    for hidden, again in ImputationKFold(20, 0, return_index=True).split(X):
        assert len(hidden) == 1 and 1 <= hidden[0][0] <= 3
    counts = {len(h) for h, _ in MCARImputationKFold(20, 0, return_index=True).split(X)}
    rows = {int(r) for h, _ in MCARImputationKFold(40, 0, return_index=True).split(X) for r, _ in h}
    assert counts == {2} and {0, 4} <= rows
    for size in (0, 0.0):
        [(p_data, data)] = list(ImputationKFold(1, 0, size).split(X))
        np.testing.assert_array_equal(p_data, X)
    assert all(len(h) == 2 for h, _ in ImputationKFold(5, 0, 2, return_index=True).split(X))


def test_known_cells_only_and_the_marker_written():
    X = np.array([[np.nan, -1.0, 2.0], [3.0, np.nan, -1.0], [4.0, 5.0, 6.0], [7.0, -1.0, 8.0]])
    for splitter in (MCARImputationKFold(30, 2, 2, -1.0), ImputationKFold(30, 2, 1, -1.0, True, True)):
        for p_data, data in splitter.split(X):
            hidden = (p_data == -1.0) & (data != -1.0)
            assert hidden.sum() == splitter.impute_size and not np.isnan(data[hidden]).any()
            np.testing.assert_array_equal(np.isnan(p_data), np.isnan(X))


def test_integer_input_and_the_input_left_alone():
    X = np.arange(24).reshape(12, 2)
    before = X.copy()
    for splitter in (ImputationKFold(2, 0, 3), MCARImputationKFold(2, 0, 3), TsIIDConsecutiveKFold(2, 0, 4),
                     MARImputationKFold(2, 0), MNARImputationKFold(2, 0)):
        for p_data, data in splitter.split(X):
            assert p_data.dtype == np.float64 and data.dtype == X.dtype and np.isnan(p_data).sum() > 0
            np.testing.assert_array_equal(data, X)
    np.testing.assert_array_equal(X, before)


@pytest.mark.parametrize("splitter, X, error, message", [
    (ImputationKFold(), np.arange(5.0), ValueError, "Expects a matrix as an input"),
    (ImputationKFold(), np.zeros((5, 0)), ValueError, "Expects a matrix as an input"),
    (TsIIDConsecutiveKFold(n_consecutive=1), np.zeros((5, 2)), ValueError, "Expect the consecutive length at least 2"),
    (TsVariableConsecutiveKFold(), np.zeros((5, 2)), ValueError,
     "timeseries KFold expects a single-column matrix as an input"),
    (TsVariableConsecutiveKFold(), np.zeros(5), ValueError,
     "timeseries KFold expects a single-column matrix as an input"),
    (ImputationKFold(impute_size=1), np.zeros((1, 3)), ValueError, "Sample larger than population or is negative"),
    (MCARImputationKFold(impute_size=16), np.zeros((5, 3)), ValueError, "Sample larger than population"),
    (TsIIDConsecutiveKFold(impute_size=-2), np.zeros((5, 3)), ValueError, "Sample larger than population"),
    (MARImputationKFold(), np.zeros((20, 1)), ValueError, "at least two columns"),
])
def test_errors_at_the_first_fold(splitter, X, error, message):
    folds = splitter.split(X)        # nothing is checked before the first fold is asked for
    with pytest.raises(error, match=message):
        next(folds)


def test_one_row_and_no_fold():
    [(p_data, data)] = list(ImputationKFold(1).split(np.ones((1, 3))))
    np.testing.assert_array_equal(p_data, data)
    assert list(ImputationKFold(0).split(np.ones((4, 2)))) == []
    with pytest.raises(TypeError):
        ImputationKFold().split(np.ones((4, 2)), None, None, None)


def test_runs_stop_before_or_at_the_last_row():
    X = np.arange(30.0).reshape(10, 3)
    for last_nullable, top in ((False, 8), (True, 9)):
        splitter = TsIIDConsecutiveKFold(30, 0, 6, n_consecutive=3, last_nullable=last_nullable,
                                         return_index=True)
        rows = [int(r) for hidden, _ in splitter.split(X) for r, _ in hidden]
        assert max(rows) == top and min(rows) >= 1
    # A run started at row 8 with the last row allowed hides rows 8 and 9 only.
    hidden = [c for h, _ in TsIIDConsecutiveKFold(60, 1, 3, n_consecutive=3, last_nullable=True,
                                                  return_index=True).split(X) for c in h]
    assert all(r <= 9 for r, _ in hidden)
    cols = {int(c) for h, _ in TsIIDConsecutiveKFold(20, 0, 4, columns_to_ignore=[0], return_index=True)
            .split(X[:, :2]) for _, c in h}
    assert cols == {1}


def test_variable_runs_share_lengths_across_folds_and_log_instead_of_printing(capsys, caplog):
    X = np.arange(100.0).reshape(100, 1)
    splitter = TsVariableConsecutiveKFold(3, 5, 5)
    caplog.set_level(logging.DEBUG, logger=krulis.__name__)
    folds = list(splitter.split(X))
    assert capsys.readouterr().out == ""
    lines = [r.getMessage() for r in caplog.records if r.getMessage().startswith("number: ")]
    assert len(lines) == 3 * math.ceil(5 / 1.477653)
    lengths = [line.split()[-1] for line in lines]
    assert lengths[:4] == lengths[4:8] == lengths[8:]
    assert len(list(TsVariableConsecutiveKFold(1, 0, 0.1, first_nullable=True, last_nullable=True,
                                                return_index=True).split(X))[0][0]) >= 7
    assert len(folds) == 3


def test_run_length_table():
    table = _missing_pattern_zipf_trunc(1.5, 3)
    assert list(table.columns) == ["length", "percentage"] and list(table["length"]) == [1, 2, 3]
    np.testing.assert_allclose(table["percentage"], [0.646829, 0.228689, 0.124482], atol=5e-7)
    assert (table["length"] * table["percentage"]).sum() == pytest.approx(1.477653, abs=1e-6)
    np.testing.assert_allclose(_missing_pattern_zipf_trunc(0, 4)["percentage"], [0.25] * 4)
    np.testing.assert_allclose(_missing_pattern_zipf_trunc(2, 2)["percentage"], [0.8, 0.2])
    assert _missing_pattern_zipf_trunc(1.5, 1).values.tolist() == [[1.0, 1.0]]
    empty = _missing_pattern_zipf_trunc(1.5, 0)
    assert empty.empty and list(empty.columns) == ["length", "percentage"]


def test_constructors_store_and_print(capsys):
    splitter = ImputationKFold()
    assert (splitter.n_splits, splitter.random_state, splitter.impute_size, splitter.first_nullable,
            splitter.last_nullable, splitter.enable_debug, splitter.return_index, splitter.columns_to_ignore) == (
        10, None, 0.1, False, False, False, False, None)
    assert np.isnan(splitter.missing_value) and splitter.get_n_splits() == 10
    mcar = MCARImputationKFold(5, 0, 3, -1)
    assert (mcar.n_splits, mcar.random_state, mcar.impute_size, mcar.missing_value) == (5, 0, 3, -1)
    assert not hasattr(mcar, "n_iteration")
    capsys.readouterr()
    iid = TsIIDConsecutiveKFold(enable_debug=True)
    assert capsys.readouterr().out.split("\n") == ["0.1", "nan", "None", "10", "2", "False", "False", ""]
    assert not hasattr(iid, "enable_debug")
    assert ImputationKFold(enable_debug=True).enable_debug is True
    assert len(capsys.readouterr().out.splitlines()) == 6
    table = pd.DataFrame({"length": [1], "percentage": [1.0]})
    assert TsVariableConsecutiveKFold(consecutive_dist=table).consecutive_dist is table
    assert len(TsVariableConsecutiveKFold().consecutive_dist) == 3


def test_imputation_k_fold_diagnostics(capsys):
    X = np.arange(6.0).reshape(3, 2)
    list(ImputationKFold(1, 0, 1, enable_debug=False).split(X))
    assert capsys.readouterr().out == ""
    splitter = ImputationKFold(1, 0, 1)
    splitter.enable_debug = True
    list(splitter.split(X))
    out = capsys.readouterr().out
    for label in ("data:\n", "removed index list: \n [0, 2]", "xy:\n", "xy[0]:\n", "xy[1]:\n", "init_idx:\n"):
        assert label in out
    assert out.rstrip().endswith("3")


# ----------------------------------------------------------------- value-ordered masks


@pytest.mark.parametrize("kind", [MARImputationKFold, MNARImputationKFold])
def test_value_ordered_masks_are_one_run_of_a_sort_order(kind):
    X = np.random.default_rng(0).normal(size=(95, 3))
    for mask, again in kind(5, 3, return_index=True).split(X):
        assert mask is again and mask.shape == X.shape and set(np.unique(mask)) <= {0.0, 1.0}
        assert list(mask.sum(axis=0)) == [9, 9, 9]
        for column in range(3):
            orders = [column] if kind is MNARImputationKFold else [c for c in range(3) if c != column]
            runs = []
            for other in orders:
                ranks = np.argsort(np.argsort(X[:, other]))[mask[:, column] == 1]
                runs.append(ranks.max() - ranks.min() == 8 and ranks.max() < 94)
            assert any(runs)
    for p_data, data in kind(2, 3).split(X):
        np.testing.assert_array_equal(np.isnan(p_data), ~np.isnan(X) & (p_data != data))
        assert np.isnan(p_data).sum() == 27


def test_value_ordered_masks_seeded_small_and_single_column():
    X = np.random.default_rng(1).normal(size=(100, 2))
    first = [m.copy() for m, _ in MARImputationKFold(4, 0, return_index=True).split(X)]
    second = [m for m, _ in MARImputationKFold(4, 0, return_index=True).split(X)]
    assert all((a == b).all() for a, b in zip(first, second))
    assert any((a != b).any() for a, b in zip(first, first[1:]))
    for p_data, data in MNARImputationKFold(2, 0).split(X[:9]):
        np.testing.assert_array_equal(p_data, X[:9])
    column = np.random.default_rng(2).permutation(100).astype(float).reshape(100, 1)
    for mask, _ in MNARImputationKFold(20, 1, return_index=True).split(column):
        values = np.sort(column[mask[:, 0] == 1, 0])
        assert len(values) == 10 and values[-1] - values[0] == 9 and 99 not in values
    splitter = MNARImputationKFold()
    assert splitter._generate_missing_mask_MNAR(column, percent_missing=29).sum() == 28   # 0.29 * 100 < 29
    assert splitter._generate_missing_mask_MNAR(np.zeros((100, 2)), 100).sum() == 200
    assert MARImputationKFold()._generate_missing_mask_MAR(np.zeros((100, 2)), 0).sum() == 0
    with pytest.raises(IndexError):
        splitter._generate_missing_mask_MNAR(np.zeros((10, 2)), 150)
    with pytest.raises(IndexError):
        splitter._generate_missing_mask_MNAR(np.zeros(10))
