"""Most logic interacting with remotely uploaded models.  Can load, upload, download, etc."""
from io import BytesIO
import os
import shutil
import tempfile
import zipfile
from typing import Union

import divevi_ro_zera.deps.brevane_core as brevane_core
from divevi_ro_zera.deps.brevane_core.toolkit import use_channel, web
from .toolkit.errors import error_handler
from . import module, ModuleBase

log = use_channel("MDLMNG")
error = error_handler.get(log)

__all__ = ["BLOCK_REGISTRY", "WORKFLOW_REGISTRY", "RESOURCE_REGISTRY", "MODULE_REGISTRY", "get_valid_module_ids",
           "ModelManager"]

BLOCK_REGISTRY = {}
WORKFLOW_REGISTRY = {}
RESOURCE_REGISTRY = {}
MODULE_REGISTRY = {}

# Bounds on what one saved-module archive may unpack to, against archives built to exhaust the disk.
MAX_ARCHIVE_MEMBERS = 100_000
MAX_ARCHIVE_BYTES = 16 * 1024 ** 3


def get_valid_module_ids():
    """Every registered module id with the name of the class that implements it."""
    return {module_id: module_class.__name__ for module_id, module_class in MODULE_REGISTRY.items()}


def _safe_member_name(name):
    """A member name without drive, empty, "." and ".." parts: it cannot leave the extraction folder."""
    name = name.replace("\\", "/")
    if len(name) > 1 and name[1] == ":":
        name = name[2:]
    return "/".join(part for part in name.split("/") if part not in ("", ".", ".."))


def _extract_all(archive, target):
    members = archive.infolist()
    if len(members) > MAX_ARCHIVE_MEMBERS:
        raise ValueError(f"The archive holds {len(members)} members, more than the {MAX_ARCHIVE_MEMBERS} allowed")
    total = sum(member.file_size for member in members)
    if total > MAX_ARCHIVE_BYTES:
        raise ValueError(f"The archive unpacks to {total} bytes, more than the {MAX_ARCHIVE_BYTES} allowed")
    for member in members:
        name = _safe_member_name(member.filename)
        if not name:
            continue
        path = os.path.join(target, *name.split("/"))
        if member.is_dir():
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with archive.open(member) as source, open(path, "wb") as sink:
            shutil.copyfileobj(source, sink)


class ModelManager:
    """Manage the models or resources for library."""

    def __init__(self, artifact_path, model_catalog, resource_catalog, workflow_catalog):
        self.artifact_path = artifact_path
        self.model_catalog = model_catalog
        self.resource_catalog = resource_catalog
        self.workflow_catalog = workflow_catalog
        self.singleton_module_cache = {}

    def load(self, module_path, load_singleton=False, *args, **kwargs):
        """The module saved at ``module_path``: a folder holding ``config.yml``, a zip archive of one (path,
        ``BytesIO`` or ``bytes``). With ``load_singleton`` one object per configuration hash is kept and reused."""
        load_path = brevane_core.lib_config.load_path
        if load_path is not None and isinstance(module_path, str) and not os.path.exists(module_path):
            module_path = os.path.join(load_path, module_path)
        error.type_check("<COR98255419E>", str, BytesIO, bytes, module_path=module_path)
        if isinstance(module_path, str):
            module_path = os.path.normpath(module_path)
        elif isinstance(module_path, bytes):
            module_path = BytesIO(module_path)
        if zipfile.is_zipfile(module_path):
            return self._load_from_zipfile(module_path, load_singleton, *args, **kwargs)
        try:
            return self._load_from_dir(module_path, load_singleton, *args, **kwargs)
        except FileNotFoundError:
            error("<COR80419785E>",
                  FileNotFoundError("Module load path `{}` does not contain a `config.yml` file.".format(module_path)))

    def _load_from_dir(self, module_path, load_singleton, *args, **kwargs):
        module_config = module.ModuleConfig.load(module_path)
        key = module_config.unique_hash
        if load_singleton and key is not None and key in self.singleton_module_cache:
            return self.singleton_module_cache[key]
        module_id = module_config["module_id"]
        module_class = MODULE_REGISTRY.get(module_id)
        if module_class is None:
            error("<COR50207494E>", ValueError("could not find class with MODULE_ID of `{}`".format(module_id)))
        if not (isinstance(module_class, type) and issubclass(module_class, module.ModuleBase)):
            error("<COR18830919E>", TypeError(
                "class `{}` is not a valid module for module load".format(getattr(module_class, "__name__",
                                                                                 module_class))))
        loaded_artifact = module_class.load(module_path, *args, **kwargs)
        if load_singleton and key is not None:
            self.singleton_module_cache[key] = loaded_artifact
        return loaded_artifact

    def _load_from_zipfile(self, module_path, load_singleton, *args, **kwargs):
        extract_path = tempfile.mkdtemp()
        try:
            with zipfile.ZipFile(module_path, "r") as archive:
                _extract_all(archive, extract_path)

            def get_full_path(name):
                return os.path.join(extract_path, name)

            try:
                return self._load_from_dir(extract_path, load_singleton, *args, **kwargs)
            except FileNotFoundError:
                pass
            nested_dirs = [get_full_path(f) for f in os.listdir(extract_path)
                           if os.path.isdir(get_full_path(f)) and not f.startswith("__")]
            if len(nested_dirs) != 1:
                error("<COR06761097E>", FileNotFoundError("Unable to locate archive config due to nested dirs"))
            try:
                return self._load_from_dir(nested_dirs[0], load_singleton, *args, **kwargs)
            except FileNotFoundError:
                error("<COR84410081E>", FileNotFoundError("Unable to locate archive config within top two levels"))
        finally:
            shutil.rmtree(extract_path, ignore_errors=True)

    def get_singleton_model_cache_info(self):
        """Each cached configuration hash with the class of the module cached under it."""
        return {key: type(value) for key, value in self.singleton_module_cache.items()}

    def clear_singleton_cache(self):
        """Forget every cached module."""
        self.singleton_module_cache = {}
