"""The imputer catalogue: short lowercase classes with fixed defaults for seventeen imputers.

Every catalogue class derives from one imputer of the library and only fixes its
constructor: a signature with the catalogue's defaults whose values all go, by keyword,
to the base class. The engine imputers (``previous``, ``fill``, ``next``) fill gaps with the
engine's interpolators; the fourteen library imputers take ``ts_icol_loc`` and
``missing_val_identifier`` (handed on as ``time_column`` and ``missing_values``) and keep
both under their own names.

Default objects (base imputers, model imputers, the random forest of ``predictive``) are made
once, when this module is imported; every instance built without one shares it. The base
classes fit clones of them, so the shared objects themselves are never fitted.

``QuenloTSImputer`` builds the list of all seventeen from one set of settings, filters such
a list by class name and gives display names.
"""
from typing import List
import copy

import numpy as np
from sklearn.ensemble import RandomForestRegressor
from sklearn.impute import KNNImputer

from divevi_ro_zera.drelm.imputers.bufraek import PredictiveImputer
from divevi_ro_zera.morlix.skoustoux import MorlixInterpolator
from divevi_ro_zera.drelm.imputers.brouteik import (  # noqa: F401  (NMFImputer: kept importable here)
    PCAImputer, KernelPCAImputer, TruncatedSVDImputer, NMFImputer, IncrementalPCAImputer)
from divevi_ro_zera.drelm.imputers.toubrel import FlattenIterativeImputer, FlattenKNNImputer
from divevi_ro_zera.drelm.imputers.interpolators import (
    PolynomialImputer, SplineImputer, CubicImputer, QuadraticImputer, AkimaImputer, LinearImputer,
    BaryCentricImputer, PreMLImputer)
from divevi_ro_zera.drelm.imputers.siglaer import ExtendedIterativeImputer

IMPUTER_DISPLAY_NAMES = {
    "previous": "Previous",
    "fill": "Fill",
    "next": "Next",
    "flatten_iterative": "FlattenIterative",
    "cubic": "Cubic",
    "linear": "Linear",
    "kernel_pca": "KernelPCA",
    "pca": "PCA",
    "truncated_svd": "TruncatedSVD",
    "incremental_pca": "IncrementalPCA",
    "flatten_knn": "FlattenKNN",
    "akima": "Akima",
    "barycentric": "Barycentric",
    "polynomial": "Polynomial",
    "predictive": "Predictive",
    "quadratic": "Quadratic",
    "spline": "Spline",
}


class QuenloTSImputer:
    @staticmethod
    def get_default_imputer_list(**parameters):
        """All seventeen catalogue imputers, each built from the keyword settings it takes.

        ``fill`` receives a deep copy of every setting; ``previous`` and ``next`` every setting
        but the fill rule (``imputer_fill_type``, ``imputer_fill_value``); the fourteen
        library imputers every setting but the fill rule, ``ts_ocol_loc`` and
        ``default_value``. A setting that one of the constructors does not take raises its
        ``TypeError``.
        """
        parameters = dict(parameters)
        fill_parameters = copy.deepcopy(parameters)
        for name in ("imputer_fill_type", "imputer_fill_value"):
            parameters.pop(name, None)
        engine = [previous(**parameters), fill(**fill_parameters), next(**parameters)]
        for name in ("ts_ocol_loc", "default_value"):
            parameters.pop(name, None)
        library = [cls(**parameters) for cls in (pca, kernel_pca, truncated_svd, incremental_pca,
                                                 flatten_iterative, flatten_knn, predictive, polynomial,
                                                 spline, cubic, akima, linear, barycentric, quadratic)]
        return engine + library

    @staticmethod
    def filtered_imputer_list(available_imputers: List, valid_imputers: List[str]) -> List:
        """Filter the imputer list to pick only a subset.

        :param available_imputers: a list of initialized imputers, for instance from a call to
            ``get_default_imputer_list``
        :param valid_imputers: a list of strings which name the imputers to include (class names)
        :return: the list of selected initialized imputers, in the order of ``available_imputers``
        """
        return [imputer for imputer in available_imputers if type(imputer).__name__ in valid_imputers]

    @staticmethod
    def get_display_name(imputer):
        """The display name of a catalogue imputer (``KeyError`` for any other class)."""
        return IMPUTER_DISPLAY_NAMES[type(imputer).__name__]

    @staticmethod
    def get_imputer_name(imputer):
        """The imputer's class name followed by "_imputer"."""
        return type(imputer).__name__ + "_imputer"


