"""Elimination of (near) constant columns against numpy's variances."""
import numpy as np
import pandas as pd
import pytest
from scipy import sparse

from divevi_ro_zera.deps.drelm.feature_selection.variance_based_feature_selection import LowVarianceFeatureElimination


def test_drops_constant_and_rounding_noise_columns_whatever_their_level():
    rng = np.random.default_rng(0)
    X = np.column_stack([rng.normal(size=50), np.full(50, 3.0), 1e6 + 1e-6 * rng.normal(size=50),
                         1e-3 * rng.normal(size=50), [np.nan] + [2.0] * 49])
    step = LowVarianceFeatureElimination().fit(X)
    np.testing.assert_allclose(step.variances_[:4], np.var(X[:, :4], axis=0))
    assert step.get_support().tolist() == [True, False, False, True, False]
    np.testing.assert_array_equal(step.transform(X), X[:, [0, 3]])
    on_sparse = LowVarianceFeatureElimination().fit(sparse.csr_matrix(X[:, :4]))
    assert on_sparse.get_support().tolist() == [True, False, False, True]
    frame = pd.DataFrame(X, columns=list("abcde"))
    assert list(LowVarianceFeatureElimination().fit(frame).get_feature_names_out()) == ["a", "d"]


def test_all_constant_columns_are_refused():
    with pytest.raises(ValueError, match="No feature in X"):
        LowVarianceFeatureElimination().fit(np.ones((5, 3)))
