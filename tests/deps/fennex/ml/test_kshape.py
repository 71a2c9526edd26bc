import pickle

import numpy as np
import pytest
from sklearn.metrics import adjusted_rand_score

from divevi_ro_zera._native import cluster as native
from divevi_ro_zera.deps.fennex.data_structures import MultiTimeSeries
from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create
from divevi_ro_zera.deps.fennex.data_structures.ml.clustering.Gaevar import Gaevar
from divevi_ro_zera.deps.fennex.ml.clustering import kshape


def naive_sbd(x, y):
    x, y = np.asarray(x, float), np.asarray(y, float)
    cc = np.correlate(x, y, "full")
    best = int(np.argmax(cc))
    return 1 - cc[best] / (np.linalg.norm(x) * np.linalg.norm(y)), best - (len(y) - 1)


def test_shape_based_distance_agrees_with_numpy_correlate():
    rng = np.random.default_rng(0)
    for length in (1, 2, 7, 64, 100):
        for _ in range(5):
            x, y = rng.normal(size=length), rng.normal(size=length)
            distance, shift = native.sbd(x, y)
            want_distance, want_shift = naive_sbd(x, y)
            assert distance == pytest.approx(want_distance, abs=1e-10)
            assert shift == want_shift


def test_shifting_by_the_found_shift_lines_the_series_up():
    x = np.exp(-((np.arange(80) - 40) / 6.0) ** 2)
    for lag in (-9, 0, 5):
        y = native.shifted(x, lag)
        distance, shift = native.sbd(x, y)
        assert shift == -lag
        assert np.allclose(native.shifted(y, shift)[15:65], x[15:65])


@pytest.mark.parametrize("x, y, expected", [([0, 0, 0], [0, 0, 0], 0.0), ([0, 0, 0], [1, 2, 3], 1.0),
                                            ([1, 2, 3], [-1, -2, -3], 1 + 3 / 14)])
def test_shape_based_distance_corner_cases(x, y, expected):
    assert native.sbd(np.array(x, float), np.array(y, float))[0] == pytest.approx(expected)


def test_shape_based_distance_refuses_unequal_lengths():
    with pytest.raises(ValueError):
        native.sbd(np.zeros(3), np.zeros(4))


def shifted_shapes(per_cluster=8, length=60, seed=0):
    rng = np.random.default_rng(seed)
    grid = np.linspace(0, 1, length)
    shapes = [np.sin(2 * np.pi * 2 * grid), np.sign(np.sin(2 * np.pi * 3 * grid)), np.exp(-((grid - 0.5) / 0.08) ** 2)]
    rows, truth = [], []
    for label, shape in enumerate(shapes):
        for _ in range(per_cluster):
            row = np.roll(shape, rng.integers(-6, 7)) * rng.uniform(0.5, 3) + rng.uniform(-5, 5)
            rows.append(row + rng.normal(scale=0.05, size=length))
            truth.append(label)
    return np.array(rows), np.array(truth)


@pytest.mark.parametrize("use_eigen", [True, False])
@pytest.mark.parametrize("init", [0, 1, 2])
def test_clustering_recovers_shifted_and_scaled_shapes(use_eigen, init):
    rows, truth = shifted_shapes()
    table = np.array([native.znormalise(r) for r in rows])
    centroids, labels, sum_squares, _ = native.kshape(table, 3, 5, use_eigen, init, 1)
    assert adjusted_rand_score(truth, labels) == pytest.approx(1.0)
    d = native.sbd_matrix(table, centroids)
    assert sum_squares == pytest.approx((d[np.arange(len(labels)), labels] ** 2).sum())
    assert (np.asarray(labels) == d.argmin(axis=1)).all()
    np.testing.assert_allclose(np.asarray(centroids).mean(axis=1), 0, atol=1e-9)
    np.testing.assert_allclose(np.asarray(centroids).std(axis=1), 1)


def test_more_runs_never_worsen_the_sum_of_squares_and_runs_repeat():
    rows, _ = shifted_shapes(per_cluster=5, seed=3)
    table = np.array([native.znormalise(r) for r in rows])
    one = native.kshape(table, 4, 1, True, 0, 7)
    several = native.kshape(table, 4, 6, True, 0, 7)
    assert several[2] <= one[2] + 1e-12
    again = native.kshape(table, 4, 6, True, 0, 7)
    assert list(again[1]) == list(several[1])


