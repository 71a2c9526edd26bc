import inspect
import math

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.utils import _detection_scores as sets
from divevi_ro_zera.deps.drelm.utils import prakil

NAN = float("nan")


def same(a, b):
    """Equal values of equal type, NaN equal to NaN."""
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return type(a) is type(b) and a == b


def same_list(a, b):
    return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))


SCORE_ROWS = [
    # predicted, ground truth, window, accuracy, precision, recall, F1
    ([0, 0, 1, 0, 0, 0], [0, 0, 0, 0, 1, 0], 2, 1.0, 1.0, 1.0, 1.0),
    ([0, 0, 0, 0, 0, 1], [0, 0, 0, 1, 0, 0], 2, 0.0, 0.0, 0.0, 0),
    ([0, 1, 0, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 1, 0, 0, 0, 0, 1, 0], 2, 0.5, 1.0, 0.5, 0.6666666666666666),
    ([1, 1, 1, 0, 0, 0, 0, 0], [0, 0, 0, 1, 0, 0, 0, 0], 2, 0.6, 0.6666666666666666, 1.0, 0.8),
    ([1, 0, 0, 0], [1, 0, 0, 0], 3, 0.25, 1.0, 1.0, 1.0),
    ([0, 0, 0, 1], [0, 0, 0, 1], 3, 0.25, 1.0, 1.0, 1.0),
    ([0, 0, 0, 0], [0, 0, 0, 0], 3, NAN, NAN, NAN, NAN),
    ([0, 1, 0, 0], [0, 0, 0, 0], 3, 0.0, 0.0, NAN, 0),
    ([0, 0, 0, 0], [0, 1, 0, 0], 3, 0.0, NAN, 0.0, 0),
    ([1, 0, 0, 0, 1], [0, 0, 1, 0, 0], 0, 0.0, 0.0, 0.0, 0),
    ([0, 0, 1, 0, 0], [0, 0, 1, 0, 0], 0, 1.0, 1.0, 1.0, 1.0),
    ([0, 0, 1, 0, 0], [0, 0, 1, 0, 0], -1, NAN, 0.0, 0.0, 0),
    ([0, 0, 0, 1], [0, 0, 0, 0, 0, 1], 5, 0.16666666666666666, 1.0, 0.0, 0.0),
    ([True, 0.0, -1, 2, 1.0], [0, 0, 0, 0, 1], 4, 1.0, 1.0, 1.0, 1.0),
]

WEIGHT_ROWS = [
    # predicted, ground truth, window, weights, missed, score
    ([0, 0, 0, 0], [0, 1, 0, 1], 1, [], [1, 3], -0.2),
    ([1, 0, 0, 1], [0, 0, 0, 0], 1, [NAN, NAN], [], 0.0),
    ([], [], 1, [], [], 0.0),
    ([0, 1, 0], [0, 1, 0], 5, [0.0], [], 0.0),
    ([0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0], [0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1], 2,
     [0.7615941559557646, -0.4621171572600098], [11], 0.19947699869575483),
    ([0, 1, 1, 1, 0, 0, 0, 0, 0, 0], [0, 0, 0, 1, 0, 0, 0, 0, 0, 0], 3,
     [0.7615941559557646, NAN, NAN], [], 0.7615941559557646),
    ([0, 0, 0, 0, 1, 1, 0, 0], [0, 0, 0, 1, 0, 0, 1, 0], 2, [0.7615941559557646, NAN], [], 0.7615941559557646),
    ([0, 0, 0, 0, 0, 1, 0, 0, 0, 0], [0, 0, 1, 0, 1, 0, 0, 0, 0, 0], 3, [-0.9051482536448664], [],
     -0.9051482536448664),
    ([1, 0, 0, 1, 0], [1, 0, 0, 0, 0], 0, [0.0, NAN], [], 0.0),
    ([1, 0, 1, 0, 0], [1, 0, 0, 0, 1], -1, [NAN, NAN], [0, 4], -0.2),
    ([True, 1.0, 2, -1, NAN], [0, 0, 0, 0, 1], 4, [0.9640275800758169, NAN], [], 0.9640275800758169),
    ([0, 0, 0, 0, 1], [0, 0, 0, 0, 0, 1, 0, 0], 2, [NAN], [], 0.0),
    ([0, 0, 0, 0, 0, 0, 1, 0], [0, 0, 0, 0, 0, 1], 2, [-0.4621171572600098], [5], -0.5621171572600098),
]


@pytest.mark.parametrize("p, g, w, accuracy, precision, recall, f1", SCORE_ROWS)
def test_worked_scores(p, g, w, accuracy, precision, recall, f1):
    for flags in (lambda x: x, np.asarray):
        got = [prakil.get_window_accuracy(flags(p), g, w), prakil.get_window_precision(flags(p), g, w),
               prakil.get_window_recall(flags(p), g, w), prakil.get_window_f1_score(flags(p), g, w)]
        assert same_list(got, [accuracy, precision, recall, f1]), got
    plain = [sets.plain_accuracy(p, g, w), sets.plain_precision(p, g, w), sets.plain_recall(p, g, w)]
    assert same_list(plain, [accuracy, precision, recall])


