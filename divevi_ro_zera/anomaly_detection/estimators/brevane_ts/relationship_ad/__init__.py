"""Relationship anomaly pipelines: rows scored by the relations between their
columns. ``UnivariateGraphLassoAD`` (module ``mouloux``) can be imported from
this package."""
from .mouloux import UnivariateGraphLassoAD

__all__ = ["UnivariateGraphLassoAD"]
