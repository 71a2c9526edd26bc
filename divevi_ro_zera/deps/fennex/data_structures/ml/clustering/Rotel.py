import abc

from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries


class Rotel(metaclass=abc.ABCMeta):
    """A clustering model computed by the engine: its centroids as series, scoring and its quality
    measures."""

    def __init__(self, tsc, j_model):
        self._tsc = tsc
        self._j_model = j_model
        centroids = {}
        count = 0
        for centroid in self._j_model.centroids():
            centroids[str(count)] = BoundTimeSeries(self._tsc, centroid)
            count += 1
        self._centroids = centroids

    def score(self, observations, with_silhouette=False):
        if with_silhouette is True:
            pair = self._j_model.scoreWithSilhouette(observations._j_observations)
            return pair.left(), pair.right()
        return self._j_model.score(observations._j_observations)

    @property
    def intra_cluster_distances(self):
        return self._j_model.intraClusterDistances()

    @property
    def inter_cluster_distances(self):
        return self._j_model.interClusterDistances()

    @property
    def centroids(self):
        return self._centroids

    @property
    def silhouette_coefficients(self):
        return self._j_model.silhouetteCoefficients()

    @property
    def sum_squares(self):
        return self._j_model.sumSquares()

    @abc.abstractmethod
    def save(self, path):
        """Save the model to ``path``."""
