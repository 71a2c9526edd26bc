"""The imputer catalogue: signatures and base calls against its tables, shared default objects,
the engine imputers' fills, pickles and clones, and the default list with its names."""
import inspect
import math
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.ensemble import RandomForestRegressor
from sklearn.impute import KNNImputer
from sklearn.pipeline import Pipeline

from divevi_ro_zera.drelm.imputers import brouteik, bufraek, interpolators, siglaer, toubrel
from divevi_ro_zera.morlix.skoustoux import MorlixInterpolator
from divevi_ro_zera.transforms import imputers as catalogue
from divevi_ro_zera.transforms.imputers import IMPUTER_DISPLAY_NAMES, QuenloTSImputer

NAN = np.nan
PREML, ITERATIVE, KNN, FOREST = "PreMLImputer", "ExtendedIterativeImputer", "KNNImputer", "RandomForest"

ENGINE_COMMON = [("append_tranform", False), ("ts_icol_loc", -1), ("ts_ocol_loc", -1),
                 ("missing_val_identifier", NAN), ("default_value", 0.0)]
ENGINE = {
    "previous": ("prev", ENGINE_COMMON),
    "fill": ("fill", ENGINE_COMMON + [("imputer_fill_type", "value"), ("imputer_fill_value", 0.0)]),
    "next": ("next", ENGINE_COMMON),
}
DECOMPOSITION = [("order", 5), ("base_imputer", PREML), ("scaler", None), ("max_iter", 10), ("tol", 1e-3),
                 ("n_components", 3)]
LIBRARY = {
    "pca": (brouteik.PCAImputer,
            DECOMPOSITION + [("whiten", False), ("svd_solver", "auto"), ("random_state", 42)]),
    "kernel_pca": (brouteik.KernelPCAImputer, DECOMPOSITION + [("kernel", "linear"), ("random_state", 42)]),
    "truncated_svd": (brouteik.TruncatedSVDImputer, DECOMPOSITION + [("algorithm", "randomized")]),
    "incremental_pca": (brouteik.IncrementalPCAImputer,
                        DECOMPOSITION + [("whiten", False), ("batch_size", None)]),
    "flatten_iterative": (toubrel.FlattenIterativeImputer,
                          [("order", 5), ("base_imputer", PREML), ("model_imputer", ITERATIVE)]),
    "flatten_knn": (toubrel.FlattenKNNImputer, [("order", 5), ("base_imputer", PREML), ("model_imputer", KNN)]),
    "predictive": (bufraek.PredictiveImputer, [("order", 5), ("max_iter", 10), ("tol", 1e-3),
                                               ("base_imputer", PREML), ("base_model", FOREST)]),
    "polynomial": (interpolators.PolynomialImputer, [("order", 5)]),
    "spline": (interpolators.SplineImputer, [("order", 3)]),
    "cubic": (interpolators.CubicImputer, []),
    "quadratic": (interpolators.QuadraticImputer, []),
    "akima": (interpolators.AkimaImputer, []),
    "linear": (interpolators.LinearImputer, []),
    "barycentric": (interpolators.BaryCentricImputer, []),
}
LIBRARY_COMMON = [("ts_icol_loc", -1), ("missing_val_identifier", NAN), ("enable_fillna", True)]
DEFAULT_ORDER = ["previous", "fill", "next", "pca", "kernel_pca", "truncated_svd", "incremental_pca",
                 "flatten_iterative", "flatten_knn", "predictive", "polynomial", "spline", "cubic", "akima",
                 "linear", "barycentric", "quadratic"]


def same_default(actual, expected):
    if expected is PREML:
        return type(actual) is interpolators.PreMLImputer and repr(actual) == repr(interpolators.PreMLImputer())
    if expected is ITERATIVE:
        return type(actual) is siglaer.ExtendedIterativeImputer and actual.random_state == 1
    if expected is KNN:
        return type(actual) is KNNImputer and actual.get_params() == KNNImputer().get_params()
    if expected is FOREST:
        return (type(actual) is RandomForestRegressor
                and (actual.n_estimators, actual.n_jobs, actual.random_state) == (10, -1, 33))
    if isinstance(expected, float) and math.isnan(expected):
        return isinstance(actual, float) and math.isnan(actual)
    return type(actual) is type(expected) and actual == expected


def default_of(cls, parameter):
    return inspect.signature(cls.__init__).parameters[parameter].default


def signature(cls):
    return [(p.name, p.default) for p in list(inspect.signature(cls.__init__).parameters.values())[1:]]


@pytest.mark.parametrize("name", list(ENGINE) + list(LIBRARY))
def test_signature_follows_the_catalogue_table(name):
    cls = getattr(catalogue, name)
    expected = ENGINE[name][1] if name in ENGINE else LIBRARY_COMMON + LIBRARY[name][1]
    actual = signature(cls)
    assert [p for p, _ in actual] == [p for p, _ in expected]
    for (parameter, default), (_, wanted) in zip(actual, expected):
        assert same_default(default, wanted), (parameter, default)
    base = MorlixInterpolator if name in ENGINE else LIBRARY[name][0]
    assert cls.__bases__ == (base,) and cls.__doc__ is None
    assert [m for m in vars(cls) if callable(vars(cls)[m])] == ["__init__"]


