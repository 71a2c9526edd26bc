"""The self-tuning local outlier factor.

`LOFCV` chooses, without labels, the neighbour count and the contamination of
a local outlier factor from two grids. For each contamination it fits the
detector once per neighbour count, compares the mean log outlier factor of the
most outlying rows with that of the least outlying ones by a two-sample t
statistic, keeps the neighbour count with the largest statistic and rates it
by a non-central t distribution; the contamination with the largest rating
wins. `fit_predict_score` then scores data with a detector carrying the pair.

For the library's `ExtendedLocalOutlierFactor` and scikit-learn's
`LocalOutlierFactor` with Euclidean distances, the factors of every grid
point come from one native nearest-neighbour graph instead of one fit each;
the values, prints, warnings and errors are those of the fits.
"""
import copy
import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grouglak import ExtendedLocalOutlierFactor
from collections import defaultdict
from scipy.stats import nct
from sklearn.utils.validation import check_is_fitted


class LOFCV(BaseEstimator, ClassifierMixin):
    """Local outlier factor whose neighbour count and contamination are chosen from two grids
    by a t statistic between the most and the least outlying rows."""

    def __init__(self, base_estimator=ExtendedLocalOutlierFactor(), neighbors=[5, 10, 15],
                 contaminations=[0.001, 0.01], eps=1e-8):
        super().__init__()
        self.base_estimator = base_estimator
        self.neighbors = neighbors
        self.contaminations = contaminations
        self.eps = eps

    def fit(self, X, y=None):
        """Chooses the pair and stores `best_estimator_`, an unfitted copy of the base estimator
        carrying it. Prints the size of the outlying set of each contamination. A tuned instance
        returns at once."""
        if hasattr(self, "best_estimator_"):
            return self
        from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._lof_grid import GridFactors
        factors = GridFactors(X, self.neighbors)
        collector = []
        for contamination in self.contaminations:
            samps = int(contamination * len(X))
            print(samps)
            if samps < 2:
                raise Exception("There are no enough samples for cv")
            output_results = defaultdict(list)
            for neighbor in self.neighbors:
                clf = copy.copy(self.base_estimator)
                params = clf.get_params()
                if "n_neighbors" in params:
                    params["n_neighbors"] = neighbor
                if "contamination" in params:
                    params["contamination"] = contamination
                clf.set_params(**params)
                negative_outlier_factor = factors.of(clf)
                if negative_outlier_factor is None:
                    clf.fit_predict(X)
                    negative_outlier_factor = clf.negative_outlier_factor_
                x_scores = np.log(-negative_outlier_factor)
                t0 = x_scores.argsort()
                x_out = x_scores[t0[-samps:]]
                x_in = x_scores[t0[:samps]]
                mc_out, mc_in = np.mean(x_out), np.mean(x_in)
                vc_out, vc_in = np.var(x_out), np.var(x_in)
                tck = (mc_out - mc_in) / np.sqrt(self.eps + (1.0 / samps) * (vc_out + vc_in))
                output_results["tck"].append(tck)
                output_results["mck_out"].append(mc_out)
                output_results["mck_in"].append(mc_in)
                output_results["vck_in"].append(vc_in)
                output_results["vck_out"].append(vc_out)
            largest_idx = np.array(output_results["tck"]).argsort()[-1]
            mean_mc_out = np.mean(output_results["mck_out"])
            mean_mc_in = np.mean(output_results["mck_in"])
            mean_vc_out = np.mean(output_results["vck_out"])
            mean_vc_in = np.mean(output_results["vck_in"])
            ncpc = (mean_mc_out - mean_mc_in) / np.sqrt(self.eps + (1.0 / samps) * (mean_vc_out + mean_vc_in))
            dfc = 2 * samps - 2
            k_opt = self.neighbors[largest_idx]
            t_opt = output_results["tck"][largest_idx]
            collector.append([k_opt, t_opt, nct(dfc, ncpc).cdf(t_opt), contamination])
        max_cdf = 0.0
        tuned_params = {}
        for entry in collector:
            v = entry[2]
            if v > max_cdf:
                max_cdf = v
            if max_cdf == v:
                tuned_params["k"] = entry[0]
                tuned_params["c"] = entry[3]
        best_estimator = copy.copy(self.base_estimator)
        params = best_estimator.get_params()
        if "n_neighbors" in params:
            params["n_neighbors"] = tuned_params["k"]
        if "contamination" in params:
            params["contamination"] = tuned_params["c"]
        best_estimator.set_params(**params)
        # Stored once configured: a fit that fails before leaves the instance untuned.
        self.best_estimator_ = best_estimator
        return self

    def fit_predict_score(self, X):
        """Refits `best_estimator_` on X and returns its `negative_outlier_factor_` (larger means
        more normal)."""
        check_is_fitted(self, ["best_estimator_"])
        self.best_estimator_.fit(X)
        return self.best_estimator_.negative_outlier_factor_
