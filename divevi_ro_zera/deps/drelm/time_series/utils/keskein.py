"""Tables of window detectors and the builders of window anomaly pipelines.

``top_windowad_algorithms`` ranks 24 outlier detectors for windows and
``valid_windowad_algorithms`` names five; every entry is (detector, score
sign, scoring method), the sign turning the method's output into "larger is
more anomalous". The detectors are made once, when the module loads.
``get_windowad_pipelines`` builds one window pipeline per leading ranked
entry, ``get_windowad_anomaly_estimator`` the pipeline of one named entry:
a stationariser, a ``Flatten`` window step and a ``GeneralizedAnomalyModel``
around the entry's detector. Each pipeline wraps an unfitted copy of the
table's detector, so fitting one pipeline never changes another.
"""
from sklearn.base import clone
from sklearn.covariance import EllipticEnvelope, MinCovDet, OAS, ShrunkCovariance
from sklearn.ensemble import IsolationForest

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.rovei import AnomalyEnsembler
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.bayesian_gmm_outlier import BayesianGMMOutlier
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.extended_isolation_forest import ExtendedIsolationForest
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grostek import GraphPgscps
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.gmm_outlier import GMMOutlier
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.replux import NearestNeighborAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.negative_sample_anomaly import NSA
from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.preprocessing.transformer import DataStationarizer
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import WindowAD

RANDOM_STATE = 42

top_windowad_algorithms = [
    (IsolationForest(), -1, "decision_function"),
    (NearestNeighborAnomalyModel(), 1, "anomaly_score"),
    (EllipticEnvelope(), 1, "mahalanobis"),
    (MinCovDet(random_state=RANDOM_STATE), 1, "mahalanobis"),
    (AnomalyEnsembler(random_state=RANDOM_STATE), 1, "anomaly_score"),
    (ExtendedIsolationForest(), 1, "anomaly_score"),
    (BayesianGMMOutlier(random_state=RANDOM_STATE, method="quantile"), 1, "decision_function"),
    (GMMOutlier(random_state=RANDOM_STATE, method="quantile"), 1, "decision_function"),
    (ShrunkCovariance(), 1, "mahalanobis"),
    (BayesianGMMOutlier(random_state=RANDOM_STATE, covariance_type="tied", method="stddev"), 1, "decision_function"),
    (BayesianGMMOutlier(random_state=RANDOM_STATE, covariance_type="diag", method="stddev"), 1, "decision_function"),
    (BayesianGMMOutlier(random_state=RANDOM_STATE, covariance_type="full", method="stddev"), 1, "decision_function"),
    (BayesianGMMOutlier(random_state=RANDOM_STATE, covariance_type="spherical", method="stddev"), 1,
     "decision_function"),
    (OAS(), 1, "mahalanobis"),
    (GMMOutlier(random_state=RANDOM_STATE, covariance_type="tied", method="quantile"), 1, "decision_function"),
    (GMMOutlier(random_state=RANDOM_STATE, covariance_type="diag", method="quantile"), 1, "decision_function"),
    (GMMOutlier(random_state=RANDOM_STATE, covariance_type="full", method="quantile"), 1, "decision_function"),
    (GMMOutlier(random_state=RANDOM_STATE, covariance_type="spherical", method="quantile"), 1, "decision_function"),
    (GMMOutlier(random_state=RANDOM_STATE, method="stddev"), 1, "decision_function"),
    (GMMOutlier(random_state=RANDOM_STATE, covariance_type="tied", method="stddev"), 1, "decision_function"),
    (GMMOutlier(random_state=RANDOM_STATE, covariance_type="diag", method="stddev"), 1, "decision_function"),
    (GMMOutlier(random_state=RANDOM_STATE, covariance_type="full", method="stddev"), 1, "decision_function"),
    (GMMOutlier(random_state=RANDOM_STATE, covariance_type="spherical", method="stddev"), 1, "decision_function"),
    (GraphPgscps(), 1, "mahalanobis"),
]

valid_windowad_algorithms = {}
valid_windowad_algorithms["IsolationForest"] = (IsolationForest(random_state=RANDOM_STATE), -1, "decision_function")
valid_windowad_algorithms["NearestNeighbor"] = (NearestNeighborAnomalyModel(), 1, "anomaly_score")
valid_windowad_algorithms["SyntheticRandomForestTrainer"] = (NSA(scale=True, sample_ratio=0.4, sample_delta=0.05), 1,
                                                             "anomaly_score")
valid_windowad_algorithms["MinCovDet"] = (MinCovDet(random_state=RANDOM_STATE), 1, "mahalanobis")
valid_windowad_algorithms["AnomalyEnsembler"] = (AnomalyEnsembler(random_state=RANDOM_STATE), 1, "anomaly_score")


def _model_step(entry):
    """The adapter around an unfitted copy of the entry's detector."""
    estimator, sign, method = entry
    return GeneralizedAnomalyModel(base_learner=clone(estimator), predict_function=method, score_sign=sign)


def get_windowad_pipelines(num_estimators, lookback_win, target_columns, time_column, scoring_method,
                           observation_window, scoring_threshold):
    """Unfitted window pipelines of the first ``num_estimators`` ranked detectors, in rank order;
    each model step is named after its detector's text form."""
    pipelines = []
    for entry in top_windowad_algorithms[:num_estimators]:
        steps = [
            ("DataStationarizer", DataStationarizer(feature_columns=target_columns, target_columns=target_columns)),
            ("Flatten", Flatten(feature_columns=target_columns, target_columns=target_columns,
                                lookback_win=lookback_win, pred_win=0)),
            (str(entry[0]), _model_step(entry)),
        ]
        pipelines.append(WindowAD(steps=steps, lookback_win=lookback_win, target_columns=target_columns,
                                  time_column=time_column, scoring_method=scoring_method,
                                  observation_window=observation_window, scoring_threshold=scoring_threshold,
                                  feature_columns=target_columns))
    return pipelines


def get_windowad_anomaly_estimator(anomaly_estimator, lookback_win=None, target_columns=None, time_column=None,
                                   scoring_method=None, observation_window=None, scoring_threshold=None,
                                   store_lookback_history=False):
    """An unfitted window pipeline of the detector named ``anomaly_estimator`` (a key of
    ``valid_windowad_algorithms``), its steps configured when it is fitted."""
    if anomaly_estimator not in valid_windowad_algorithms:
        raise Exception("Not a valid anomaly estimator")
    steps = [
        ("DataStationarizer", DataStationarizer()),
        ("Flatten", Flatten()),
        (anomaly_estimator, _model_step(valid_windowad_algorithms[anomaly_estimator])),
    ]
    return WindowAD(steps=steps, lookback_win=lookback_win, target_columns=target_columns, time_column=time_column,
                    scoring_method=scoring_method, observation_window=observation_window,
                    scoring_threshold=scoring_threshold, store_lookback_history=store_lookback_history,
                    feature_columns=target_columns)
