"""Recurrent-unit Granger causality: input adapter, fit, causal graph, deviations, model files."""
import os

import numpy as np
import pandas as pd
import pytest
import torch

from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.sru import SRU, SRUInputDatatypeAdapter as Adapter


def columns(frame):
    assert list(frame.columns.names) == ["nodes", "features"]
    return list(frame.columns)


@pytest.mark.parametrize("kind, n, labels, expected", [
    ("product", 4, [["a", "b"], ["x", "y"]], [("a", "x"), ("a", "y"), ("b", "x"), ("b", "y")]),
    ("tuples", 3, [("a", "x"), ("b", "x"), ("b", "y")], [("a", "x"), ("b", "x"), ("b", "y")]),
    ("arrays", 4, [["a", "a", "b", "b"], ["x", "y", "x", "y"]], [("a", "x"), ("a", "y"), ("b", "x"), ("b", "y")]),
    ("single_feature", 2, ["a", "b"], [("a", "feature_1"), ("b", "feature_1")]),
    ("sizes", 3, [2, 1], [("node_1", "feature_1"), ("node_1", "feature_2"), ("node_2", "feature_1")]),
    ("sizes", 3, [2, 0, 1], [("node_1", "feature_1"), ("node_1", "feature_2"), ("node_3", "feature_1")]),
    ("sizes", 11, [1] * 11, [("node_{}".format(i), "feature_1") for i in range(1, 12)]),
])
def test_array_labels(kind, n, labels, expected):
    data = np.arange(3 * n).reshape(3, n)
    frame = Adapter.from_data(data, labels, kind)
    assert columns(frame) == expected and list(frame.index) == [0, 1, 2]
    np.testing.assert_array_equal(frame.to_numpy(), data)


@pytest.mark.parametrize("data, labels, kind, error", [
    (np.zeros((3, 4)), [["a"], ["x"], ["z"]], "product", AssertionError),
    (np.zeros((3, 3)), [["a", "b"], ["x", "y"]], "product", AssertionError),
    (np.zeros((3, 2)), [("a", "x", "z"), ("b", "x")], "tuples", AssertionError),
    (np.zeros((3, 3)), [("a", "x"), ("b", "x")], "tuples", AssertionError),
    (np.zeros((3, 4)), [["a", "b", "c"], ["x", "y", "z", "w"]], "arrays", AssertionError),
    (np.zeros((3, 4)), [["a", "b", "c"], ["x", "y", "z"]], "arrays", ValueError),
    (np.zeros((3, 2)), ["a", "b", "c"], "single_feature", AssertionError),
    (np.zeros((3, 4)), [2, 1], "sizes", AssertionError),
    (np.zeros((3, 4)), [["a", "b"], ["x", "y"]], "Product", ValueError),
    (np.zeros((3, 4)), None, None, ValueError),
    (np.zeros(4), ["a", "b", "c", "d"], "single_feature", ValueError),
    ([[1.0, 2.0]], ["a", "b"], "single_feature", TypeError),
])
def test_array_label_errors(data, labels, kind, error):
    with pytest.raises(error):
        Adapter.from_data(data, labels, kind)


def test_frames():
    idx = pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-03"])
    plain = pd.DataFrame({"temp": [1.0, 2, 3], "load": [4.0, 5, 6]}, index=idx)
    out = Adapter.from_data(plain, [["ignored"]], "product")
    assert columns(out) == [("temp", "feature_1"), ("load", "feature_1")] and out.index.equals(idx)
    assert list(plain.columns) == ["temp", "load"]
    multi = pd.DataFrame(np.zeros((3, 3)), columns=pd.MultiIndex.from_tuples(
        [("a", "x"), ("a", "y"), ("b", "x")], names=["site", "sensor"]))
    assert columns(Adapter.from_dataframe(multi)) == [("a", "x"), ("a", "y"), ("b", "x")]
    assert list(multi.columns.names) == ["site", "sensor"]
    three = pd.DataFrame(np.zeros((1, 1)), columns=pd.MultiIndex.from_tuples([("a", "x", "1")]))
    with pytest.raises(ValueError):
        Adapter.from_dataframe(three)
    assert Adapter.from_data(np.zeros((0, 2)), ["a", "b"], "single_feature").shape == (0, 2)