@pytest.mark.parametrize("k, runs", [(0, 1), (4, 1), (1, 0)])
def test_bad_cluster_counts_are_refused(k, runs):
    with pytest.raises(ValueError):
        native.kshape(np.zeros((3, 5)), k, runs, True, 2)


# ---- the fit entry point and the engine model ---------------------------------------------------------


@pytest.fixture(scope="module")
def tsc():
    return get_or_create()


def multi_series(tsc, rows, keys=None):
    P = tsc.packages.time_series.core.timeseries
    mapping = tsc.packages.java.util.HashMap()
    for key, row in zip(keys or [f"s{i}" for i in range(len(rows))], rows):
        mapping.put(key, P.TimeSeries.list([float(v) for v in row]))
    return MultiTimeSeries(tsc, P.MultiTimeSeries(mapping))


def test_fit_clusters_an_engine_multi_series(tsc):
    rows, truth = shifted_shapes(per_cluster=4, seed=5)
    mts = multi_series(tsc, rows)
    model = kshape.fit(mts, 3, 4)
    assert isinstance(model, Gaevar) and model._tsc is tsc
    assert list(model.centroids) == ["0", "1", "2"]
    assert all(len(c) == rows.shape[1] for c in model.centroids.values())
    labels = [model.score(_bound(tsc, row)) for row in rows]
    assert adjusted_rand_score(truth, labels) == pytest.approx(1.0)
    cluster, silhouette = model.score(_bound(tsc, rows[0]), with_silhouette=True)
    assert cluster == labels[0] and 0 < silhouette <= 1


def _bound(tsc, row):
    from divevi_ro_zera.deps.fennex.data_structures import BoundTimeSeries

    collection = tsc.packages.time_series.core.timeseries.TimeSeries.list([float(v) for v in row]).materialize()
    return BoundTimeSeries(tsc, collection)


def test_quality_measures_agree_with_plain_numpy(tsc):
    rows, _ = shifted_shapes(per_cluster=3, seed=6)
    model = kshape.fit(multi_series(tsc, rows, keys=list(range(len(rows)))), 3, 2, init_strategy="zero")
    j = model._j_model
    table = np.array([native.znormalise(r) for r in rows])
    centroids = np.array([[obs.value for obs in c] for c in model.centroids.values()])
    labels = np.array([j.labels[i] for i in range(len(rows))])
    to_centroids = np.array([[naive_sbd(x, c)[0] for c in centroids] for x in table])
    pairwise = np.array([[naive_sbd(x, y)[0] for y in table] for x in table])
    assert model.sum_squares == pytest.approx((to_centroids[np.arange(len(rows)), labels] ** 2).sum())
    assert list(model.intra_cluster_distances) == pytest.approx(
        [to_centroids[labels == c, c].mean() for c in range(3)])
    assert np.array(model.inter_cluster_distances) == pytest.approx(
        np.array([[naive_sbd(a, b)[0] for b in centroids] for a in centroids]), abs=1e-12)
    for i, coefficient in model.silhouette_coefficients.items():
        own = (labels == labels[i]) & (np.arange(len(rows)) != i)
        a = pairwise[i, own].mean()
        b = min(pairwise[i, labels == c].mean() for c in range(3) if c != labels[i])
        assert coefficient == pytest.approx((b - a) / max(a, b))


def test_explore_keeps_the_count_with_the_smallest_sum_of_squares(tsc):
    rows, _ = shifted_shapes(per_cluster=3, seed=8)
    mts = multi_series(tsc, rows)
    explored = kshape.fit(mts, (4, 2), 3)
    sums = {k: kshape.fit(mts, k, 3).sum_squares for k in (2, 3, 4)}
    assert explored.sum_squares == pytest.approx(min(sums.values()))
    assert len(explored.centroids) == min(sums, key=sums.get)


def test_model_pickles_through_its_text_form(tsc):
    rows, _ = shifted_shapes(per_cluster=2, seed=9)
    model = kshape.fit(multi_series(tsc, rows), 3, 1)
    restored = pickle.loads(pickle.dumps(model))
    assert restored._j_model == model._j_model
    assert restored.sum_squares == pytest.approx(model.sum_squares)


