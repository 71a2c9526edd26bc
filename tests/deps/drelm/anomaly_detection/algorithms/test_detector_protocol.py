"""What every detector of the package promises its callers: scikit-learn parameters, clones and
text forms; `fit(X, y=None)` returning the detector; one score per row in the documented
direction; labels 1/-1 from `predict`; unchanged scores after pickling; clear errors for unfitted
use, other column counts and missing values."""
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.metrics import roc_auc_score

from divevi_ro_zera.deps.drelm.anomaly_detection import algorithms
from planted import LABELS, TEST, TRAIN

# (class name, keyword arguments for a quick fit, scoring method, sign making larger = anomalous)
DETECTORS = [
    ("AnomalyRobustPCA", {}, "anomaly_score", 1),
    ("BayesianGMMOutlier", {"random_state": 0}, "decision_function", 1),
    ("ExtendedIsolationForest", {"random_state": 0}, "anomaly_score", 1),
    ("GMMOutlier", {"random_state": 0, "method": "stddev"}, "decision_function", 1),
    ("NSA", {"random_state": 0, "sample_ratio": 2.0}, "anomaly_score", 1),
    ("NeuralNetworkNSA", {"random_state": 0, "sample_ratio": 2.0, "epochs": 30, "layer_width": 16}, "anomaly_score", -1),
    ("AnomalyPCA_Q", {}, "anomaly_score", 1),
    ("AnomalyPCA_T2", {}, "anomaly_score", 1),
    ("RandomPartitionForest", {"random_state": 0}, "anomaly_score", 1),
    ("SampleSVDD", {"random_state": 0}, "anomaly_score", -1),
    ("CUSUM", {}, "predict", 1),
    ("SPAD", {}, "decision_function", -1),
    ("ExtendedSPAD", {}, "decision_function", -1),
    ("OOB", {"random_state": 0, "n_estimators": 20}, "decision_function", 1),
    ("AnomalyPCA", {"random_state": 0}, "decision_function", 1),
    ("KDE", {}, "decision_function", 1),
    ("SparseStructureLearning", {}, "decision_function", 1),
    ("HBOS", {}, "decision_function", 1),
]


@pytest.fixture(params=DETECTORS, ids=[d[0] for d in DETECTORS])
def detector(request):
    name, kwargs, method, sign = request.param
    return getattr(algorithms, name)(**kwargs), method, sign


def test_estimator_protocol_and_scores(detector):
    m, method, sign = detector
    assert clone(m).get_params() == m.get_params()
    assert repr(m).startswith(type(m).__name__ + "(")
    assert m.set_params(**m.get_params()) is m
    with pytest.raises(NotFittedError):
        getattr(m, method)(TEST)

    assert m.fit(TRAIN, None) is m
    scores = getattr(m, method)(TEST)
    assert scores.shape == (len(TEST),) and np.isfinite(scores).all()
    assert roc_auc_score(LABELS, sign * scores) >= 0.95

    labels = m.predict(TEST)
    if method != "predict":
        assert set(np.unique(labels)) <= {-1, 1}
        # The planted anomalies are labelled anomalous, and most normal rows normal.
        assert (labels[LABELS == 1] == -1).all() and (labels[LABELS == 0] == 1).mean() >= 0.7

    again = pickle.loads(pickle.dumps(m))
    np.testing.assert_array_equal(getattr(again, method)(TEST), scores)


def test_input_checks(detector):
    m, method, _ = detector
    m.fit(pd.DataFrame(TRAIN))  # frames are read as their values
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # no feature-name warnings for arrays after frames
        getattr(m, method)(TEST[:5])
    with pytest.raises(ValueError, match="X has 4 features, but .* is expecting 5 features"):
        getattr(m, method)(TEST[:, :4])
    holey = TEST.copy()
    holey[0, 0] = np.nan
    with pytest.raises(ValueError, match="NaN"):
        getattr(m, method)(holey)
    with pytest.raises(ValueError, match="NaN"):
        clone(m).fit(holey)


def test_package_exports_load_lazily():
    import subprocess
    import sys
    code = ("import sys\n"
            "import divevi_ro_zera.deps.drelm.anomaly_detection.algorithms as a\n"
            "name = 'divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.hbos'\n"
            "assert name not in sys.modules\n"
            "from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.hbos import HBOS\n"
            "assert a.HBOS is HBOS and 'HBOS' in dir(a) and 'torch' not in sys.modules\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
