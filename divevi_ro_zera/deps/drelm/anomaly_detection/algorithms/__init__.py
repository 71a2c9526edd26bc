"""The library's anomaly detectors, one module each. The detectors named in `_EXPORTS` can also
be imported from this package; each loads its module on first use."""
import importlib

_EXPORTS = {
    "Mssa": "mSSA",
    "MinCovDet": "extended_mincovdet",
    "CovarianceAnomaly": "covariance_anomaly",
    "AnomalyEnsembler": "rovei",
    "AnomalyGraphLasso": "godeim",
    "AnomalyPCA": "anomaly_pca",
    "AnomalyPCA_Q": "pca_q",
    "AnomalyPCA_T2": "pca_t2",
    "AnomalyRobustPCA": "anomaly_robust_pca",
    "BayesianGMMOutlier": "bayesian_gmm_outlier",
    "CUSUM": "cusum",
    "ExtendedIsolationForest": "extended_isolation_forest",
    "ExtendedSPAD": "extended_spad",
    "GMMOutlier": "gmm_outlier",
    "GraphPgscps": "grostek",
    "GraphQUIC": "dudroum",
    "HBOS": "hbos",
    "HotellingT2": "stisvuk",
    "KDE": "kde",
    "LOFNearestNeighborAnomalyModel": "skibrur",
    "NSA": "negative_sample_anomaly",
    "NearestNeighborAnomalyModel": "replux",
    "NeuralNetworkNSA": "neural_network_nsa",
    "OOB": "oob",
    "RandomPartitionForest": "random_partition_forest",
    "SPAD": "spad",
    "SampleSVDD": "sample_svdd",
    "SparseStructureLearning": "sparse_structure_learning",
}

__all__ = sorted(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return getattr(importlib.import_module(f"{__name__}.{module}"), name)


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))
