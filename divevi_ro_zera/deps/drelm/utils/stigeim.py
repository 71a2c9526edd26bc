"""Stage table of the interpolating imputers.

``get_timeseries_imputers_dag()`` returns a new stage list of one stage whose seven rows
are the interpolating imputers, each built with its defaults (no time column, NaN marks a
missing cell, what interpolation leaves missing is filled, ``order`` 1 for the polynomial
and spline imputers), so that a pipeline search tries every interpolation method as one
candidate.
"""
from divevi_ro_zera.deps.drelm.imputation.interpolators import AkimaImputer
from divevi_ro_zera.deps.drelm.imputation.interpolators import BaryCentricImputer
from divevi_ro_zera.deps.drelm.imputation.interpolators import CubicImputer
from divevi_ro_zera.deps.drelm.imputation.interpolators import QuadraticImputer
from divevi_ro_zera.deps.drelm.imputation.interpolators import LinearImputer
from divevi_ro_zera.deps.drelm.imputation.interpolators import PolynomialImputer
from divevi_ro_zera.deps.drelm.imputation.interpolators import SplineImputer


def get_timeseries_imputers_dag():
    """A new one-stage table of the seven interpolating imputers, new instances at every call."""
    stage = [
        ("akimaimputer", AkimaImputer()),
        ("barycentricimputer", BaryCentricImputer()),
        ("cubicimputer", CubicImputer()),
        ("quadraticimputer", QuadraticImputer()),
        ("linearimputer", LinearImputer()),
        ("polynomialimputer", PolynomialImputer()),
        ("splineImputer", SplineImputer()),
    ]
    return [stage]
