"""Small torch models of the reconstruction and relationship anomaly pipelines.

``TorchAutoEncoder`` reconstructs windows: "dnn" (a dense auto-encoder of
flattened windows), "vae" (a dense variational auto-encoder, reconstructing by
the mean of its code), "seq2seq" (an LSTM encoder whose last state seeds an
LSTM decoder over the window) and "cnn" (a strided one-dimensional convolution
and its transpose; the window length must be even, else fitting fails).
``MachineTranslation`` translates the previous ``lookback_win`` rows and the
current row's other columns into the current row's target columns; a row's
anomaly score is its squared translation error per target column.

Inputs are standardised by the training statistics of each column; training
is full-batch-free mini-batch Adam with a fixed seed, on the caller's thread. A fitted
model pickles whole, its network included, and predicts alike after loading in another
process.
"""
import numpy as np
from sklearn.base import BaseEstimator

from divevi_ro_zera.utils._window_input import check_table, float_frame

__all__ = ["TorchAutoEncoder", "MachineTranslation"]


def _torch():
    import torch
    return torch


def _train(module, inputs, targets, loss_of, epochs, batch_size, learning_rate, seed):
    torch = _torch()
    generator = torch.Generator().manual_seed(seed)
    optimiser = torch.optim.Adam(module.parameters(), lr=learning_rate)
    n = inputs.shape[0]
    module.train()
    for _ in range(epochs):
        order = torch.randperm(n, generator=generator)
        for begin in range(0, n, batch_size):
            batch = order[begin:begin + batch_size]
            optimiser.zero_grad()
            loss = loss_of(module, inputs[batch], targets[batch])
            loss.backward()
            optimiser.step()
    module.eval()


def _build_autoencoder(architecture, shape, hidden):
    from divevi_ro_zera.deps.drelm.time_series.utils._torch_networks import build_autoencoder
    return build_autoencoder(architecture, shape, hidden)


class TorchAutoEncoder(BaseEstimator):
    """Window auto-encoder; ``predict`` returns the reconstruction, of the input's shape.

    Parameters
    ----------
    architecture : "dnn", "vae", "seq2seq" or "cnn"
        "seq2seq" and "cnn" take windows of time steps by columns; the dense ones any shape.
    hidden : int, code width (the dense code is at most half the window's size)
    epochs, batch_size, learning_rate, random_state : training settings
    """

    def __init__(self, architecture="dnn", hidden=16, epochs=30, batch_size=64, learning_rate=0.01, random_state=0):
        self.architecture = architecture
        self.hidden = hidden
        self.epochs = epochs
        self.batch_size = batch_size
        self.learning_rate = learning_rate
        self.random_state = random_state

    def _windows(self, X):
        given, X = X, np.asarray(float_frame(X), dtype=np.float32)
        if X.ndim < 2:  # a single series given flat: the refusal names the line that makes it a column
            check_table(given, type(self).__name__, frames=True, lists=True, why="the auto-encoder takes one "
                        "window per row")
        if self.architecture in ("seq2seq", "cnn"):
            if X.ndim == 2:
                X = X[:, :, None]
            if X.ndim != 3:
                raise ValueError("the {} auto-encoder takes windows of time steps by columns".format(
                    self.architecture))
        return X

    def fit(self, X, y=None):
        torch = _torch()
        torch.manual_seed(self.random_state)
        X = self._windows(X)
        if len(X) < 2:
            raise ValueError("at least two windows are needed to fit the auto-encoder")
        self.input_shape_ = X.shape[1:]
        axes = tuple(range(X.ndim - 1))
        self.mean_ = X.mean(axis=axes)
        self.scale_ = X.std(axis=axes)
        self.scale_[self.scale_ == 0] = 1.0
        inputs = torch.from_numpy((X - self.mean_) / self.scale_)
        self.module_ = _build_autoencoder(self.architecture, self.input_shape_, int(self.hidden))
        mse = torch.nn.functional.mse_loss

        def loss_of(module, batch, target):
            if hasattr(module, "reconstruct"):
                reconstruction, kl = module.reconstruct(batch)
                return mse(reconstruction, target) + kl * 1e-3
            return mse(module(batch), target)

        _train(self.module_, inputs, inputs, loss_of, int(self.epochs), int(self.batch_size),
               float(self.learning_rate), int(self.random_state))
        return self

    def predict(self, X):
        torch = _torch()
        shape = np.shape(X)
        X = self._windows(X)
        with torch.no_grad():
            out = self.module_(torch.from_numpy((X - self.mean_) / self.scale_)).numpy()
        return (out * self.scale_ + self.mean_).astype(float).reshape(shape)


