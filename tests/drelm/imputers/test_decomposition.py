"""Decomposition imputers: the presets' parameters and decomposers, and the imputation by
iterative low-rank reconstruction."""
import inspect
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.decomposition import NMF, PCA, IncrementalPCA, KernelPCA, TruncatedSVD
from sklearn.impute import SimpleImputer
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.drelm.imputers import base
from divevi_ro_zera.drelm.imputers.base import DecompositionImputer, TSImputer
from divevi_ro_zera.drelm.imputers.brouteik import (
    IncrementalPCAImputer, KernelPCAImputer, NMFImputer, PCAImputer, TruncatedSVDImputer)
from divevi_ro_zera.drelm.imputers.interpolators import PreMLImputer
from divevi_ro_zera.transforms.imputers import kernel_pca, pca
from divevi_ro_zera.utils.messages.messages import Messages

COMMON = ["time_column", "missing_values", "enable_fillna", "order", "base_imputer", "scaler", "max_iter", "tol",
          "n_components"]
PRESETS = [
    (PCAImputer, "Imputer using PCA", PCA, {"whiten": False, "svd_solver": "auto", "random_state": 42}),
    (KernelPCAImputer, "Imputer using KernelPCA", KernelPCA, {"kernel": "linear", "random_state": 42}),
    (TruncatedSVDImputer, "Imputer using TruncatedSVD", TruncatedSVD, {"algorithm": "randomized"}),
    (NMFImputer, "Imputer using NMF", NMF, {"l1_ratio": 0.2}),
    (IncrementalPCAImputer, "Imputer using IncrementalPCA", IncrementalPCA, {"whiten": False, "batch_size": None}),
]


@pytest.mark.parametrize("preset, title, decomposition, own", PRESETS)
def test_preset_parameters_and_decomposer(preset, title, decomposition, own):
    parameters = list(inspect.signature(preset).parameters)
    assert parameters == COMMON + list(own)
    first, second = preset(), preset()
    assert preset.__doc__.splitlines()[0] == title and "Parameters:" in preset.__doc__
    assert (first.time_column, first.enable_fillna, first.order, first.scaler, first.max_iter, first.tol,
            first.n_components) == (-1, True, -1, None, 10, 0.001, None)
    assert np.isnan(first.missing_values) and all(getattr(first, k) == v for k, v in own.items())
    assert isinstance(first.base_imputer, SimpleImputer) and first.base_imputer is second.base_imputer
    assert type(first.decomposer) is decomposition and first.decomposer is not second.decomposer
    expected = {"n_components": None, **own}
    if decomposition is KernelPCA:
        expected["fit_inverse_transform"] = True
    assert {k: first.decomposer.get_params()[k] for k in expected} == expected
    # positional and keyword construction agree; the parameter count is the signature's
    values = [0, -999.0, False, 3, SimpleImputer(), None, 4, 0.01, 2] + list(own.values())
    by_position, by_name = preset(*values), preset(**dict(zip(parameters, values)))
    assert by_position.get_params(deep=False) == by_name.get_params(deep=False)
    with pytest.raises(TypeError):
        preset(*values, None)
    # set_params keeps the decomposer; clone builds a new one from the current values
    kept = by_name.decomposer
    by_name.set_params(n_components=1)
    assert by_name.decomposer is kept and kept.n_components == 2
    assert clone(by_name).decomposer.n_components == 1


def test_presets_own_their_shared_base_imputers_and_kernel_pca_always_inverts():
    defaults = {preset().base_imputer for preset, *_ in PRESETS}
    assert len(defaults) == 5
    assert KernelPCAImputer(kernel="rbf").decomposer.fit_inverse_transform is True
    assert DecompositionImputer.__module__ == "divevi_ro_zera.drelm.imputers.base"
    assert base.DecompositionImputer is DecompositionImputer and issubclass(DecompositionImputer, TSImputer)


def rank_two(rows=120, columns=8, seed=0, positive=False):
    rng = np.random.default_rng(seed)
    left, right = rng.normal(size=(rows, 2)), rng.normal(size=(2, columns))
    if positive:
        left, right = np.abs(left), np.abs(right)
    full = left @ right + (3.0 if not positive else 0.0)
    X = full.copy()
    X[rng.random(X.shape) < 0.1] = np.nan
    return full, X


@pytest.mark.parametrize("preset, options", [
    (PCAImputer, {}),
    (KernelPCAImputer, {}),
    (KernelPCAImputer, {"scaler": StandardScaler()}),
    (TruncatedSVDImputer, {"algorithm": "arpack"}),
    (NMFImputer, {"l1_ratio": 0.0}),
    (IncrementalPCAImputer, {}),
])
def test_presets_restore_a_rank_two_matrix_better_than_the_mean(preset, options):
    full, X = rank_two(positive=preset is NMFImputer)
    gaps = np.isnan(X)
    mean_error = np.abs(SimpleImputer().fit_transform(X)[gaps] - full[gaps]).mean()
    n_components = 3 if preset is TruncatedSVDImputer else 2     # the plain SVD also carries the offset
    out = preset(n_components=n_components, max_iter=50, tol=1e-6, **options).fit_transform(X)
    np.testing.assert_array_equal(out[~gaps], X[~gaps])
    assert np.abs(out[gaps] - full[gaps]).mean() < 0.5 * mean_error


