"""SRU algorithm model definition and training"""
import math  # noqa: F401
import time  # noqa: F401
from copy import deepcopy  # noqa: F401

import numpy as np  # noqa: F401
import torch
from torch import autograd, nn  # noqa: F401
from torch.nn import functional as F


class Tresteim(nn.Module):
    """One statistical recurrent unit: per-step statistics of (input, feedback), their exponential
    moving averages at several time scales, and a prediction read off the averages.

    ``A`` holds one weight per time scale: the weight of the previous average in that scale's moving
    average. Everything is float64; one ``forward`` call processes one time point (no batch
    dimension). The hidden state between steps is ``u_t_prev`` (kept outside the state dictionary);
    ``reset_recurrent_stats`` returns it to zero. Gradients do not flow into earlier time points.
    Columns j < ``n_inp_channels`` of ``lin_xr2phi.weight`` weigh input channel j.
    """

    def __init__(self, n_inp_channels, n_out_channels, dim_iid_stats, dim_rec_stats, dim_rec_stats_feedback,
                 dim_final_stats, A, device):
        super().__init__()
        self.type = "tresteim"
        self.n_inp_channels = n_inp_channels
        self.n_out_channels = n_out_channels
        self.dim_iid_stats = dim_iid_stats
        self.dim_rec_stats = dim_rec_stats
        self.dim_final_stats = dim_final_stats
        self.dim_rec_stats_feedback = dim_rec_stats_feedback
        self.numScales = len(A)
        mask = [alpha for alpha in A for _ in range(dim_iid_stats)]
        # The scale weights pass through single precision, as the network has always stored them.
        self.A_mask = torch.tensor(mask, dtype=torch.float32).view(1, -1).double().requires_grad_(False).to(device)
        S = self.numScales

        def stats(*shape, grad=True):
            return torch.zeros(*shape, device=device, requires_grad=grad).double()

        self.phi_t = stats(dim_iid_stats, 1)
        self.phi_tile = stats(S * dim_iid_stats, 1)
        self.r_t = stats(dim_rec_stats_feedback, 1)
        self.o_t = stats(dim_final_stats, 1)
        self.y_t = stats(n_out_channels, 1)
        self.u_t = stats(1, S * dim_rec_stats)
        self.u_t_prev = stats(1, S * dim_rec_stats, grad=False)
        self.lin_xr2phi = nn.Linear(n_inp_channels + dim_rec_stats_feedback, dim_iid_stats, bias=True,
                                    dtype=torch.float64)
        self.lin_r = nn.Linear(S * dim_rec_stats, dim_rec_stats_feedback, bias=True, dtype=torch.float64)
        self.lin_o = nn.Linear(S * dim_rec_stats, dim_final_stats, bias=True, dtype=torch.float64)
        self.lin_y = nn.Linear(dim_final_stats, n_out_channels, bias=True, dtype=torch.float64)
        self.numParams = ((n_inp_channels + dim_rec_stats_feedback) * dim_iid_stats
                          + S * dim_rec_stats * dim_rec_stats_feedback + S * dim_rec_stats * dim_final_stats
                          + dim_final_stats * n_out_channels + dim_iid_stats + dim_rec_stats_feedback
                          + dim_final_stats + n_out_channels)

    def forward(self, x_t):
        """One time step on the 1-D input ``x_t``; returns the prediction (1, n_out_channels), also kept in ``y_t``."""
        self.r_t = F.elu(self.lin_r(self.u_t_prev))
        xr = torch.cat((x_t, torch.flatten(self.r_t)))
        self.phi_t = F.elu(self.lin_xr2phi(xr))
        self.phi_tile = self.phi_t.repeat(1, self.numScales)
        self.u_t = torch.mul(self.A_mask, self.u_t_prev) + torch.mul(1.0 - self.A_mask, self.phi_tile)
        # u_t_prev keeps its identity and takes u_t's values, without gradient history.
        self.u_t_prev.data = self.u_t.data
        self.o_t = F.elu(self.lin_o(self.u_t))
        self.y_t = self.lin_y(self.o_t)
        return self.y_t

    def reset_recurrent_stats(self):
        """Returns the hidden state ``u_t_prev`` to zero, in place."""
        self.u_t_prev.data.fill_(0.0)
