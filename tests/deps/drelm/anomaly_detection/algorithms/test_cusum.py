"""Cumulative sums against the recursion written as a Python loop."""
import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.cusum import CUSUM

rng = np.random.default_rng(4)
TRAIN = rng.normal([1.0, -2.0, 0.0], [1.0, 3.0, 0.5], size=(200, 3))


def loop(X, mean, scale, drift):
    scores = []
    up, down = [0.0] * X.shape[1], [0.0] * X.shape[1]
    for row in X:
        best = 0.0
        for j, value in enumerate(row):
            z = (value - mean[j]) / scale[j]
            up[j] = max(0.0, up[j] + z - drift)
            down[j] = max(0.0, down[j] - z - drift)
            best = max(best, up[j], down[j])
        scores.append(best)
    return np.array(scores)


@pytest.mark.parametrize("drift", [0.0, 0.5, 2.0])
def test_scores_follow_the_recursion(drift):
    m = CUSUM(drift=drift).fit(TRAIN)
    np.testing.assert_allclose(m.mean_, TRAIN.mean(axis=0), rtol=1e-12)
    np.testing.assert_allclose(m.scale_, TRAIN.std(axis=0), rtol=1e-12)
    X = np.vstack([rng.normal([1.0, -2.0, 0.0], [1.0, 3.0, 0.5], size=(50, 3)), [[1.0, 7.0, 0.0]] * 5])
    scores = m.predict(X)
    np.testing.assert_allclose(scores, loop(X, m.mean_, m.scale_, drift), rtol=1e-12, atol=1e-12)
    np.testing.assert_array_equal(m.anomaly_score(X), scores)
    np.testing.assert_array_equal(m.decision_function(X), scores)
    assert (np.diff(scores[-5:]) > 0).all()  # a lasting shift keeps raising the sums


def test_constant_columns_and_bad_drift():
    flat = np.column_stack([np.full(20, 4.0), np.arange(20.0)])
    m = CUSUM().fit(flat)
    assert m.scale_[0] == 1.0
    np.testing.assert_allclose(m.predict([[6.0, 9.5]]), [1.5])
    for drift in (float("nan"), True, "0.5"):
        with pytest.raises(ValueError, match="drift"):
            CUSUM(drift=drift).fit(flat)
