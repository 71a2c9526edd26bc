"""Prediction type names and the perturbed copies of a series."""

import numpy as np
import pytest

from divevi_ro_zera.anomaly_detection.estimators.utils.gesvouk import PredictionTypes
from divevi_ro_zera.anomaly_detection.estimators.utils.teifraem import get_perturbed_data
from divevi_ro_zera.deps.drelm.time_series.augmentor import Jitter, Noise, TrendOutlier


def test_prediction_types():
    assert [(m.name, m.value) for m in PredictionTypes] == [("Sliding", "sliding"), ("Batch", "batch")]
    assert PredictionTypes("sliding") is PredictionTypes.Sliding and PredictionTypes("batch") is PredictionTypes.Batch
    for bad in ["Sliding", "BATCH", "recent", "training"]:
        with pytest.raises(ValueError):
            PredictionTypes(bad)
    assert PredictionTypes.Sliding != "sliding" and PredictionTypes.Sliding.value == "sliding"


def test_perturbed_copies_equal_the_augmentors_run_directly():
    x = np.cumsum(np.random.RandomState(0).normal(size=(60, 3)), axis=0)
    before = x.copy()
    copies = get_perturbed_data(x, [0], [2], repeatations=2)
    expected = []
    for seed in (5, 6):
        expected += [Jitter([0], [2], random_state=seed).transform(x), Noise([0], [2], seed=seed).transform(x),
                     TrendOutlier([0], [2], random_state=seed).transform(x)]
    assert len(copies) == 6
    for got, want in zip(copies, expected):
        np.testing.assert_array_equal(got, want)
        np.testing.assert_array_equal(got[:, 1], x[:, 1])
        assert got is not x
    np.testing.assert_array_equal(x, before)
    assert len(get_perturbed_data(x, [0], [0])) == 3
    for a, b in zip(get_perturbed_data(x, [0], [0]), get_perturbed_data(x, [0], [0])):
        np.testing.assert_array_equal(a, b)
    assert get_perturbed_data(x, [0], [0], 0) == [] and get_perturbed_data(x, [0], [0], -2) == []
    with pytest.raises(TypeError):
        get_perturbed_data(x, [0], [0], random_state=None)
