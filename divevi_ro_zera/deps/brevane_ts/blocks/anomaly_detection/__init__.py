"""The anomaly-detection blocks, one module each. The block classes named in `_EXPORTS` can also be
imported from this package; each loads its module on first use."""
import importlib

_EXPORTS = {
    "AnomalyEnsembler": "leigik",
    "AnomalyGraphLasso": "fraplel",
    "AnomalyPCA": "skaglos",
    "AnomalyPCA_T2": "mebul",
    "AnomalyRobustPCA": "sturul",
    "BayesianGMMOutlier": "snaesnoul",
    "CovarianceAnomaly": "skibram",
    "ExtendedIsolationForest": "roural",
    "ExtendedSPAD": "rastum",
    "GaussianGraphicalModel": "glodrem",
    "GeneralizedAnomalyModel": "plaepra",
    "GraphPgscps": "greskouk",
    "GraphQUIC": "bousner",
    "HBOS": "lounos",
    "HotellingT2": "glotrok",
    "KDE": "zeilaen",
    "LOFNearestNeighborAnomalyModel": "kromaem",
    "MinCovDet": "prestin",
    "Mssa": "suplos",
    "NearestNeighborAnomalyModel": "beigax",
    "OOB": "broustor",
    "PointwiseBoundedBATS": "nakror",
    "PointwiseBoundedHWAdditive": "kegrir",
    "PointwiseBoundedHWMultiplicative": "gutoum",
    "RandomPartitionForest": "kobreik",
    "SPAD": "snousneir",
    "ZeroRAnomalyDetector": "zatuk",
}

__all__ = sorted(_EXPORTS)


def __getattr__(name):
    module = _EXPORTS.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    return getattr(importlib.import_module(f"{__name__}.{module}"), name)


def __dir__():
    return sorted(set(globals()) | set(_EXPORTS))
