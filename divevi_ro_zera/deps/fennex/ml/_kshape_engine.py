"""Engine classes of k-Shape clustering: ``ml.clustering.k_shape.KShape``, its initialisation strategies and
the model it returns.

The series of a multi-series are z-normalised (shorter ones then padded with zeros at the end to the
longest length) and clustered by the native kernels of ``divevi_ro_zera._native.cluster``. Distances are
shape-based: one minus the largest normalised cross-correlation over all shifts, between 0 and 2.
"""
import base64
import enum

import numpy as np

from divevi_ro_zera._native import cluster as _cluster
from divevi_ro_zera._native import engine as _engine

_E = "com.harnock.research.time_series."
_FORMAT = "k-shape model"
_VERSION = 1


class InitializationStrategies(enum.Enum):
    """How a run chooses its first centroids.

    ``Random``: distinct series drawn at random; ``Zero``: zero centroids after a random assignment of the
    series; ``PlusPlus``: a series drawn at random, then each next one with a chance that grows with the
    square of its distance to the nearest centroid chosen so far.
    """

    Random = 0
    Zero = 1
    PlusPlus = 2


InitializationStrategies.java_class_name = _E + "ml.clustering.k_shape.containers.InitializationStrategies"


def _array_list(items):
    from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import ArrayList

    return ArrayList(list(items))


def _values_of(collection):
    values = np.asarray(collection.getValues())
    if values.dtype == object or values.ndim != 1:
        raise TypeError("k-Shape clusters series of numbers")
    values = values.astype(np.float64)
    if not np.isfinite(values).all():
        raise ValueError("k-Shape needs series without missing or infinite values")
    if len(values) == 0:
        raise ValueError("k-Shape needs series with at least one value")
    return values


def _table(rows, length=None):
    """z-normalised rows, padded with zeros at the end to ``length`` (default: the longest row)."""
    length = max(len(r) for r in rows) if length is None else length
    table = np.zeros((len(rows), length))
    for i, r in enumerate(rows):
        z = np.asarray(_cluster.znormalise(r))
        if len(z) > length:
            raise ValueError(f"a series of {len(z)} values is longer than the model's {length}")
        table[i, :len(z)] = z
    return table


def _strategy(strategy):
    if isinstance(strategy, InitializationStrategies):
        return strategy.value
    raise TypeError("the initialisation strategy must be one of InitializationStrategies")


def _whole(value, what):
    if isinstance(value, bool) or not float(value).is_integer():
        raise TypeError(f"{what} must be a whole number")
    return int(value)


