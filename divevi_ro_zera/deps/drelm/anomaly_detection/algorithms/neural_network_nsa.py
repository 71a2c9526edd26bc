"""The negative-sample anomaly detector on a neural network.

`NeuralNetworkNSA` draws synthetic rows around the normal training rows as `NSA` does and trains
a fully connected network (`n_hidden_layers` layers of `layer_width` rectified units with
dropout, one logistic output) with torch to tell normal rows from synthetic ones. A row's score
is the network's probability that it is normal. Torch is needed only to train: the fitted
weights are kept as numpy arrays, so scoring and pickles do not load it.
"""
import numbers

import numpy as np
from scipy.special import expit

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import check_count, draw_seed
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._negative_samples import NegativeSampling


class NeuralNetworkNSA(NegativeSampling):
    """Negative-sample anomaly detector with a multilayer perceptron.

    Parameters
    ----------
    scale, sample_ratio, sample_delta
        The synthetic rows, as for `NSA`.
    batch_size : int, default 32
        Rows per optimisation step.
    epochs : int, default 10
        Passes over the training set.
    dropout : float in [0, 1), default 0.5
        Share of every hidden layer's units dropped in each training step (0 keeps them all).
    layer_width : int, default 64
        Units per hidden layer.
    n_hidden_layers : int, default 2
        Hidden layers (0: a logistic regression).
    learning_rate : float, default 0.001
        Step size of the Adam optimiser.
    random_state : None, int or RandomState, default None
        Seeds the synthetic rows, the weights, the batches and the dropout masks.

    Attributes after `fit`: `coefs_` and `intercepts_` (numpy weights of every layer),
    `mean_`, `scale_`, `n_features_in_`.
    """

    def __init__(self, scale=True, sample_ratio=1.0, sample_delta=0.05, batch_size=32, epochs=10, dropout=0.5,
                 layer_width=64, n_hidden_layers=2, learning_rate=0.001, random_state=None):
        self.scale = scale
        self.sample_ratio = sample_ratio
        self.sample_delta = sample_delta
        self.batch_size = batch_size
        self.epochs = epochs
        self.dropout = dropout
        self.layer_width = layer_width
        self.n_hidden_layers = n_hidden_layers
        self.learning_rate = learning_rate
        self.random_state = random_state

    def _fit(self, X):
        batch_size = check_count(self.batch_size, "batch_size")
        epochs = check_count(self.epochs, "epochs", 0)
        dropout = self.dropout
        if isinstance(dropout, bool) or not isinstance(dropout, numbers.Real) or not 0.0 <= dropout < 1.0:
            raise ValueError(f"dropout must be a number in [0, 1), got {dropout!r}")
        width = check_count(self.layer_width, "layer_width")
        depth = check_count(self.n_hidden_layers, "n_hidden_layers", 0)
        if not self.learning_rate > 0:
            raise ValueError(f"learning_rate must be positive, got {self.learning_rate!r}")
        rows, labels, rng = self._training_set(X)
        import torch

        with torch.random.fork_rng(devices=[]):
            torch.manual_seed(draw_seed(rng))
            layers, inputs = [], rows.shape[1]
            for _ in range(depth):
                layers += [torch.nn.Linear(inputs, width), torch.nn.ReLU(), torch.nn.Dropout(p=float(dropout))]
                inputs = width
            layers.append(torch.nn.Linear(inputs, 1))
            network = torch.nn.Sequential(*layers)
            optimiser = torch.optim.Adam(network.parameters(), lr=float(self.learning_rate))
            loss = torch.nn.BCEWithLogitsLoss()
            features = torch.as_tensor(rows, dtype=torch.float32)
            normal = torch.as_tensor(labels == 0, dtype=torch.float32).unsqueeze(1)  # the output reads "normal"
            network.train()
            for _ in range(epochs):
                order = torch.randperm(features.shape[0])
                for start in range(0, features.shape[0], batch_size):
                    batch = order[start:start + batch_size]
                    optimiser.zero_grad()
                    loss(network(features[batch]), normal[batch]).backward()
                    optimiser.step()
            linear = [layer for layer in network if isinstance(layer, torch.nn.Linear)]
            self.coefs_ = [layer.weight.detach().numpy().T.astype(np.float64) for layer in linear]
            self.intercepts_ = [layer.bias.detach().numpy().astype(np.float64) for layer in linear]
        return None

    def _normal_probability(self, X):
        h = self._standard(X)
        for W, b in zip(self.coefs_[:-1], self.intercepts_[:-1]):
            h = np.maximum(h @ W + b, 0.0)
        return expit(h @ self.coefs_[-1] + self.intercepts_[-1])[:, 0]

    def _outlyingness(self, X):
        return -self._normal_probability(X)

    def anomaly_score(self, X):
        """One score per row of X: the network's probability that the row is normal (larger means
        more normal)."""
        return self._normal_probability(self._rows(X))

    def decision_function(self, X):
        """The same as `anomaly_score(X)`."""
        return self.anomaly_score(X)

    def predict(self, X):
        """-1 for a row that the network finds more likely synthetic than normal, 1 otherwise."""
        return np.where(self.anomaly_score(X) < 0.5, -1, 1)
