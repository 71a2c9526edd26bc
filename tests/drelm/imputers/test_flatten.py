"""Flatten imputers: the presets' shared defaults, and a model imputer run on the lagged
window table, checked against scikit-learn's imputers on hand-cut windows."""
import inspect
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.impute import KNNImputer, SimpleImputer

from divevi_ro_zera.drelm.imputers.base import FlattenImputer, TSImputer
from divevi_ro_zera.drelm.imputers.interpolators import LinearImputer, PreMLImputer
from divevi_ro_zera.drelm.imputers.siglaer import ExtendedIterativeImputer
from divevi_ro_zera.drelm.imputers.toubrel import FlattenIterativeImputer, FlattenKNNImputer
from divevi_ro_zera.utils.messages.messages import Messages

import window_reference

PARAMETERS = ["time_column", "missing_values", "enable_fillna", "order", "base_imputer", "model_imputer"]


def test_presets_share_their_defaults():
    a, b = FlattenKNNImputer(), FlattenKNNImputer()
    assert a.model_imputer is b.model_imputer and a.base_imputer is b.base_imputer
    assert type(a.model_imputer) is KNNImputer and type(a.base_imputer) is PreMLImputer
    iterative = FlattenIterativeImputer()
    assert iterative.base_imputer is not a.base_imputer
    assert type(iterative.model_imputer) is ExtendedIterativeImputer and iterative.model_imputer.random_state == 1
    other = ExtendedIterativeImputer()
    assert FlattenIterativeImputer(model_imputer=other).model_imputer is other
    built = FlattenIterativeImputer(0, -999.0, False, 5)
    assert (built.time_column, built.missing_values, built.enable_fillna, built.order) == (0, -999.0, False, 5)
    assert built.model_imputer is iterative.model_imputer
    for preset, title in [(FlattenIterativeImputer, "Flatten Iterative Imputer."), (FlattenKNNImputer,
                                                                                   "Flatten KNNImputer.")]:
        signature = inspect.signature(preset)
        assert list(signature.parameters) == PARAMETERS
        assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in signature.parameters.values())
        assert preset.__doc__.startswith(title) and issubclass(preset, FlattenImputer)
        with pytest.raises(TypeError):
            preset(0, 0, 0, 0, 0, 0, 0)
    assert FlattenImputer.__module__ == "divevi_ro_zera.drelm.imputers.base" and issubclass(FlattenImputer, TSImputer)


def series(rows=90, seed=0, fraction=0.12):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    full = np.c_[np.sin(t / 5.0), np.cos(t / 8.0)] + 0.01 * rng.normal(size=(rows, 2))
    X = full.copy()
    X[rng.random(X.shape) < fraction] = np.nan
    return full, X


def cut(X, order):
    return np.array([X[w:w + order].ravel() for w in range(X.shape[0] - order + 1)])


@pytest.mark.parametrize("order", [-1, 1, 4])
def test_equals_the_model_imputer_on_hand_cut_windows(order):
    full, X = series()
    imputer = FlattenKNNImputer(order=order, model_imputer=KNNImputer(n_neighbors=3))
    shared = imputer.model_imputer
    out = imputer.fit(X).transform(X)
    assert not hasattr(shared, "_fit_X") and not hasattr(imputer.base_imputer, "default_options")
    windows = cut(X, order) if order > 1 else X
    filled = KNNImputer(n_neighbors=3).fit(windows).transform(windows)
    expected = window_reference.get_ts(filled, X.shape) if order > 1 else filled
    gaps = np.isnan(X)
    np.testing.assert_allclose(out[gaps], expected[gaps], rtol=1e-12)
    np.testing.assert_array_equal(out[~gaps], X[~gaps])
    if order > 1:
        assert np.abs(out[gaps] - full[gaps]).mean() < np.abs(SimpleImputer().fit_transform(X)[gaps] - full[gaps]).mean()


def test_iterative_preset_and_own_windows_for_other_base_imputers():
    full, X = series()
    ours = FlattenIterativeImputer(order=3).fit_transform(X)
    plain = FlattenImputer(order=3, base_imputer=SimpleImputer(),
                           model_imputer=ExtendedIterativeImputer(random_state=1)).fit_transform(X)
    np.testing.assert_allclose(ours, plain, rtol=1e-12)
    gaps = np.isnan(X)
    assert np.abs(ours[gaps] - full[gaps]).mean() < 0.1


def test_markers_short_inputs_and_skip_fit():
    full, X = series()
    marked = np.where(np.isnan(X), -5.0, X)
    kept = marked.copy()
    imputer = FlattenKNNImputer(missing_values=-5.0, order=4)
    out = imputer.fit_transform(marked)
    np.testing.assert_array_equal(marked, kept)
    np.testing.assert_array_equal(out, FlattenKNNImputer(order=4).fit_transform(X))
    with pytest.raises(Exception) as info:
        imputer.transform([[1.0, -5.0], [2.0, 1.0]])
    assert type(info.value) is Exception and info.value.args == (Messages.get_message(
        message_id="DIVEVIROZERA0057E"),)
    np.testing.assert_array_equal(imputer.transform([[1.0, 2.0]]), [[1.0, 2.0]])
    assert imputer.transform(None) is None
    fresh = FlattenKNNImputer(order=4)
    assert fresh.fit(X, skip_fit=True) is fresh and not hasattr(fresh, "model_imputer_")
    with pytest.raises(ValueError, match="at least order=4 rows"):
        fresh.fit(X[:3])
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(imputer)).transform(marked), out)
    assert type(clone(imputer)) is FlattenKNNImputer


def test_a_window_column_without_known_cells_takes_the_base_fill():
    _, X = series(rows=30)
    X[:, 1] = np.nan
    X[-1, 1] = 0.5          # only the last window holds a known cell of column 1 at lag 0
    imputer = FlattenImputer(order=3, base_imputer=LinearImputer(), model_imputer=KNNImputer())
    out = imputer.fit_transform(X)
    assert out.shape == X.shape and not np.isnan(out).any()
    np.testing.assert_allclose(out[:, 1], 0.5)


@pytest.mark.parametrize("module, name", [("_flatten", "FlattenImputer"), ("_decomposition", "DecompositionImputer")])
def test_private_modules_import_first(module, name):
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c",
                           f"import divevi_ro_zera.drelm.imputers.{module} as m\n"
                           f"from divevi_ro_zera.drelm.imputers import base\n"
                           f"assert getattr(base, {name!r}) is m.{name}\n"
                           f"print(m.{name}.__module__)"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "divevi_ro_zera.drelm.imputers.base"