class KShapeModel:
    """A k-Shape clustering: centroids, the training series and their clusters."""

    java_class_name = _E + "ml.clustering.k_shape.KShapeModel"

    def __init__(self, keys, series, centroids, labels, use_eigen, strategy):
        self._keys = list(keys)
        self._series = np.asarray(series, dtype=np.float64)
        self._centroids = np.asarray(centroids, dtype=np.float64)
        self._labels = np.asarray(labels, dtype=np.int64)
        self._use_eigen = bool(use_eigen)
        self._strategy = strategy

    # -- what the host wrapper reads --------------------------------------------------------------

    def centroids(self):
        """One observation collection per cluster (ticks 0, 1, ...), in cluster order."""
        ticks = np.arange(self._centroids.shape[1], dtype=np.int64)
        return _array_list(_engine.fromArrays(ticks, row.copy()) for row in self._centroids)

    def score(self, observations):
        """The cluster whose centroid is nearest to the shape of ``observations``."""
        return int(np.argmin(self._distances_to_centroids(observations)))

    def scoreWithSilhouette(self, observations):
        """``Pair(cluster, silhouette)``: the nearest cluster, and how well the series sits in it among the
        training series (from -1, misplaced, to 1, well placed)."""
        cluster = self.score(observations)
        row = _table([_values_of(observations)], self._series.shape[1])
        to_training = np.asarray(_cluster.sbd_matrix(row, self._series))[0]
        return _engine.Pair(cluster, self._silhouette(to_training, cluster, exclude=None))

    def intraClusterDistances(self):
        """Per cluster, the mean distance of its training series to its centroid."""
        d = self._training_to_centroids()
        return _array_list(float(d[self._labels == c, c].mean()) if (self._labels == c).any() else 0.0
                           for c in range(self.k))

    def interClusterDistances(self):
        """Distances between every two centroids, one row per cluster."""
        d = np.asarray(_cluster.sbd_matrix(self._centroids, self._centroids))
        return _array_list(_array_list(float(v) for v in row) for row in d)

    def silhouetteCoefficients(self):
        """Silhouette coefficient of each training series, by its key."""
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import HashMap

        pairwise = np.asarray(_cluster.sbd_matrix(self._series, self._series))
        result = HashMap()
        for i, key in enumerate(self._keys):
            result.put(key, self._silhouette(pairwise[i], int(self._labels[i]), exclude=i))
        return result

    def sumSquares(self):
        """Sum over the training series of the squared distance to their centroid."""
        d = self._training_to_centroids()
        return float((d[np.arange(len(self._labels)), self._labels] ** 2).sum())

    def save(self, stream):
        """Writes the model's serialised form to ``stream`` (anything with ``write(bytes)``), then closes
        the stream when it can be closed, so that a saved file is complete once ``save`` returns."""
        stream.write(self.toBytes())
        close = getattr(stream, "close", None)
        if close is not None:
            close()

    # -- serialised form -----------------------------------------------------------------------------

    def toBytes(self):
        """The versioned binary form of the model. It holds plain values only (numbers, texts, booleans, None,
        lists), so reading it back never unpickles anything; series keys of any other kind raise ``TypeError``."""
        state = {"format": _FORMAT, "version": _VERSION, "keys": self._keys, "series": self._series.tolist(),
                 "centroids": self._centroids.tolist(), "labels": self._labels.tolist(),
                 "use_eigen": self._use_eigen, "strategy": self._strategy.name}
        return _engine.serialize(state, host_objects=False)

    @staticmethod
    def fromBytes(data):
        """The model of a form made by ``toBytes``. Anything else, and a form whose content does not make a
        clustering (a label that names no centroid, rows of unequal lengths, counts that disagree), raises
        ``ValueError``."""
        state = _engine.deserialize(bytes(data), host_objects=False)
        if not isinstance(state, dict) or state.get("format") != _FORMAT:
            raise ValueError("not the serialised form of a k-Shape model")
        if state.get("version") != _VERSION:
            raise ValueError(f"k-Shape model form version {state.get('version')} is not supported")
        try:
            keys, labels = list(state["keys"]), np.asarray(state["labels"], dtype=np.int64)
            centroids = np.asarray(state["centroids"], dtype=np.float64)
            series = np.asarray(state["series"], dtype=np.float64)
            strategy = InitializationStrategies[state["strategy"]]
            use_eigen = state["use_eigen"]
        except (KeyError, TypeError, ValueError) as error:
            raise ValueError(f"an incomplete or malformed k-Shape model form: {error!r}") from None
        if centroids.ndim != 2 or centroids.shape[0] == 0:
            raise ValueError("a k-Shape model form needs at least one centroid, all of one length")
        if series.size == 0:
            series = series.reshape(0, centroids.shape[1])
        if series.ndim != 2 or series.shape != (len(keys), centroids.shape[1]) or labels.shape != (len(keys),):
            raise ValueError("a k-Shape model form needs one series of the centroids' length and one label per key")
        if ((labels < 0) | (labels >= centroids.shape[0])).any():
            raise ValueError("a label of a k-Shape model form names no centroid")
        return KShapeModel(keys, series, centroids, labels, use_eigen, strategy)

    # -- helpers -------------------------------------------------------------------------------------

    @property
    def k(self):
        return self._centroids.shape[0]

    @property
    def labels(self):
        return dict(zip(self._keys, self._labels.tolist()))

    def _training_to_centroids(self):
        return np.asarray(_cluster.sbd_matrix(self._series, self._centroids))

    def _distances_to_centroids(self, observations):
        row = _table([_values_of(observations)], self._centroids.shape[1])
        return np.asarray(_cluster.sbd_matrix(row, self._centroids))[0]

    def _silhouette(self, distances, cluster, exclude):
        own = self._labels == cluster
        if exclude is not None:
            own = own.copy()
            own[exclude] = False
        if not own.any():
            return 0.0
        a = distances[own].mean()
        others = [distances[self._labels == c].mean() for c in range(self.k)
                  if c != cluster and (self._labels == c).any()]
        if not others:
            return 0.0
        b = min(others)
        top = max(a, b)
        return 0.0 if top == 0 else float((b - a) / top)

    def __eq__(self, other):
        return isinstance(other, KShapeModel) and self._keys == other._keys and np.array_equal(
            self._centroids, other._centroids) and np.array_equal(self._labels, other._labels)

    __hash__ = None

    def __getstate__(self):
        return {"data": self.toBytes()}

    def __setstate__(self, state):
        self.__dict__.update(KShapeModel.fromBytes(state["data"]).__dict__)


def _training_set(mts):
    items = list(mts.items())
    if not items:
        raise ValueError("there are no series to cluster")
    keys = [key for key, _ in items]
    return keys, _table([_values_of(collection) for _, collection in items])


class KShape:
    """k-Shape clustering of the series of an engine multi-series."""

    java_class_name = _E + "ml.clustering.k_shape.KShape"
    SEED = 0

    @staticmethod
    def run(mts, k_clusters, num_runs, use_eigen, strategy):
        """The best of ``num_runs`` clusterings into ``k_clusters`` clusters, by the sum of squares."""
        keys, table = _training_set(mts)
        centroids, labels, _, _ = _cluster.kshape(table, _whole(k_clusters, "the number of clusters"),
                                                  _whole(num_runs, "the number of runs"), bool(use_eigen),
                                                  _strategy(strategy), KShape.SEED)
        return KShapeModel(keys, table, centroids, labels, use_eigen, strategy)

    @staticmethod
    def explore(mts, num_runs, k_end, k_start, use_eigen, strategy):
        """The model with the smallest sum of squares over every cluster count between the two ends, both
        included (in either order)."""
        keys, table = _training_set(mts)
        low, high = sorted((_whole(k_start, "a cluster count"), _whole(k_end, "a cluster count")))
        best = None
        for k in range(low, high + 1):
            centroids, labels, sum_squares, _ = _cluster.kshape(table, k, _whole(num_runs, "the number of runs"),
                                                                bool(use_eigen), _strategy(strategy), KShape.SEED)
            if best is None or sum_squares < best[0]:
                best = (sum_squares, KShapeModel(keys, table, centroids, labels, use_eigen, strategy))
        return best[1]


class PythonConnector:
    """Text form of clustering models: the serialised bytes in base64."""

    java_class_name = _E + "ml.clustering.PythonConnector"

    @staticmethod
    def serializeGaevar(model):
        return base64.b64encode(model.toBytes()).decode("ascii")

    @staticmethod
    def deserializeGaevar(text):
        return KShapeModel.fromBytes(base64.b64decode(str(text).encode("ascii"), validate=True))
