"""The score post-processing functions against plain loops written from their definitions."""
import math

import numpy as np
import pytest
from scipy import stats

from divevi_ro_zera.deps.drelm.time_series.utils.anomaly import (
    adaptive_window_score, chi_square_score, contextual_score, q_score, window_score)


# ----------------------------------------------------------------- plain references
def _standardised(s, values):
    m, sd = np.mean(values), np.std(values)
    if sd > 0:
        return (s - m) / sd
    return 0.0 if s == m else math.copysign(math.inf, s - m)


def ref_z(col):
    z, seen = np.full(len(col), np.nan), []
    for t, s in enumerate(col):
        if not np.isnan(s) and len(seen) >= 2:
            z[t] = _standardised(s, seen)
        if np.isfinite(s):
            seen.append(s)
    return z


def _trailing(values, t, w):
    win = values[max(0, t - w + 1):t + 1]
    return win[~np.isnan(win)]


def ref_chi_square(col, w, level):
    z = ref_z(col)
    out, thr = np.full(len(col), np.nan), np.full(len(col), np.nan)
    for t in range(len(col)):
        if not np.isnan(z[t]):
            win = _trailing(z ** 2, t, w)
            out[t] = win.mean()
            thr[t] = stats.chi2.isf(stats.chi2.sf(level, 1), len(win)) / len(win)
    return out, thr


def ref_q(col, w, tail):
    z = ref_z(col)
    out = np.full(len(col), np.nan)
    for t in range(len(col)):
        if not np.isnan(z[t]):
            win = _trailing(z, t, w)
            out[t] = -stats.norm.logsf(math.sqrt(len(win)) * win.mean()) / math.log(10)
    return out, np.where(np.isnan(out), np.nan, -math.log10(tail))


def ref_window(col, w, deviations, adaptive=False):
    out, held = np.full(len(col), np.nan), []
    for t, s in enumerate(col):
        entering = s
        if not np.isnan(s) and len(held) >= 2:
            m, sd = np.mean(held), np.std(held)
            out[t] = _standardised(s, held)
            if adaptive and sd > 0:
                entering = min(max(s, m - deviations * sd), m + deviations * sd)
        if np.isfinite(entering):
            held = (held + [entering])[-w:]
    return out, np.where(np.isnan(out), np.nan, deviations)


def ref_segments(table, w, deviations):
    table = table.reshape(len(table), -1)
    context = np.full(len(table), np.nan)
    for c in range(table.shape[1]):
        z = ref_z(table[:, c])
        for t in range(len(table)):
            if not np.isnan(z[t]):
                context[t] = np.nanmax([context[t], _trailing(z, t, w).mean()])
    segments, run = [], None
    for t, value in enumerate(context):
        if value > deviations:
            run = [t, t, value] if run is None else [run[0], t, max(run[2], value)]
        elif run is not None:
            segments.append(tuple(run))
            run = None
    if run is not None:
        segments.append(tuple(run))
    return segments


def series(n=300, seed=0, head=7):
    rng = np.random.default_rng(seed)
    x = rng.gamma(2.0, size=n)
    x[[120, 121, 200]] += 25.0
    x[250:] += 6.0
    x[:head] = np.nan
    return x


# ----------------------------------------------------------------- agreement
@pytest.mark.parametrize("window", [1, 5, 40])
@pytest.mark.parametrize("function, reference, parameter", [
    (chi_square_score, ref_chi_square, 10),
    (q_score, ref_q, 1e-5),
    (window_score, lambda c, w, p: ref_window(c, w, p), 4),
    (adaptive_window_score, lambda c, w, p: ref_window(c, w, p, adaptive=True), 4),
])
def test_statistics_and_thresholds_match_the_plain_loops(function, reference, parameter, window):
    x = series()
    scores, thresholds = function(x, window, parameter)
    expected_scores, expected_thresholds = reference(x, window, parameter)
    np.testing.assert_allclose(scores, expected_scores, rtol=1e-9, atol=1e-12)
    np.testing.assert_allclose(thresholds, expected_thresholds, rtol=1e-9)
    assert np.isnan(scores[:7]).all() and np.isnan(thresholds[:7]).all()  # NaN head in, NaN out


@pytest.mark.parametrize("function, parameter", [
    (chi_square_score, 10), (q_score, 1e-5), (window_score, 4), (adaptive_window_score, 4)])
def test_each_row_reads_only_the_rows_before_it_and_columns_stand_apart(function, parameter):
    x = series()
    full, full_thresholds = function(x, 10, parameter)
    head, head_thresholds = function(x[:150], 10, parameter)
    np.testing.assert_array_equal(full[:150], head)
    np.testing.assert_array_equal(full_thresholds[:150], head_thresholds)
    table = np.column_stack([x, series(seed=3)])
    scores, thresholds = function(table, 10, parameter)
    assert scores.shape == thresholds.shape == (300, 2)
    np.testing.assert_array_equal(scores[:, 0], full)
    np.testing.assert_array_equal(scores[:, 1], function(series(seed=3), 10, parameter)[0])


