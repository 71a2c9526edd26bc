"""The anomaly score evaluator: accuracies of one threshold, top-k average, thresholds by
metric, and the threshold sweep of `score` against the one-threshold-at-a-time loop."""
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import average_precision_score, roc_auc_score

from divevi_ro_zera._native import anomaly as native
from divevi_ro_zera.deps.drelm.anomaly_detection import _evaluation
from divevi_ro_zera.deps.drelm.anomaly_detection.krebrouk import AnomalyScoreEvaluator

RESULTS = ("best_f_measures", "best_thresholds", "best_anomaly_acc", "best_thresholds_anomaly_acc", "auc_roc",
           "auc_pr")


class LoopEvaluator(AnomalyScoreEvaluator):
    """Overrides the accuracy of one threshold, so `score` evaluates every threshold through it."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.seen = []

    def compute_accuracy_for_threshold(self, scores, test_data_label_col, threshold):
        self.seen.append(threshold)
        return super().compute_accuracy_for_threshold(scores, test_data_label_col, threshold)


def quiet_score(evaluator, scores, labels):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # scikit-learn's warnings about columns of one class
        return evaluator.score(scores, labels)


def test_module_binds_only_its_names_and_pickles_by_path():
    from divevi_ro_zera.deps.drelm.anomaly_detection import krebrouk
    public = [n for n in vars(krebrouk) if not n.startswith("__")]
    assert public == ["np", "pd", "dill", "roc_auc_score", "average_precision_score", "AnomalyScoreEvaluator"]
    assert AnomalyScoreEvaluator.__bases__ == (object,)
    assert AnomalyScoreEvaluator.__doc__.strip() == "AnomalyScoreEvaluator"
    e = AnomalyScoreEvaluator("topk", "roc_auc", 3, 0.25)
    assert [e.scoring_method, e.scoring_metric, e.scoring_topk_param, e.score_validation] == ["topk", "roc_auc", 3, 0.25]
    assert all(getattr(e, name) is None for name in RESULTS + ("ret_score",))
    quiet_score(e, np.array([0.1, 0.9, 0.2, 0.8]), np.array([0, 1, 0, 1]))
    back = pickle.loads(pickle.dumps(e))
    assert type(back) is AnomalyScoreEvaluator and b"krebrouk" in pickle.dumps(e)
    np.testing.assert_array_equal(back.auc_roc, e.auc_roc)


@pytest.mark.parametrize("scores, labels, threshold, expected", [
    ([0.1, 0.5, 0.9], [0, 0, 0], 0.5, (1 / 3, 1.0, 1.0)),         # no anomaly: acc_anom and overall 1
    ([0.1, 0.5, 0.9], [1, 1, 1], 0.5, (1.0, 2 / 3, 1.0)),         # no normal row: acc_norm 1
    ([0.1, 0.5, 0.9], [0, 1, 1], 2.0, (1.0, 0.0, 0.0)),           # above every score
    ([0.1, 0.5, 0.9], [0, 1, 0], 0.5, (0.5, 1.0, 0.5)),           # equal to a score: predicted anomalous
    ([0.1, 0.5, 0.9], [0.0, 1.0, 1.9], 0.5, (1.0, 1.0, 1.0)),     # float labels, 1.9 truncates to 1
    ([0.1, 0.5, 0.9], [-1, 1, 2], 0.6, (1.0, 0.0, 0.0)),          # -1 and 2 belong to neither class
    ([0.1, np.nan, 0.9], [0, 0, 1], 0.5, (0.5, 1.0, 1.0)),        # a NaN score is neither predicted class
])
def test_compute_accuracy_for_threshold(scores, labels, threshold, expected):
    got = AnomalyScoreEvaluator().compute_accuracy_for_threshold(np.array(scores), np.array(labels), threshold)
    assert got == pytest.approx(expected) and all(type(v) is float for v in got)


@pytest.mark.parametrize("values, k, expected", [
    ([0.2, 0.9, 0.5], 2, 0.7), ([0.2, 0.9, 0.5], 3, 1.6 / 3), ([0.2, 0.9, 0.5], 7, 1.6 / 3),
    ([0.2, np.nan, 0.9, 0.5], 2, 0.9), ([0.2, 0.9, 0.5], 1, 0.9),
])
def test_get_average_return_score(values, k, expected):
    array = np.array(values)
    assert AnomalyScoreEvaluator().get_average_return_score(array, k) == pytest.approx(expected)
    np.testing.assert_array_equal(array, np.array(values))  # the argument is not sorted in place


@pytest.mark.parametrize("metric, outcome", [
    ("roc_auc", "Not Applicable for roc_auc."), ("anomaly_f1", "best_thresholds"),
    ("anomaly_acc", "best_thresholds_anomaly_acc"), ("pr_auc", "Not Applicable for pr_auc."),
    ("ROC_AUC", "Unknown scoring metric."), ("other", "Unknown scoring metric."),
])
def test_get_best_thresholds_by_metric(metric, outcome):
    e = AnomalyScoreEvaluator(scoring_metric=metric)
    if outcome.startswith("best"):
        assert e.get_best_thresholds() is None
        quiet_score(e, np.array([0.1, 0.9, 0.2, 0.8, 0.3]), np.array([0, 1, 0, 1, 0]))
        assert e.get_best_thresholds() is getattr(e, outcome)
    else:
        with pytest.raises(Exception) as info:
            e.get_best_thresholds()
        assert type(info.value) is Exception and info.value.args == (outcome,)


def ten_scores(nan_count):
    scores = np.arange(10, dtype=float)
    scores[:nan_count] = np.nan
    return scores


LABELS10 = np.array([0, 1, 0, 0, 1, 0, 1, 0, 0, 1])


@pytest.mark.parametrize("case, scores, labels, check", [
    # 5 of 10 rows usable: evaluated (5/10 is not below 0.5); 6 NaN: skipped, every entry 0.
    ("five NaN", ten_scores(5), LABELS10,
     lambda e: e.auc_roc[0] == roc_auc_score(LABELS10[5:], np.arange(5, 10)) and e.best_thresholds[0] == 9),
    ("six NaN", ten_scores(6), LABELS10, lambda e: all(getattr(e, n)[0] == 0 for n in RESULTS) and e.ret_score == 0),
    # All scores equal, both classes: thresholds v, v, v; every F-measure 0; threshold v.
    ("equal scores", np.full(6, 2.5), np.array([0, 1, 0, 1, 0, 0]),
     lambda e: e.best_f_measures[0] == 0 and e.best_thresholds[0] == 2.5 and e.auc_roc[0] == 0.5),
    # Labels all 0: the F-measure reaches 1 only at maxth; ROC area undefined -> 1.
    ("labels all 0", np.array([1.0, 2.0, 4.0]), np.zeros(3),
     lambda e: e.best_thresholds[0] == 4.0 + 0.003 and e.best_f_measures[0] == 1 and e.auc_roc[0] == 1),
    # Labels -1 and 2 are neither class for the accuracies (every ratio 1); the ROC area takes 2
    # as the positive class, the average precision finds no label 1 and is undefined -> 1.
    ("labels -1/2", np.array([0.1, 0.2, 0.3, 0.4]), np.array([-1, 2, -1, 2]),
     lambda e: e.auc_roc[0] == 0.75 and e.auc_pr[0] == 1 and e.best_f_measures[0] == 1
     and e.best_thresholds[0] == 0.1 - 0.0003),
    # Scores indexed 100..109 pair with no label: every row drops and the column is skipped.
    ("frame indexed 100-109", pd.DataFrame({"s": np.arange(10.0)}, index=range(100, 110)), LABELS10,
     lambda e: e.ret_score == 0 and all(getattr(e, n)[0] == 0 for n in RESULTS)),
    # +inf / -inf scores and a missing label leave their rows out of every measure.
    ("infinite scores", np.array([0.1, np.inf, 0.8, -np.inf, 0.3, 0.9]), np.array([0, 1, 1, 0, np.nan, 1]),
     lambda e: e.auc_roc[0] == 1 and e.best_thresholds[0] == 0.8),
    # A series of scores indexed 0..n-1 pairs row by row.
    ("series", pd.Series([0.1, 0.9, 0.2, 0.8]), np.array([0, 1, 0, 1]), lambda e: e.ret_score == 1.0),
])
def test_score_edge_cases(case, scores, labels, check):
    e = AnomalyScoreEvaluator()
    ret = quiet_score(e, scores, labels)
    assert check(e), case
    assert ret is e.ret_score or (np.isnan(ret) and np.isnan(e.ret_score))


def test_score_none_and_reductions():
    e = AnomalyScoreEvaluator()
    labels = np.array([0, 1, 0, 1, 0, 0, 1, 0])
    first = quiet_score(e, np.array([0.1, 0.9, 0.2, 0.7, 0.3, 0.6, 0.8, 0.2]), labels)
    assert e.score(None, labels) == 0 and e.best_thresholds is None and e.ret_score == first

    # Two columns, the second skipped: the average is half the first column's F-measure.
    two = np.column_stack([[0.1, 0.9, 0.2, 0.7, 0.3, 0.6, 0.8, 0.2], np.full(8, np.nan)])
    assert quiet_score(e, two, labels) == pytest.approx(e.best_f_measures[0] / 2)

    # One-dimensional labels serve every column; roc_auc averages the columns' areas.
    rng = np.random.default_rng(1)
    three = rng.normal(size=(40, 3)) + np.array([0, 1, 2]) * (np.arange(40) % 4 == 0)[:, None]
    y = (np.arange(40) % 4 == 0).astype(int)
    e = AnomalyScoreEvaluator(scoring_metric="roc_auc")
    assert quiet_score(e, three, y) == pytest.approx(np.mean([roc_auc_score(y, three[:, j]) for j in range(3)]))
    # Two-dimensional labels: one label column per score column.
    e2 = AnomalyScoreEvaluator(scoring_metric="pr_auc")
    quiet_score(e2, three, np.column_stack([y, 1 - y, y]))
    assert e2.auc_pr[1] == pytest.approx(average_precision_score(1 - y, three[:, 1]))

    for method, k, expected in [("topk", 1, np.max(e.auc_roc)), ("topk", 5, np.mean(e.auc_roc)),
                                ("other", 5, 0)]:
        assert quiet_score(AnomalyScoreEvaluator(method, "roc_auc", k), three, y) == pytest.approx(expected)
    unknown = AnomalyScoreEvaluator("average", "f2")
    assert quiet_score(unknown, three, y) == 0 and unknown.ret_score == 0 and len(unknown.auc_roc) == 3

    # topk 0 raises after the per-column arrays were stored, and keeps the earlier score.
    topk0 = AnomalyScoreEvaluator("topk", "anomaly_f1", 0)
    with pytest.raises(Exception, match=r"^scoring_topk_param is not > 1$"):
        topk0.score(three, y)
    assert topk0.ret_score is None and topk0.best_f_measures is not None

    # No columns: empty arrays and the NaN mean of nothing.
    empty = AnomalyScoreEvaluator()
    assert np.isnan(empty.score(np.zeros((5, 0)), np.zeros(5)))
    assert all(getattr(empty, n).shape == (0,) for n in RESULTS)
    # No rows at all cannot be evaluated.
    with pytest.raises(ZeroDivisionError):
        AnomalyScoreEvaluator().score(np.zeros(0), np.zeros(0))


def test_threshold_lists():
    # 999 distinct values: the values between the two ends; 1000: a grid of 1000 steps below maxth.
    for distinct, count in [(999, 1001), (1000, 1000)]:
        scores = np.arange(distinct, dtype=float)
        e = LoopEvaluator()
        e.score(scores, (scores > distinct - 10).astype(int))
        assert len(e.seen) == count
        spread = distinct - 1
        assert e.seen[0] == -0.001 * spread and all(np.diff(e.seen) > 0)
        assert e.seen[-1] == (spread + 0.001 * spread if distinct == 999 else pytest.approx(spread, abs=2))
    np.testing.assert_array_equal(_evaluation.threshold_list(np.array([3.0, 3.0])), [3.0, 3.0, 3.0])


def test_loop_road_for_labels_that_are_not_numbers():
    labels = np.array(["0", "1", "0", "1"], dtype=object)
    e = AnomalyScoreEvaluator()
    assert e.score(np.array([0.1, 0.9, 0.2, 0.8]), labels) == 1.0 and e.best_thresholds[0] == 0.8
    with pytest.raises(ValueError):
        AnomalyScoreEvaluator().score(np.array([0.1, 0.9]), np.array(["a", "b"], dtype=object))


@pytest.mark.filterwarnings("ignore:No positive class")
def test_failing_column_raises_after_earlier_columns():
    # Two-dimensional labels with fewer columns than the scores fail at the third column.
    e = LoopEvaluator()
    with pytest.raises(IndexError):
        e.score(np.random.default_rng(0).normal(size=(20, 3)), np.zeros((20, 2)))
    assert len(e.seen) > 0 and e.best_f_measures is None


def random_columns(rng, rows, cols, levels):
    scores = rng.integers(0, levels, size=(rows, cols)) / 7.0
    scores[rng.random((rows, cols)) < 0.05] = np.nan
    scores[rng.random((rows, cols)) < 0.02] = np.inf
    scores[rng.random((rows, cols)) < 0.02] = -np.inf
    labels = rng.choice([0, 0, 0, 0, 1, 1, -1, 2, 0.5, 1.5], size=rows)
    labels[rng.random(rows) < 0.03] = np.nan
    return scores, labels


@pytest.mark.parametrize("rows, cols, levels, metric", [
    (300, 4, 20, "anomaly_f1"), (2000, 2, 5000, "anomaly_acc"), (50, 1, 3, "roc_auc"), (7, 3, 2, "pr_auc"),
])
def test_native_sweep_equals_the_threshold_loop(rows, cols, levels, metric):
    scores, labels = random_columns(np.random.default_rng(rows), rows, cols, levels)
    fast, loop = AnomalyScoreEvaluator("average", metric), LoopEvaluator("average", metric)
    assert quiet_score(fast, scores, labels) == quiet_score(loop, scores, labels)
    assert loop.seen
    # A data frame of the same scores pairs its rows through the table of scores and labels.
    framed = AnomalyScoreEvaluator("average", metric)
    assert quiet_score(framed, pd.DataFrame(scores), labels) == fast.ret_score
    for name in RESULTS:
        np.testing.assert_array_equal(getattr(fast, name), getattr(loop, name), err_msg=name)
        np.testing.assert_array_equal(getattr(fast, name), getattr(framed, name), err_msg=name)


@pytest.mark.parametrize("n_scores, labels", [
    (8, np.array([0, 1, 0, 1, 1, 0])), (5, np.array([0.0, 1.0, np.inf, 1.0, 0.0, 1.0, 0.0])),
    (6, np.array([0, 1, 0, 1, 1, 0], dtype=np.uint8)),
])
def test_array_rows_pair_as_the_table_pairs_them(n_scores, labels):
    scores = np.array([0.5, np.nan, -np.inf, 2.0, 0.25, 3.0, 1.0, np.inf])[:n_scores]
    for shaped in (scores, scores[:, None]):
        fast = _evaluation.usable_rows(shaped, labels, 0, 1)
        table = _evaluation.usable_rows(pd.Series(scores), labels, 0, 1)
        for a, b in zip(fast, table):
            assert a.dtype == b.dtype == np.float64
            np.testing.assert_array_equal(a, b)


def test_kernel_against_compute_accuracy_for_threshold():
    rng = np.random.default_rng(5)
    e = AnomalyScoreEvaluator()
    columns = []
    for n in (1, 40, 3000):
        scores = rng.integers(0, 30, n) / 3.0
        scores[rng.random(n) < 0.1] = np.nan
        labels = rng.choice([0, 1, -1, 2], size=n)
        thresholds = np.concatenate([rng.integers(-1, 32, 50) / 3.0, [np.nan, -np.inf, np.inf]])
        columns.append((scores, labels, thresholds))
    sweeps = native.threshold_sweep([(s, _evaluation.label_classes(y), t) for s, y, t in columns])
    for (s, y, t), (acc_norm, acc_anom, anomaly_acc, order) in zip(columns, sweeps):
        want = np.array([e.compute_accuracy_for_threshold(s, y, th) for th in t])
        np.testing.assert_array_equal(np.column_stack([acc_norm, acc_anom, anomaly_acc]), want)
        finite = np.flatnonzero(~np.isnan(s))
        np.testing.assert_array_equal(order, np.concatenate([finite[np.argsort(s[finite], kind="stable")],
                                                             np.flatnonzero(np.isnan(s))]))
    with pytest.raises(ValueError):
        native.threshold_sweep([(np.zeros(3), np.zeros(2, dtype=np.int8), np.zeros(1))])