def test_model_saves_to_a_file(tsc, tmp_path):
    rows, _ = shifted_shapes(per_cluster=2, seed=10)
    model = kshape.fit(multi_series(tsc, rows), 2, 1)
    model.save(str(tmp_path / "model.bin"))
    data = (tmp_path / "model.bin").read_bytes()
    assert type(model._j_model).fromBytes(data) == model._j_model


def test_missing_values_are_refused(tsc):
    with pytest.raises(ValueError):
        kshape.fit(multi_series(tsc, [[1.0, float("nan"), 2.0], [1.0, 2.0, 3.0]]), 1, 1)


class _Recorder:
    def __init__(self):
        self.calls = []

    def run(self, *args):
        self.calls.append(("run", args))
        return _Model()

    def explore(self, *args):
        self.calls.append(("explore", args))
        return _Model()


class _Model:
    def centroids(self):
        return []


class _Strategies:
    Random, Zero, PlusPlus = "R", "Z", "P"


class _FakeMulti:
    def __init__(self):
        from types import SimpleNamespace as N

        self.recorder = _Recorder()
        k_shape = N(KShape=self.recorder, containers=N(InitializationStrategies=_Strategies))
        self._tsc = N(packages=N(time_series=N(ml=N(clustering=N(k_shape=k_shape)))))
        self._j_mts = object()
        self.cached = 0

    def cache(self):
        self.cached += 1


@pytest.mark.parametrize("k_clusters, kwargs, expected", [
    (4, {}, ("run", (4, 10, True, "P"))),
    ([2, 6], {}, ("explore", (10, 6, 2, True, "P"))),
    ((2, 6, 9), {"use_eigen": False}, ("explore", (10, 6, 2, False, "P"))),
    (3, {"init_strategy": "zero"}, ("run", (3, 10, True, "Z"))),
    ([1, 3], {"init_strategy": "zero"}, ("explore", (10, 3, 1, True, "Z"))),
    (3, {"init_strategy": "random"}, ("run", (3, 10, True, "R"))),
    (3, {"init_strategy": "Random"}, ("run", (3, 10, True, "P"))),
    (3, {"init_strategy": None}, ("run", (3, 10, True, "P"))),
])
def test_fit_chooses_the_engine_operation_by_the_cluster_argument(k_clusters, kwargs, expected):
    mts = _FakeMulti()
    model = kshape.fit(mts, k_clusters, 10, **kwargs)
    assert isinstance(model, Gaevar) and model._tsc is mts._tsc and mts.cached == 1
    ((name, args),) = mts.recorder.calls
    assert (name, args[0], args[1:]) == (expected[0], mts._j_mts, expected[1])


@pytest.mark.parametrize("k_clusters, error", [([3], IndexError), (np.int64(3), IndexError), (None, TypeError)])
def test_fit_fails_on_bad_cluster_arguments_after_caching(k_clusters, error):
    mts = _FakeMulti()
    with pytest.raises(error):
        kshape.fit(mts, k_clusters, 10)
    assert mts.cached == 1 and mts.recorder.calls == []


@pytest.mark.parametrize("seed", range(3))
def test_shape_extraction_is_the_leading_eigenvector(seed):
    rng = np.random.default_rng(seed)
    base = np.sin(np.linspace(0, 2 * np.pi, 40))
    table = np.array([native.znormalise(base * rng.uniform(1, 2) + rng.normal(scale=0.5, size=40)) for _ in range(12)])
    # one cluster, zero start, one step: the members are not shifted, the centroid is the shape extraction
    centroids, labels, _, _ = native.kshape(table, 1, 1, True, 1, seed, 1)
    L = table.shape[1]
    Q = np.eye(L) - 1.0 / L
    vector = np.linalg.eigh(Q @ table.T @ table @ Q)[1][:, -1]
    if ((table + vector) ** 2).sum() < ((table - vector) ** 2).sum():
        vector = -vector
    np.testing.assert_allclose(np.asarray(centroids)[0], native.znormalise(vector), atol=1e-6)
    mean_shape, _, _, _ = native.kshape(table, 1, 1, False, 1, seed, 1)
    np.testing.assert_allclose(np.asarray(mean_shape)[0], native.znormalise(table.mean(axis=0)), atol=1e-12)
