"""The window anomaly pipelines take larger scores as more anomalous. The library's detectors whose
scoring operation is high for normal rows (sign -1 in the detector tables) rank planted spikes last
when given bare: fit warns once, naming the detector and its sign, as it does for scikit-learn's
outlier detectors; wrapped with that sign, the spikes rank first and nothing is said."""
import warnings

import numpy as np
import pytest
from scipy.stats import rankdata
from sklearn.ensemble import IsolationForest

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.extended_spad import ExtendedSPAD
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.neural_network_nsa import NeuralNetworkNSA
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.replux import NearestNeighborAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.sample_svdd import SampleSVDD
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.spad import SPAD
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.skibrur import LOFNearestNeighborAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline.treisael import WindowAD
from divevi_ro_zera.deps.drelm.time_series.pipeline.treiskouk import RelationshipAD
from divevi_ro_zera.deps.drelm.time_series.utils.troskir import ExtendedWindowAD
from divevi_ro_zera.deps.drelm.utils import nalum

SPIKES = [80, 170, 250]

# (detector maker, the scoring operation the window pipeline binds): the reversed rows of the tables
REVERSED = {
    "SPAD": (SPAD, "decision_function"),
    "ExtendedSPAD": (ExtendedSPAD, "decision_function"),
    "SampleSVDD": (lambda: SampleSVDD(random_state=0), "anomaly_score"),
    "NeuralNetworkNSA": (lambda: NeuralNetworkNSA(sample_ratio=5.0, epochs=1, layer_width=20, random_state=0),
                         "anomaly_score"),
}


@pytest.fixture(scope="module")
def spiked():
    rng = np.random.default_rng(3)
    x = np.sin(np.arange(300) / 6.0) + 0.05 * rng.normal(size=300)
    x[SPIKES] += 4.0
    return x.reshape(-1, 1)


def window_ad(model, kind=WindowAD):
    return kind([("Flatten", Flatten()), ("model", model)], feature_columns=[0], target_columns=[0], lookback_win=1,
                scoring_method="iid")


def fit_recording(pipeline, X):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pipeline.fit(X)
    return [str(w.message) for w in caught if issubclass(w.category, UserWarning)]


def spike_ranks(pipeline):
    """The spikes' ranks among the training scores, as shares (1.0 the highest)."""
    scores = pipeline.training_error_.ravel()
    return rankdata(scores)[SPIKES] / len(scores)


def test_the_tables_give_these_detectors_sign_minus_one():
    rows = {(type(row[0]).__name__, row[2]): row[1] for row in nalum.nalum}
    for name, (_, method) in REVERSED.items():
        assert rows[(name, method)] == -1


@pytest.mark.parametrize("name", sorted(REVERSED))
def test_a_bare_reversed_detector_warns_once_and_ranks_spikes_last(name, spiked):
    make, method = REVERSED[name]
    bare = window_ad(make())
    messages = fit_recording(bare, spiked)
    assert messages == [
        f"{name}'s {method} is high for normal windows (sign -1 in the detector table), but the pipeline takes "
        "larger scores as more anomalous: wrap the detector as GeneralizedAnomalyModel(detector, "
        f"predict_function=\"{method}\", score_sign=-1) (deps.drelm.anomaly_detection.leilen) to rank anomalies first"]
    assert (spike_ranks(bare) < 0.15).all()  # what the warning is about

    wrapped = window_ad(GeneralizedAnomalyModel(make(), predict_function=method, score_sign=-1))
    assert fit_recording(wrapped, spiked) == []
    assert (spike_ranks(wrapped) > 0.85).all()


def test_a_block_around_a_reversed_detector_warns_like_the_detector(spiked):
    from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.snousneir import SPAD as SPADBlock
    bare = window_ad(SPADBlock())
    messages = fit_recording(bare, spiked)
    assert len(messages) == 1 and messages[0].startswith(
        "SPAD's decision_function is high for normal windows (sign -1 in the detector table)")
    assert (spike_ranks(bare) < 0.15).all()


@pytest.mark.parametrize("make", [NearestNeighborAnomalyModel, LOFNearestNeighborAnomalyModel])
def test_detectors_whose_scores_grow_with_anomaly_fit_silently(make, spiked):
    assert fit_recording(window_ad(make()), spiked) == []


def test_scikit_learn_detectors_keep_their_warning_with_the_table_sign(spiked):
    messages = fit_recording(window_ad(IsolationForest(random_state=0)), spiked)
    assert messages == [
        "IsolationForest's decision_function is high for normal windows (sign -1 in the detector table), but the "
        "pipeline takes larger scores as more anomalous: wrap the detector as GeneralizedAnomalyModel(detector, "
        "predict_function=\"decision_function\", score_sign=-1) (deps.drelm.anomaly_detection.leilen) to rank "
        "anomalies first"]


def test_the_refitting_window_pipeline_warns_at_fit_and_at_each_refit(spiked):
    pipeline = window_ad(SPAD(), kind=ExtendedWindowAD)
    assert len(fit_recording(pipeline, spiked[:200])) == 1
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        pipeline.anomaly_score(spiked[200:])
    assert ["SPAD's decision_function is high for normal windows" in str(w.message) for w in caught] == [True]


def test_the_relationship_pipeline_warns_for_a_reversed_anomaly_score(spiked):
    messages = fit_recording(RelationshipAD([("model", SampleSVDD(random_state=0))], lookback_win=0), spiked)
    assert messages == [
        "SampleSVDD's anomaly_score is high for normal rows (sign -1 in the detector table), but the pipeline takes "
        "larger scores as more anomalous: wrap the detector as GeneralizedAnomalyModel(detector, "
        "predict_function=\"anomaly_score\", score_sign=-1) (deps.drelm.anomaly_detection.leilen) to rank anomalies "
        "first"]
    model = GeneralizedAnomalyModel(SampleSVDD(random_state=0), predict_function="anomaly_score", score_sign=-1)
    wrapped = RelationshipAD([("model", model)], lookback_win=0)
    assert fit_recording(wrapped, spiked) == []