def small(num_nodes, num_features, **kw):
    args = dict(dim_stats=3, A=[0.0, 0.5], max_iters=3, batch_size=10, block_size=5)
    args.update(kw)
    return SRU(num_nodes, num_features, **args)


def test_fit_worked_example():
    data = np.random.default_rng(0).normal(size=(40, 4))
    model = small(2, 2, dim_iid_stats=6, dim_rec_stats=6)
    assert model.fit(data, [["a", "b"], ["x", "y"]], "product") is model
    assert model.nodename_list == ["a", "b"] and model.device == torch.device("cpu")
    for name in ("a", "b"):
        w = model.weight_dict[name]
        assert isinstance(w, np.ndarray) and w.dtype == np.float64 and w.shape == (6, 4)
        assert model.hidden_state_dict[name].shape == (1, 12)
        assert model.loss_pairs_dict[name].shape == (3, 2)
        torch.testing.assert_close(torch.from_numpy(w), model.model_state_dict_dict[name]["lin_xr2phi.weight"][:, :4])
    assert model.get_params()["dim_iid_stats"] == 6 and model.get_params()["dim_final_stats"] == 3
    with pytest.raises(NotImplementedError):
        model.get_weighted_causes()
    model.fit(pd.DataFrame(data, columns=["p", "q", "r", "s"]).iloc[:, :2].set_axis(
        pd.MultiIndex.from_tuples([("p", "x"), ("p", "y")]), axis=1).join(
        pd.DataFrame(data[:, 2:], columns=pd.MultiIndex.from_tuples([("q", "x"), ("q", "y")]))))
    assert list(model.weight_dict) == ["p", "q"] and list(model.hidden_state_dict) == ["p", "q"]


@pytest.mark.parametrize("labels, nodes, features, error", [
    ([("a", "x"), ("b", "x"), ("a", "y"), ("b", "y")], 2, 2, AssertionError),
    ([("a", "x"), ("a", "y"), ("b", "y"), ("b", "x")], 2, 2, AssertionError),
    ([("a", "x"), ("a", "y"), ("b", "x"), ("b", "y")], 3, 2, AssertionError),
    ([("a", "x"), ("a", "y"), ("b", "x"), ("b", "y")], 4, 1, AssertionError),
])
def test_fit_checks(labels, nodes, features, error):
    model = small(nodes, features)
    with pytest.raises(error):
        model.fit(np.zeros((30, 4)), labels, "tuples")
    assert (model.nodename_list is None) == (nodes == 2)
    assert not hasattr(model, "weight_dict")


def test_fit_node_order_repeats_and_batches():
    model = small(2, 2, batch_size=0)
    with pytest.raises(ZeroDivisionError):
        model.fit(np.zeros((30, 4)), [("b", "x"), ("b", "x"), ("a", "x"), ("a", "x")], "tuples")
    assert model.nodename_list == ["b", "a"]
    model = small(3, 1, batch_size=50, block_size=5, max_iters=2, staggering_train_window=0)
    model.fit(pd.DataFrame(np.random.default_rng(1).normal(size=(49, 3)), columns=["c1", "c2", "c3"]))
    assert model.nodename_list == ["c1", "c2", "c3"]


@pytest.fixture(scope="module")
def fitted():
    rng = np.random.default_rng(3)
    x = rng.normal(size=(200, 3))
    x[1:, 1] += 0.9 * x[:-1, 0]
    torch.manual_seed(0)
    return SRU(3, 1, dim_stats=4, A=[0.0, 0.5], max_iters=80, mu2=0.5, learning_rate=0.01,
               staggering_train_window=0).fit(x, ["a", "b", "c"], "single_feature"), x


def test_weighted_graph_against_frobenius_norms(fitted):
    model, _ = fitted
    graph = model.compute_weighted_graph()
    raw = np.array([[np.linalg.norm(model.weight_dict[e][:, j:j + 1]) for j in range(3)] for e in "abc"])
    np.testing.assert_allclose(graph, raw / raw.max(), rtol=1e-12)
    assert graph.max() == 1.0 and graph[1, 0] == 1.0  # b is driven by a
    saved = model.weight_dict["a"]
    try:
        model.weight_dict["a"] = saved[:, :2]
        with pytest.raises(AssertionError, match="Node:a, expected weight matrix shape: 4 x 3"):
            model.compute_weighted_graph()
    finally:
        model.weight_dict["a"] = saved


