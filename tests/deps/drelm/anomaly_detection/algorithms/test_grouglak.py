"""The local outlier factor with `fit_predict_score` and the logistic function `sig`."""
import inspect

import numpy as np
import pytest
from sklearn.neighbors import LocalOutlierFactor

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grouglak import ExtendedLocalOutlierFactor, sig

DEFAULTS = {"n_neighbors": 20, "algorithm": "auto", "leaf_size": 30, "metric": "minkowski", "p": 2,
            "metric_params": None, "contamination": "auto", "novelty": False, "n_jobs": None,
            "normalize_score": False}


def data(seed, rows=120):
    rng = np.random.default_rng(seed)
    return np.vstack([rng.normal(size=(rows - 3, 3)), rng.normal(6, 1, size=(3, 3))])


def test_module_constructor_and_parameters():
    from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import grouglak
    assert [n for n in vars(grouglak) if not n.startswith("__")] == [
        "LocalOutlierFactor", "np", "sig", "ExtendedLocalOutlierFactor"]
    assert ExtendedLocalOutlierFactor.__bases__ == (LocalOutlierFactor,)
    assert ExtendedLocalOutlierFactor().get_params() == DEFAULTS
    assert list(inspect.signature(ExtendedLocalOutlierFactor).parameters) == list(DEFAULTS)
    with pytest.raises(TypeError):
        ExtendedLocalOutlierFactor(10, "auto")
    assert ExtendedLocalOutlierFactor(10, algorithm="auto").n_neighbors == 10
    with pytest.raises(TypeError):
        ExtendedLocalOutlierFactor().fit_predict_score()


def test_sig():
    assert sig(0) == 0.5
    values = np.array([[-2.0, 0.0], [1.0, 3.0]])
    np.testing.assert_allclose(sig(values), 1 / (1 + np.exp(-values)))
    assert sig(values).shape == (2, 2)
    with pytest.warns(RuntimeWarning, match="overflow"):
        assert sig(-1000.0) == 0.0


def test_fit_predict_score_raw_and_normalised():
    X = data(0)
    raw = ExtendedLocalOutlierFactor(n_neighbors=10)
    got = raw.fit_predict_score(X)
    assert got is raw.negative_outlier_factor_
    np.testing.assert_array_equal(got, LocalOutlierFactor(n_neighbors=10).fit(X).negative_outlier_factor_)
    assert got[-3:].max() < got[:-3].min()  # the far rows are the least normal

    for flag, normalised in [(True, True), (1, True), (0, False), (None, False)]:
        m = ExtendedLocalOutlierFactor(n_neighbors=10, normalize_score=flag)
        out = m.fit_predict_score(X)
        if normalised:
            np.testing.assert_allclose(out, 1 / (1 + np.exp(-got)))
            np.testing.assert_array_equal(m.negative_outlier_factor_, got)  # raw values kept
        else:
            assert out is m.negative_outlier_factor_

    m = ExtendedLocalOutlierFactor(n_neighbors=10)
    m.fit_predict_score(X)
    other = data(1, rows=80)
    second = m.set_params(normalize_score=True).fit_predict_score(other)
    assert second.shape == (80,)
    np.testing.assert_allclose(second, sig(LocalOutlierFactor(n_neighbors=10).fit(other).negative_outlier_factor_))