def test_the_flagged_rows_of_each_method():
    x = series()
    results = {"chi": chi_square_score(x, 1, 10), "q": q_score(x, 1, 1e-5),
               "window": window_score(x, 20, 4), "adaptive": adaptive_window_score(x, 20, 4)}
    flagged = {name: set(np.flatnonzero(s > t)) for name, (s, t) in results.items()}
    for name, rows in flagged.items():
        assert {120, 121, 200} <= rows, name
    # The spike just before inflates the plain window's deviation; the adaptive window clipped it.
    assert results["adaptive"][0][121] > 2 * results["window"][0][121]
    # A lasting shift is flagged where it starts; both windows take the new level in.
    for name in ("window", "adaptive"):
        assert 250 in flagged[name] and not set(range(255, 295)) & flagged[name], name


def test_scores_level_with_their_window_mean_chi_square():
    # One degree of freedom: the statistic is z squared and the threshold the level itself.
    x = series()
    scores, thresholds = chi_square_score(x, 1, 10)
    np.testing.assert_allclose(scores, ref_z(x) ** 2, rtol=1e-9)
    assert np.nanmax(np.abs(thresholds - 10)) < 1e-9


@pytest.mark.parametrize("window, deviations", [(None, 3), (1, 3), (6, 1.5)])
def test_contextual_segments_match_the_plain_loop(window, deviations):
    x = series()
    got = contextual_score(x, window, deviations)
    expected = ref_segments(x, 1 if window is None else window, deviations)
    assert [(a, b) for a, b, _ in got] == [(a, b) for a, b, _ in expected]
    np.testing.assert_allclose([s for *_, s in got], [s for *_, s in expected], rtol=1e-9)
    assert all(s > deviations for *_, s in got)


def test_contextual_segments_of_a_table_take_the_largest_column_and_a_quiet_series_has_none():
    table = np.column_stack([series(), series(seed=5)])
    got = contextual_score(table, observation_window=4, scoring_threshold=2)
    assert [(a, b) for a, b, _ in got] == [(a, b) for a, b, _ in ref_segments(table, 4, 2)]
    quiet = np.sin(np.arange(400) / 5.0)
    assert contextual_score(quiet, 5) == []
    assert contextual_score(np.full(10, np.nan)) == []


def test_a_flat_reference_gives_zero_for_equal_scores_and_infinity_for_others():
    x = np.array([2.0, 2.0, 2.0, 2.0, 3.0])
    scores, _ = window_score(x, 3, 4)
    np.testing.assert_array_equal(scores, [np.nan, np.nan, 0.0, 0.0, np.inf])
    # The adaptive reference takes a new level in without clipping when it was flat.
    adaptive, _ = adaptive_window_score(np.array([2.0, 2.0, 2.0, 5.0, 5.0, 5.0, 5.0]), 3, 4)
    assert adaptive[-1] == 0.0


def test_q_score_is_finite_far_in_the_tail():
    x = np.r_[np.random.default_rng(0).normal(size=500), 1e6]
    scores, _ = q_score(x, 1, 1e-5)
    expected = -stats.norm.logsf(ref_z(x)[-1]) / math.log(10)
    assert np.isfinite(scores[-1]) and scores[-1] == pytest.approx(expected, rel=1e-6)


@pytest.mark.parametrize("call, error", [
    (lambda: chi_square_score(np.ones(5), 0, 10), ValueError),
    (lambda: chi_square_score(np.ones(5), 2.5, 10), TypeError),
    (lambda: window_score(np.ones(5), True, 4), TypeError),
    (lambda: window_score(np.ones((2, 2, 2)), 3, 4), ValueError),
    (lambda: chi_square_score(np.ones(5), 3, float("nan")), ValueError),
    (lambda: q_score(np.ones(5), 3, 10), ValueError),
    (lambda: q_score(np.ones(5), 3, 0), ValueError),
    (lambda: adaptive_window_score(np.ones(5), 3, 0), ValueError),
    (lambda: contextual_score(np.ones(5), None, -1), ValueError),
])
def test_refused_arguments(call, error):
    with pytest.raises(error):
        call()


def test_outputs_keep_the_shape_of_the_scores_and_empty_input_gives_empty_output():
    for shape in [(0,), (0, 1), (4,), (4, 1)]:
        scores, thresholds = chi_square_score(np.ones(shape), 3, 10)
        assert scores.shape == thresholds.shape == shape
    assert contextual_score(np.zeros(0)) == []
