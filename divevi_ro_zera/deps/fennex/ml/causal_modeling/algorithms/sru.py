"""Granger causality between multivariate time series with statistical recurrent units.

``SRU.fit`` trains one recurrent network (``Tresteim``) per node to predict that node's next
feature vector from all nodes' current vectors, with a group penalty that shrinks the input
weights of whole nodes towards zero; ``compute_weighted_graph`` reads the causal graph between
nodes off the trained input weights. The trained networks are saved one file per node and loaded
back for ``compute_prediction_deviations``. ``SRUInputDatatypeAdapter`` turns frames and labelled
arrays into the node-feature frame that ``fit`` consumes.

Training runs on the CUDA device when torch reports one, else on the processor.
"""
import os

import numpy as np
import pandas as pd
import torch

from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.estimators import CausalityEstimator
from divevi_ro_zera.deps.fennex.ml.causal_modeling.models.tresteim import Tresteim, train_Tresteim

_LEVELS = ["nodes", "features"]


class SRUInputDatatypeAdapter:
    """Converters of data frames and labelled 2-D arrays into the node-feature frame; called on the class."""

    @staticmethod
    def from_data(data, labels, labels_kind):
        if isinstance(data, pd.DataFrame):
            return SRUInputDatatypeAdapter.from_dataframe(data)
        if isinstance(data, np.ndarray):
            return SRUInputDatatypeAdapter.from_array(data, labels, labels_kind)
        raise TypeError("unsupported data type {}: use a pandas DataFrame or a 2-D numpy array".format(
            type(data).__name__))

    @staticmethod
    def from_array(data, labels, labels_kind):
        """Columns labelled by ``labels`` as "product", "tuples", "arrays", "single_feature" or "sizes"."""
        if labels_kind == "product":
            assert len(labels) == 2
            num_nodes, num_features = len(labels[0]), len(labels[1])
            num_total_samples, n = data.shape
            assert n == num_nodes * num_features
            multi_index = pd.MultiIndex.from_product(labels, names=_LEVELS)
        elif labels_kind == "tuples":
            lengths = [len(label) for label in labels]
            assert all(length == 2 for length in lengths)
            multi_index = pd.MultiIndex.from_tuples(labels, names=_LEVELS)
            num_total_samples, n = data.shape
            assert len(labels) == n
        elif labels_kind == "arrays":
            assert len(labels) == 2
            assert len(labels[0]) == len(labels[1])
            multi_index = pd.MultiIndex.from_arrays(labels, names=_LEVELS)
            num_total_samples, n = data.shape
        elif labels_kind == "single_feature":
            feature_name = "feature_1"
            num_total_samples, n = data.shape
            assert len(labels) == n
            multi_index = pd.MultiIndex.from_product([labels, [feature_name]], names=_LEVELS)
        elif labels_kind == "sizes":
            num_total_samples, n = data.shape
            assert n == sum(labels)
            tuple_labels = []
            for node_idx, count in enumerate(labels):
                for feature_idx in range(count):
                    tuple_labels.append(("node_{}".format(int(node_idx + 1)), "feature_{}".format(int(feature_idx + 1))))
            return SRUInputDatatypeAdapter.from_array(data, tuple_labels, labels_kind="tuples")
        else:
            raise ValueError("labels_kind must be one of 'product', 'tuples', 'arrays', 'single_feature', 'sizes'; "
                             "got {!r}".format(labels_kind))
        time_points = list(range(num_total_samples))
        return pd.DataFrame(data, index=time_points, columns=multi_index)

    @staticmethod
    def from_dataframe(data, labels=None, labels_kind=None):
        """A copy whose columns are (node, feature) pairs: plain columns become nodes with "feature_1"."""
        if isinstance(data.columns, pd.MultiIndex):
            df = data.copy()
            df.columns.set_names(_LEVELS, inplace=True)
            return df
        node_labels = data.columns.to_numpy().tolist()
        multi_index = pd.MultiIndex.from_product([node_labels, ["feature_1"]], names=_LEVELS)
        df = data.copy()
        df.columns = multi_index
        return df


def _model_path(trained_model_dir, nodename):
    """The file of one node; names that would lead out of the folder are refused."""
    name = str(nodename)
    parts = name.replace(os.altsep or os.sep, os.sep).split(os.sep)
    if os.path.isabs(name) or ".." in parts:
        raise ValueError("node name {!r} cannot name a model file: it is absolute or holds '..'".format(name))
    return os.path.join(trained_model_dir, "model_{}.pickle".format(nodename))


