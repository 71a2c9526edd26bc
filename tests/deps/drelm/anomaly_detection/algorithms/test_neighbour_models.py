"""The nearest-neighbour and local-outlier-factor anomaly models: scores against direct
computations, z-score labels, training statistics, parameter handling and errors."""
import numpy as np
import pytest
from scipy.spatial.distance import cdist
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.neighbors import LocalOutlierFactor

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.replux import NearestNeighborAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.skibrur import LOFNearestNeighborAnomalyModel

rng = np.random.default_rng(0)
TRAIN = rng.normal(size=(80, 3))
TEST = np.vstack([rng.normal(size=(15, 3)), rng.normal(5, 1, size=(3, 3))])


def knn_log_mean(queries, reference, k, leave_self_out=False):
    """log of the mean of the k smallest distances from each query to the reference rows."""
    d = np.sort(cdist(queries, reference), axis=1)
    d = d[:, 1:k + 1] if leave_self_out else d[:, :k]
    with np.errstate(divide="ignore"):
        s = np.log(d.mean(axis=1))
    s[np.isneginf(s)] = 0
    return s


# z-scores against a mean 0 and a deviation 1, the labels they get, at two thresholds.
Z_CASES = [
    (2.0, [1.99, 2.0, -2.0, -2.5, 0.0, 1.0, np.inf, -np.inf, np.nan], [1, -1, -1, -1, 1, 1, -1, -1, np.nan]),
    (0.0, [0.5, -0.1, 0.0, np.nan], [-1, -1, 1, np.nan]),
    (-1.0, [0.5, 0.0, 3.0], [-1, 1, -1]),
]


@pytest.mark.parametrize("threshold, z, labels", Z_CASES)
@pytest.mark.parametrize("model", [NearestNeighborAnomalyModel, LOFNearestNeighborAnomalyModel])
def test_zscore_labels(model, threshold, z, labels):
    m = model(anomaly_threshold=threshold).fit(TRAIN)
    stats = ("train_mean_", "train_std_") if model is NearestNeighborAnomalyModel else ("train_mean", "train_std")
    setattr(m, stats[0], 0.0)
    setattr(m, stats[1], 1.0)
    m.anomaly_score = lambda X: np.array(z, dtype=float)
    got = m.predict(np.zeros((len(z), 3)))
    assert got.dtype == float
    np.testing.assert_array_equal(got, labels)


@pytest.mark.parametrize("model", [NearestNeighborAnomalyModel, LOFNearestNeighborAnomalyModel])
def test_zero_spread_training_scores(model):
    m = model().fit(TRAIN)
    if model is NearestNeighborAnomalyModel:
        m.train_mean_, m.train_std_ = 0.5, 0.0
    else:
        m.train_mean, m.train_std = 0.5, 0.0
    m.anomaly_score = lambda X: np.array([0.5, 0.7, 0.1])
    with np.errstate(divide="ignore", invalid="ignore"):
        np.testing.assert_array_equal(m.predict(np.zeros((3, 3))), [np.nan, -1.0, -1.0])


def test_nearest_neighbour_scores_against_distances():
    k = 10
    m = NearestNeighborAnomalyModel().fit(TRAIN)
    np.testing.assert_allclose(m.train_score_, knn_log_mean(TRAIN, TRAIN, k, leave_self_out=True), rtol=1e-12)
    assert m.train_mean_ == pytest.approx(m.train_score_.mean()) and m.train_std_ == pytest.approx(m.train_score_.std())
    assert m.get_training_error() is m.train_score_
    np.testing.assert_allclose(m.anomaly_score(TEST), knn_log_mean(TEST, TRAIN, k), rtol=1e-12)
    np.testing.assert_array_equal(m.decision_function(TEST), m.anomaly_score(TEST))
    # Scoring the training rows again counts each row's distance to itself.
    assert (m.anomaly_score(TRAIN) < m.train_score_).all()
    labels = m.predict(TEST)
    z = (m.anomaly_score(TEST) - m.train_mean_) / m.train_std_
    np.testing.assert_array_equal(labels, np.where(np.abs(z) < 2.0, 1.0, -1.0))
    assert (labels[-3:] == -1.0).all()
    np.testing.assert_array_equal(m.predict(TEST, y=np.ones(len(TEST))), labels)


