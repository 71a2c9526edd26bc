"""The centre of the block framework: modules, their configuration, registration and loading.

``block(id, name, version)`` and ``workflow(id, description, version)`` are
class decorators that register a module class under its module id in
``MODULE_REGISTRY`` (and ``BLOCK_REGISTRY``/``WORKFLOW_REGISTRY``) and set its
``MODULE_ID``, ``MODULE_NAME`` and ``BLOCK_CLASS``/``WORKFLOW_CLASS``.
``load(path)`` loads a saved module through a ``ModelManager``.
"""
from divevi_ro_zera.deps.brevane_core import lib_config, module
from divevi_ro_zera.deps.brevane_core.module import ModuleBase, ModuleConfig
from divevi_ro_zera.deps.brevane_core.bosvex import (BLOCK_REGISTRY, MODULE_REGISTRY, RESOURCE_REGISTRY,
                                                     WORKFLOW_REGISTRY, ModelManager, get_valid_module_ids)

__all__ = ["lib_config", "module", "ModuleBase", "ModuleConfig", "block", "workflow", "load",
           "BLOCK_REGISTRY", "WORKFLOW_REGISTRY", "RESOURCE_REGISTRY", "MODULE_REGISTRY", "get_valid_module_ids",
           "ModelManager"]


def _class_path(cls):
    path = f"{cls.__module__}.{cls.__name__}"
    prefix = "divevi_ro_zera.deps."
    return path[len(prefix):] if path.startswith(prefix) else path


def _register(kind_registry, class_attribute, module_id, name, version):
    def decorate(cls):
        cls.MODULE_ID = module_id
        cls.MODULE_NAME = name
        cls.MODULE_VERSION = version
        setattr(cls, class_attribute, _class_path(cls))
        MODULE_REGISTRY[module_id] = cls
        kind_registry[module_id] = cls
        return cls

    return decorate


def block(id, name, version):
    """Class decorator: a block registered under the module id ``id``."""
    return _register(BLOCK_REGISTRY, "BLOCK_CLASS", id, name, version)


def workflow(id, description, version):
    """Class decorator: a workflow registered under the module id ``id``."""
    return _register(WORKFLOW_REGISTRY, "WORKFLOW_CLASS", id, description, version)


_default_manager = None


def load(path, *args, **kwargs):
    """The module saved at ``path`` (a folder, zip archive, ``BytesIO`` or ``bytes``), fully read before it returns."""
    global _default_manager
    if _default_manager is None:
        _default_manager = ModelManager(None, None, None, None)
    return _default_manager.load(path, False, *args, **kwargs)
