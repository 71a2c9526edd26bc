"""Hawkes-process causal estimator between event types.

``KizeimNh`` (also named ``Kizeim``) fits an L0-sparse multivariate Hawkes process to a sequence of
timestamped events of several types with the solver ``kizeimlib.KizeimNh`` and reads the weighted
causes between event types, the base intensities, the decay parameters and the per-event
triggering probabilities off the solver's result. ``KizeimInputDatatypeAdapter`` turns frames,
arrays, tuples, engine series and event sequences into the (timestamps, event types) pair.

Event type names are the texts of the values as given: a float series names its types "3.0", an
integer one "3". Position i of ``variable_names`` names row and column i of the impact matrices and
entry i of ``mu`` and ``beta``.
"""
import numpy as np
import pandas as pd

from divevi_ro_zera.deps.fennex import glateix  # noqa: F401 - the engine's series modules load with the estimator
import divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.frodrel import tes
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.estimators import CausalityEstimator
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import kizeimlib
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import prekrim


class KizeimInputDatatypeAdapter:
    """Converters of every accepted input into (float64 timestamps, event types); called on the class."""

    @staticmethod
    def from_data(data, ts_column, value_column):
        if isinstance(data, pd.DataFrame):
            converter = KizeimInputDatatypeAdapter.from_dataframe
        elif isinstance(data, np.ndarray):
            converter = KizeimInputDatatypeAdapter.from_array
        elif isinstance(data, tuple):
            converter = KizeimInputDatatypeAdapter.from_tuple
        elif isinstance(data, divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries.TimeSeries):
            converter = KizeimInputDatatypeAdapter.from_timeseries
        elif isinstance(data, tes):
            converter = KizeimInputDatatypeAdapter.from_tes
        else:
            raise TypeError("unsupported data type {}: use a data frame, a 2-D array, a tuple of sequences, "
                            "an engine time series or a tes event sequence".format(type(data).__name__))
        timestamp_list_array, event_type_list_array = converter(data, ts_column, value_column)
        return timestamp_list_array, event_type_list_array

    @staticmethod
    def from_dataframe(data, ts_column, value_column):
        ts = data[ts_column]
        values = data[value_column]
        return np.array(ts.values, dtype=np.float64), np.array(values.values)

    @staticmethod
    def from_array(data, ts_column, value_column):
        ts_column_idx = int(ts_column)
        value_column_idx = int(value_column)
        return np.array(data[:, ts_column_idx], dtype=np.float64), data[:, value_column_idx]

    @staticmethod
    def from_tuple(data, ts_column, value_column):
        ts_column_idx = int(ts_column)
        value_column_idx = int(value_column)
        return np.array(data[ts_column_idx], dtype=np.float64), np.array(data[value_column_idx])

    @staticmethod
    def from_timeseries(data, ts_column, value_column):
        frame = data.to_df()
        return KizeimInputDatatypeAdapter.from_dataframe(frame, ts_column="timestamp", value_column="value")

    @staticmethod
    def from_tes(data, ts_column, value_column):
        ts = data.get_ts()
        if ts is None:  # numpy would turn None into NaN
            raise TypeError("the event sequence holds no timestamps")
        ts = np.array(ts, dtype=np.float64).squeeze()
        eid = np.array(data.get_eid()).squeeze()
        return ts, eid

    @staticmethod
    def from_multitimeseries(*args, **kwargs):
        return None

    @staticmethod
    def show_multivariate_points(data, ts_column, value_column, **kwargs):
        timestamp_list_array, event_type_list_array = KizeimInputDatatypeAdapter.from_data(data, ts_column,
                                                                                           value_column)
        return prekrim.show_multivariate_points(timestamp_list_array, event_type_list_array, **kwargs)


