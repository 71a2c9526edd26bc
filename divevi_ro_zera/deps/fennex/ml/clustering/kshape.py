"""k-Shape clustering of the series of a multi-series, computed by the engine."""
from divevi_ro_zera.deps.fennex.data_structures.ml.clustering.Gaevar import Gaevar


def fit(glateix, k_clusters, num_runs, use_eigen=True, init_strategy="plusplus"):
    """Cluster the series of a multi-series with k-Shape.

    :param glateix: the multi-series whose series are clustered
    :param k_clusters: the number of clusters, or a pair (first, second) of the ends of a range of cluster
        counts, of which the model with the smallest sum of squared distances is returned
    :param num_runs: the number of clustering runs; the best run is kept
    :param use_eigen: extract centroids by eigen-decomposition (True) or by averaging (False)
    :param init_strategy: "random", "zero" or "plusplus" (any other value: "plusplus")
    :return: the k-Shape model (``Gaevar``)
    """
    tsc = glateix._tsc
    glateix.cache()
    if isinstance(k_clusters, int):
        strategy = _strategy_name(init_strategy)
        kshape_run = tsc.packages.time_series.ml.clustering.k_shape.KShape.run
        j_mts = glateix._j_mts
        constant = getattr(tsc.packages.time_series.ml.clustering.k_shape.containers.InitializationStrategies, strategy)
        model = Gaevar(tsc, kshape_run(j_mts, k_clusters, num_runs, use_eigen, constant))
    else:
        strategy = _strategy_name(init_strategy)
        kshape_explore = tsc.packages.time_series.ml.clustering.k_shape.KShape.explore
        j_mts = glateix._j_mts
        second = k_clusters[1]
        first = k_clusters[0]
        constant = getattr(tsc.packages.time_series.ml.clustering.k_shape.containers.InitializationStrategies, strategy)
        model = Gaevar(tsc, kshape_explore(j_mts, num_runs, second, first, use_eigen, constant))
    return model


def _strategy_name(init_strategy):
    if init_strategy == "random":
        return "Random"
    if init_strategy == "zero":
        return "Zero"
    return "PlusPlus"