@pytest.mark.parametrize("p, g, w, weights, missed, score", WEIGHT_ROWS)
def test_worked_anomaly_scores(p, g, w, weights, missed, score):
    assert same_list(prakil.get_change_point_weight(p, g, w), weights)
    assert sorted(prakil.get_missed_failures(p, g, w)) == missed
    result = prakil.anomaly_score(p, g, w)
    assert isinstance(result, np.float64) and result == pytest.approx(score, abs=1e-15)
    assert same_list(sets.plain_change_point_weights(p, g, w), weights)
    assert sorted(sets.plain_missed_failures(p, g, w)) == missed


def test_result_types_and_penalty():
    weights = prakil.get_change_point_weight([1, 1, 0], [0, 1, 0], 1)
    assert all(type(x) is float for x in weights) and weights[1] is np.nan
    missed = prakil.get_missed_failures(np.zeros(4), np.array([0, 1, 0, 1]), 1)
    assert all(type(x) is int for x in missed)
    assert prakil.anomaly_score([0, 0, 0, 0], [0, 1, 0, 1], 1, 2) == -4.0
    assert prakil.anomaly_score([0, 0, 0, 0], [0, 1, 0, 1], 1, false_negative_importance=-1) == 2.0


@pytest.mark.parametrize("lead, weight", [
    (0, 0.0), (1, 0.4621171572600098), (2, 0.7615941559557646), (3, 0.9051482536448667),
    (4, 0.9640275800758169), (-1, -0.4621171572600098), (-2, -0.7615941559557649), (-3, -0.9051482536448664),
])
def test_lead_weights(lead, weight):
    assert sets.lead_weight(lead) == weight
    assert prakil._kernels.lead_weight(lead) == weight


def test_backward_match_far_in_the_past_weighs_minus_one():
    # The matched true event lies 800 steps before the prediction: exp(800) exceeds the double
    # range, and the weight takes its limit instead of failing.
    p, g = np.zeros(1000), np.zeros(1000)
    p[900], g[100] = 1, 1
    assert prakil.get_change_point_weight(p, g, 850) == [-1.0]
    assert prakil.anomaly_score(p, g, 850) == -1.0
    assert sets.plain_change_point_weights(p, g, 850) == [-1.0]
    assert sets.lead_weight(-10 ** 6) == -1.0


def random_flags(rng, length, kind):
    flags = rng.random(length) < rng.uniform(0.02, 0.4)
    if kind == "bool":
        return flags
    if kind == "float":
        noisy = flags.astype(float)
        noisy[rng.random(length) < 0.1] = np.nan
        noisy[rng.random(length) < 0.1] = 2.0
        return noisy
    if kind == "int":
        return np.where(flags, 1, rng.integers(-1, 1, length))
    return [bool(x) if i % 3 else int(x) for i, x in enumerate(flags)]  # a list of mixed types


