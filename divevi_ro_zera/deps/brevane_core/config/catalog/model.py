"""Catalog of the block models that the model store offers, by artifact name and alias."""
from re import match

from divevi_ro_zera.deps.brevane_core.toolkit import use_channel
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler
from divevi_ro_zera.deps.brevane_core.config.catalog import base
from divevi_ro_zera.deps.brevane_core import config

log = use_channel("CFGZOQMDL")
error = error_handler.get(log)

_VERSION_PIECE = r"^v[0-9]+\-[0-9]+\-[0-9]+$"


class ModelCatalog(base.BaseCatalog):
    """Catalog of models available for download."""

    def get_models(self, username=None, password=None):
        """Every model of the store's "blocks" area this library may use, full names and aliases."""
        all_models = self._get_all_artifacts("blocks", username, password)
        return ModelCatalog(self.alias_filter_models(all_models), self.library_version, self.artifact_path)

    def get_alias_models(self, username=None, password=None):
        """The alias names only (each the latest version of its family)."""
        return self.get_models(username, password).filter_non_aliased()

    def get_latest_models(self, username=None, password=None):
        """The latest version of each family under its full name."""
        return self.get_models(username, password).filter_non_latest()

    def filter_non_aliased(self):
        """The entries whose names have the alias shape (four "_"-separated parts)."""
        entries = {k: v for k, v in self.items() if len(k.split("_")) == 4}
        return ModelCatalog(entries, self.library_version, self.artifact_path)

    def filter_non_latest(self):
        """The artifacts that the aliases point to, under their full names."""
        return ModelCatalog(self._filter_non_latest(self.filter_non_aliased()), self.library_version,
                            self.artifact_path)

    def filter_by_block_type(self, *block_types):
        """Filter models by block type(s).

        Args:
            block_types: block types, e.g. "entity-mentions"

        Returns:
            New instance of ModelCatalog with models in accordance with the filter.
        """
        return ModelCatalog(self._filter_begin(*block_types), self.library_version, self.artifact_path)

    def filter_by_block_shortname(self, *block_shortnames):
        """Filter models by block shortname(s).

        Returns:
            New instance of ModelCatalog with models in accordance with the filter.
        """
        return ModelCatalog(self._filter_inner(*block_shortnames), self.library_version, self.artifact_path)

    def filter_by_model_language(self, *model_languages):
        """Filter models by model language(s).

        Args:
            model_languages: language codes, e.g. "zh-cn"

        Returns:
            New instance of ModelCatalog with models in accordance with the filter.
        """
        return ModelCatalog(self._filter_inner(*model_languages), self.library_version, self.artifact_path)

    def filter_by_library_version(self, *library_versions):
        """Filter models by version(s) of the configured library.

        Args:
            library_versions: dotted versions, e.g. "0.0.5"

        Returns:
            New instance of ModelCatalog with models in accordance with the filter.
        """
        cls = ModelCatalog
        formatter = base._version_formatter()
        entries = self._filter_inner(*library_versions, formatter=formatter)
        return cls(entries, self.library_version, self.artifact_path)

    def filter_by_model_description(self, *model_descriptions):
        """Filter models by model description(s).

        Args:
            model_descriptions: descriptions, e.g. "stock"

        Returns:
            New instance of ModelCatalog with models in accordance with the filter.
        """
        return ModelCatalog(self._filter_end(*model_descriptions), self.library_version, self.artifact_path)

    @staticmethod
    def _split_model_name(model):
        """The six components of an artifact name (None where the name carries none)."""
        error.type_check("<COR89833884E>", str, model=model)
        pieces = model.split("_")
        block_type = pieces[0]
        block_shortname = pieces[1] if len(pieces) >= 2 else None
        library_version = None
        if len(pieces) >= 3 and match(_VERSION_PIECE, pieces[2]):
            library_version = ".".join(pieces[2].lstrip("v").split("-"))
        language = None
        if "lang_" in model:
            language = model.split("lang_")[-1].split("_")[0]
        fields = pieces[-1].split("-")
        timestamp = base._get_timestamp(fields)
        description = None
        if language:
            description = model.split("lang_" + language + "_")[-1].split("_")[0]
        elif timestamp:
            prefix = "-".join(fields[:3])
            description = model.split(prefix)[0].strip("_").split("_")[-1]
        return {"block_type": block_type, "block_shortname": block_shortname, "library_version": library_version,
                "language": language, "description": description, "timestamp": timestamp}

    @staticmethod
    def _is_model_name_valid(name_dict):
        for key in ("block_type", "block_shortname", "library_version", "timestamp"):
            if not name_dict[key]:
                return False
        return True

    def alias_filter_models(self, models):
        """``models`` without invalid and too-new names, with an alias for the latest version of each family."""
        error.type_check("<COR85584002E>", dict, models=models)
        output_models = dict(models)
        for model in models:
            url = models[model]
            name_dict = ModelCatalog._split_model_name(model)
            if not ModelCatalog._is_model_name_valid(name_dict):
                if not ModelCatalog._is_model_name_valid(ModelCatalog._split_model_name(base._archive_stem(url))):
                    log.debug("Invalid zip model found and will not be returned: %s", model)
                    del output_models[model]
                continue
            log.debug("Model %s is considered valid", model)
            model_ver = name_dict["library_version"]
            if config.compare_versions(model_ver, self.library_version) == 1:
                log.debug("Model %s requires library version >= %s", model, model_ver)
                del output_models[model]
                continue
            components = [name_dict[k] for k in ("block_type", "block_shortname", "language", "description")]
            if not all(components):
                continue
            alias_name = "_".join(components)
            log.debug("Model %s has alias %s", model, alias_name)
            if alias_name not in output_models:
                output_models[alias_name] = url
                continue
            other_name_dict = ModelCatalog._split_model_name(base._archive_stem(output_models[alias_name]))
            this_is_newer = base.BaseCatalog.compare_module_versions(name_dict, other_name_dict)
            if this_is_newer == 0:
                raise AssertionError("Two models are exactly the same version! This: {0}".format(model))
            if this_is_newer == 1:
                output_models[alias_name] = url
        return output_models
