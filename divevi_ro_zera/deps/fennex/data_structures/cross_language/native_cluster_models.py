"""Clustering models of the native engine and their text form.

``ml.clustering.ShapeClusterModel`` holds centroids, the training series and their clusters, and
answers the quality measures of that clustering under the shape-based distance
(``divevi_ro_zera._native.mining.ShapeModel``). ``ml.clustering.PythonConnector`` turns clustering
models into text and back: a model gives its text with ``serialize()``, and the text's header names
the model class that reads it back. Other clustering models of the engine join with
``register_model_text``.
"""
import numpy as np

from divevi_ro_zera._native import engine as _engine
from divevi_ro_zera._native import mining as _mining
from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_mining import dumps, loads

E = "com.harnock.research.time_series."
_SHAPE_HEADER = "divevi-shape-cluster-model:1:"
_READERS = {}


def register_model_text(header, read):
    """Texts that start with ``header`` are read back into a model by ``read(text)``."""
    _READERS[header] = read


def _list(items=()):
    from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import ArrayList

    return ArrayList(list(items))


def _values(series):
    """The values of an engine collection (or of a host series over one, or of a plain sequence) as
    floats."""
    series = getattr(series, "_j_observations", series)
    if hasattr(series, "getValues"):
        series = series.getValues()
    return np.asarray(series, dtype=float).tolist()


class ShapeClusterModel:
    java_class_name = E + "ml.clustering.ShapeClusterModel"

    def __init__(self, native):
        self._native = native

    @staticmethod
    def fromClusters(centroids, members, labels):
        """A model of the given centroids and of the training series ``members``, member i in
        cluster ``labels[i]``; series are engine collections or sequences of numbers."""
        return ShapeClusterModel(_mining.ShapeModel([_values(c) for c in centroids], [_values(m) for m in members],
                                                    [int(x) for x in labels]))

    def centroids(self):
        return _list(_engine.fromArrays(np.arange(len(c), dtype=np.int64), np.asarray(c, dtype=float))
                     for c in self._native.centroids())

    def score(self, collection):
        """The cluster of the closest centroid."""
        return self._native.assign(_values(collection))[0]

    def scoreWithSilhouette(self, collection):
        """Pair of the cluster of the closest centroid and the series' silhouette in it."""
        x = _values(collection)
        cluster = self._native.assign(x)[0]
        return _engine.Pair(cluster, self._native.silhouette(x, cluster))

    def intraClusterDistances(self):
        return _list(self._native.intra_cluster_distances())

    def interClusterDistances(self):
        return _list(_list(row) for row in self._native.inter_cluster_distances())

    def silhouetteCoefficients(self):
        return _list(self._native.silhouette_coefficients())

    def sumSquares(self):
        return self._native.sum_squares()

    def save(self, stream):
        stream.write(self.serialize().encode("ascii"))
        close = getattr(stream, "close", None)
        if close is not None:
            close()

    def serialize(self):
        """The model as text: a header, then its centroids, members and labels as JSON (numbers as
        their shortest exact text)."""
        n = self._native
        content = {"centroids": [[repr(x) for x in c] for c in n.centroids()],
                   "members": [[repr(x) for x in m] for m in n.members()],
                   "labels": [int(x) for x in n.labels()]}
        return _SHAPE_HEADER + dumps(content)

    @staticmethod
    def deserialize(text):
        text = str(text)
        if not text.startswith(_SHAPE_HEADER):
            raise ValueError("not a serialised shape clustering model")
        content = loads(text[len(_SHAPE_HEADER):])
        try:
            centroids = [[float(x) for x in c] for c in content["centroids"]]
            members = [[float(x) for x in m] for m in content["members"]]
            labels = [int(x) for x in content["labels"]]
        except (KeyError, TypeError) as error:
            raise ValueError(f"an incomplete shape clustering model text: {error!r}") from None
        return ShapeClusterModel(_mining.ShapeModel(centroids, members, labels))

    def toString(self):
        n = self._native
        return (f"ShapeClusterModel(clusters={len(n.centroids())}, members={len(n.members())}, "
                f"sum of squares={n.sum_squares()})")

    def __eq__(self, other):
        return isinstance(other, ShapeClusterModel) and self.serialize() == other.serialize()

    __hash__ = None


register_model_text(_SHAPE_HEADER, ShapeClusterModel.deserialize)


class ClusteringConnector:
    """Text form of the engine's clustering models."""

    java_class_name = E + "ml.clustering.PythonConnector"

    @staticmethod
    def serializeGaevar(model):
        return model.serialize()

    @staticmethod
    def deserializeGaevar(text):
        text = str(text)
        for header, read in _READERS.items():
            if text.startswith(header):
                return read(text)
        raise ValueError("not a serialised clustering model")


ENGINE_NAMES = {
    "ml.clustering.PythonConnector": ClusteringConnector,
    "ml.clustering.ShapeClusterModel": ShapeClusterModel,
}

ENGINE_TYPES = (ShapeClusterModel,)