@pytest.mark.parametrize("name", list(ENGINE) + list(LIBRARY))
def test_base_receives_every_value_by_keyword_in_table_order(name, monkeypatch):
    cls = getattr(catalogue, name)
    base = MorlixInterpolator if name in ENGINE else LIBRARY[name][0]
    calls = []

    def record(self, *args, **kwargs):
        calls.append((args, list(kwargs.items())))
    monkeypatch.setattr(base, "__init__", record)
    values = [object() for _ in signature(cls)]
    made = cls(*values)
    names = [p for p, _ in signature(cls)]
    if name in ENGINE:
        expected = [("interpolator_type", ENGINE[name][0])] + list(zip(names, values))
    else:
        renamed = {"ts_icol_loc": "time_column", "missing_val_identifier": "missing_values"}
        expected = [(renamed.get(p, p), v) for p, v in zip(names, values)]
        assert made.ts_icol_loc is values[0] and made.missing_val_identifier is values[1]
    assert calls == [((), expected)]


def test_default_objects_are_made_once_per_parameter():
    a, b = catalogue.pca(), catalogue.pca()
    assert a.base_imputer is b.base_imputer
    assert catalogue.kernel_pca().base_imputer is not a.base_imputer
    mine = interpolators.PreMLImputer()
    assert catalogue.pca(base_imputer=mine).base_imputer is mine
    assert catalogue.predictive().base_model is catalogue.predictive().base_model
    bases = {id(default_of(getattr(catalogue, n), "base_imputer"))
             for n in ("pca", "kernel_pca", "truncated_svd", "incremental_pca", "flatten_iterative", "flatten_knn",
                       "predictive")}
    assert len(bases) == 7


def test_engine_imputers_built_without_arguments():
    p, n, f = catalogue.previous(), catalogue.next(), catalogue.fill()
    for imputer, kind in ((p, "prev"), (n, "next"), (f, "fill")):
        assert isinstance(imputer, MorlixInterpolator) and imputer.interpolator_type == kind
        assert (imputer.append_tranform, imputer.ts_icol_loc, imputer.ts_ocol_loc, imputer.default_value) == \
            (False, -1, -1, 0.0)
        assert math.isnan(imputer.input_missing_val_identifier)
    assert (f.imputer_fill_type, f.imputer_fill_value) == ("value", 0.0)
    median = catalogue.fill(imputer_fill_type="median")
    assert median.imputer_fill_type == "median" and median.all_args["imputer_fill_value"] == 0.0
    linear = catalogue.linear(ts_icol_loc=0)
    assert linear.time_column == 0 and linear.ts_icol_loc == 0
    assert catalogue.spline().order == 3 and catalogue.polynomial().order == 5


def test_refusals(raises_message):
    with raises_message("DIVEVIROZERA0062E"):
        catalogue.fill(imputer_fill_type="mode")
    with raises_message("DIVEVIROZERA0066E"):
        catalogue.fill(imputer_fill_value="zero")
    with raises_message("DIVEVIROZERA0066E"):
        catalogue.fill(imputer_fill_value=None)
    with pytest.raises(TypeError, match="cubic"):
        catalogue.cubic(order=3)
    with pytest.raises(TypeError, match="previous"):
        catalogue.previous(enable_fillna=True)
    with pytest.raises(TypeError):
        catalogue.linear(-1, NAN, True, 4)


def test_engine_fills_against_pandas():
    rng = np.random.default_rng(3)
    X = rng.normal(size=(40, 3))
    X[rng.random(X.shape) < 0.3] = NAN
    X[:2, 1] = NAN  # a leading gap
    frame = pd.DataFrame(X)
    assert np.array_equal(catalogue.previous().transform(X), frame.ffill().fillna(0.0).to_numpy())
    assert np.array_equal(catalogue.next().transform(X), frame.bfill().fillna(0.0).to_numpy())
    assert np.array_equal(catalogue.fill(imputer_fill_value=2.5).transform(X), frame.fillna(2.5).to_numpy())
    # the product pipeline's fill: a kept state row over new rows
    stacked = np.array([[7.0, 8.0], [NAN, 1.0], [NAN, NAN]])
    assert catalogue.previous(default_value=0).transform(stacked).tolist() == [[7, 8], [7, 1], [7, 1]]