def test_save_load_and_deviations(fitted, tmp_path):
    model, x = fitted
    folder = tmp_path / "deep" / "er"
    model.save_models(str(folder))
    assert sorted(os.listdir(folder)) == ["model_a.pickle", "model_b.pickle", "model_c.pickle"]
    with pytest.raises(AttributeError):  # nothing loaded yet
        model.compute_prediction_deviations(torch.zeros(3, 3))
    other = SRU(3, 1, dim_stats=4, A=[0.0, 0.5])
    other.nodename_list, other.device = ["c", "a", "b"], torch.device("cpu")
    other.load_models(str(folder))
    assert list(other.model_dict) == ["c", "a", "b"]
    for name in "abc":
        for key, value in other.model_dict[name].state_dict().items():
            assert torch.equal(value, model.model_state_dict_dict[name][key])
        assert torch.equal(other.hidden_state_dict[name], model.hidden_state_dict[name])
    model.load_models(str(folder))
    test = torch.from_numpy(x[:6])
    zero = model.compute_prediction_deviations(test, hidden_state="zero")
    assert len(zero) == 5 and zero == model.compute_prediction_deviations(test, hidden_state="zero")
    assert model.compute_prediction_deviations(test, hidden_state="model") == \
        model.compute_prediction_deviations(test, hidden_state="model")
    # One step from zeros, by hand.
    m = model.model_dict["b"]
    m.reset_recurrent_stats()
    one = float(torch.norm(test[1, 1:2] - m.forward(test[0]).detach().flatten()))
    assert model.compute_prediction_deviations(test[:2], [["b"]], hidden_state="zero") == [pytest.approx(one)]
    lists = [["a"], [], ["a", "a"], ["c"], ["b"]]
    with pytest.warns(RuntimeWarning):
        dev = model.compute_prediction_deviations(test, lists, hidden_state="zero")
    assert np.isnan(dev[1]) and not np.isnan(dev[2])
    assert model.compute_prediction_deviations(test[:1]) == []
    with pytest.raises(KeyError):
        model.compute_prediction_deviations(test, [["z"]] * 5)
    bad = SRU(3, 1, dim_stats=5, A=[0.0, 0.5])
    bad.nodename_list, bad.device = ["a"], torch.device("cpu")
    with pytest.raises(RuntimeError):
        bad.load_models(str(folder))
    assert not hasattr(bad, "model_dict")


@pytest.mark.parametrize("name", ["../escape", "x/../../escape", "/abs/name"])
def test_model_file_names_stay_in_the_folder(tmp_path, name):
    model = SRU(1, 1)
    model.nodename_list, model.model_state_dict_dict, model.hidden_state_dict = [name], {name: {}}, {name: None}
    with pytest.raises(ValueError, match="node name"):
        model.save_models(str(tmp_path / "m"))
    model.nodename_list, model.device = [name], torch.device("cpu")
    with pytest.raises(ValueError, match="node name"):
        model.load_models(str(tmp_path / "m"))


def test_separator_in_a_name_and_files_holding_objects(tmp_path):
    model = SRU(1, 1)
    model.nodename_list = ["sub/node"]
    model.model_state_dict_dict, model.hidden_state_dict = {"sub/node": {}}, {"sub/node": torch.zeros(1)}
    with pytest.raises((OSError, RuntimeError)):  # the subfolder is not created
        model.save_models(str(tmp_path))
    # A model file is read as tensors only: a file carrying another object is refused.
    torch.save({"state_dict": {}, "hidden_state": object()}, str(tmp_path / "model_n.pickle"))
    model = SRU(1, 1, dim_stats=2, A=[0.5])
    model.nodename_list, model.device = ["n"], torch.device("cpu")
    with pytest.raises(Exception, match="(?i)weights only|unsupported"):
        model.load_models(str(tmp_path))
