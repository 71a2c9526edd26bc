"""Anomaly detection algorithms; the learners are exported by name."""
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.godeim import AnomalyGraphLasso  # noqa: F401
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.dudroum import GraphQUIC  # noqa: F401
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grostek import GraphPgscps  # noqa: F401