class MachineTranslation(BaseEstimator):
    """Translates each row's context into its target columns; scores the squared misses.

    The context of row t is the ``lookback_win`` rows before it (the first row repeated before
    the start) and the other columns of row t. ``feature_columns`` and ``target_columns`` are
    positions in the rows given (None: every column).
    """

    def __init__(self, feature_columns=None, target_columns=None, lookback_win=1, hidden=32, epochs=30,
                 batch_size=64, learning_rate=0.01, random_state=0):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.lookback_win = lookback_win
        self.hidden = hidden
        self.epochs = epochs
        self.batch_size = batch_size
        self.learning_rate = learning_rate
        self.random_state = random_state

    def _columns(self, X):
        width = X.shape[1]
        features = list(range(width)) if self.feature_columns is None else list(self.feature_columns)
        targets = features if self.target_columns is None else list(self.target_columns)
        return features, targets

    def _pairs(self, X):
        X = np.asarray(check_table(X, type(self).__name__, frames=True, lists=True), dtype=np.float32)
        if X.ndim != 2:
            raise ValueError("MachineTranslation takes a two-dimensional array")
        features, targets = self._columns(X)
        lookback = max(int(self.lookback_win or 1), 1)
        rows = (X[:, features] - self.mean_[features]) / self.scale_[features]
        padded = np.vstack([np.repeat(rows[:1], lookback, axis=0), rows])
        windows = np.lib.stride_tricks.sliding_window_view(padded, lookback, axis=0)[:len(rows)]
        context = [windows.reshape(len(rows), -1)]
        others = [c for c in features if c not in targets]
        if others:
            context.append((X[:, others] - self.mean_[others]) / self.scale_[others])
        target = (X[:, targets] - self.mean_[targets]) / self.scale_[targets]
        return np.hstack(context).astype(np.float32), target.astype(np.float32)

    def fit(self, X, y=None):
        torch = _torch()
        torch.manual_seed(self.random_state)
        X = np.asarray(check_table(X, type(self).__name__, frames=True, lists=True), dtype=np.float32)
        self.mean_ = X.mean(axis=0)
        self.scale_ = X.std(axis=0)
        self.scale_[self.scale_ == 0] = 1.0
        source, target = self._pairs(X)
        nn = torch.nn
        self.module_ = nn.Sequential(nn.Linear(source.shape[1], int(self.hidden)), nn.Tanh(),
                                     nn.Linear(int(self.hidden), target.shape[1]))
        mse = torch.nn.functional.mse_loss
        _train(self.module_, torch.from_numpy(source), torch.from_numpy(target),
               lambda module, batch, goal: mse(module(batch), goal), int(self.epochs), int(self.batch_size),
               float(self.learning_rate), int(self.random_state))
        return self

    def predict(self, X):
        """The translated target columns of every row, in the data's units."""
        torch = _torch()
        source, _ = self._pairs(X)
        _, targets = self._columns(np.asarray(X))
        with torch.no_grad():
            out = self.module_(torch.from_numpy(source)).numpy()
        return out * self.scale_[targets] + self.mean_[targets]

    def anomaly_score(self, X):
        """Squared translation error of every row and target column (standardised units)."""
        torch = _torch()
        source, target = self._pairs(X)
        with torch.no_grad():
            out = self.module_(torch.from_numpy(source)).numpy()
        return ((out - target) ** 2).astype(float)
