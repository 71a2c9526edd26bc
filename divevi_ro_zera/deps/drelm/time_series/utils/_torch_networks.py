"""The torch networks of the window auto-encoders.

They live at module level so that a fitted ``TorchAutoEncoder`` pickles with its network
(a pickle names each class by its module path). Importing this module imports torch;
``_torch_models`` imports it only when a network is built.
"""
import numpy as np
import torch
from torch import nn

__all__ = ["DenseAutoEncoder", "Seq2SeqAutoEncoder", "ConvolutionalAutoEncoder", "build_autoencoder"]


class DenseAutoEncoder(nn.Module):
    """Dense auto-encoder of flattened windows of ``width`` values through a code of ``code``
    values; ``variational`` draws the code around its mean while training."""

    def __init__(self, width, code, variational=False):
        super().__init__()
        self.encode = nn.Sequential(nn.Linear(width, 2 * code), nn.Tanh())
        self.mean = nn.Linear(2 * code, code)
        self.log_var = nn.Linear(2 * code, code)
        self.decode = nn.Sequential(nn.Linear(code, 2 * code), nn.Tanh(), nn.Linear(2 * code, width))
        self.variational = variational

    def reconstruct(self, x):
        """The reconstruction of ``x`` and the code's divergence from the unit normal (0 unless
        a variational network is training)."""
        flat = x.reshape(x.shape[0], -1)
        h = self.encode(flat)
        mean = self.mean(h)
        kl = torch.zeros(())
        if self.variational and self.training:
            log_var = self.log_var(h)
            mean = mean + torch.randn_like(mean) * torch.exp(0.5 * log_var)
            kl = -0.5 * torch.mean(1 + log_var - self.mean(h) ** 2 - log_var.exp())
        return self.decode(mean).reshape(x.shape), kl

    def forward(self, x):
        return self.reconstruct(x)[0]


class Seq2SeqAutoEncoder(nn.Module):
    """LSTM encoder whose last state, repeated over the window, seeds an LSTM decoder."""

    def __init__(self, features, hidden):
        super().__init__()
        self.encoder = nn.LSTM(features, hidden, batch_first=True)
        self.decoder = nn.LSTM(hidden, hidden, batch_first=True)
        self.out = nn.Linear(hidden, features)

    def forward(self, x):
        _, (state, _) = self.encoder(x)
        repeated = state[-1].unsqueeze(1).repeat(1, x.shape[1], 1)
        decoded, _ = self.decoder(repeated)
        return self.out(decoded)


class ConvolutionalAutoEncoder(nn.Module):
    """A strided one-dimensional convolution over time and its transpose; windows of an even
    number of steps only."""

    def __init__(self, features, hidden):
        super().__init__()
        self.encode = nn.Sequential(nn.Conv1d(features, hidden, 3, stride=2, padding=1), nn.ReLU())
        self.decode = nn.ConvTranspose1d(hidden, features, 3, stride=2, padding=1, output_padding=1)

    def forward(self, x):
        y = self.decode(self.encode(x.transpose(1, 2))).transpose(1, 2)
        if y.shape != x.shape:
            raise ValueError("windows of {} steps cannot be reconstructed by the convolution: the length "
                             "must be even".format(x.shape[1]))
        return y


def build_autoencoder(architecture, shape, hidden):
    """A new network of ``architecture`` for windows of ``shape`` (without the batch axis)."""
    if architecture in ("dnn", "vae"):
        width = int(np.prod(shape))
        return DenseAutoEncoder(width, max(2, min(hidden, width // 2 or 1)), variational=architecture == "vae")
    if architecture == "seq2seq":
        return Seq2SeqAutoEncoder(shape[1], hidden)
    if architecture == "cnn":
        return ConvolutionalAutoEncoder(shape[1], hidden)
    raise ValueError("unknown auto-encoder architecture {!r}".format(architecture))
