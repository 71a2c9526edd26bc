"""The detectors inside the generalized anomaly model, configured as the library's window
pipelines and operators use them: scores grow with anomaly and rows with missing values score NaN."""
import warnings

import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.fredouk import TSIsolationForest
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.geteix import LOFCV
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grouglak import ExtendedLocalOutlierFactor
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.replux import NearestNeighborAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.rovei import AnomalyEnsembler
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.skibrur import LOFNearestNeighborAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel

rng = np.random.default_rng(7)
TRAIN = rng.normal(size=(300, 2))
TEST = np.vstack([rng.normal(size=(40, 2)), [[np.nan, 0.0]], [[7.0, 7.0], [-7.0, 6.0], [6.0, -8.0]]])


@pytest.mark.parametrize("learner, predict_function, sign", [
    (ExtendedLocalOutlierFactor(n_neighbors=20, algorithm="auto", leaf_size=30, metric="minkowski", p=2),
     "fit_predict_score", -1),
    (NearestNeighborAnomalyModel(n_neighbors=1, mode="efficient"), "decision_function", 1),
    (NearestNeighborAnomalyModel(), "anomaly_score", 1),
    (LOFNearestNeighborAnomalyModel(), "anomaly_score", 1),
    (TSIsolationForest(n_extra_estimators=200, fit_mode="offline", random_state=0), "decision_function", -1),
    (AnomalyEnsembler(random_state=42), "anomaly_score", 1),
])
def test_scores_grow_with_anomaly(learner, predict_function, sign):
    m = GeneralizedAnomalyModel(learner, "fit", predict_function, sign).fit(TRAIN)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # scikit-learn's feature-name notes
        scores = m.decision_function(TEST)
    assert np.isnan(scores[40]) and np.isfinite(np.delete(scores, 40)).all()
    assert scores[-3:].min() > np.max(scores[:40])


def test_self_tuning_factor_scores_the_data_it_is_given(capsys):
    angles = np.linspace(0, 2 * np.pi, 10, endpoint=False)
    rows = np.vstack([rng.normal(size=(1990, 2)), 9 * np.column_stack([np.cos(angles), np.sin(angles)])])
    m = GeneralizedAnomalyModel(LOFCV(), "fit", "fit_predict_score", -1).fit(rows)
    scores = m.decision_function(rows)
    assert capsys.readouterr().out == "2\n20\n"
    assert set(np.argsort(scores)[-10:]) == set(range(1990, 2000))
