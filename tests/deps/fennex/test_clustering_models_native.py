"""The engine's k-Shape model under the clustering wrapper: its distance and quality measures against numpy
and scikit-learn, its text form (read back only in its own form), and pickling across processes."""
import base64
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from scipy.stats import zscore
from sklearn.metrics import silhouette_samples

from divevi_ro_zera._native import cluster
from divevi_ro_zera._native import engine
from divevi_ro_zera.deps.fennex.data_structures.ml.clustering.Gaevar import Gaevar
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from divevi_ro_zera.deps.fennex.ml._kshape_engine import KShapeModel

UNPICKLED = []


def _mark_unpickled():
    UNPICKLED.append(True)
    return "key"


class RunsWhenUnpickled:
    def __reduce__(self):
        return _mark_unpickled, ()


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
            members.append(shape * rng.uniform(0.5, 2) + rng.uniform(-3, 3) + rng.normal(0, 0.2, length))
            labels.append(c)
    return shapes, members, labels


def fitted(tsc, members, k, keys=None):
    """The engine's k-Shape model of ``members`` (series keyed ``keys``, default "s0", "s1", ...)."""
    P = tsc.packages.time_series
    mapping = tsc.packages.java.util.HashMap()
    for key, row in zip(keys or [f"s{i}" for i in range(len(members))], members):
        mapping.put(key, P.core.timeseries.TimeSeries.list([float(v) for v in row]))
    strategies = P.ml.clustering.k_shape.containers.InitializationStrategies
    return P.ml.clustering.k_shape.KShape.run(P.core.timeseries.MultiTimeSeries(mapping), k, 3, True,
                                              strategies.PlusPlus)


def test_shape_distance_agrees_with_the_full_cross_correlation():
    # Rows of unequal lengths are padded with zeros at the end, as the model pads shorter series.
    rng = np.random.default_rng(0)
    table = np.zeros((40, 15))
    for row in table[1:]:
        n = rng.integers(1, 16)
        row[:n] = rng.normal(size=n)
    got = np.asarray(cluster.sbd_matrix(table, table))
    want = np.array([[reference_distance(x, y) for y in table] for x in table])
    np.testing.assert_allclose(got, want, atol=1e-12)
    for x, y, d in [([0, 0], [0, 0], 0.0), ([0, 0], [1, 2], 1.0), ([1, 2, 3], [2, 4, 6], 0.0)]:
        assert cluster.sbd_matrix(np.array([x], float), np.array([y], float))[0][0] == pytest.approx(d, abs=1e-12)


def test_quality_measures_agree_with_numpy_and_scikit_learn(tsc):
    rng = np.random.default_rng(1)
    _, members, truth = clustered(rng)
    j_model = fitted(tsc, members, 3)
    model = Gaevar(tsc, j_model)

    keys = [f"s{i}" for i in range(len(members))]
    table = zscore(np.array(members), axis=1)
    labels = np.array([j_model.labels[key] for key in keys])
    assert len(set(zip(truth, labels))) == 3  # the three shapes are told apart
    assert list(model.centroids) == ["0", "1", "2"]
    centroids = []
    for name in model.centroids:
        ticks, values = model.centroids[name].to_numpy()
        assert list(ticks) == list(range(12))
        centroids.append(values)

    to_centroid = np.array([reference_distance(m, centroids[c]) for m, c in zip(table, labels)])
    pairwise = np.array([[reference_distance(a, b) for b in table] for a in table])
    np.fill_diagonal(pairwise, 0.0)
    assert model.sum_squares == pytest.approx((to_centroid ** 2).sum())
    assert list(model.intra_cluster_distances) == pytest.approx(
        [to_centroid[labels == c].mean() for c in range(3)])
    assert np.array(model.inter_cluster_distances) == pytest.approx(
        np.array([[reference_distance(a, b) for b in centroids] for a in centroids]), abs=1e-12)
    coefficients = model.silhouette_coefficients
    assert [coefficients[key] for key in keys] == pytest.approx(
        silhouette_samples(pairwise, labels, metric="precomputed"), abs=1e-12)

    probe = BoundTimeSeries(tsc, model.centroids["1"]._j_observations)
    cluster_of_probe, silhouette = model.score(probe, with_silhouette=True)
    assert model.score(probe) == cluster_of_probe == 1
    mean_to = [np.mean([reference_distance(centroids[1], m) for m, c in zip(table, labels) if c == k])
               for k in range(3)]
    a, b = mean_to[1], min(mean_to[0], mean_to[2])
    assert silhouette == pytest.approx((b - a) / max(a, b))