# --- engine imputers ------------------------------------------------------------------------

class previous(MorlixInterpolator):
    def __init__(self, append_tranform=False, ts_icol_loc=-1, ts_ocol_loc=-1, missing_val_identifier=np.nan,
                 default_value=0.0):
        super().__init__(interpolator_type="prev", append_tranform=append_tranform, ts_icol_loc=ts_icol_loc,
                         ts_ocol_loc=ts_ocol_loc, missing_val_identifier=missing_val_identifier,
                         default_value=default_value)


class fill(MorlixInterpolator):
    def __init__(self, append_tranform=False, ts_icol_loc=-1, ts_ocol_loc=-1, missing_val_identifier=np.nan,
                 default_value=0.0, imputer_fill_type="value", imputer_fill_value=0.0):
        super().__init__(interpolator_type="fill", append_tranform=append_tranform, ts_icol_loc=ts_icol_loc,
                         ts_ocol_loc=ts_ocol_loc, missing_val_identifier=missing_val_identifier,
                         default_value=default_value, imputer_fill_type=imputer_fill_type,
                         imputer_fill_value=imputer_fill_value)


class next(MorlixInterpolator):
    def __init__(self, append_tranform=False, ts_icol_loc=-1, ts_ocol_loc=-1, missing_val_identifier=np.nan,
                 default_value=0.0):
        super().__init__(interpolator_type="next", append_tranform=append_tranform, ts_icol_loc=ts_icol_loc,
                         ts_ocol_loc=ts_ocol_loc, missing_val_identifier=missing_val_identifier,
                         default_value=default_value)


# --- library imputers -----------------------------------------------------------------------

def _keep_catalogue_settings(imputer, ts_icol_loc, missing_val_identifier):
    """The two settings under the catalogue's own names, beside the base's ``time_column`` and
    ``missing_values``."""
    imputer.ts_icol_loc = ts_icol_loc
    imputer.missing_val_identifier = missing_val_identifier


class pca(PCAImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True, order=5,
                 base_imputer=PreMLImputer(), scaler=None, max_iter=10, tol=1e-3, n_components=3, whiten=False,
                 svd_solver="auto", random_state=42):
        super().__init__(time_column=ts_icol_loc, missing_values=missing_val_identifier,
                         enable_fillna=enable_fillna, order=order, base_imputer=base_imputer, scaler=scaler,
                         max_iter=max_iter, tol=tol, n_components=n_components, whiten=whiten,
                         svd_solver=svd_solver, random_state=random_state)
        _keep_catalogue_settings(self, ts_icol_loc, missing_val_identifier)


class kernel_pca(KernelPCAImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True, order=5,
                 base_imputer=PreMLImputer(), scaler=None, max_iter=10, tol=1e-3, n_components=3, kernel="linear",
                 random_state=42):
        super().__init__(time_column=ts_icol_loc, missing_values=missing_val_identifier,
                         enable_fillna=enable_fillna, order=order, base_imputer=base_imputer, scaler=scaler,
                         max_iter=max_iter, tol=tol, n_components=n_components, kernel=kernel,
                         random_state=random_state)
        _keep_catalogue_settings(self, ts_icol_loc, missing_val_identifier)


