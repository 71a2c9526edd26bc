"""The anomaly estimator base and the anomaly pipeline."""
import numpy as np
import pytest
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.anomaly_detection.estimators.api.base import TSADEstimator, TSADPipeline
from divevi_ro_zera.anomaly_detection.estimators.morlix.sougrouk import PointwiseBoundedForecastingDetector


class Bare(TSADEstimator):
    def __init__(self, level=1):  # the base constructor is never called
        self.level = level


def test_exogenous_matrix():
    X = np.arange(20).reshape(5, 4)
    m = Bare()._get_exogenous_matrix(X, [3, 1], 0)
    np.testing.assert_array_equal(m, X[:, [3, 1]])
    np.testing.assert_array_equal(m[-1], [19, 17])
    assert Bare()._get_exogenous_matrix(X, [0, 2], 0).shape == (5, 1)
    with pytest.raises(IndexError):
        Bare()._get_exogenous_matrix(X, [7], -1)
    with pytest.raises(ValueError):
        Bare()._get_exogenous_matrix(np.arange(4), [0], -1)
    assert Bare(level=3).get_params() == {"level": 3}


def test_pipeline_chains_steps_and_predicts():
    t = np.arange(240)
    X = (10 * np.sin(2 * np.pi * t / 12) + 50)[:, None]
    pipe = TSADPipeline(steps=[("nothing", "passthrough"), ("none", None),
                               ("detector", PointwiseBoundedForecastingDetector(confidence_interval=0.99))])
    assert pipe.fit(X[:200], None) is pipe
    Y = X[200:].copy()
    Y[4] += 100
    labels = pipe.predict(Y)
    assert labels.shape == (40, 1) and labels[4, 0] == -1
    scaled = TSADPipeline(steps=[("scale", StandardScaler()), ("detector", PointwiseBoundedForecastingDetector())])
    scaled.fit(X[:200])
    assert scaled.predict(X[200:]).shape == (40, 1)
