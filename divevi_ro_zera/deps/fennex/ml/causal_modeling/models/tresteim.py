"""SRU algorithm model definition and training"""
import math
import time
from copy import deepcopy  # noqa: F401

import numpy as np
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
        # The layers see a view of the previous averages of their own: u_t_prev takes new values below,
        # and the gradient of lin_r must still be taken at the values this step read.
        prev = self.u_t_prev.detach()
        self.r_t = F.elu(self.lin_r(prev))
        xr = torch.cat((x_t, torch.flatten(self.r_t)))
        self.phi_t = F.elu(self.lin_xr2phi(xr))
        self.phi_tile = self.phi_t.repeat(1, self.numScales)
        self.u_t = torch.mul(self.A_mask, prev) + torch.mul(1.0 - self.A_mask, self.phi_tile)
        # u_t_prev keeps its identity and takes u_t's values, without gradient history.
        self.u_t_prev.data = self.u_t.data
        self.o_t = F.elu(self.lin_o(self.u_t))
        self.y_t = self.lin_y(self.o_t)
        return self.y_t

    def reset_recurrent_stats(self):
        """Returns the hidden state ``u_t_prev`` to zero, in place."""
        self.u_t_prev.data.fill_(0.0)


def _parameters_in_order(model):
    return [model.lin_xr2phi.weight, model.lin_xr2phi.bias, model.lin_r.weight, model.lin_r.bias,
            model.lin_o.weight, model.lin_o.bias, model.lin_y.weight, model.lin_y.bias]


def _group_shrink(W, n, num_features, width):
    """Scales the input block of ``W`` (first ``n`` columns) node group by node group towards zero."""
    B = W[:, :n]
    c = torch.norm(B, dim=0)
    for g in range(int(n / num_features)):
        cols = slice(g * num_features, g * num_features + num_features)
        c[cols] = torch.norm(B[:, cols])
    factor = nn.Softshrink(width)(c) / torch.clamp(c, min=1e-8)
    W[:, :n] = B * factor


def train_Tresteim(model, trainingData, device, numBatches, batchSize, blk_size, predictedIdx, num_features,
                   max_iter, lambda1, lambda2, lr, lr_gamma, lr_update_gap, staggerTrainWin, stoppingThresh,
                   verbose):
    """Trains ``model`` in place to predict node ``predictedIdx``'s next feature vector from all channels.

    Each iteration steps the network through one window of ``blk_size`` consecutive columns of
    ``trainingData`` (channels x time) from the zero state, takes one Adam step on the summed
    squared one-step errors, then soft-thresholds every parameter but the input columns
    (``lambda1 * lr``) and shrinks the input columns of each node as a group (``lambda2 * lr``).
    Stops after ``max_iter`` iterations or after 10 consecutive ones that moved the parameters by
    less than ``stoppingThresh`` in total. Returns (model, lossVec): per iteration the fit loss and
    the fit loss plus both penalties.
    """
    n = trainingData.shape[0]
    params = _parameters_in_order(model)
    snapshot = [p.detach().clone() for p in params]
    lossVec = torch.zeros(max_iter, 2).to(device)
    mse = nn.MSELoss(reduction="sum")
    l1 = nn.L1Loss(reduction="sum")
    optimizer = torch.optim.Adam(model.parameters(), lr=lr)
    scheduler = torch.optim.lr_scheduler.StepLR(optimizer, step_size=lr_update_gap, gamma=lr_gamma)
    batchCntr = 0
    start_time = 0
    stop_time = start_time + blk_size - 1
    stoppingCntr = 0
    stoppingCntrThr = 10
    optimizer.zero_grad()
    W = model.lin_xr2phi.weight
    target_rows = slice(predictedIdx * num_features, predictedIdx * num_features + num_features)

    for epoch in range(max_iter):
        started = time.time()
        with torch.no_grad():
            for saved, p in zip(snapshot, params):
                saved.copy_(p)
        printEpoch = False
        batchCntr += 1
        if batchCntr >= numBatches + 1:  # fewer points than one batch: every window is in the first
            batchCntr = 1
            printEpoch = verbose > 0
        offset = 0 if staggerTrainWin == 0 else math.floor(np.random.uniform() * (batchSize - blk_size))
        start_time = (batchCntr - 1) * batchSize + offset
        stop_time = start_time + blk_size - 1

        optimizer.zero_grad()
        model.reset_recurrent_stats()
        losses = []
        for tt in range(start_time, stop_time):
            model.forward(trainingData[:, tt])
            target = trainingData[target_rows, tt + 1]
            losses.append((1.0 / (blk_size - 1)) * mse(torch.flatten(model.y_t), target))
        total = sum(losses)
        total.backward()
        lossVec[epoch][0] = sum(loss.item() for loss in losses)
        optimizer.step()
        optimizer.zero_grad()

        with torch.no_grad():
            shrink = nn.Softshrink(lambda1 * lr)
            W[:, n:] = shrink(W[:, n:])
            for p in params[1:]:
                p.copy_(shrink(p))
            _group_shrink(W, n, num_features, lambda2 * lr)
            P1 = lambda1 * sum(torch.sum(torch.abs(t)).item() for t in (
                model.lin_y.weight, model.lin_y.bias, W[:, n:], model.lin_xr2phi.bias, model.lin_o.weight,
                model.lin_o.bias, model.lin_r.weight, model.lin_r.bias))
            P2 = lambda2 * torch.sum(torch.norm(W[:, :n], dim=0)).item()
            lossVec[epoch][1] = lossVec[epoch][1] + P1
            lossVec[epoch][1] = lossVec[epoch][1] + P2
            optimizer.zero_grad()
            scheduler.step()
        lossVec[epoch][1] = lossVec[epoch][1] + lossVec[epoch][0]

        with torch.no_grad():
            order = (6, 7, 0, 1, 4, 5, 2, 3)  # lin_y, lin_xr2phi, lin_o, lin_r
            paramDelta = sum((l1(params[i], snapshot[i]) for i in order), torch.zeros((), dtype=torch.float64))
        if printEpoch:
            print(" \t ".join(["Predicted Node = {}".format(predictedIdx), "epoch = {}".format(epoch),
                               "lr = {:.4f}".format(optimizer.param_groups[0]["lr"]),
                               "Training loss = {:.4f}".format(lossVec[epoch][1].item()),
                               "Fit error = {:.4f}".format(lossVec[epoch][0].item()),
                               "Delta = {:.6f}".format(paramDelta.item())]))
        if paramDelta < stoppingThresh:
            stoppingCntr += 1
            if stoppingCntr == stoppingCntrThr:
                break
        else:
            stoppingCntr = 0
        if printEpoch:
            print("Elapsed time (1) = % s seconds" % repr(time.time() - started))
    return model, lossVec
