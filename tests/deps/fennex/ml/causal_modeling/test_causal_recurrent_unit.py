"""The statistical recurrent unit network: sizes, scale weights, moving averages, hidden state."""
import pytest
import torch
import torch.nn.functional as F

from divevi_ro_zera.deps.fennex.ml.causal_modeling.models.tresteim import Tresteim, _group_shrink, train_Tresteim


def net(*sizes, A=(0.0, 0.5)):
    return Tresteim(*sizes, list(A), "cpu")


def x(*values):
    return torch.tensor(values, dtype=torch.float64)


@pytest.mark.parametrize("sizes, scales, expected", [((3, 1, 2, 2, 1, 3), 2, 34), ((6, 2, 20, 20, 20, 20), 5, 4622)])
def test_parameter_count_and_state_dict(sizes, scales, expected):
    n = net(*sizes, A=[0.1] * scales)
    assert n.numParams == expected == sum(p.numel() for p in n.parameters())
    assert list(n.state_dict()) == ["lin_xr2phi.weight", "lin_xr2phi.bias", "lin_r.weight", "lin_r.bias",
                                    "lin_o.weight", "lin_o.bias", "lin_y.weight", "lin_y.bias"]
    assert all(p.dtype == torch.float64 for p in n.parameters())
    assert n.type == "tresteim" and n.numScales == scales
    assert n.lin_xr2phi.weight.shape == (sizes[2], sizes[0] + sizes[4])


def test_scale_weights_pass_through_single_precision():
    assert net(1, 1, 2, 2, 1, 1).A_mask.tolist() == [[0.0, 0.0, 0.5, 0.5]]
    mask = net(1, 1, 1, 1, 1, 1, A=[0.99]).A_mask
    assert mask.dtype == torch.float64 and not mask.requires_grad and mask.item() == 0.9900000095367432


def test_moving_averages_and_reset():
    n = net(1, 1, 1, 1, 1, 1)
    with torch.no_grad():
        for p in n.parameters():
            p.zero_()
        n.lin_xr2phi.bias.fill_(1.0)
    prev = n.u_t_prev
    outputs = []
    for expected in ([1, 0.5], [1, 0.75], [1, 0.875]):
        y = n.forward(x(0.0))
        outputs.append(y)
        assert y is n.y_t and y.shape == (1, 1) and y.item() == 0.0
        assert n.u_t.tolist() == [expected] and n.u_t_prev.tolist() == [expected]
        assert n.u_t_prev is prev and not prev.requires_grad
    n.reset_recurrent_stats()
    assert n.u_t_prev.tolist() == [[0.0, 0.0]]
    n.forward(x(0.0))
    assert n.u_t.tolist() == [[1.0, 0.5]]
    assert outputs[0] is not outputs[1]


def test_first_step_feedback_and_input_columns():
    torch.manual_seed(0)
    n = net(3, 2, 4, 4, 2, 3)
    n.forward(x(0.1, 0.2, 0.3))
    torch.testing.assert_close(n.r_t, F.elu(n.lin_r.bias).reshape(1, -1))
    assert n.phi_t.shape == (4,) and n.phi_tile.shape == (1, 8) and n.o_t.shape == (1, 3)
    with torch.no_grad():
        n.lin_xr2phi.weight[:, 1] = 0.0
    runs = []
    for middle in (0.2, -5.0):
        n.reset_recurrent_stats()
        runs.append([n.forward(x(0.1, middle, 0.3)).detach().clone() for _ in range(3)])
    for a, b in zip(*runs):
        torch.testing.assert_close(a, b)


def test_restoring_the_hidden_state_reproduces_outputs():
    torch.manual_seed(1)
    n = net(2, 1, 3, 3, 2, 2)
    for v in (0.5, -0.1, 0.7):
        n.forward(x(v, 1 - v))
    saved = n.u_t_prev.clone()
    first = [n.forward(x(v, v)).detach().clone() for v in (0.2, 0.4)]
    n.u_t_prev = saved.clone()
    again = [n.forward(x(v, v)).detach().clone() for v in (0.2, 0.4)]
    for a, b in zip(first, again):
        torch.testing.assert_close(a, b)
    # Gradients reach every parameter through one step.
    n.forward(x(0.3, 0.3)).sum().backward()
    assert all(p.grad is not None for p in n.parameters())


