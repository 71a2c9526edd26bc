"""Resource Catalog used to obtain available resources, and filter them based on qualifiers."""
from divevi_ro_zera.deps.brevane_core.toolkit import isvalidversion, use_channel
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler
from divevi_ro_zera.deps.brevane_core.config.catalog import base
from divevi_ro_zera.deps.brevane_core import config

log = use_channel("CFGZOQRSC")
error = error_handler.get(log)


class ResourceCatalog(base.BaseCatalog):
    """Resources of the model store: artifact names
    <resource_type>_<resource_shortname>_v<lib_ver>_<block_type>_<block_shortname>[_lang_<lang>]_<description>_<timestamp>
    and aliases <resource_type>_<resource_shortname>_<block_type>_<block_shortname>_<language>_<description>."""

    def get_resources(self, username=None, password=None):
        resources = self._get_all_artifacts("resources", username, password)
        return ResourceCatalog(self.alias_filter_resources(resources), self.library_version, self.artifact_path)

    def get_alias_resources(self, username=None, password=None):
        return self.get_resources(username, password).filter_non_aliased()

    def get_latest_resources(self, username=None, password=None):
        return self.get_resources(username, password).filter_non_latest()

    def filter_non_aliased(self):
        entries = {k: v for k, v in self.items() if self.is_aliased(k)}
        return ResourceCatalog(entries, self.library_version, self.artifact_path)

    def filter_non_latest(self):
        return ResourceCatalog(self._filter_non_latest(self.filter_non_aliased()), self.library_version,
                               self.artifact_path)

    def _narrowed(self, entries):
        return ResourceCatalog(entries, self.library_version, self.artifact_path)

    def filter_by_resource_type(self, *resource_types):
        """Filter resources by resource type(s), e.g. "file"."""
        return self._narrowed(self._filter_begin(*resource_types))

    def filter_by_resource_shortname(self, *resource_shortnames):
        """Filter resources by resource shortname(s), e.g. "path"."""
        return self._narrowed(self._filter_inner(*resource_shortnames))

    def filter_by_block_type(self, *block_types):
        """Filter resources by block type(s), e.g. "entity-mentions"."""
        return self._narrowed(self._filter_inner(*block_types))

    def filter_by_block_shortname(self, *block_shortnames):
        """Filter resources by block shortname(s)."""
        return self._narrowed(self._filter_inner(*block_shortnames))

    def filter_by_language(self, *languages):
        """Filter resources by language code(s), e.g. "zh-cn"; a multi-lingual resource has none."""
        return self._narrowed(self._filter_inner(*languages))

    def filter_by_library_version(self, *library_versions):
        """Filter resources by version(s) of the library that made them, e.g. "0.0.5".

        Requires non-aliased keys (those of get_latest_resources, or the artifact entries of get_resources).
        """
        return self._narrowed(self._filter_inner(*library_versions, formatter=base._version_formatter()))

    def filter_by_resource_description(self, *descriptions):
        """Filter resources by description(s), e.g. "stock"."""
        return self._narrowed(self._filter_end(*descriptions))

    @staticmethod
    def _split_resource_key(resource_key):
        error.type_check("<COR53460717E>", str, resource_key=resource_key)
        parts = resource_key.split("_")

        def first():
            return parts.pop(0) if parts else None

        resource_type = first()
        resource_shortname = first()
        library_version = None
        if parts and not ResourceCatalog.is_aliased(resource_key):
            library_version = ".".join(parts.pop(0).lstrip("v").split("-"))
        timestamp = base._get_timestamp(parts.pop().split("-")) if parts else None
        description = parts.pop() if parts else None
        language = None
        if len(parts) >= 2 and parts[-2] == "lang":
            language = parts.pop()
            parts.pop()
        block_type = first()
        block_shortname = first()
        return {"resource_type": resource_type, "resource_shortname": resource_shortname,
                "library_version": library_version, "block_type": block_type, "block_shortname": block_shortname,
                "language": language, "description": description, "timestamp": timestamp}

    @staticmethod
    def _check_valid_resource(resource_dict):
        for value in (resource_dict["resource_type"], resource_dict["resource_shortname"],
                      isvalidversion(resource_dict["library_version"]), resource_dict["timestamp"]):
            if not value:
                return value
        return resource_dict["description"]

    def alias_filter_resources(self, resources):
        error.type_check("<COR50327132E>", dict, resources=resources)
        output = dict(resources)
        for name, url in resources.items():
            log.debug("For resource: {}".format(name))
            parts = self._split_resource_key(name)
            if not self._check_valid_resource(parts):
                log.debug("First level invalid resource: {}".format(name))
                if not isinstance(url, str):
                    log.debug("Catalog value invalid and will not be returned: %s", name)
                    del output[name]
                elif not self._check_valid_resource(self._split_resource_key(base._archive_stem(url))):
                    log.debug("Invalid zip resource found and will not be returned: %s", name)
                    del output[name]
                continue
            log.debug("Resource %s is considered valid", name)
            if config.compare_versions(parts["library_version"], self.library_version) == 1:
                log.debug("Resource %s requires library version >= %s", name, parts["library_version"])
                del output[name]
                continue
            alias = "_".join([parts["resource_type"], parts["resource_shortname"], parts["block_type"] or "multi",
                              parts["block_shortname"] or "multi", parts["language"] or "multi",
                              parts["description"]])
            log.debug("Resource %s has alias %s", name, alias)
            if alias not in output:
                output[alias] = url
                continue
            current = self._split_resource_key(base._archive_stem(output[alias]))
            if current.get("library_version") is not None and parts.get("library_version") is not None:
                this_is_newer = base.BaseCatalog.compare_module_versions(parts, current)
                if this_is_newer == 0:
                    raise AssertionError("Two resources are exactly the same version! This: {0}".format(name))
                if this_is_newer == 1:
                    output[alias] = url
        return output

    @staticmethod
    def is_aliased(key):
        return len(key.split("_")) == 6
