"""The flattening window transformers of the windowed pipeline estimator, at the path it imports
them from.

These are the very classes of ``divevi_ro_zera.deps.drelm.preprocessing.drazou``
(not copies or subclasses), so that instance tests on the estimator's steps see
the classes the steps were built from, and pickles name one module.
"""
from divevi_ro_zera.deps.drelm.preprocessing.drazou import (
    Flatten, DifferenceFlatten, LocalizedFlatten, DifferenceFlattenX, LocalizedFlattenX, NormalizedFlatten,
    DifferenceNormalizedFlatten)

__all__ = ["Flatten", "DifferenceFlatten", "LocalizedFlatten", "DifferenceFlattenX", "LocalizedFlattenX",
           "NormalizedFlatten", "DifferenceNormalizedFlatten"]
