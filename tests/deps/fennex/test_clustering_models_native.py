"""The engine's shape clustering model under the k-Shape wrapper: its distance and quality measures
against numpy and scikit-learn, and its text form across processes."""
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from sklearn.metrics import silhouette_samples

from divevi_ro_zera._native import mining
from divevi_ro_zera.deps.fennex.data_structures.ml.clustering.Gaevar import Gaevar
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries


def reference_distance(x, y):
    x, y = np.asarray(x, float), np.asarray(y, float)
    nx, ny = np.linalg.norm(x), np.linalg.norm(y)
    if nx == 0 or ny == 0:
        return 0.0 if nx == ny else 1.0
    return 1.0 - np.correlate(x, y, mode="full").max() / (nx * ny)


def clustered(rng, k=3, per=4, length=12):
    shapes = [np.sin(np.linspace(0, (c + 1) * np.pi, length)) for c in range(k)]
    members, labels = [], []
    for c, shape in enumerate(shapes):
        for _ in range(per):
            members.append(shape * rng.uniform(0.5, 2) + rng.normal(0, 0.2, length))
            labels.append(c)
    return shapes, members, labels


def test_shape_distance_agrees_with_the_full_cross_correlation():
    rng = np.random.default_rng(0)
    for _ in range(200):
        x = rng.normal(size=rng.integers(1, 15))
        y = rng.normal(size=rng.integers(1, 15))
        assert mining.shape_distance(x.tolist(), y.tolist()) == pytest.approx(reference_distance(x, y), abs=1e-12)
    for x, y, d in [([0, 0], [0, 0], 0.0), ([0, 0], [1, 2], 1.0), ([1, 2, 3], [2, 4, 6], 0.0)]:
        assert mining.shape_distance(x, y) == pytest.approx(d, abs=1e-12)


def test_quality_measures_agree_with_numpy_and_scikit_learn(tsc):
    rng = np.random.default_rng(1)
    shapes, members, labels = clustered(rng)
    connector = tsc.packages.time_series.ml.clustering
    model = Gaevar(tsc, connector.ShapeClusterModel.fromClusters(shapes, members, labels))

    to_centroid = np.array([reference_distance(m, shapes[c]) for m, c in zip(members, labels)])
    pairwise = np.array([[reference_distance(a, b) for b in members] for a in members])
    np.fill_diagonal(pairwise, 0.0)
    assert model.sum_squares == pytest.approx((to_centroid ** 2).sum())
    assert list(model.intra_cluster_distances) == pytest.approx(
        [to_centroid[np.array(labels) == c].mean() for c in range(3)])
    assert np.array(model.inter_cluster_distances) == pytest.approx(
        np.array([[reference_distance(a, b) if a is not b else 0.0 for b in shapes] for a in shapes]))
    assert list(model.silhouette_coefficients) == pytest.approx(
        silhouette_samples(pairwise, labels, metric="precomputed"), abs=1e-12)

    assert list(model.centroids) == ["0", "1", "2"]
    ticks, values = model.centroids["2"].to_numpy()
    assert list(ticks) == list(range(12)) and values == pytest.approx(shapes[2])
    probe = BoundTimeSeries(tsc, model.centroids["1"]._j_observations)
    cluster, silhouette = model.score(probe, with_silhouette=True)
    assert model.score(probe) == cluster == 1
    others = [np.mean([reference_distance(shapes[1], m) for m, c in zip(members, labels) if c == k])
              for k in range(3)]
    a, b = others[1], min(others[0], others[2])
    assert silhouette == pytest.approx((b - a) / max(a, b))


@pytest.mark.parametrize("centroids, members, labels", [
    ([], [], []),
    ([[1.0, 2.0]], [[1.0, 2.0]], [1]),
    ([[1.0, 2.0]], [[1.0, 2.0]], []),
])
def test_a_model_that_names_no_cluster_is_refused(centroids, members, labels):
    with pytest.raises(ValueError):
        mining.ShapeModel(centroids, members, labels)


def test_clustering_texts_are_read_back_only_in_their_own_form(tsc, tmp_path):
    connector = tsc.packages.time_series.ml.clustering
    model = connector.ShapeClusterModel.fromClusters([[0.0, 1.0]], [[0.0, 2.0], [1.0, 0.0]], [0, 0])
    text = connector.PythonConnector.serializeGaevar(model)
    assert connector.PythonConnector.deserializeGaevar(text) == model
    for broken in ("", "divevi-itemset-model:1:AAAA", text[:-6]):
        with pytest.raises(ValueError):
            connector.PythonConnector.deserializeGaevar(broken)
    path = tmp_path / "kshape.txt"
    Gaevar(tsc, model).save(str(path))
    assert connector.PythonConnector.deserializeGaevar(path.read_text()) == model


def test_kshape_model_pickles_into_another_process(tsc):
    rng = np.random.default_rng(2)
    shapes, members, labels = clustered(rng, k=2, per=3)
    model = Gaevar(tsc, tsc.packages.time_series.ml.clustering.ShapeClusterModel.fromClusters(shapes, members, labels))
    code = textwrap.dedent("""
        import pickle, sys
        from divevi_ro_zera.deps.fennex.data_structures.context import TSContext
        assert TSContext._active is None
        model = pickle.loads(sys.stdin.buffer.read())
        assert model._tsc is TSContext._active
        print(list(model.centroids), repr(model.sum_squares), repr(model.score(model.centroids["1"], True)))
    """)
    result = subprocess.run([sys.executable, "-c", code], input=pickle.dumps(model), capture_output=True, timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    expected = f"['0', '1'] {model.sum_squares!r} {model.score(model.centroids['1'], True)!r}"
    assert result.stdout.decode().strip() == expected
