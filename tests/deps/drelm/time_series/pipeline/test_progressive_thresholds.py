"""Progressive thresholds of one native pass against the per-row recomputation with the
threshold operations of ``AnomalyPipeline``, and the forward window means against numpy."""
import warnings

import numpy as np
import pytest

from divevi_ro_zera._native import anomaly as native
from divevi_ro_zera.deps.drelm.pipeline.siskaek import AnomalyPipeline
from divevi_ro_zera.deps.drelm.time_series.pipeline._thresholds import progressive_flags

FAMILIES = [
    ("largest", None), ("max", 1.1), ("max", 10), ("std", 2), ("qfunction", 0.01), ("contamination", 0.05),
    ("contamination", 0.3), ("adaptivecontamination", 0.05), ("adaptivecontamination", 0.3),
    ("medianabsolutedev", 2.5), ("otsu", None),
]


def per_row_threshold(x, family, parameter):
    pipeline = AnomalyPipeline()
    if family == "largest":
        return np.max(x)
    operation = {"max": pipeline._max_threshold, "std": pipeline._std_threshold,
                 "qfunction": pipeline._qfunction_threshold, "contamination": pipeline._contamination_threshold,
                 "adaptivecontamination": pipeline._adaptive_contamination_threshold,
                 "medianabsolutedev": pipeline._medianabsolutedev_threshold}.get(family)
    return pipeline._otsu_threshold(x) if family == "otsu" else operation(x, parameter)


def per_row(reference, compared, family, parameter, inclusive, drop):
    keep = [True] * len(reference)
    thresholds, flags = [], []
    for i, value in enumerate(compared):
        end = len(reference) - len(compared) + i + 1
        prefix = reference[:end][keep[:end]]
        x = prefix[~np.isnan(prefix)]
        threshold = per_row_threshold(x, family, parameter)
        flag = bool(threshold <= value) if inclusive else bool(threshold < value)
        thresholds.append(threshold)
        flags.append(flag)
        if flag and drop:
            keep[end - 1] = False
    return np.array(flags), np.array(thresholds, dtype=float)


def scores(rows, seed, columns=1, ties=False):
    rng = np.random.default_rng(seed)
    x = rng.gamma(2.0, size=(rows, columns))
    x[rng.choice(rows, rows // 25, replace=False)] += rng.uniform(8, 20, size=(rows // 25, columns))
    if ties:
        x = np.round(x)
    x[:6] = np.nan
    x[rng.choice(np.arange(6, rows), 4, replace=False), 0] = np.nan
    return x


@pytest.mark.parametrize("family, parameter", FAMILIES)
@pytest.mark.parametrize("ties", [False, True])
def test_one_column_labels_and_thresholds_match_the_per_row_path(family, parameter, ties):
    reference = scores(260, seed=1, ties=ties)
    compared = reference[-60:, 0]
    for drop in (False, True):
        expected_flags, expected = per_row(reference, compared, family, parameter, True, drop)
        flags, thresholds = progressive_flags(reference, compared, family, parameter, inclusive=True,
                                              drop_flagged=drop)
        np.testing.assert_array_equal(flags, expected_flags)
        np.testing.assert_allclose(thresholds, expected, rtol=1e-12, atol=1e-12)
        assert expected_flags.any() or family == "max"  # no score reaches a multiple of the largest


@pytest.mark.parametrize("family, parameter", FAMILIES)
def test_wide_rows_pool_their_values_and_strict_comparison_of_row_maxima(family, parameter):
    # The shape the prediction pipelines use: several score columns, strict <, the row's largest
    # value, no row leaving the reference; more compared rows than new reference rows is refused.
    reference = scores(200, seed=2, columns=3)
    with np.errstate(invalid="ignore"):
        compared = np.max(reference[-50:], axis=1)
    expected_flags, expected = per_row(reference, compared, family, parameter, False, False)
    flags, thresholds = progressive_flags(reference, compared, family, parameter, inclusive=False,
                                          drop_flagged=False)
    np.testing.assert_array_equal(flags, expected_flags)
    np.testing.assert_allclose(thresholds, expected, rtol=1e-12, atol=1e-12)


@pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")  # Otsu's empty classes
def test_equal_values_and_a_single_value():
    flat = np.full((30, 1), 4.0)
    for family, parameter in FAMILIES:
        expected_flags, expected = per_row(flat, flat[-5:, 0], family, parameter, True, True)
        flags, thresholds = progressive_flags(flat, flat[-5:, 0], family, parameter, inclusive=True,
                                              drop_flagged=True)
        np.testing.assert_array_equal(flags, expected_flags)
        np.testing.assert_allclose(thresholds, expected, rtol=1e-12)
    one = np.array([[np.nan], [2.0]])
    assert progressive_flags(one, one[-1:, 0], "otsu", None, inclusive=True, drop_flagged=False)[1][0] == \
        AnomalyPipeline()._otsu_threshold(np.array([2.0]))


@pytest.mark.parametrize("reference, compared, family, parameter", [
    (np.array([1.0, np.inf, 2.0]), np.array([2.0]), "std", 1),      # infinite reference value
    (np.array([1.0, 2.0, 3.0]), np.array([3.0]), "contamination", 10),  # a percentile above 100
    (np.array([1.0, 2.0, 3.0]), np.array([3.0]), "std", "2"),        # a parameter that is no number
    (np.array([1.0, 2.0, 3.0], dtype=np.float32), np.array([3.0]), "std", 1),  # another element type
    (np.array([np.nan, np.nan]), np.array([np.nan]), "std", 1),      # a row whose reference is empty
])
def test_cases_left_to_the_per_row_path(reference, compared, family, parameter):
    assert progressive_flags(reference, compared, family, parameter, inclusive=True, drop_flagged=True) is None


def test_the_native_kernel_refuses_inconsistent_arguments():
    with pytest.raises(ValueError):
        native.progressive_thresholds(np.ones(3), np.ones(4), 1, "std", 1.0, True, False)
    with pytest.raises(ValueError):
        native.progressive_thresholds(np.ones(3), np.ones(1), 0, "std", 1.0, True, False)
    with pytest.raises(ValueError):
        native.progressive_thresholds(np.ones(3), np.ones(1), 3, "median", 1.0, True, False)


@pytest.mark.parametrize("window", [1, 2, 3, 7])
def test_forward_window_means_match_the_nan_mean_of_each_window(window):
    rng = np.random.default_rng(4)
    values = rng.normal(size=(40, 2)) * 1e3
    values[rng.random(values.shape) < 0.3] = np.nan
    values[:5, 0] = np.nan
    values[10, 1], values[30, 1], values[31, 1] = np.inf, np.inf, -np.inf
    expected = np.empty_like(values)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the mean of a window without values
        for i in range(len(values)):
            expected[i] = np.nanmean(values[i:i + window], axis=0)
    np.testing.assert_allclose(native.forward_window_means(values, window), expected, rtol=1e-13, atol=1e-9)