class SRU(CausalityEstimator):
    """Recurrent-unit Granger causality between ``num_nodes`` series of ``num_features`` features each.

    ``dim_stats`` stands in for each of the four statistics sizes left None; ``A`` holds the
    time-scale weights of the moving averages. ``mu1`` and ``mu2`` weigh the element-wise and the
    node-group penalties; the other settings steer training (windows of ``block_size`` points in
    batches of ``batch_size``, Adam with a step schedule, early stop on the parameter change).
    """

    def __init__(self, num_nodes, num_features, dim_stats=20, A=[0.0, 0.01, 0.05, 0.1, 0.99], dim_iid_stats=None,
                 dim_rec_stats=None, dim_final_stats=None, dim_rec_stats_feedback=None, mu1=0.0, mu2=0.0,
                 batch_size=50, block_size=20, max_iters=1000, learning_rate=0.001, learning_rate_gamma=0.99,
                 learning_rate_update_gap=4, staggering_train_window=1, stopping_threshold=1e-5,
                 train_verbosity_level=0):
        self.num_nodes = num_nodes
        self.num_features = num_features
        self.n_inp_channels = num_nodes * num_features
        self.n_out_channels = num_features
        self.dim_stats = dim_stats
        self.A = A
        self.dim_iid_stats = dim_stats if dim_iid_stats is None else dim_iid_stats
        self.dim_rec_stats = dim_stats if dim_rec_stats is None else dim_rec_stats
        self.dim_final_stats = dim_stats if dim_final_stats is None else dim_final_stats
        self.dim_rec_stats_feedback = dim_stats if dim_rec_stats_feedback is None else dim_rec_stats_feedback
        self.mu1 = mu1
        self.mu2 = mu2
        self.batch_size = batch_size
        self.block_size = block_size
        self.max_iters = max_iters
        self.learning_rate = learning_rate
        self.learning_rate_gamma = learning_rate_gamma
        self.learning_rate_update_gap = learning_rate_update_gap
        self.staggering_train_window = staggering_train_window
        self.stopping_threshold = stopping_threshold
        self.train_verbosity_level = train_verbosity_level
        self.nodename_list = None

    def fit(self, data, labels=None, labels_kind=None):
        """Trains one network per node on ``data`` (frame, or array with its labels); returns self."""
        dataframe = SRUInputDatatypeAdapter.from_data(data, labels, labels_kind)
        dataframe_labels = list(dataframe.columns)
        nodename_list = []
        current_nodename = None
        nodename_count = 0
        for node, feature in dataframe_labels:
            if current_nodename != node:
                current_nodename = node
                nodename_count += 1
            if node not in nodename_list:
                nodename_list.append(node)
        assert nodename_count == len(nodename_list)
        feature_dict = {node: [] for node in nodename_list}
        for node, feature in dataframe_labels:
            feature_dict[node].append(feature)
        feature_lists = [tuple(feature_dict[node]) for node in nodename_list]
        assert len(set(feature_lists)) == 1
        self.nodename_list = nodename_list

        train_data = torch.from_numpy(dataframe.to_numpy()).T
        learning_rate, learning_rate_gamma = self.learning_rate, self.learning_rate_gamma
        learning_rate_update_gap, staggering_train_window = self.learning_rate_update_gap, self.staggering_train_window
        stopping_threshold, train_verbosity_level = self.stopping_threshold, self.train_verbosity_level
        batch_size, block_size, max_iters, mu1, mu2 = (self.batch_size, self.block_size, self.max_iters, self.mu1,
                                                       self.mu2)
        device = torch.device("cuda" if torch.cuda.is_available() else "cpu")
        train_data = train_data.to(device)
        some_features = feature_dict[nodename_list[0]]
        data_num_features = len(some_features)
        data_num_nodename_features = len(nodename_list) * data_num_features
        assert self.n_inp_channels == data_num_nodename_features
        num_nodename_features = self.n_inp_channels
        assert self.n_out_channels == data_num_features
        num_total_samples = train_data.shape[1]
        num_batches = int(num_total_samples / batch_size)

        weight_dict, loss_pairs_dict, model_state_dict_dict, hidden_state_dict = {}, {}, {}, {}
        for predicted_nodeidx, predicted_nodename in enumerate(nodename_list):
            model = Tresteim(self.n_inp_channels, self.n_out_channels, self.dim_iid_stats, self.dim_rec_stats,
                             self.dim_rec_stats_feedback, self.dim_final_stats, self.A, device)
            model = model.to(device)
            model, loss_pairs = train_Tresteim(
                model, train_data, device, num_batches, batch_size, block_size, predicted_nodeidx,
                self.n_out_channels, max_iters, mu1, mu2, learning_rate, learning_rate_gamma,
                learning_rate_update_gap, staggering_train_window, stopping_threshold, train_verbosity_level)
            weight_dict[predicted_nodename] = \
                model.lin_xr2phi.weight[:, :num_nodename_features].detach().clone().cpu().numpy()
            loss_pairs_dict[predicted_nodename] = loss_pairs
            model_state_dict_dict[predicted_nodename] = model.state_dict()
            hidden_state_dict[predicted_nodename] = model.u_t_prev.clone()
        self.device = device
        self.weight_dict = weight_dict
        self.loss_pairs_dict = loss_pairs_dict
        self.model_state_dict_dict = model_state_dict_dict
        self.hidden_state_dict = hidden_state_dict
        return self

    def save_models(self, trained_model_dir):
        """Writes one file "model_<node>.pickle" per node: its network state and last hidden statistics."""
        if not os.path.exists(trained_model_dir):
            os.makedirs(trained_model_dir)
        for nodename in self.nodename_list:
            path = _model_path(trained_model_dir, nodename)
            entry = {"state_dict": self.model_state_dict_dict[nodename],
                     "hidden_state": self.hidden_state_dict[nodename]}
            torch.save(entry, path)

    def load_models(self, trained_model_dir):
        """Rebuilds one network per node of ``nodename_list`` from the folder into ``model_dict``.

        The files are read as tensors only: a file holding other objects is refused.
        """
        model_dict, hidden_state_dict = {}, {}
        for nodename in self.nodename_list:
            path = _model_path(trained_model_dir, nodename)
            model = Tresteim(self.n_inp_channels, self.n_out_channels, self.dim_iid_stats, self.dim_rec_stats,
                             self.dim_rec_stats_feedback, self.dim_final_stats, self.A, self.device)
            model = model.to(self.device)
            saved = torch.load(path, weights_only=True)
            model.load_state_dict(saved["state_dict"], strict=True)
            model.eval()
            model_dict[nodename] = model
            hidden_state_dict[nodename] = saved["hidden_state"]
        self.model_dict = model_dict
        self.hidden_state_dict = hidden_state_dict

    def compute_prediction_deviations(self, test_data, concurrent_lists=None, hidden_state="keep"):
        """Per step of ``test_data`` (T x nodes*features), the mean distance between predicted and actual
        next vectors of the step's nodes; ``hidden_state`` "keep", "zero" or "model" sets where each
        network starts a step from."""
        service_to_idx = {name: idx for idx, name in enumerate(self.nodename_list)}
        F = self.n_out_channels
        deviations = []
        for i in range(test_data.shape[0] - 1):
            names = concurrent_lists[i] if concurrent_lists is not None else self.nodename_list
            norms = []
            for s in names:
                k = service_to_idx[s]
                next_vector = test_data[i + 1, k * F:k * F + F]
                m = self.model_dict[s]
                h = self.hidden_state_dict[s]
                if hidden_state == "model":
                    m.u_t_prev = h.clone()
                elif hidden_state == "zero":
                    m.u_t_prev = torch.zeros_like(h)
                m.eval()
                device = next(m.parameters()).device
                predicted = m.forward(test_data[i].to(device)).detach().clone().cpu().flatten()
                norms.append(float(torch.norm(next_vector - predicted)))
            deviations.append(np.mean(norms))
        return deviations

    def compute_weighted_graph(self):
        """N x N graph: entry (i, j) the norm of node i's input weights from node j, scaled to a largest entry of 1."""
        N = len(self.nodename_list)
        F = self.n_out_channels
        wt_graph = np.zeros((N, N))
        for i, s in enumerate(self.nodename_list):
            R, C = self.dim_iid_stats, N * F
            message = "Node:{}, expected weight matrix shape: {} x {}".format(s, R, C)
            W = self.weight_dict[s]
            assert W.shape[0] == R, message
            assert W.shape[1] == C, message
            for j in range(N):
                wt_graph[i, j] = np.linalg.norm(W[:, j * F:j * F + F])
        return wt_graph / np.max(wt_graph)
