"""Host transforms that the engine evaluates over a range of a series."""
from divevi_ro_zera.deps.fennex.data_structures.transforms.UnaryTransform import UnaryTransform

__all__ = ["UnaryTransform"]
