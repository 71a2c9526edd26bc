"""The anomaly ensembler: the stacked matrix, the meta forest's labels and scores, seeding and
the members' roles."""
import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import IsolationForest
from sklearn.neighbors import LocalOutlierFactor
from sklearn.svm import OneClassSVM

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.replux import NearestNeighborAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.rovei import AnomalyEnsembler

rng = np.random.default_rng(3)
TRAIN = rng.normal(size=(150, 2))
TEST = np.vstack([rng.normal(size=(20, 2)), rng.normal(6, 0.5, size=(4, 2))])


def expected_stack(m, X, predict_only):
    columns = [m.mdl1_.predict(X), m.mdl1_.decision_function(X), m.mdl2_.predict(X), m.mdl2_.decision_function(X),
               m.mdl3_.decision_function(X), m.mdl4_.predict(X), m.mdl4_.decision_function(X)]
    if predict_only:
        columns = [columns[0], columns[2], columns[5]]
    return np.column_stack([np.asarray(X)] + columns)


@pytest.mark.parametrize("predict_only, width", [(False, 2 + 7), (True, 2 + 3)])
def test_stacked_matrix_labels_and_scores(predict_only, width):
    m = AnomalyEnsembler(predict_only=predict_only)
    assert m.get_params() == {"random_state": 42, "predict_only": predict_only}
    assert m.fit(TRAIN, y="ignored") is m
    assert [type(x) for x in (m.tree_, m.mdl1_, m.mdl2_, m.mdl3_, m.mdl4_)] == [
        IsolationForest, IsolationForest, OneClassSVM, NearestNeighborAnomalyModel, LocalOutlierFactor]
    assert m.tree_.random_state == m.mdl1_.random_state == 42 and m.mdl4_.novelty
    assert m.tree_.n_features_in_ == width
    stacked = expected_stack(m, TEST, predict_only)
    np.testing.assert_array_equal(m._stack(TEST), stacked)

    labels = m.predict(TEST)
    assert labels.dtype.kind == "i" and set(labels) <= {-1, 1}
    np.testing.assert_array_equal(labels, m.tree_.predict(stacked))
    np.testing.assert_array_equal(m._internal_score(TEST), m.tree_.predict(stacked))
    scores = m.anomaly_score(TEST)
    np.testing.assert_array_equal(scores, -1.0 * m.tree_.decision_function(stacked))
    np.testing.assert_array_equal(m.decision_function(TEST), scores)
    np.testing.assert_array_equal(m._internal_score(TEST, "score"), scores)
    np.testing.assert_array_equal(labels == -1, scores > 0)
    assert scores[-4:].min() > np.median(scores[:20])


@pytest.mark.filterwarnings("ignore:X does not have valid feature names")  # the novelty factor's own note
def test_seeded_fits_repeat_and_inputs_stay_untouched():
    frame = pd.DataFrame(TRAIN, columns=["a", "b"])
    before = frame.copy()
    a = AnomalyEnsembler(random_state=7).fit(frame)
    b = AnomalyEnsembler(random_state=7).fit(frame)
    test = pd.DataFrame(TEST, columns=["a", "b"])
    np.testing.assert_array_equal(a.anomaly_score(test), b.anomaly_score(test))
    np.testing.assert_array_equal(a.predict(test), b.predict(test))
    pd.testing.assert_frame_equal(frame, before)
    array = TEST.copy()
    AnomalyEnsembler().fit(TRAIN).anomaly_score(array)
    np.testing.assert_array_equal(array, TEST)


def test_predict_only_fits_but_never_asks_the_neighbour_member():
    m = AnomalyEnsembler(predict_only=True).fit(TRAIN)
    assert m.mdl3_.train_score_.shape == (150,)

    def refuse(X):
        raise AssertionError("not asked")

    m.mdl3_.decision_function = refuse
    m.predict(TEST)
    m.anomaly_score(TEST)
    with pytest.raises(ValueError):  # the neighbour member still needs enough rows to fit
        AnomalyEnsembler(predict_only=True).fit(TRAIN[:10])


def test_unfitted_and_mismatched_inputs():
    for method in ("predict", "anomaly_score", "decision_function"):
        with pytest.raises(AttributeError, match="mdl1_"):
            getattr(AnomalyEnsembler(), method)(TEST)
    m = AnomalyEnsembler().fit(TRAIN)
    with pytest.raises(ValueError):
        m.predict(np.hstack([TEST, TEST]))
    m.predict_only = True
    with pytest.raises(ValueError):
        m.predict(TEST)
