"""Services of the framework centre: log channels, coded errors, file helpers and version texts."""
from divevi_ro_zera.deps.brevane_core.toolkit import fileio
from divevi_ro_zera.deps.brevane_core.toolkit._channels import Channel, logged_function, use_channel
from divevi_ro_zera.deps.brevane_core.toolkit._versions import isvalidversion
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler

__all__ = ["Channel", "use_channel", "logged_function", "fileio", "isvalidversion", "error_handler"]
