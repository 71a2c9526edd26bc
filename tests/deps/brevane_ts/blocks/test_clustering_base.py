"""The clustering block base: six abstract result properties."""
import importlib
import typing

import numpy as np
import pytest

from divevi_ro_zera.deps.brevane_core import MODULE_REGISTRY

PROPERTIES = ["cluster_centers_", "labels_", "n_iter_", "intra_cluster_distances", "inter_cluster_distances",
              "silhouette_coefficients"]


def test_abstract_properties_and_subclass():
    import divevi_ro_zera.deps.brevane_ts  # noqa: F401 - the library's own blocks register first
    before = dict(MODULE_REGISTRY)
    frotron = importlib.import_module("divevi_ro_zera.deps.brevane_ts.blocks.clustering.frotron")
    ClusteringBase = importlib.reload(frotron).ClusteringBase
    assert dict(MODULE_REGISTRY) == before
    assert ClusteringBase.__abstractmethods__ == frozenset(PROPERTIES)
    for name in PROPERTIES:
        assert getattr(ClusteringBase, name).__isabstractmethod__
    hints = {name: typing.get_type_hints(getattr(ClusteringBase, name).fget).get("return") for name in PROPERTIES}
    assert hints == {"cluster_centers_": None, "labels_": np.ndarray, "n_iter_": None,
                     "intra_cluster_distances": np.ndarray, "inter_cluster_distances": np.ndarray,
                     "silhouette_coefficients": np.ndarray}

    class Partial(ClusteringBase):
        labels_ = np.zeros(2)

    with pytest.raises(TypeError):
        Partial()

    class Complete(ClusteringBase):
        cluster_centers_ = property(lambda self: np.zeros((2, 1)))
        n_iter_ = property(lambda self: 3)
        intra_cluster_distances = property(lambda self: np.ones(2))
        inter_cluster_distances = property(lambda self: np.ones(1))
        silhouette_coefficients = property(lambda self: np.zeros(2))

        @property
        def labels_(self):
            return np.array([0, 1]) if super().labels_ is None else None

    model = Complete()
    assert list(model.labels_) == [0, 1] and model.n_iter_ == 3
