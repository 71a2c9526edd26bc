"""MMPC causal discovery between the variables of a multivariate time series.

``MMPC.fit`` runs the two-phase max-min parents-and-children search once per variable over a
conditional-independence test (by default the lagged partial-correlation test ``Fruplae``), keeps
the parents whose phase-2 p-value is at most ``beta`` and exports them as an adjacency matrix, a
networkx graph or a graphviz graph. ``MMPCInputDatatypeAdapter`` turns arrays and engine series
into the data frame that ``fit`` takes.
"""
import numpy as np
import pandas as pd
import networkx as nx
from graphviz import Digraph

import divevi_ro_zera.deps.fennex
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.estimators import CausalityEstimator
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.zestu import mmpcBase
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.Fruplae import Fruplae


class MMPCInputDatatypeAdapter:
    """Converters of frames, engine series and arrays into a frame of the variables alone."""

    @staticmethod
    def from_dataframe(data, ts_column=None):
        """``data`` itself without a time column; else a copy without column ``ts_column``."""
        if ts_column == None:  # noqa: E711 - an equality test, as the column label may be anything
            return data
        df = data.copy()
        df.pop(ts_column)
        return df

    @staticmethod
    def from_timeseries(data, ts_column):
        """The series' frame (``to_df()``) without column ``ts_column``."""
        return MMPCInputDatatypeAdapter.from_dataframe(data.to_df(), ts_column=ts_column)

    @staticmethod
    def from_array(data, ts_column=None):
        """A frame over a copy of the 2-D array, without the column at position ``ts_column``."""
        arr = np.copy(data)
        if ts_column is not None:
            arr = np.delete(arr, int(ts_column), axis=1)
        return pd.DataFrame(arr)

    @staticmethod
    def from_data(data, ts_column=None):
        """By the type of ``data``: a frame, an engine series (time column "timestamp" unless named)
        or an array. Any other type fails with ``UnboundLocalError``."""
        if isinstance(data, pd.DataFrame):
            df = MMPCInputDatatypeAdapter.from_dataframe(data, ts_column)
        elif isinstance(data, divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries.TimeSeries):
            if ts_column == None:  # noqa: E711
                ts_column = "timestamp"
            df = MMPCInputDatatypeAdapter.from_timeseries(data, ts_column)
        elif isinstance(data, np.ndarray):
            df = MMPCInputDatatypeAdapter.from_array(data, ts_column)
        return df  # noqa: F821 - unbound for any other type, as documented


class MMPC(CausalityEstimator):
    """Causal parents of every variable by MMPC over a lagged partial-correlation test.

    Every ``fit`` without ``cond_ind_test`` uses one test object shared by all ``MMPC`` instances
    (created when the class is defined). A fit hands it the data, so fits that share it must not
    run at the same time; one after another they are independent. A fit reseeds numpy's
    process-wide generator with ``seed``.
    """

    _default_cond_ind_test = Fruplae()

    def __init__(self):
        super().__init__()

    def fit(self, data, cond_ind_test=_default_cond_ind_test, K=2, verbosity=0, phase1_alpha=0.2, beta=0.05,
            tau_max=1, seed=0):
        """Finds the parents of every column of the frame ``data`` (rows are time points); returns self."""
        self.vars = data.columns
        dataset = data.to_numpy().astype(float)
        n = dataset.shape[1]
        self.targets = np.arange(n)
        self.mmpc_parcorr_phase1_results = {"CPC": {}, "minassocs": {}}
        self.mmpc_parcorr_phase2_results = {"trimmed_CPC": {}, "pvalues": {}}
        for target in self.targets:
            self.mmpc = mmpcBase(dataset=dataset, cond_ind_test=cond_ind_test, K=K, verbosity=verbosity,
                                 phase1_alpha=phase1_alpha, selected_variables=[target], selected_parents=None,
                                 seed=seed)
            phase1 = self.mmpc.run_phase1(self.mmpc.phase1_alpha, tau_max=tau_max)
            self.mmpc_parcorr_phase1_results["CPC"].update(phase1["parents"])
            self.mmpc_parcorr_phase1_results["minassocs"].update(phase1["minassocs"])
            phase2 = self.mmpc.run_phase2(tau_max=tau_max)
            self.mmpc_parcorr_phase2_results["trimmed_CPC"].update(phase2["parents"])
            self.mmpc_parcorr_phase2_results["pvalues"].update(phase2["pvalues"])
        self.A_pred = np.zeros((n, n), dtype=np.int64)
        for target in self.targets:
            kept = self.mmpc_parcorr_phase2_results["trimmed_CPC"][target]
            pvalues = self.mmpc_parcorr_phase2_results["pvalues"][target]
            for parent in kept:
                if pvalues[parent] <= beta:
                    self.A_pred[target, parent] = 1
        return self

    def get_weighted_causes(self, *args, **kwargs):
        return None

    def causalgraph_as_adjmatrix(self):
        """``A_pred``: entry (child, parent) is 1 for a predicted edge parent -> child."""
        return self.A_pred

    def causalgraph_as_networkx(self):
        graph = nx.DiGraph()
        graph.add_nodes_from(self.vars)
        for target in self.targets:
            for parent in self.targets:
                if self.A_pred[target, parent] == 1:
                    graph.add_edge(self.vars[parent], self.vars[target])
        return graph

    def causalgraph_as_graphviz(self):
        """A graphviz ``Digraph`` of the predicted edges (nothing is rendered). Labels that are not
        text (the integer columns of an array) are given as their text: graphviz quotes text only."""
        name = lambda label: label if isinstance(label, str) else str(label)  # noqa: E731
        graph = Digraph()
        for label in self.vars:
            graph.node(name(label))
        for target in self.targets:
            for parent in self.targets:
                if self.A_pred[target, parent] == 1:
                    graph.edge(name(self.vars[parent]), name(self.vars[target]))
        return graph