def test_gradients_are_taken_at_the_state_the_step_read():
    torch.manual_seed(0)
    n = net(2, 1, 3, 3, 2, 2, A=(0.3, 0.7))
    inp = x(0.5, -0.2)
    n.forward(inp)
    prev = n.u_t_prev.clone()
    n.forward(inp).sum().backward()
    got = [p.grad.clone() for p in n.parameters()]
    n.zero_grad()
    # The same step written out on an independent copy of the state.
    r = F.elu(n.lin_r(prev))
    phi = F.elu(n.lin_xr2phi(torch.cat((inp, r.flatten()))))
    u = n.A_mask * prev + (1 - n.A_mask) * phi.repeat(1, 2)
    n.lin_y(F.elu(n.lin_o(u))).sum().backward()
    for a, p in zip(got, n.parameters()):
        torch.testing.assert_close(a, p.grad)


def test_mismatched_widths_fail_at_the_first_step():
    n = net(1, 1, 2, 3, 1, 1)
    with pytest.raises(RuntimeError):
        n.forward(x(0.0))
    assert n.u_t_prev.tolist() == [[0.0] * 6]
    with pytest.raises(TypeError):
        Tresteim(1, 1, 1, 1, 1, 1, 0.5, "cpu")
    with pytest.raises((RuntimeError, IndexError)):
        net(2, 1, 1, 1, 1, 1).forward(torch.zeros(2, 1, dtype=torch.float64))


def series(n, T, seed=0):
    g = torch.Generator().manual_seed(seed)
    return torch.randn(n, T, generator=g, dtype=torch.float64)


def train(model, data, **kw):
    args = dict(device="cpu", numBatches=1, batchSize=data.shape[1], blk_size=5, predictedIdx=0, num_features=1,
                max_iter=5, lambda1=0.0, lambda2=0.0, lr=0.01, lr_gamma=0.5, lr_update_gap=2, staggerTrainWin=0,
                stoppingThresh=0.0, verbose=0)
    args.update(kw)
    return train_Tresteim(model, data, *args.values())


@pytest.mark.parametrize("norms, width, factor", [((3.0, 4.0), 1.0, 0.8), ((3.0, 4.0), 5.0, 0.0)])
def test_group_step_shrinks_a_node_as_a_whole(norms, width, factor):
    W = torch.zeros(2, 6, dtype=torch.float64)
    W[0, 0], W[1, 1] = norms  # node 0: columns 0 and 1, group norm 5
    W[0, 2] = 2.0  # node 1: group norm 2
    W[:, 4:] = 7.0  # feedback columns: untouched
    _group_shrink(W, 4, 2, width)
    assert W[0, 0].item() == pytest.approx(norms[0] * factor) and W[1, 1].item() == pytest.approx(norms[1] * factor)
    assert W[0, 2].item() == pytest.approx(max(2.0 - width, 0.0))
    assert torch.all(W[:, 4:] == 7.0)


def test_single_feature_columns_shrink_on_their_own():
    W = torch.zeros(1, 2, dtype=torch.float64)
    W[0] = torch.tensor([0.4, 2.0])
    _group_shrink(W, 2, 1, 0.5)
    assert W.tolist() == [[0.0, 1.5]]


def test_training_windows_losses_and_progress(capsys, monkeypatch):
    torch.manual_seed(0)
    model = net(4, 2, 3, 3, 2, 3)
    data = series(4, 150)
    seen = []
    forward = model.forward
    monkeypatch.setattr(model, "forward", lambda x_t: seen.append(x_t) or forward(x_t))
    out, loss = train(model, data, numBatches=3, batchSize=50, blk_size=20, max_iter=4, num_features=2,
                      predictedIdx=1, verbose=1)
    assert out is model and loss.shape == (4, 2) and loss.dtype == torch.float32
    starts = [seen[k * 19] for k in range(4)]
    for x_t, col in zip(starts, (0, 50, 100, 0)):
        assert torch.equal(x_t, data[:, col])
    torch.testing.assert_close(loss[:, 1], loss[:, 0])  # no penalties
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("Predicted Node = 1 \t epoch = 3 \t lr = 0.0025 \t Training loss = ")
    assert lines[1].startswith("Elapsed time (1) = ")


def test_early_stop_and_penalties():
    torch.manual_seed(2)
    model = net(2, 1, 2, 2, 1, 2)
    _, loss = train(model, series(2, 40), max_iter=30, stoppingThresh=1e9)
    assert torch.all(loss[:10, 0] > 0) and torch.all(loss[10:] == 0)
    _, loss = train(model, series(2, 40), max_iter=12, lambda1=0.5, lambda2=0.5, lr=0.1)
    assert torch.all(loss[:, 1] >= loss[:, 0])
    W = model.lin_xr2phi.weight
    assert torch.count_nonzero(W[:, :2]) < 4  # strong group shrinkage turns inputs off
    with pytest.raises(AttributeError):
        train(model, series(2, 40), blk_size=1)