def test_kernels_agree_with_the_set_formulation():
    rng = np.random.default_rng(24)
    kinds = ["bool", "float", "int", "list"]
    for round_ in range(300):
        p = random_flags(rng, int(rng.integers(0, 120)), kinds[round_ % 4])
        g = random_flags(rng, int(rng.integers(0, 120)), kinds[(round_ // 4) % 4])
        w = int(rng.integers(-1, 51))
        for fast, plain in [(prakil.get_window_accuracy, sets.plain_accuracy),
                            (prakil.get_window_precision, sets.plain_precision),
                            (prakil.get_window_recall, sets.plain_recall),
                            (prakil.get_change_point_weight, sets.plain_change_point_weights)]:
            expected, got = plain(p, g, w), fast(p, g, w)
            assert (same_list(got, expected) if isinstance(expected, list) else same(got, expected)), \
                (fast.__name__, list(p), list(g), w)
        assert sorted(prakil.get_missed_failures(p, g, w)) == sorted(sets.plain_missed_failures(p, g, w))


@pytest.mark.parametrize("flags", [
    np.array([1, 0, 1, 2, -1], dtype=np.int8),
    np.array([1, 0, 1, 255], dtype=np.uint8),
    np.array([True, False, True]),
    np.array([1.0, np.nan, 0.5, 1.0, np.inf], dtype=np.float32),
    np.array([1 + 0j, 1 + 1j, 0j]),
    np.array([1, "1", 1.0, None, True], dtype=object),
    pd.Series([0.0, 1.0, np.nan, 1.0], index=[10, 3, 7, 1]),
    pd.Series([1, 0, 1], dtype="category"),
    [1, "1", 1.0, True, 2, np.int64(1), np.bool_(True)],
    (x for x in [0, 1, 1]),
    np.ma.array([1, 1, 0, 1], mask=[False, True, False, False]),
])
def test_event_positions_follow_equality_with_one(flags):
    expected = [1, 2] if inspect.isgenerator(flags) else [i for i, e in enumerate(flags) if e == 1]
    assert sets.event_indices(flags).tolist() == expected


def test_truth_value_errors_propagate():
    with pytest.raises(ValueError, match="truth value"):
        prakil.get_window_recall(np.ones((3, 2)), [1, 0, 0], 1)
    with pytest.raises(TypeError):
        prakil.get_window_recall(pd.Series([1, None, 0], dtype="Int64"), [1, 0, 0], 1)


def test_unsized_predictions_and_unread_ground_truth():
    # Precision without predicted events never reads the ground truth.
    assert math.isnan(prakil.get_window_precision([0, 0], 42, 1))
    # Accuracy needs the length of predictions that have events ...
    with pytest.raises(TypeError, match="len"):
        prakil.get_window_accuracy((x for x in [0, 1]), [0, 1], 1)
    # ... and none without them.
    assert prakil.get_window_accuracy((x for x in [0, 0]), [0, 1], 1) == 0.0


@pytest.mark.parametrize("call", [
    lambda: prakil.get_window_accuracy([0, 1, 0, 0], [0, 0, 0, 1], 2.0),
    lambda: prakil.get_window_precision([0, 0, 0, 1], [0, 0, 0, 1], 2.0),
    lambda: prakil.get_window_f1_score([0, 0, 0, 1], [0, 0, 0, 1], 2.0),
    lambda: prakil.get_missed_failures([0, 0, 0, 1], [0, 1, 0, 0], 0.5),
    lambda: prakil.anomaly_score([0, 0, 0, 1], [0, 0, 1, 0], 1.0),
])
def test_non_integer_windows_fail_on_the_first_unclipped_bound(call):
    with pytest.raises(TypeError, match="integer"):
        call()


def test_non_integer_windows_pass_where_clipping_replaces_the_bounds():
    # No windows at all.
    assert math.isnan(prakil.get_window_accuracy([0, 0], [0, 0], 2.5))
    assert prakil.anomaly_score([0, 0], [0, 0], 2.5) == 0.0
    # A reach clipped at the end and a truth window clipped at 0.
    assert prakil.get_window_accuracy([0, 0, 0, 1], [0, 1, 0, 0], 2.0) == 0.0
    assert prakil.get_window_recall([0, 0, 0, 1], [0, 0, 0, 1], 2.0) == 1.0
    assert prakil.get_window_precision([1, 0, 0, 0], [0, 1, 0, 0], 2.0) == 1.0


@pytest.mark.parametrize("window", [10 ** 30, np.int64(2 ** 62), np.uint64(2 ** 64 - 1), True, np.int8(-100),
                                    -10 ** 30])
def test_integer_windows_of_any_size(window):
    p, g = [0, 1, 0, 0, 1, 0, 1, 0], [1, 0, 0, 1, 0, 0, 0, 1, 1]
    w = max(-1, min(int(window), 20))
    for fast, plain in [(prakil.get_window_accuracy, sets.plain_accuracy),
                        (prakil.get_change_point_weight, sets.plain_change_point_weights),
                        (lambda *a: sorted(prakil.get_missed_failures(*a)),
                         lambda *a: sorted(sets.plain_missed_failures(*a)))]:
        got, expected = fast(p, g, window), plain(p, g, w)
        assert (same_list(got, expected) if isinstance(got, list) else same(got, expected))


def test_signatures_and_docstrings():
    names = [n for n, f in vars(prakil).items() if inspect.isfunction(f) and f.__module__ == prakil.__name__]
    assert names == ["get_window_accuracy", "get_window_precision", "get_window_recall", "get_window_f1_score",
                     "get_missed_failures", "get_change_point_weight", "anomaly_score"]
    assert prakil.__doc__ == "\nA utility file ; scoring utility\n"
    assert inspect.signature(prakil.anomaly_score).parameters["false_negative_importance"].default == 0.1
    assert prakil.get_window_f1_score.__doc__ == (
        "\n    Get the f1 score :\n    Args:\n        predicted: list of prediction\n"
        "        ground_truth: list of ground truth\n        window: the length of window for testing\n    ")
    assert prakil.anomaly_score.__doc__.splitlines()[1:3] == ["    Get the Anomaly Score :", "    Args:"]
    assert prakil.get_missed_failures.__doc__ == "Internal Helper function to get the failures that are missed"


def test_f1_looks_up_precision_and_recall_at_call_time(monkeypatch):
    monkeypatch.setattr(prakil, "get_window_precision", lambda *a: NAN)
    monkeypatch.setattr(prakil, "get_window_recall", lambda *a: 0.0)
    assert prakil.get_window_f1_score([1], [1], 0) == 0 and type(prakil.get_window_f1_score([1], [1], 0)) is int
