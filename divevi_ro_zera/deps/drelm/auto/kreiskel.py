"""The auto-pipeline base classes, reached from ``deps.drelm.auto``.

``DrelmAuto`` and ``DrelmAutoPipeline`` are the very classes of
``divevi_ro_zera.drelm.joint_optimizers.auto.kreiskel``.
"""
from divevi_ro_zera.drelm.joint_optimizers.auto.kreiskel import DrelmAuto, DrelmAutoPipeline

__all__ = ["DrelmAuto", "DrelmAutoPipeline"]