class truncated_svd(TruncatedSVDImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True, order=5,
                 base_imputer=PreMLImputer(), scaler=None, max_iter=10, tol=1e-3, n_components=3,
                 algorithm="randomized"):
        super().__init__(time_column=ts_icol_loc, missing_values=missing_val_identifier,
                         enable_fillna=enable_fillna, order=order, base_imputer=base_imputer, scaler=scaler,
                         max_iter=max_iter, tol=tol, n_components=n_components, algorithm=algorithm)
        _keep_catalogue_settings(self, ts_icol_loc, missing_val_identifier)


class incremental_pca(IncrementalPCAImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True, order=5,
                 base_imputer=PreMLImputer(), scaler=None, max_iter=10, tol=1e-3, n_components=3, whiten=False,
                 batch_size=None):
        super().__init__(time_column=ts_icol_loc, missing_values=missing_val_identifier,
                         enable_fillna=enable_fillna, order=order, base_imputer=base_imputer, scaler=scaler,
                         max_iter=max_iter, tol=tol, n_components=n_components, whiten=whiten,
                         batch_size=batch_size)
        _keep_catalogue_settings(self, ts_icol_loc, missing_val_identifier)


class flatten_iterative(FlattenIterativeImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True, order=5,
                 base_imputer=PreMLImputer(), model_imputer=ExtendedIterativeImputer(random_state=1)):
        super().__init__(time_column=ts_icol_loc, missing_values=missing_val_identifier,
                         enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                         model_imputer=model_imputer)
        _keep_catalogue_settings(self, ts_icol_loc, missing_val_identifier)


class flatten_knn(FlattenKNNImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True, order=5,
                 base_imputer=PreMLImputer(), model_imputer=KNNImputer()):
        super().__init__(time_column=ts_icol_loc, missing_values=missing_val_identifier,
                         enable_fillna=enable_fillna, order=order, base_imputer=base_imputer,
                         model_imputer=model_imputer)
        _keep_catalogue_settings(self, ts_icol_loc, missing_val_identifier)


class predictive(PredictiveImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True, order=5, max_iter=10,
                 tol=1e-3, base_imputer=PreMLImputer(),
                 base_model=RandomForestRegressor(n_estimators=10, n_jobs=-1, random_state=33)):
        super().__init__(time_column=ts_icol_loc, missing_values=missing_val_identifier,
                         enable_fillna=enable_fillna, order=order, max_iter=max_iter, tol=tol,
                         base_imputer=base_imputer, base_model=base_model)
        _keep_catalogue_settings(self, ts_icol_loc, missing_val_identifier)


class polynomial(PolynomialImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True, order=5):
        super().__init__(time_column=ts_icol_loc, missing_values=missing_val_identifier,
                         enable_fillna=enable_fillna, order=order)
        _keep_catalogue_settings(self, ts_icol_loc, missing_val_identifier)


class spline(SplineImputer):
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True, order=3):
        super().__init__(time_column=ts_icol_loc, missing_values=missing_val_identifier,
                         enable_fillna=enable_fillna, order=order)
        _keep_catalogue_settings(self, ts_icol_loc, missing_val_identifier)


def _interpolation_imputer(name, base):
    """A catalogue class over an interpolation preset that takes the three common settings only."""
    def __init__(self, ts_icol_loc=-1, missing_val_identifier=np.nan, enable_fillna=True):
        base.__init__(self, time_column=ts_icol_loc, missing_values=missing_val_identifier,
                      enable_fillna=enable_fillna)
        _keep_catalogue_settings(self, ts_icol_loc, missing_val_identifier)

    __init__.__qualname__ = name + ".__init__"
    return type(name, (base,), {"__module__": __name__, "__qualname__": name, "__init__": __init__})


cubic = _interpolation_imputer("cubic", CubicImputer)
quadratic = _interpolation_imputer("quadratic", QuadraticImputer)
akima = _interpolation_imputer("akima", AkimaImputer)
linear = _interpolation_imputer("linear", LinearImputer)
barycentric = _interpolation_imputer("barycentric", BaryCentricImputer)
