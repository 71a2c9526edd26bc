"""This is an utility file to properly document the anomaly detector compatible with
drelm pipeline"""
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.rovei import AnomalyEnsembler
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.anomaly_robust_pca import AnomalyRobustPCA
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.bayesian_gmm_outlier import BayesianGMMOutlier
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.extended_isolation_forest import ExtendedIsolationForest
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grostek import GraphPgscps
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.dudroum import GraphQUIC
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.gmm_outlier import GMMOutlier
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.stisvuk import HotellingT2
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.skibrur import LOFNearestNeighborAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.replux import NearestNeighborAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.negative_sample_anomaly import NSA
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.neural_network_nsa import NeuralNetworkNSA
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.pca_q import AnomalyPCA_Q
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.pca_t2 import AnomalyPCA_T2
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.random_partition_forest import RandomPartitionForest
from sklearn.ensemble import RandomForestClassifier
from sklearn.ensemble import IsolationForest
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.sample_svdd import SampleSVDD
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grostek import GraphPgscps  # noqa: F811
from sklearn.covariance import EmpiricalCovariance, EllipticEnvelope, LedoitWolf, MinCovDet, OAS, ShrunkCovariance
from sklearn.neighbors import KernelDensity
from sklearn.svm import OneClassSVM
from divevi_ro_zera.deps.drelm.anomaly_detection.tougak import GaussianGraphicalModel
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.cusum import CUSUM
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.spad import SPAD
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.extended_spad import ExtendedSPAD
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.oob import OOB

# Every row is (unfitted detector, score sign, scoring method, row name). The sign turns the
# scoring method's output into "larger means more anomalous". The lists and their detectors
# are built once, at import, and shared by every importer: wrap a `sklearn.base.clone` of a
# row's detector to train it without changing the table.
RANDOM_STATE = 42

nalum = [
    (IsolationForest(random_state=RANDOM_STATE), -1, "decision_function", "isolationforest"),
    (NearestNeighborAnomalyModel(), 1, "anomaly_score", "nearestneighboranomalymodel"),
    (MinCovDet(random_state=RANDOM_STATE), 1, "mahalanobis", "mincovdet"),
    (AnomalyEnsembler(random_state=RANDOM_STATE), 1, "anomaly_score", "anomalyensembler"),
    (NSA(scale=True, sample_ratio=25.0, sample_delta=0.05, base_model=RandomForestClassifier(random_state=2)), 1,
     "anomaly_score", "nsa"),
    (AnomalyEnsembler(predict_only=True, random_state=RANDOM_STATE), 1, "anomaly_score",
     "predictonly_anomalyensembler"),
    (AnomalyRobustPCA(), 1, "anomaly_score", "anomalyrobustpca"),
    (ExtendedIsolationForest(), 1, "anomaly_score", "extendedisolationforest"),
    (LOFNearestNeighborAnomalyModel(), 1, "anomaly_score", "lofnearestneighboranomalymodel"),
    (NeuralNetworkNSA(scale=True, sample_ratio=25.0, sample_delta=0.05, batch_size=10, epochs=1, dropout=0.85,
                      layer_width=150, n_hidden_layers=2), -1, "anomaly_score", "neuralnetworknsa"),
    (AnomalyPCA_T2(), 1, "anomaly_score", "anomalypca_t2"),
    (AnomalyPCA_Q(), 1, "anomaly_score", "anomalypca_q"),
    (SampleSVDD(), -1, "anomaly_score", "samplesvdd"),
    (EmpiricalCovariance(), 1, "mahalanobis", "empiricalcovariance"),
    (EllipticEnvelope(random_state=RANDOM_STATE), 1, "mahalanobis", "ellipticenvelope"),
    (LedoitWolf(), 1, "mahalanobis", "ledoitwolf"),
    (OAS(), 1, "mahalanobis", "oas"),
    (ShrunkCovariance(), 1, "mahalanobis", "shrunkcovariance"),
    (OneClassSVM(), -1, "decision_function", "oneclasssvm"),
    (GaussianGraphicalModel(sliding_window_size=0, scale=False), 1, "predict", "gaussiangraphicalmodel"),
    (GMMOutlier(random_state=RANDOM_STATE, method="quantile"), 1, "decision_function", "gmmoutlier"),
    (CUSUM(), 1, "predict", "cusum"),
    (KernelDensity(), -1, "score_samples", "kerneldensity"),
    (GraphPgscps(), 1, "mahalanobis", "graphpgscps"),
    (HotellingT2(), 1, "decision_function", "hotellingt2"),
    (SPAD(), -1, "decision_function", "spad"),
    (ExtendedSPAD(), -1, "decision_function", "extendedspad"),
    (OOB(), 1, "decision_function", "oob"),
]

extended_nalum = [
    (GaussianGraphicalModel(sliding_window_size=0, scale=True), 1, "predict", "gaussiangraphicalmodel_base"),
    (GaussianGraphicalModel(sliding_window_size=0, base_learner=GraphQUIC(), scale=False), 1, "predict",
     "gaussiangraphicalmodel_scale"),
    (GaussianGraphicalModel(sliding_window_size=0, base_learner=GraphQUIC(), scale=True), 1, "predict",
     "gaussiangraphicalmodel_scale_lo"),
    (GaussianGraphicalModel(sliding_window_size=0, base_learner=GraphPgscps(), scale=False), 1, "predict",
     "gaussiangraphicalmodel_lo"),
]
# The mixture detectors for every scoring method and covariance type (None: the
# class's default), named class_covariance_method; the default-covariance
# quantile row of GMMOutlier is nalum's "gmmoutlier".
extended_nalum += [
    (cls(random_state=RANDOM_STATE, **({} if covariance is None else {"covariance_type": covariance}),
         method=method), 1, "decision_function", "_".join(filter(None, (prefix, covariance, method))))
    for cls, prefix in ((GMMOutlier, "gmmoutlier"), (BayesianGMMOutlier, "bayesiangmmoutlier"))
    for method in ("quantile", "stddev")
    for covariance in (None, "tied", "diag", "full", "spherical")
    if (cls, covariance, method) != (GMMOutlier, None, "quantile")
]
extended_nalum = nalum + extended_nalum

pyod_algorithms = []
outlier_algorithms = []

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.anomaly_pca import AnomalyPCA  # noqa: E402
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.kde import KDE  # noqa: E402
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.sparse_structure_learning import SparseStructureLearning  # noqa: E402,E501
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.hbos import HBOS  # noqa: E402

outlier_algorithms = [
    (HBOS(), 1, "decision_function", "hbos"),
    (SparseStructureLearning(), 1, "decision_function", "sparsestructurelearning"),
    (KDE(), 1, "decision_function", "kde"),
    (AnomalyPCA(), 1, "decision_function", "pca"),
]
