"""The sampling description against one-class machines fitted on all rows."""
import numpy as np
import pytest
from scipy.stats import spearmanr
from sklearn.svm import OneClassSVM

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.sample_svdd import SampleSVDD

rng = np.random.default_rng(9)
TRAIN = np.vstack([rng.normal(size=(1500, 2)), rng.normal(5, 1, size=(500, 2))])
GRID = np.column_stack([g.ravel() for g in np.meshgrid(np.linspace(-4, 9, 30), np.linspace(-4, 9, 30))])


def test_agrees_with_the_full_description():
    m = SampleSVDD(random_state=0).fit(TRAIN)
    full = OneClassSVM(gamma=m.gamma_, nu=0.1).fit(TRAIN)
    assert m.gamma_ == pytest.approx(1 / (2 * TRAIN.var()))
    assert spearmanr(m.anomaly_score(GRID), full.decision_function(GRID)).correlation > 0.9
    assert (m.predict(GRID) == full.predict(GRID)).mean() > 0.9
    # The master set is a small set of training rows.
    assert len(m.support_vectors_) < 100
    assert all((TRAIN == v).all(axis=1).any() for v in m.support_vectors_)
    assert 1 <= m.n_iter_ <= 200
    assert (m.predict(TRAIN) == -1).mean() == pytest.approx(0.1, abs=0.01)
    assert m.predict([[2.5, -10.0]])[0] == -1 and m.predict([[0.0, 0.0]])[0] == 1


def test_settings():
    small = SampleSVDD(sample_size=5, max_iter=3, random_state=0).fit(TRAIN)
    assert small.n_iter_ <= 3
    assert SampleSVDD(gamma=0.5, random_state=0).fit(TRAIN).gamma_ == 0.5
    for params, message in [({"gamma": "auto"}, "gamma"), ({"gamma": 0.0}, "gamma"), ({"nu": 0.0}, "nu"),
                            ({"sample_size": 0}, "sample_size"), ({"n_consecutive": 0}, "n_consecutive")]:
        with pytest.raises(ValueError, match=message):
            SampleSVDD(**params).fit(TRAIN)
