"""The anomaly detector tables: every row as listed (detector, arguments, sign, scoring method,
name), the shared instances, the import-time behaviour, and every row wrapped in the generalized
anomaly model finding planted anomalies."""
import os
import sys
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.covariance import EllipticEnvelope, EmpiricalCovariance, LedoitWolf, MinCovDet, OAS, ShrunkCovariance
from sklearn.ensemble import IsolationForest, RandomForestClassifier
from sklearn.metrics import roc_auc_score
from sklearn.neighbors import KernelDensity
from sklearn.svm import OneClassSVM

from divevi_ro_zera.deps.drelm.anomaly_detection import algorithms as A
from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.tougak import GaussianGraphicalModel
from divevi_ro_zera.deps.drelm.utils import nalum as N

sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "anomaly_detection", "algorithms"))
from planted import LABELS, TEST, TRAIN, anomalous_rows, normal_rows  # noqa: E402

GGM, GMM, BGMM = GaussianGraphicalModel, A.GMMOutlier, A.BayesianGMMOutlier
SEEDED = {"random_state": 42}

# (name, class, arguments that differ from the class's defaults, scoring method, sign)
NALUM = [
    ("isolationforest", IsolationForest, SEEDED, "decision_function", -1),
    ("nearestneighboranomalymodel", A.NearestNeighborAnomalyModel, {}, "anomaly_score", 1),
    ("mincovdet", MinCovDet, SEEDED, "mahalanobis", 1),
    ("anomalyensembler", A.AnomalyEnsembler, {"predict_only": False, **SEEDED}, "anomaly_score", 1),
    ("nsa", A.NSA, {"scale": True, "sample_ratio": 25.0, "sample_delta": 0.05}, "anomaly_score", 1),
    ("predictonly_anomalyensembler", A.AnomalyEnsembler, {"predict_only": True, **SEEDED}, "anomaly_score", 1),
    ("anomalyrobustpca", A.AnomalyRobustPCA, {}, "anomaly_score", 1),
    ("extendedisolationforest", A.ExtendedIsolationForest, {}, "anomaly_score", 1),
    ("lofnearestneighboranomalymodel", A.LOFNearestNeighborAnomalyModel, {}, "anomaly_score", 1),
    ("neuralnetworknsa", A.NeuralNetworkNSA,
     {"scale": True, "sample_ratio": 25.0, "sample_delta": 0.05, "batch_size": 10, "epochs": 1, "dropout": 0.85,
      "layer_width": 150, "n_hidden_layers": 2}, "anomaly_score", -1),
    ("anomalypca_t2", A.AnomalyPCA_T2, {}, "anomaly_score", 1),
    ("anomalypca_q", A.AnomalyPCA_Q, {}, "anomaly_score", 1),
    ("samplesvdd", A.SampleSVDD, {}, "anomaly_score", -1),
    ("empiricalcovariance", EmpiricalCovariance, {}, "mahalanobis", 1),
    ("ellipticenvelope", EllipticEnvelope, SEEDED, "mahalanobis", 1),
    ("ledoitwolf", LedoitWolf, {}, "mahalanobis", 1),
    ("oas", OAS, {}, "mahalanobis", 1),
    ("shrunkcovariance", ShrunkCovariance, {}, "mahalanobis", 1),
    ("oneclasssvm", OneClassSVM, {}, "decision_function", -1),
    ("gaussiangraphicalmodel", GGM, {"sliding_window_size": 0, "scale": False}, "predict", 1),
    ("gmmoutlier", GMM, {"method": "quantile", **SEEDED}, "decision_function", 1),
    ("cusum", A.CUSUM, {}, "predict", 1),
    ("kerneldensity", KernelDensity, {}, "score_samples", -1),
    ("graphpgscps", A.GraphPgscps, {}, "mahalanobis", 1),
    ("hotellingt2", A.HotellingT2, {}, "decision_function", 1),
    ("spad", A.SPAD, {}, "decision_function", -1),
    ("extendedspad", A.ExtendedSPAD, {}, "decision_function", -1),
    ("oob", A.OOB, {}, "decision_function", 1),
]
EXTENDED = [
    ("gaussiangraphicalmodel_base", GGM, {"sliding_window_size": 0, "scale": True}, "predict", 1),
    ("gaussiangraphicalmodel_scale", GGM, {"sliding_window_size": 0, "scale": False}, "predict", 1),
    ("gaussiangraphicalmodel_scale_lo", GGM, {"sliding_window_size": 0, "scale": True}, "predict", 1),
    ("gaussiangraphicalmodel_lo", GGM, {"sliding_window_size": 0, "scale": False}, "predict", 1),
] + [
    (f"{cls.__name__.lower()}{'_' + cov if cov else ''}_{method}", cls,
     {"method": method, **SEEDED, **({"covariance_type": cov} if cov else {})}, "decision_function", 1)
    for cls in (GMM, BGMM) for method in ("quantile", "stddev") for cov in (None, "tied", "diag", "full", "spherical")
    if (cls, method, cov) != (GMM, "quantile", None)
]
OUTLIERS = [
    ("hbos", A.HBOS, {}, "decision_function", 1),
    ("sparsestructurelearning", A.SparseStructureLearning, {}, "decision_function", 1),
    ("kde", A.KDE, {}, "decision_function", 1),
    ("pca", A.AnomalyPCA, {}, "decision_function", 1),
]
ALL_ROWS = N.extended_nalum + N.outlier_algorithms