def test_fit_and_transform_work_on_clones():
    full, X = rank_two()
    imputer = PCAImputer(n_components=2, scaler=StandardScaler(), max_iter=30)
    shared = imputer.base_imputer
    imputer.fit(X)
    assert not hasattr(shared, "statistics_") and not hasattr(imputer.decomposer, "components_")
    assert imputer.decomposer_.n_components_ == 2 and hasattr(imputer.scaler_, "mean_")
    assert 1 <= imputer.n_iter_ <= 30
    Y = full.copy()
    Y[5, 2] = np.nan
    out = imputer.transform(Y)
    assert abs(out[5, 2] - full[5, 2]) < 0.05 and np.array_equal(np.delete(out, 5, 0), np.delete(full, 5, 0))
    again = pickle.loads(pickle.dumps(imputer))
    np.testing.assert_array_equal(again.transform(Y), out)
    assert imputer.transform(None) is None


def test_markers_windows_and_short_inputs():
    t = np.arange(150)
    full = np.c_[np.sin(t / 6.0), np.cos(t / 6.0)]
    X = full.copy()
    X[np.random.default_rng(1).random(X.shape) < 0.1] = -9.0
    kept = X.copy()
    imputer = PCAImputer(missing_values=-9.0, order=6, n_components=4, max_iter=40, tol=1e-6,
                         base_imputer=PreMLImputer())
    out = imputer.fit_transform(X)
    np.testing.assert_array_equal(X, kept)
    gaps = X == -9.0
    assert out.shape == X.shape and np.abs(out[gaps] - full[gaps]).mean() < 0.02
    np.testing.assert_array_equal(out[~gaps], X[~gaps])
    with pytest.raises(Exception) as info:
        imputer.transform(np.array([[1.0, -9.0]] * 5))
    assert type(info.value) is Exception and info.value.args == (Messages.get_message(
        message_id="DIVEVIROZERA0057E"),)
    np.testing.assert_array_equal(imputer.transform(full[:5]), full[:5])
    with pytest.raises(ValueError, match="at least order=6 rows"):
        clone(imputer).fit(X[:5])


class LeavesGaps(SimpleImputer):
    """A base imputer that fills nothing."""

    def transform(self, X):
        return np.array(X, dtype=float)


def test_leftovers_skip_fit_and_a_missing_decomposer():
    _, X = rank_two(rows=40)
    X[:, 0] = np.nan
    X[10, 0] = 1.0
    out = PCAImputer(n_components=2, base_imputer=LeavesGaps()).fit_transform(X)
    assert not np.isnan(out).any()
    with pytest.raises(ValueError, match="enable_fillna"):
        PCAImputer(n_components=2, enable_fillna=False, base_imputer=LeavesGaps()).fit(X)
    imputer = PCAImputer(n_components=2)
    assert imputer.fit(X, skip_fit=True) is imputer and not hasattr(imputer, "decomposer_")
    with pytest.raises(ValueError, match="needs a decomposer"):
        DecompositionImputer().fit(X)


def weekly_co2(rows=1000):
    from statsmodels.datasets import co2
    return co2.load_pandas().data["co2"].interpolate().bfill().to_numpy()[:rows]


def seasonal_pair(rows=400):
    t = np.arange(rows)
    noise = np.random.default_rng(3).normal(scale=0.2, size=(rows, 2))
    return np.c_[50 + 0.05 * t + 3 * np.sin(2 * np.pi * t / 24), 10 + np.cos(t / 7)] + noise


@pytest.mark.parametrize("series", [weekly_co2, seasonal_pair], ids=["weekly co2", "seasonal pair"])
def test_linear_kernel_pca_imputes_as_pca_does(series):
    # Far from zero (co2 near 340 ppm) the reconstruction keeps the level: the linear-kernel
    # reconstruction is the PCA one, shrunk by s^2 / (s^2 + 1) along each component.
    full = series().reshape(len(series()), -1)
    rng = np.random.default_rng(0)
    X = full.copy()
    gaps = rng.random(X.shape) < 0.1
    gaps[:5] = gaps[-5:] = False
    X[gaps] = np.nan
    by_pca, by_kernel = pca().fit_transform(X), kernel_pca().fit_transform(X)
    np.testing.assert_allclose(by_kernel, by_pca, rtol=0, atol=0.01)
    assert np.abs(by_kernel[gaps] - full[gaps]).mean() < 0.5
    np.testing.assert_array_equal(by_kernel[~gaps], X[~gaps])
