"""The interpolating imputers, reached from ``deps.drelm.imputation``.

The seven presets are the very classes of ``divevi_ro_zera.drelm.imputers.interpolators``:
each fills the missing cells of a series table with one interpolation method (akima,
barycentric, cubic, quadratic, linear, polynomial, spline) and is built with no arguments
by the imputer stage table.
"""
from divevi_ro_zera.drelm.imputers.interpolators import (AkimaImputer, BaryCentricImputer, CubicImputer,
                                                          LinearImputer, PolynomialImputer, QuadraticImputer,
                                                          SplineImputer)

__all__ = ["AkimaImputer", "BaryCentricImputer", "CubicImputer", "QuadraticImputer", "LinearImputer",
           "PolynomialImputer", "SplineImputer"]
