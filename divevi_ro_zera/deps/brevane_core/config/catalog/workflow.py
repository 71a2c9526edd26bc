"""Catalog of the workflows that the model store offers."""
from divevi_ro_zera.deps.brevane_core.toolkit import use_channel
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler
from divevi_ro_zera.deps.brevane_core.config.catalog import model

log = use_channel("CFGZOQWFL")
error = error_handler.get(log)


class WorkflowCatalog(model.ModelCatalog):
    """WorkflowCatalog is identical to model catalog in methods, filters.

    All its modules lie under /workflows instead of /blocks.
    """

    def get_workflows(self, username=None, password=None):
        """Every workflow this library may use, with aliases <block_type>_<block_shortname>-workflow_<language>_<description>."""
        all_workflows = self._get_all_artifacts("workflows", username, password)
        return WorkflowCatalog(self.alias_filter_models(all_workflows), self.library_version, self.artifact_path)

    def get_alias_models(self, username=None, password=None):
        """The workflow aliases, <block_type>_<block_shortname>-workflow_<language>_<description>."""
        return self.get_workflows(username, password).filter_non_aliased()

    def filter_non_aliased(self):
        entries = {k: v for k, v in self.items() if len(k.split("_")) == 4}
        return WorkflowCatalog(entries, self.library_version, self.artifact_path)

    def filter_non_latest(self):
        return WorkflowCatalog(self._filter_non_latest(self.filter_non_aliased()), self.library_version,
                               self.artifact_path)

    def get_latest_models(self, username=None, password=None):
        return self.get_workflows(username, password).filter_non_latest()