@pytest.mark.parametrize("name", ["previous", "fill", "pca", "flatten_knn", "linear"])
def test_marker_and_class_survive_clone_and_pickle(name):
    imputer = getattr(catalogue, name)(missing_val_identifier=-999)
    held = Pipeline([("impute", imputer)])
    data = pickle.dumps(held)
    assert b"divevi_ro_zera.transforms.imputers" in data and name.encode() in data
    for copy in (pickle.loads(data)[0], clone(imputer)):
        assert type(copy) is type(imputer)
        assert copy.get_params()["missing_val_identifier"] == -999
    X = np.array([[1.0, 2.0], [-999, 3.0], [4.0, -999], [5.0, 6.0], [6.0, 7.0], [7.0, 8.0]])
    if name in ("previous", "linear"):
        assert not np.isin(clone(imputer).fit_transform(X), -999).any()


@pytest.mark.filterwarnings("ignore::sklearn.exceptions.ConvergenceWarning")
def test_every_catalogue_imputer_fills_and_leaves_the_shared_defaults_unfitted():
    rng = np.random.default_rng(0)
    t = np.arange(60.0)
    X = np.column_stack([np.sin(t / 5), np.cos(t / 7), t / 30]) + rng.normal(scale=0.01, size=(60, 3))
    X[rng.random(X.shape) < 0.1] = NAN
    known = ~np.isnan(X)
    first = {}
    for imputer in QuenloTSImputer.get_default_imputer_list():
        out = np.asarray(imputer.fit_transform(X.copy()))
        assert out.shape == X.shape and not np.isnan(out).any(), type(imputer).__name__
        assert np.allclose(out[known], X[known]), type(imputer).__name__
        first[type(imputer).__name__] = out
    shared = default_of(catalogue.pca, "base_imputer")
    assert not hasattr(shared, "selected_options") and not hasattr(shared, "default_options")
    assert not hasattr(default_of(catalogue.predictive, "base_model"), "estimators_")
    assert not hasattr(default_of(catalogue.flatten_knn, "model_imputer"), "_fit_X")
    # a second instance fitted on other data does not change what the first one learnt
    a, b = catalogue.pca().fit(X), catalogue.pca().fit(X[::-1].copy())
    assert np.array_equal(a.transform(X), first["pca"]) and b.base_imputer is a.base_imputer


# --- the default list and names ------------------------------------------------------------------

def test_default_list_order_and_names():
    imputers = QuenloTSImputer.get_default_imputer_list()
    assert [type(i).__name__ for i in imputers] == DEFAULT_ORDER
    assert [QuenloTSImputer.get_imputer_name(i) for i in imputers] == [n + "_imputer" for n in DEFAULT_ORDER]
    assert [QuenloTSImputer.get_display_name(i) for i in imputers] == [IMPUTER_DISPLAY_NAMES[n]
                                                                       for n in DEFAULT_ORDER]
    assert list(IMPUTER_DISPLAY_NAMES)[:4] == ["previous", "fill", "next", "flatten_iterative"]
    assert QuenloTSImputer.get_display_name(catalogue.kernel_pca()) == "KernelPCA"
    assert QuenloTSImputer.get_imputer_name(brouteik.PCAImputer()) == "PCAImputer_imputer"
    with pytest.raises(KeyError):
        QuenloTSImputer.get_display_name(brouteik.PCAImputer())
    with pytest.raises(TypeError):
        QuenloTSImputer.get_default_imputer_list({})


def test_default_list_routes_each_setting():
    marker = [-1]
    imputers = QuenloTSImputer.get_default_imputer_list(ts_icol_loc=0, missing_val_identifier=marker,
                                                        default_value=1.5, imputer_fill_type="median")
    previous, fill, following = imputers[:3]
    for imputer in imputers:
        assert imputer.ts_icol_loc == 0
        held = imputer.input_missing_val_identifier if imputer in (previous, fill, following) \
            else imputer.missing_val_identifier
        assert held == marker and (held is not marker) == (imputer is fill)
    assert [i.default_value for i in (previous, fill, following)] == [1.5] * 3
    assert fill.imputer_fill_type == "median" and previous.all_args == {"interpolator_type": "prev",
                                                                        "append_transform": False}
    assert all(not hasattr(i, "default_value") for i in imputers[3:])
    with pytest.raises(TypeError, match="previous"):
        QuenloTSImputer.get_default_imputer_list(enable_fillna=False)
    with pytest.raises(TypeError, match="pca"):
        QuenloTSImputer.get_default_imputer_list(append_tranform=True)


def test_filtered_list_keeps_the_available_order():
    imputers = QuenloTSImputer.get_default_imputer_list()
    kept = QuenloTSImputer.filtered_imputer_list(imputers, ["quadratic", "previous", "nothing"])
    assert kept == [imputers[0], imputers[-1]]
    assert QuenloTSImputer.filtered_imputer_list(imputers, ["PCA"]) == []
    two = [catalogue.pca(), catalogue.pca(), catalogue.linear()]
    assert QuenloTSImputer.filtered_imputer_list(two, ["pca"]) == two[:2]
    with pytest.raises(TypeError):
        QuenloTSImputer.filtered_imputer_list(two, 5)
