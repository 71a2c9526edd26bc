"""The random partition forest.

`RandomPartitionForest` isolates rows by axis-parallel cuts whose column is drawn with
probability proportional to its range in the node (so a column that spreads a node's rows
widely is cut more often) and whose position is uniform within that range. Trees grow until
every row is isolated (or to `max_depth`), and rows are scored as by an isolation forest.
"""
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import check_count
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._forest import PartitionForestDetector


class RandomPartitionForest(PartitionForestDetector):
    """Forest of range-weighted axis-parallel random partitions.

    Parameters
    ----------
    n_estimators : int, default 100
        Number of trees.
    max_samples : "auto", int or float, default "auto"
        Rows per tree, read as by `ExtendedIsolationForest`.
    max_depth : int or None, default None
        Depth at which nodes become leaves; None grows every tree until its rows are isolated.
    contamination : "auto" or float in (0, 0.5], default "auto"
        Labelling threshold of `predict`, as for `ExtendedIsolationForest`.
    random_state : None, int or RandomState, default None
        Seeds the trees' subsamples and cuts.

    Attributes after `fit`: `forest_`, `max_samples_`, `threshold_`, `n_features_in_`.
    """

    _RULE = "range"

    def __init__(self, n_estimators=100, max_samples="auto", max_depth=None, contamination="auto",
                 random_state=None):
        self.n_estimators = n_estimators
        self.max_samples = max_samples
        self.max_depth = max_depth
        self.contamination = contamination
        self.random_state = random_state

    def _split(self, X, sample_size):
        # A tree of psi rows isolates them all within psi - 1 cuts.
        depth = max(sample_size - 1, 0) if self.max_depth is None else check_count(self.max_depth, "max_depth", 0)
        return 0, depth
