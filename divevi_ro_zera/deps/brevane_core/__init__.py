"""The centre of the block framework: modules, their configuration, the toolkit and the data model."""
from divevi_ro_zera.deps.brevane_core import lib_config, module
from divevi_ro_zera.deps.brevane_core.module import ModuleBase, ModuleConfig

__all__ = ["lib_config", "module", "ModuleBase", "ModuleConfig"]
