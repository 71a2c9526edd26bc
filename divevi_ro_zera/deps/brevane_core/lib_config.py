"""Configuration of the framework centre.

``library_version`` is the library's one version constant. ``load_path`` is
None or a folder under which saved modules named by a relative path are looked
up.
"""
from divevi_ro_zera.lib_config import library_version

load_path = None
