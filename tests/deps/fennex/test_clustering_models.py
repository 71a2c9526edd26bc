"""The clustering model base and the k-Shape model wrapper over recording engine models."""
import copy
import pathlib
import types

import numpy as np
import pytest

from divevi_ro_zera._native import engine as e
from divevi_ro_zera.deps.fennex.data_structures import context
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from divevi_ro_zera.deps.fennex.data_structures.ml.clustering.Gaevar import Gaevar
from divevi_ro_zera.deps.fennex.data_structures.ml.clustering.Rotel import Rotel


class Recorder:
    def __init__(self, **answers):
        self.calls = []
        self._answers = answers

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)

        def method(*args):
            self.calls.append((name, args))
            answer = self._answers.get(name)
            return answer(*args) if callable(answer) else answer

        return method

    def names(self):
        return [n for n, _ in self.calls]


def collection(*values):
    return e.fromArrays(np.arange(len(values)), np.array(values, dtype=float))


def kshape_model(n_centroids=3, **answers):
    centroids = [collection(float(k), float(k) + 1) for k in range(n_centroids)]
    model = Recorder(centroids=lambda: list(centroids), **answers)
    model.centroid_list = centroids
    return model


def with_connector(tsc, connector):
    """``tsc`` with ``connector`` as the engine's clustering connector."""
    ml = types.SimpleNamespace(clustering=types.SimpleNamespace(PythonConnector=connector))
    return types.SimpleNamespace(packages=types.SimpleNamespace(java=tsc.packages.java,
                                                                time_series=types.SimpleNamespace(ml=ml)),
                                 grepleik=tsc.grepleik)


def test_the_base_is_abstract(tsc):
    with pytest.raises(TypeError):
        Rotel(tsc, kshape_model())


@pytest.mark.parametrize("n", [0, 1, 3])
def test_centroids_are_series_keyed_by_position_text(tsc, n):
    model = kshape_model(n)
    g = Gaevar(tsc, model)
    assert list(g.centroids) == [str(k) for k in range(n)]
    assert 0 not in g.centroids
    for k, series in enumerate(g.centroids.values()):
        assert isinstance(series, BoundTimeSeries) and series._j_observations is model.centroid_list[k]
        assert series._tsc is tsc
    assert model.names() == ["centroids"]


def test_centroids_are_one_dictionary_built_once(tsc):
    model = kshape_model(2)
    g = Gaevar(tsc, model)
    g.centroids["extra"] = None
    assert g.centroids is g.centroids and "extra" in g.centroids
    assert model.names() == ["centroids"]


@pytest.mark.parametrize("flag, silhouette", [
    (True, True), (False, False), (None, False), (1, False), ("yes", False), (np.True_, False),
])
def test_score_asks_for_the_silhouette_only_for_true_itself(tsc, flag, silhouette):
    pair = e.Pair(0.25, [0.5, 0.75])
    model = kshape_model(1, score=0.125, scoreWithSilhouette=pair)
    series = BoundTimeSeries(tsc, collection(1.0, 2.0))
    got = Gaevar(tsc, model).score(series, with_silhouette=flag)
    if silhouette:
        assert got == (0.25, [0.5, 0.75]) and type(got) is tuple
        assert model.calls[-1] == ("scoreWithSilhouette", (series._j_observations,))
    else:
        assert got == 0.125 and model.calls[-1] == ("score", (series._j_observations,))


def test_score_without_engine_observations_fails_before_the_engine(tsc):
    model = kshape_model(1)
    with pytest.raises(AttributeError):
        Gaevar(tsc, model).score([1.0, 2.0])
    assert model.names() == ["centroids"]


def test_quality_measures_are_asked_anew_on_every_read(tsc):
    answers = {"intraClusterDistances": [1.0], "interClusterDistances": [[0.0]], "silhouetteCoefficients": [0.5],
               "sumSquares": 2.5}
    model = kshape_model(1, **answers)
    g = Gaevar(tsc, model)
    for _ in range(2):
        assert (g.intra_cluster_distances, g.inter_cluster_distances, g.silhouette_coefficients,
                g.sum_squares) == tuple(answers.values())
    assert model.names() == ["centroids"] + list(answers) * 2


def test_a_failing_centroid_listing_leaves_the_centroids_unset(tsc):
    def broken():
        raise RuntimeError("engine failure")

    g = Gaevar.__new__(Gaevar)
    model = Recorder(centroids=broken)
    with pytest.raises(RuntimeError):
        g.__init__(tsc, model)
    assert g._tsc is tsc and g._j_model is model and not hasattr(g, "_centroids")


def test_save_opens_a_file_for_a_text_path_and_passes_anything_else(tsc, tmp_path):
    def write(stream):
        stream.write(b"model bytes")
        stream.close()

    model = kshape_model(1, save=write)
    g = Gaevar(tsc, model)
    target = tmp_path / "model.bin"
    target.write_bytes(b"old content that is longer")
    assert g.save(str(target)) is None
    assert target.read_bytes() == b"model bytes"
    assert model.calls[-1][1][0].java_class_name == "java.io.FileOutputStream"

    other = kshape_model(1)
    path = pathlib.Path(tmp_path / "unopened.bin")
    Gaevar(tsc, other).save(path)
    assert other.calls[-1] == ("save", (path,)) and not path.exists()


def test_save_to_a_path_that_cannot_be_opened_never_calls_the_engine(tsc, tmp_path):
    model = kshape_model(1)
    with pytest.raises(OSError):
        Gaevar(tsc, model).save(str(tmp_path / "missing" / "model.bin"))
    assert "save" not in model.names()


def test_kshape_pickles_to_text_and_restores_with_new_centroid_series(tsc, monkeypatch):
    restored_model = kshape_model(2)
    connector = Recorder(serializeGaevar=lambda m: "kshape text", deserializeGaevar=lambda t: restored_model)
    ctx = with_connector(tsc, connector)
    g = Gaevar(ctx, kshape_model(3))
    state = g.__getstate__()
    assert state == {"j_model": "kshape text"} and type(state["j_model"]) is str

    monkeypatch.setattr(context, "get_or_create", lambda: ctx)
    copied = copy.deepcopy(g)
    assert connector.calls == [("serializeGaevar", (g._j_model,))] * 2 + [("deserializeGaevar", ("kshape text",))]
    assert copied._tsc is ctx and copied._j_model is restored_model
    assert list(copied.centroids) == ["0", "1"]
    assert all(a is not b for a, b in zip(copied.centroids.values(), g.centroids.values()))


def test_kshape_restore_without_the_model_sets_nothing(tsc, monkeypatch):
    connector = Recorder()
    monkeypatch.setattr(context, "get_or_create", lambda: with_connector(tsc, connector))
    g = Gaevar.__new__(Gaevar)
    with pytest.raises(KeyError):
        g.__setstate__({})
    assert not any(hasattr(g, a) for a in ("_tsc", "_j_model", "_centroids"))
    assert connector.calls == []