def test_nearest_neighbour_efficient_mode():
    default = NearestNeighborAnomalyModel(n_neighbors=4).fit(TRAIN)
    efficient = NearestNeighborAnomalyModel(n_neighbors=4, mode="efficient").fit(TRAIN)
    np.testing.assert_array_equal(efficient.train_score_, default.train_score_)
    assert (efficient.train_mean_, efficient.train_std_) == (default.train_mean_, default.train_std_)
    # The batch's other rows join the training rows as candidates.
    pooled = np.sort(np.hstack([np.sort(cdist(TEST, TRAIN), axis=1)[:, :4], np.sort(cdist(TEST, TEST), axis=1)[:, 1:5]]),
                     axis=1)[:, :4]
    np.testing.assert_allclose(efficient.anomaly_score(TEST), np.log(pooled.mean(axis=1)), rtol=1e-12)
    # One row: as in the default mode. Three rows with k 4: both other rows of the batch count.
    np.testing.assert_array_equal(efficient.anomaly_score(TEST[:1]), default.anomaly_score(TEST[:1]))
    small = TEST[-3:]
    pooled = np.sort(np.hstack([np.sort(cdist(small, TRAIN), axis=1)[:, :4], np.sort(cdist(small, small), axis=1)[:, 1:]]),
                     axis=1)[:, :4]
    np.testing.assert_allclose(efficient.anomaly_score(small), np.log(pooled.mean(axis=1)), rtol=1e-12)
    # k 1: the distance to the nearest training or batch row; a repeated row scores 0.
    one = NearestNeighborAnomalyModel(n_neighbors=1, mode="efficient").fit(TRAIN)
    batch = np.vstack([TEST[-1], TEST[-1], TEST[0]])
    nearest = np.minimum(cdist(batch, TRAIN).min(axis=1), np.where(np.eye(3, dtype=bool), np.inf, cdist(batch, batch)).min(axis=1))
    with np.errstate(divide="ignore"):
        expected = np.log(nearest)
    expected[np.isneginf(expected)] = 0
    np.testing.assert_allclose(one.anomaly_score(batch), expected, rtol=1e-12)
    assert one.anomaly_score(batch)[0] == 0


def test_nearest_neighbour_zero_and_small_distances():
    repeated = np.repeat(rng.normal(size=(5, 2)), 12, axis=0)  # every row has 11 copies
    m = NearestNeighborAnomalyModel().fit(repeated)
    np.testing.assert_array_equal(m.train_score_, 0.0)
    assert np.isfinite([m.train_mean_, m.train_std_]).all()
    tight = NearestNeighborAnomalyModel(n_neighbors=2).fit(rng.normal(scale=0.01, size=(30, 2)))
    assert (tight.train_score_ < 0).all()


def test_nearest_neighbour_fitting_and_parameters():
    assert NearestNeighborAnomalyModel().get_params() == {"n_neighbors": 10, "anomaly_threshold": 2.0, "mode": "default"}
    with pytest.raises(NotFittedError):
        NearestNeighborAnomalyModel().predict(TEST)
    with pytest.raises(AttributeError):
        NearestNeighborAnomalyModel().get_training_error()
    with pytest.raises(ValueError):
        NearestNeighborAnomalyModel(n_neighbors=5).fit(TRAIN[:5])
    failed = NearestNeighborAnomalyModel(n_neighbors=5)
    with pytest.raises(ValueError):
        failed.fit(TRAIN[:5])
    with pytest.raises(NotFittedError):  # a failed fit leaves the model unfitted
        failed.predict(TEST)
    assert NearestNeighborAnomalyModel(n_neighbors=5).fit(TRAIN[:6]).train_score_.shape == (6,)

    m = NearestNeighborAnomalyModel().fit(TRAIN)
    assert m.set_params(mode="efficient", anomaly_threshold=0.5) is m
    assert (m.mode, m.anomaly_threshold) == ("default", 0.5)
    m.set_params(n_neighbors=3)
    assert m.n_neighbors == 3 and m.model_.n_neighbors == 3
    with pytest.raises(NotFittedError):  # a new, unfitted index until the next fit
        m.anomaly_score(TEST)
    np.testing.assert_allclose(m.fit(TRAIN).anomaly_score(TEST), knn_log_mean(TEST, TRAIN, 3), rtol=1e-12)
    c = clone(m)
    assert c.get_params() == m.get_params() and not hasattr(c, "train_score_")


def test_lof_model_scores_statistics_and_parameters():
    m = LOFNearestNeighborAnomalyModel(n_neighbors=7)
    assert m.get_params() == {"n_neighbors": 7, "anomaly_threshold": 2.0}
    assert (m.model.n_neighbors, m.model.novelty) == (7, True)
    with pytest.raises(NotFittedError):
        m.predict(TEST)
    assert m.fit(TRAIN, y="ignored") is m
    reference = LocalOutlierFactor(n_neighbors=7, novelty=True).fit(TRAIN)
    np.testing.assert_array_equal(m.anomaly_score(TEST), -reference.decision_function(TEST))
    np.testing.assert_array_equal(m.decision_function(TEST), m.anomaly_score(TEST))
    train_scores = -reference.decision_function(TRAIN)
    assert m.train_mean == np.mean(train_scores) and m.train_std == np.std(train_scores)
    z = (m.anomaly_score(TEST) - m.train_mean) / m.train_std
    np.testing.assert_array_equal(m.predict(TEST), np.where(np.abs(z) < 2.0, 1.0, -1.0))

    assert m.set_params(n_neighbors=5, anomaly_threshold=9.0) is m
    assert (m.n_neighbors, m.model.n_neighbors, m.model.novelty, m.anomaly_threshold) == (5, 5, True, 2.0)

    for method, message in [("fit", "You must have classifier for training!"), ("predict", "You must have trained model!"),
                            ("anomaly_score", "You must have classifier."),
                            ("decision_function", "You must have classifier.")]:
        broken = LOFNearestNeighborAnomalyModel()
        broken.model = None
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            getattr(broken, method)(TEST)
