"""Core of the two-phase max-min parents-and-children (MMPC) discovery for multivariate series.

Phase 1 grows, per target variable, a list of candidate parents by max-min association; phase 2
prunes it by the largest p-value over subsets of the other candidates. Both ask the
conditional-independence test object (``cond_ind_test``) for p-values; a test that raises counts
as p-value 1.0 (independence) after a printed line.

Receiving its data, the core seeds numpy's process-wide generator (``numpy.random.seed(seed)``),
from which the tests then draw; other users of that generator in the process see the reseeding.
"""
import itertools as it

import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.metaestimators import _BaseComposition


def _text(value):
    if isinstance(value, (list, tuple)):
        return "[" + ", ".join(_text(v) for v in value) + "]"
    if isinstance(value, (float, np.floating)):
        return repr(float(value))
    if isinstance(value, (np.integer,)):
        return str(int(value))
    return str(value)


class mmpcBase(_BaseComposition, BaseEstimator, TransformerMixin):
    """MMPC core over one data set (T x N, rows are time points) and one test object."""

    def __init__(self, dataset, cond_ind_test=None, phase1_alpha=0.2, K=2, tau_max=1, subsample=1.0,
                 selected_variables=None, selected_parents=None, ground_truth=None, verbosity=0, seed=0):
        self.verbosity = verbosity
        self.K = K
        self.tau_max = tau_max
        self.phase1_alpha = phase1_alpha
        self.selected_variables = selected_variables
        self.selected_parents = selected_parents
        self.cond_ind_test = cond_ind_test
        self.ground_truth = ground_truth
        self.subsample = subsample
        self.seed = seed
        self.pvalues_of_edges = None
        self._set_data(dataset)

    def _set_data(self, dataset):
        self.cond_ind_test.set_data(dataset)
        self.T, self.N = dataset.shape
        if self.selected_variables is not None:
            if np.any(np.array(self.selected_variables) < 0) or np.any(np.array(self.selected_variables) >= self.N):
                raise ValueError("selected_variables must be within 0..N-1")
        else:
            self.selected_variables = np.arange(self.N)
        np.random.seed(self.seed)
        idx = np.arange(max(self.T - 2 * self.tau_max, 0))
        np.random.shuffle(idx)
        self.dataframe_idx = idx[:int(len(idx) * self.subsample)]

    def set_params(self, **kwargs):
        """Sets parameters of the core; "cond_ind_test__<name>" ones go to the test's ``set_params``."""
        valid = self.get_params(deep=True)
        test_params = {}
        for key, value in kwargs.items():
            if "cond_ind_test__" in key:
                test_params[key.split("cond_ind_test__")[1]] = value
                continue
            name = key.split("__")[-1]
            if name not in valid:
                raise ValueError("Invalid parameter " + name + " for estimator " + str(self)
                                 + ". Check the list of available parameters with `estimator.get_params().keys()`.")
            setattr(self, name, value)
            valid[name] = value
        self.cond_ind_test.set_params(**test_params)
        return self

    def get_params(self, deep=True):
        # ``dataset`` is handed to the test, not kept: the listing leaves it out.
        params = {}
        for name in ("cond_ind_test", "phase1_alpha", "K", "tau_max", "subsample", "selected_variables",
                     "selected_parents", "ground_truth", "verbosity", "seed"):
            params[name] = getattr(self, name, None)
        if deep and hasattr(self.cond_ind_test, "get_params"):
            for key, value in self.cond_ind_test.get_params().items():
                params["cond_ind_test__" + key] = value
        return params

    # Phase 1 ---------------------------------------------------------------------------------

    def _run_phase1_single(self, j, phase1_alpha, tau_max=1):
        nodes = [n for n in range(self.N) if n != j] if self.selected_parents is None else self.selected_parents
        CPC = []
        self.last_node_added = None
        self._minassocs = {n: phase1_alpha for n in nodes}
        while True:
            max_assoc, max_node = 0, None
            candidate_list = [n for n in nodes if all(n != m for m in CPC)]
            for c in candidate_list:
                a = self._minassoc(c, j, CPC, phase1_alpha, tau_max)
                self._minassocs[c] = a
                if a > max_assoc:
                    max_assoc, max_node = a, c
            if max_assoc > 0 and max_node is not None:
                CPC.append(max_node)
                self.last_node_added = max_node
                if self.verbosity > 1:
                    print("Node X%d added to candidate parents of X%d" % (max_node, j))
            else:
                break
        return {"parents": CPC, "minassocs": dict(self._minassocs)}

    def _pval(self, parent, target, cond, tau_max):
        try:
            return self.cond_ind_test.run_test(parent, target, cond, tau_max)
        except Exception as e:
            print("exception found: {}. skipping test.".format(e))
            return 1.0

    def _assoc(self, parent, target, cond, alpha, tau_max):
        p = self._pval(parent, target, cond, tau_max)
        return alpha - (alpha if alpha < p else p)

    def _minassoc(self, var, target, locCPC, alpha, tau_max):
        if len(locCPC) == 0:
            a = self._assoc(var, target, [], alpha, tau_max)
            if self.verbosity > 1:
                print("\t\t link X{} --> X{} , S: [], assoc: {}".format(_text(var), _text(target), _text(a)))
            return a
        cached = self._minassocs[var]
        min_assoc = cached if cached < alpha else alpha
        min_size = max(-1, len(locCPC) - self.K - 1)
        for i in range(len(locCPC), min_size, -1):
            if min_assoc == 0.0:
                return min_assoc
            for S in it.combinations(locCPC, i):
                if self.last_node_added not in S:
                    continue
                S = list(S)
                a = self._assoc(var, target, S, alpha, tau_max)
                if self.verbosity > 1:
                    print("\t\t link X{} --> X{} , S: {}, assoc: {}".format(_text(var), _text(target), _text(S),
                                                                             _text(a)))
                if a < min_assoc:
                    min_assoc = a
        return min_assoc

    def run_phase1(self, phase1_alpha, tau_max=1):
        """Candidate parents of every selected variable: {"parents": ..., "minassocs": ...}."""
        if self.verbosity > 0:
            print("##########################")
            print("# Starting phase 1 of MMPC")
            print("##########################")
            print("\n\nParameters:")
            if len(self.selected_variables) < self.N:
                print("selected_variables = %s" % (self.selected_variables,))
            print("independence test = %s" % self.cond_ind_test.measure + "\ntau_max = %d" % tau_max
                  + "\nphase1_alpha = %s" % phase1_alpha)
            print("\n")
        self.CPC = {}
        self.minassocs = {j: {} for j in self.selected_variables}
        for j in self.selected_variables:
            if self.verbosity > 0:
                print("\n## Variable %s" % j)
            results = self._run_phase1_single(j, phase1_alpha, tau_max)
            self.CPC[j] = results["parents"]
            self.minassocs[j] = results["minassocs"]
            if self.verbosity > 0:
                print("#candidate parents of variable X%d after Phase 1:" % j)
                for n in self.CPC[j]:
                    print("variable: %d minassoc=%f" % (n, self.minassocs[j][n]))
                print("")
        return {"parents": dict(self.CPC), "minassocs": dict(self.minassocs)}

    # Phase 2 ---------------------------------------------------------------------------------

    def _maxpval(self, parent, target, CPC, tau_max):
        if len(CPC) == 0:
            p = self._pval(parent, target, [], tau_max)
            if self.verbosity > 1:
                print("\t\t no link X{} --> X{} , S: [], pval: {}".format(_text(parent), _text(target), _text(p)))
            return p
        max_pval = 0.0
        S = []
        for i in range(len(CPC), -1, -1):
            if max_pval == 1.0:
                if self.verbosity > 0:
                    print("\t\t no link X{} --> X{} , S: {}, pval: {}".format(_text(parent), _text(target), _text(S),
                                                                               _text(max_pval)))
                return max_pval
            for S in it.combinations(CPC, i):
                S = list(S)
                p = self._pval(parent, target, S, tau_max)
                if self.verbosity > 1:
                    print("\t\t no link X{} --> X{} , S: {}, pval: {}".format(_text(parent), _text(target), _text(S),
                                                                               _text(p)))
                if p > max_pval:
                    max_pval = p
        return max_pval

    def _run_phase2_single(self, j, CPC, tau_max):
        n_candidates = len(CPC)
        curr_candidate = 0
        pvalues = {n: 0.0 for n in CPC}
        while curr_candidate < n_candidates:
            n = CPC.pop(0)
            pvalues[n] = self._maxpval(n, j, CPC, tau_max)
            if pvalues[n] == 1:
                del pvalues[n]
            else:
                CPC.append(n)
            curr_candidate += 1
        return CPC, pvalues

    def run_phase2(self, tau_max=1):
        """Pruned parents of every selected variable: {"parents": ..., "pvalues": ...}."""
        self.pvalues_of_edges = {}
        self.trimmed_CPC = {}
        if self.verbosity > 0:
            print("##########################")
            print("# Starting phase 2 of MMPC")
            print("##########################")
        for j in self.selected_variables:
            if self.verbosity > 0:
                print("## Variable $X^%d$" % j)
            kept, pvalues = self._run_phase2_single(j, list(self.CPC[j]), tau_max)
            self.trimmed_CPC[j] = kept
            self.pvalues_of_edges[j] = pvalues
            if self.verbosity > 0:
                for k in kept:
                    print("p-value of no edge between X^%d --> X^%d : %f" % (k, j, pvalues[k]))
        return {"parents": dict(self.trimmed_CPC), "pvalues": dict(self.pvalues_of_edges)}

    def fit(self, dataset, Y=None):
        """Runs both phases on the data given at construction (``dataset`` is not used)."""
        self.run_phase1(tau_max=self.tau_max, phase1_alpha=self.phase1_alpha)
        self.run_phase2(tau_max=self.tau_max)
        return self

    def predict(self, X=None):
        """The p-values of the kept edges per target (fitting first when needed and ``X`` is given)."""
        if self.pvalues_of_edges is None:
            if X is None:
                raise Exception("please provide data")
            self.fit(X)
        return self.pvalues_of_edges
