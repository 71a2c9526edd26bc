"""The extended isolation forest.

`ExtendedIsolationForest` isolates rows by random hyperplanes: every node of a tree cuts its
rows by a hyperplane through a point drawn uniformly in the node's bounding box, whose normal
has `extension_level` + 1 non-zero coordinates drawn from the standard normal distribution.
Level 0 gives the axis-parallel cuts of the classic isolation forest; the default, the number of
columns - 1, cuts in every direction, which removes the axis-aligned bands of lower scores that
axis-parallel cuts leave around the data. Trees stop at depth ceil(log2(psi)).
"""
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._detector import check_count
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms._forest import PartitionForestDetector, isolation_depth


class ExtendedIsolationForest(PartitionForestDetector):
    """Isolation forest with random-hyperplane cuts.

    Parameters
    ----------
    n_estimators : int, default 100
        Number of trees.
    max_samples : "auto", int or float, default "auto"
        Rows per tree: "auto" is min(256, rows); an integer is capped at the number of rows; a
        float in (0, 1] is that share of the rows.
    extension_level : int or None, default None
        Non-zero coordinates of every cut's normal, minus one: 0 (axis-parallel cuts) to the
        number of columns - 1; None means the number of columns - 1.
    contamination : "auto" or float in (0, 0.5], default "auto"
        Labelling threshold of `predict`: "auto" labels scores above 0.5 anomalous, a share
        labels that share of the training rows anomalous.
    random_state : None, int or RandomState, default None
        Seeds the trees' subsamples and cuts.

    Attributes after `fit`: `forest_` (the native forest), `max_samples_`, `threshold_`,
    `n_features_in_`.
    """

    _RULE = "hyperplane"

    def __init__(self, n_estimators=100, max_samples="auto", extension_level=None, contamination="auto",
                 random_state=None):
        self.n_estimators = n_estimators
        self.max_samples = max_samples
        self.extension_level = extension_level
        self.contamination = contamination
        self.random_state = random_state

    def _split(self, X, sample_size):
        columns = X.shape[1]
        level = columns - 1 if self.extension_level is None else check_count(self.extension_level, "extension_level", 0)
        if level > columns - 1:
            raise ValueError(f"extension_level must be at most the number of columns - 1 ({columns - 1}), got {level}")
        return level, isolation_depth(sample_size)