class KizeimNh(CausalityEstimator):
    """Causal estimator between event types by an L0-sparse Hawkes process.

    The sixteen constructor arguments are the solver's settings, stored unchanged and checked by
    the solver at ``fit``: ``Nh`` (history length; None takes all N events after the first),
    ``sparse_level`` in [0.5, 1), ``decayfunc`` ("power" or "exponential", first three letters),
    ``prior`` ("gauss", "gamma" or "gg"), ``itr_max``, ``err_threshold``, ``reporting_interval``,
    ``nu_mu``, ``nu_beta``, ``nu_A``, ``epsilon``, ``a_mu``, ``b_mu``, ``a_beta``, ``b_beta``, ``eta``.
    """

    def __init__(self, Nh=None, sparse_level=0.75, decayfunc="power", prior="gg", itr_max=50, err_threshold=1e-4,
                 reporting_interval=10, nu_mu=0.1, nu_beta=0.1, nu_A=0.1, epsilon=0.01, a_mu=1.001, b_mu=0.01,
                 a_beta=1.01, b_beta=0.01, eta=2):
        super().__init__()
        self.Nh = Nh
        self.sparse_level = sparse_level
        self.decayfunc = decayfunc
        self.prior = prior
        self.itr_max = itr_max
        self.err_threshold = err_threshold
        self.reporting_interval = reporting_interval
        self.nu_mu = nu_mu
        self.nu_beta = nu_beta
        self.nu_A = nu_A
        self.epsilon = epsilon
        self.a_mu = a_mu
        self.b_mu = b_mu
        self.a_beta = a_beta
        self.b_beta = b_beta
        self.eta = eta
        self.valid_keys = ["Nh", "sparse_level", "decayfunc", "prior", "itr_max", "err_threshold",
                           "reporting_interval", "nu_mu", "nu_beta", "nu_A", "epsilon", "a_mu", "b_mu", "a_beta",
                           "b_beta", "eta"]
        self.variable_names = None
        self.weighted_causal_array = None
        self.result = None

    def fit(self, data, ts_column="timestamp", value_column="value", scaling_factor=1.0):
        """Fits the model to the events of ``data`` (timestamps divided by ``scaling_factor``); returns self."""
        solve = kizeimlib.KizeimNh
        timestamp_list_array, event_type_list_array = KizeimInputDatatypeAdapter.from_data(data, ts_column,
                                                                                           value_column)
        timestamps = timestamp_list_array / scaling_factor
        self.effective_Nh = len(timestamps) - 1 if self.Nh is None else self.Nh
        self.result = solve(timestamps, event_type_list_array, self.effective_Nh, sparse_level=self.sparse_level,
                            decayfunc=self.decayfunc, prior=self.prior, itr_max=self.itr_max,
                            err_threshold=self.err_threshold, reporting_interval=self.reporting_interval,
                            nu_mu=self.nu_mu, nu_beta=self.nu_beta, nu_A=self.nu_A, epsilon=self.epsilon,
                            a_mu=self.a_mu, b_mu=self.b_mu, a_beta=self.a_beta, b_beta=self.b_beta, eta=self.eta)
        self.result["training_data"]["event_types"]  # a result without it fails before anything else changes
        # The solver numbers the types in the order of their texts: its "event_list" gives that order.
        self.variable_names = [str(v) for v in self.result["event_list"]]
        self.weighted_causal_array = self.result["learned_params"]["A"]
        self.raw_weighted_causal_array = self.result["learned_params"]["A_epsilon"]
        return self

    def _get_single_variable_weighted_causes(self, variable_name, sparse=True):
        causes = {}
        effect_idx = self.variable_names.index(variable_name)
        if sparse:
            row = self.weighted_causal_array[effect_idx, :]
        else:
            row = self.raw_weighted_causal_array[effect_idx, :]
        for cause_idx in range(len(row)):
            causes[self.variable_names[cause_idx]] = row[cause_idx]
        return {variable_name: causes}

    def get_weighted_causes(self, variable_name=None, sparse=True):
        """{effect: {cause: weight}} for one event type name, or for all of them (None)."""
        if variable_name is not None:
            return self._get_single_variable_weighted_causes(variable_name, sparse)
        out = {}
        for name in self.variable_names:
            out.update(self._get_single_variable_weighted_causes(name, sparse))
        return out

    def _per_type(self, key):
        values = self.result["learned_params"][key]
        out = {}
        for name in self.variable_names:
            out[name] = values[self.variable_names.index(name)]
        return out

    def get_base_intensities(self):
        """{event type name: mu}."""
        return self._per_type("mu")

    def get_decay_parameters(self):
        """{event type name: beta}."""
        return self._per_type("beta")

    def get_instance_triggering_probabilities(self, n):
        """Row n of "qhist": the probabilities that event n was triggered by each event of its history."""
        return self.result["learned_params"]["qhist"][n]

    def get_instance_self_triggering_probability(self, n):
        """Entry n of "qself": the probability that event n arose by itself."""
        return self.result["learned_params"]["qself"][n]

    def show_causal_triggers_of(self, n, **kwargs):
        """Bar chart of what triggered event n (figure, axes)."""
        qself = self.result["learned_params"]["qself"]
        qhist = self.result["learned_params"]["qhist"]
        timestamps = self.result["training_data"]["timestamps"]
        event_types = self.result["training_data"]["event_types"]
        return prekrim.show_causal_triggers_of(n, qself, qhist, timestamps, event_types, **kwargs)

    def show_model(self, **kwargs):
        """Figures of the log-likelihood trace, beta and mu, and the impact matrix."""
        return prekrim.show_model(self.result, **kwargs)


Kizeim = KizeimNh