def _form_with(model, change):
    state = engine.deserialize(model.toBytes())
    change(state)
    return engine.serialize(state)


@pytest.mark.parametrize("change", [
    pytest.param(lambda s: s.update(centroids=[]), id="no centroid"),
    pytest.param(lambda s: s["labels"].__setitem__(0, 2), id="label past the centroids"),
    pytest.param(lambda s: s["labels"].__setitem__(0, -1), id="negative label"),
    pytest.param(lambda s: s["labels"].pop(), id="a member without label"),
    pytest.param(lambda s: s["series"][0].pop(), id="a member shorter than the centroids"),
    pytest.param(lambda s: s["centroids"][1].append(0.0), id="centroids of unequal lengths"),
    pytest.param(lambda s: s.pop("labels"), id="labels missing"),
    pytest.param(lambda s: s.update(strategy="Sideways"), id="unknown strategy"),
    pytest.param(lambda s: s.update(version=2), id="another version"),
])
def test_a_model_form_that_makes_no_clustering_is_refused(tsc, change):
    model = fitted(tsc, [[0.0, 1.0, 0.0], [0.0, 2.0, 0.1], [1.0, 0.0, 0.0], [2.0, 0.1, 0.0]], 2)
    data = _form_with(model, lambda s: None)
    assert KShapeModel.fromBytes(data) == model
    broken = _form_with(model, change)
    with pytest.raises(ValueError):
        KShapeModel.fromBytes(broken)
    with pytest.raises(ValueError):
        tsc.packages.time_series.ml.clustering.PythonConnector.deserializeGaevar(
            base64.b64encode(broken).decode("ascii"))


def test_clustering_texts_are_read_back_only_in_their_own_form(tsc, tmp_path):
    connector = tsc.packages.time_series.ml.clustering.PythonConnector
    model = fitted(tsc, [[0.0, 1.0], [0.0, 2.0], [1.0, 0.0]], 1)
    text = connector.serializeGaevar(model)
    assert connector.deserializeGaevar(text) == model

    other_value = base64.b64encode(engine.serialize({"format": "item-set model"})).decode("ascii")
    for broken in ("", "divevi-itemset-model:1:AAAA", text[:-6], other_value):
        with pytest.raises(ValueError):
            connector.deserializeGaevar(broken)

    # A form carrying a host object is refused without being unpickled, and never written.
    state = engine.deserialize(model.toBytes())
    state["keys"][0] = RunsWhenUnpickled()
    smuggled = base64.b64encode(engine.serialize(state)).decode("ascii")
    with pytest.raises(ValueError):
        connector.deserializeGaevar(smuggled)
    assert UNPICKLED == []
    with pytest.raises(TypeError):
        KShapeModel([RunsWhenUnpickled()], [[0.0, 1.0]], [[0.0, 1.0]], [0], True,
                    model._strategy).toBytes()

    # A saved file is complete when save returns: the stream is closed, and the file reads back.
    path = tmp_path / "kshape.bin"
    Gaevar(tsc, model).save(str(path))
    assert KShapeModel.fromBytes(path.read_bytes()) == model
    assert connector.deserializeGaevar(base64.b64encode(path.read_bytes()).decode("ascii")) == model
    stream = tsc.packages.java.io.FileOutputStream(str(tmp_path / "own.bin"))
    Gaevar(tsc, model).save(stream)
    assert stream._file.closed
    assert (tmp_path / "own.bin").read_bytes() == path.read_bytes()


def test_kshape_model_pickles_into_another_process(tsc):
    rng = np.random.default_rng(2)
    _, members, _ = clustered(rng, k=2, per=3)
    model = Gaevar(tsc, fitted(tsc, members, 2))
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
