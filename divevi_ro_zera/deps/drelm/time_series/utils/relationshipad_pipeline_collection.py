"""Relationship anomaly pipelines by model name.

``get_relationshipad_anomaly_estimator`` builds an unfitted ``RelationshipAD``
around one model of how the columns depend on each other:

- "Covariance": a Gaussian graphical model on the empirical covariance;
- "GMM_L1": a Gaussian graphical model on the l1-penalised precision of the
  QUIC solver (``GraphQUIC``);
- "GMM_L0": a Gaussian graphical model on the l0-constrained precision
  (``GraphPgscps``);
- "MachineTranslation": a torch model translating each row's past and other
  columns into its target columns.

The graphical models score every row and column by its conditional Gaussian
score against the others. Any other name (a window-detector name, for
instance) builds the "GMM_L1" pipeline.
"""
from sklearn.covariance import EmpiricalCovariance

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.dudroum import GraphQUIC
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grostek import GraphPgscps
from divevi_ro_zera.deps.drelm.anomaly_detection.tougak import GaussianGraphicalModel
from divevi_ro_zera.deps.drelm.time_series.pipeline import RelationshipAD
from divevi_ro_zera.deps.drelm.time_series.utils._torch_models import MachineTranslation

__all__ = ["get_relationshipad_anomaly_estimator", "RELATIONSHIP_MODELS"]


def _graphical(base_learner):
    return lambda: GaussianGraphicalModel(base_learner=base_learner, sliding_window_size=0, scale=False)


RELATIONSHIP_MODELS = {
    "Covariance": _graphical(EmpiricalCovariance()),
    "GMM_L0": _graphical(GraphPgscps()),
    "GMM_L1": _graphical(GraphQUIC()),
    "MachineTranslation": MachineTranslation,
}
_FALLBACK = "GMM_L1"


def get_relationshipad_anomaly_estimator(feature_columns, anomaly_estimator, lookback_win=None, target_columns=None,
                                         time_column=None, scoring_method="iid", observation_window=10,
                                         scoring_threshold=10):
    """An unfitted ``RelationshipAD`` of the model ``anomaly_estimator`` over the feature columns
    (``feature_columns`` names or positions; the pipeline works on positions 0 .. n-1 of the
    feature array)."""
    make = RELATIONSHIP_MODELS.get(anomaly_estimator, RELATIONSHIP_MODELS[_FALLBACK])
    positions = list(range(len(feature_columns)))
    model = make()
    model.feature_columns = positions
    return RelationshipAD([(anomaly_estimator, model)], feature_columns=positions, target_columns=target_columns,
                          lookback_win=lookback_win, scoring_method=scoring_method,
                          observation_window=observation_window, scoring_threshold=scoring_threshold)