def learnt(estimator):
    """The learnt attributes (names ending in an underscore) that hold something."""
    return {k for k, v in vars(estimator).items() if k.endswith("_") and not k.endswith("__") and v is not None}


@pytest.mark.parametrize("rows, expected", [(N.nalum, NALUM), (N.extended_nalum, NALUM + EXTENDED),
                                            (N.outlier_algorithms, OUTLIERS)], ids=["nalum", "extended", "outlier"])
def test_rows_as_listed(rows, expected):
    assert len(rows) == len(expected) and len({row[3] for row in rows}) == len(rows)
    for row, (name, cls, arguments, method, sign) in zip(rows, expected):
        assert type(row) is tuple and len(row) == 4
        estimator, row_sign, row_method, row_name = row
        assert (row_name, type(estimator), row_method) == (name, cls, method)
        assert type(row_sign) is int and row_sign == sign
        params = estimator.get_params(deep=False)
        assert {k: params[k] for k in arguments} == arguments
        defaults = cls().get_params(deep=False)
        if issubclass(cls, (GMM, BGMM)) and "covariance_type" not in arguments:
            assert params["covariance_type"] == defaults["covariance_type"]
        assert not learnt(estimator), name


def test_module_constants_and_shared_instances():
    assert N.RANDOM_STATE == 42 and N.__doc__ == ("This is an utility file to properly document the anomaly "
                                                  "detector compatible with\ndrelm pipeline")
    assert len(N.nalum) == 28 and N.nalum[0][3] == "isolationforest" and N.nalum[-1][3] == "oob"
    assert all(a is b for a, b in zip(N.extended_nalum[:28], N.nalum))
    assert N.extended_nalum[28][3] == "gaussiangraphicalmodel_base"
    assert N.extended_nalum[-1][3] == "bayesiangmmoutlier_spherical_stddev"
    assert N.pyod_algorithms == [] and N.pyod_algorithms is not N.outlier_algorithms
    inner = N.nalum[4][0].base_model
    assert type(inner) is RandomForestClassifier and inner.random_state == 2
    assert N.nalum[3][0] is not N.nalum[5][0]
    # Rows 20 and 29 share the model's default learner; rows 30 and 31 have one learner each.
    ggm = [row[0] for row in N.extended_nalum if type(row[0]) is GGM]
    assert ggm[0].base_learner is ggm[1].base_learner is GGM.__init__.__defaults__[0]
    assert type(ggm[2].base_learner) is type(ggm[3].base_learner) is A.GraphQUIC
    assert ggm[2].base_learner is not ggm[3].base_learner
    assert type(ggm[4].base_learner) is A.GraphPgscps
    for name in ("AnomalyPCA", "KDE", "SparseStructureLearning", "HBOS", "GraphQUIC", "OneClassSVM", "CUSUM"):
        assert hasattr(N, name)
    import divevi_ro_zera.deps.drelm.utils.nalum as again
    assert again.nalum is N.nalum


def test_a_missing_detector_module_fails_the_import(monkeypatch):
    monkeypatch.delitem(sys.modules, "divevi_ro_zera.deps.drelm.utils.nalum")
    monkeypatch.setitem(sys.modules, "divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.hbos", None)
    with pytest.raises(ImportError, match="hbos"):
        import divevi_ro_zera.deps.drelm.utils.nalum  # noqa: F401
    assert "divevi_ro_zera.deps.drelm.utils.nalum" not in sys.modules


@pytest.mark.parametrize("row", [row for row in ALL_ROWS if row[3] != "hotellingt2"], ids=lambda row: row[3])
def test_every_row_finds_the_planted_anomalies(row):
    estimator, sign, method, name = row
    model = GeneralizedAnomalyModel(clone(estimator), "fit", method, sign)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # convergence and feature-name notes of scikit-learn's estimators
        scores = model.fit(TRAIN).anomaly_score(TEST)
    assert scores.shape == (len(TEST),) and np.isfinite(scores).all()
    assert roc_auc_score(LABELS, scores) >= 0.9
    assert not learnt(estimator)  # the table's detector is untouched


def test_hotelling_row_scores_a_batch():
    estimator, sign, method, _ = next(row for row in N.nalum if row[3] == "hotellingt2")
    model = GeneralizedAnomalyModel(clone(estimator), "fit", method, sign).fit(TRAIN)
    normal, shifted = model.anomaly_score(normal_rows(30)), model.anomaly_score(anomalous_rows(30))
    assert len(set(normal)) == len(set(shifted)) == 1  # one number for the whole batch
    assert shifted[0] > 10 * normal[0]
