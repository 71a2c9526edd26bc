"""Parameter grids of the pipeline search, reached from the joint optimisers.

``DrelmParamGrid`` is the very class of ``divevi_ro_zera.deps.drelm.pipeline.taestek``.
"""
from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid

__all__ = ["DrelmParamGrid"]
