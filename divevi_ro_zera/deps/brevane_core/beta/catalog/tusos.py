"""Metadata about a module."""
import posixpath
import sys
import uuid
from dataclasses import dataclass
from typing import List, Optional
from uuid import UUID

from divevi_ro_zera.deps.brevane_core.module import ModuleBase
from divevi_ro_zera.deps.brevane_core.toolkit import use_channel
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler

log = use_channel("MODEL_COMMIT")
error = error_handler.get(log)

_BLOCK_KIND = "block"
_WORKFLOW_KIND = "workflow"
_RESOURCE_KIND = "resource"


@dataclass(frozen=True)
class ImmutableModelCommit:
    """The immutable fields of a model commit.

    repo_path: path of the model's zip archive relative to the repository root ("/" separated).
    name: human-readable name of the model.
    kind: "block", "workflow" or "resource".
    feature: the machine-learning feature the model provides.
    algorithm: the specific algorithm used.
    module_id: id of the module class that loads the archive.
    languages: the languages the model supports.
    library_version: version of the library holding the model's code, at commit time.
    uuid: id of this commit.
    parent_uuid: id of the commit this one updates, or None.
    """

    repo_path: str
    name: str
    kind: str
    feature: str
    algorithm: str
    module_id: str
    languages: Optional[List[str]]
    library_version: str
    uuid: UUID
    parent_uuid: Optional[UUID] = None


class ModelCommitMetadata(ImmutableModelCommit):
    """Interface with ImmutableModelCommit"""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        object.__setattr__(self, "_deleted", False)

    def set_deleted(self, deleted: bool):
        object.__setattr__(self, "_deleted", deleted)

    @property
    def deleted(self) -> bool:
        return self._deleted

    @staticmethod
    def _extract_module_data(loaded_model: ModuleBase):
        module_path = type(loaded_model).__module__
        module_path_list = module_path.split(".")
        if "blocks" in module_path_list:
            kind, kind_idx = _BLOCK_KIND, module_path_list.index("blocks")
        elif "workflows" in module_path_list:
            kind, kind_idx = _WORKFLOW_KIND, module_path_list.index("workflows")
        elif "resources" in module_path_list:
            kind, kind_idx = _RESOURCE_KIND, module_path_list.index("resources")
        else:
            raise ValueError("Not a block, workflow, or resource")
        feature = module_path_list[kind_idx + 1]
        algorithm = module_path_list[kind_idx + 2]
        repo_path_bit = "/".join(module_path_list[kind_idx:kind_idx + 3])
        base_module = sys.modules.get(module_path.split(".")[0])
        assert base_module is not None, "Failed to find the base module!"
        library_version = base_module.lib_config.library_version
        return kind, feature, algorithm, repo_path_bit, library_version

    @classmethod
    def from_loaded_module(cls, model: ModuleBase, name: str, parent_uuid: UUID = None,
                           languages_supported: List[str] = None) -> "ModelCommitMetadata":
        if name is not None and not isinstance(name, str):
            raise TypeError(f"name must be text, got {type(name).__name__}")
        kind, feature, algorithm, repo_path_bit, library_version = cls._extract_module_data(model)
        new_uuid = uuid.uuid4()
        repo_path = posixpath.join(repo_path_bit, name + "_@" + str(new_uuid) + ".zip")
        return ModelCommitMetadata(
            repo_path=repo_path, name=name, kind=kind, feature=feature, algorithm=algorithm,
            module_id=model.MODULE_ID, languages=languages_supported, library_version=library_version,
            uuid=new_uuid, parent_uuid=parent_uuid)
