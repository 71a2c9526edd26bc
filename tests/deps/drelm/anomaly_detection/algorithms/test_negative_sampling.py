"""The negative-sampling detectors: the synthetic rows a classifier is trained on, the scores
of the classifier and of the network, seeding, and torch kept out of scoring and pickles."""
import math
import pickle

import numpy as np
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.linear_model import RidgeClassifier

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.negative_sample_anomaly import NSA
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.neural_network_nsa import NeuralNetworkNSA
from planted import TEST, TRAIN


class Recorder(ClassifierMixin, BaseEstimator):
    """Keeps what it is trained on; gives every row the probability 0.25 of being synthetic."""

    def fit(self, X, y):
        self.X_, self.y_, self.classes_ = X, y, np.array([0, 1])
        return self

    def predict_proba(self, X):
        return np.tile([0.75, 0.25], (len(X), 1))

    def predict(self, X):
        return np.zeros(len(X), dtype=int)


@pytest.mark.parametrize("ratio, delta, scale", [(25.0, 0.05, True), (0.4, 0.05, True), (2.0, 0.0, False)])
def test_training_set(ratio, delta, scale):
    given = Recorder()
    m = NSA(base_model=given, sample_ratio=ratio, sample_delta=delta, scale=scale, random_state=0).fit(TRAIN)
    assert not hasattr(given, "X_")  # a clone was trained
    X, y = m.model_.X_, m.model_.y_
    n_synthetic = math.ceil(ratio * len(TRAIN))
    assert len(X) == len(TRAIN) + n_synthetic and (y == 1).sum() == n_synthetic
    real = (TRAIN - TRAIN.mean(axis=0)) / TRAIN.std(axis=0) if scale else TRAIN
    np.testing.assert_allclose(X[y == 0], real, rtol=1e-12, atol=1e-12)
    lo, hi = real.min(axis=0), real.max(axis=0)
    synthetic = X[y == 1]
    assert (synthetic >= lo - delta * (hi - lo)).all() and (synthetic <= hi + delta * (hi - lo)).all()
    if delta and ratio > 1:
        assert ((synthetic < lo) | (synthetic > hi)).any()  # the box is widened
    np.testing.assert_allclose(m.anomaly_score(TEST), 0.25)
    np.testing.assert_array_equal(m.predict(TEST), 1)


def test_classifiers_without_probabilities_and_bad_settings():
    m = NSA(base_model=RidgeClassifier(), random_state=0).fit(TRAIN)
    Z = (TEST - m.mean_) / m.scale_
    np.testing.assert_allclose(m.anomaly_score(TEST), m.model_.decision_function(Z))
    np.testing.assert_array_equal(m.predict(TEST), np.where(m.model_.predict(Z) == 1, -1, 1))
    for params, message in [({"sample_ratio": 0.0}, "sample_ratio"), ({"sample_ratio": float("inf")}, "sample_ratio"),
                            ({"sample_delta": -0.1}, "sample_delta")]:
        with pytest.raises(ValueError, match=message):
            NSA(**params).fit(TRAIN)


def test_network_scores_seeding_and_pickles():
    import torch

    state = torch.random.get_rng_state()
    settings = dict(sample_ratio=2.0, epochs=5, layer_width=8, n_hidden_layers=2, dropout=0.2, random_state=1)
    m = NeuralNetworkNSA(**settings).fit(TRAIN)
    assert torch.equal(torch.random.get_rng_state(), state)  # the caller's generator is left alone
    np.testing.assert_array_equal(m.anomaly_score(TEST), NeuralNetworkNSA(**settings).fit(TRAIN).anomaly_score(TEST))
    assert [w.shape for w in m.coefs_] == [(5, 8), (8, 8), (8, 1)]

    # The numpy forward pass is the network's evaluation.
    layers = []
    for W, b in zip(m.coefs_, m.intercepts_):
        linear = torch.nn.Linear(*W.shape).double()
        linear.weight.data, linear.bias.data = torch.tensor(W.T), torch.tensor(b)
        layers += [linear, torch.nn.ReLU()]
    network = torch.nn.Sequential(*layers[:-1]).eval()
    Z = (TEST - m.mean_) / m.scale_
    expected = torch.sigmoid(network(torch.tensor(Z))).detach().numpy()[:, 0]
    np.testing.assert_allclose(m.anomaly_score(TEST), expected, rtol=1e-10)
    np.testing.assert_array_equal(m.predict(TEST), np.where(expected < 0.5, -1, 1))
    assert b"torch" not in pickle.dumps(m)

    for params, message in [({"dropout": 1.0}, "dropout"), ({"batch_size": 0}, "batch_size"),
                            ({"n_hidden_layers": -1}, "n_hidden_layers"), ({"learning_rate": 0}, "learning_rate")]:
        with pytest.raises(ValueError, match=message):
            NeuralNetworkNSA(**params).fit(TRAIN)
