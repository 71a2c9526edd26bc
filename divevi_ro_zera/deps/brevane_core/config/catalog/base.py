"""The base of the model store's catalogs: name to archive URL, listed from an Artifactory storage area.

A catalog is an ordered, never-changed mapping from artifact (or alias) names to
the URLs of their zip archives, with the running library's version and the
artifact path it was listed under. Names are "_"-separated components; the last
component ends in a "-"-separated timestamp such as 2020-06-18-143720.
"""
import json
import os
import re
import urllib.error
from collections.abc import Mapping
from datetime import datetime

from divevi_ro_zera.deps.brevane_core.config import compare_versions

__all__ = ["BaseCatalog", "_get_timestamp"]

_TIMESTAMP_FORMAT = "%Y-%m-%d-%H%M%S"
_TIMESTAMP = re.compile(r"\d{4}-\d{2}-\d{2}-\d{6}")


def _archive_stem(url):
    """The archive name of a URL: its last "/"-separated segment without a trailing ".zip"."""
    segment = url.split("/")[-1]
    return segment[: -len(".zip")] if segment.endswith(".zip") else segment


def _version_formatter():
    """A formatter of dotted versions into the form names carry: "0.0.5" -> "v0-0-5"."""
    def formatter(ver):
        return "v" + ver.replace(".", "-")
    return formatter


def _get_timestamp(fields):
    """The timestamp of the last "-"-split name piece ("2020-06-18-143720"), or None; never raises."""
    try:
        text = "-".join(fields) if not isinstance(fields, str) else fields
        if not _TIMESTAMP.fullmatch(text):
            return None
        return datetime.strptime(text, _TIMESTAMP_FORMAT)
    except (TypeError, ValueError):
        return None


class BaseCatalog(Mapping):
    """An ordered, read-only mapping from names to archive URLs."""

    def __init__(self, entries, library_version, artifact_path):
        self._entries = dict(entries)
        self.library_version = library_version
        self.artifact_path = artifact_path

    def __getitem__(self, name):
        return self._entries[name]

    def __iter__(self):
        return iter(self._entries)

    def __len__(self):
        return len(self._entries)

    def __repr__(self):
        return f"{type(self).__name__}({self._entries!r}, library_version={self.library_version!r})"

    def _get_all_artifacts(self, area, username=None, password=None):
        """Every archive of ``area`` ("blocks", "workflows", "resources") below ``artifact_path``: name to URL.

        ``artifact_path`` is the storage URL of the repository folder, such as
        http://host/artifactory/api/storage/<repo>/<folder>; missing credentials
        come from ARTIFACTORY_USERNAME and ARTIFACTORY_API_KEY.
        """
        from divevi_ro_zera.deps.brevane_core.toolkit.web import WebClient
        username = os.environ.get("ARTIFACTORY_USERNAME") if username is None else username
        password = os.environ.get("ARTIFACTORY_API_KEY") if password is None else password
        listing_url = f"{self.artifact_path.rstrip('/')}/{area}/?list"
        try:
            response, _ = WebClient.request(listing_url, username, password)
        except urllib.error.HTTPError as failure:
            if failure.code == 404:  # a store without this area holds none of its artifacts
                failure.close()
                return {}
            raise
        try:
            listing = json.loads(response.read().decode("utf-8"))
        finally:
            response.close()
        download_root = self.artifact_path.rstrip("/").replace("/api/storage/", "/", 1)
        artifacts = {}
        for entry in listing.get("files", []):
            uri = entry.get("uri", "").lstrip("/")
            if not uri.endswith(".zip") or "/" in uri:
                continue
            artifacts[uri[: -len(".zip")]] = f"{download_root}/{area}/{uri}"
        return artifacts

    @staticmethod
    def _pieces(name):
        """The "_"-separated components of a name, without a closing timestamp component."""
        parts = name.split("_")
        if len(parts) > 1 and _get_timestamp(parts[-1].split("-")):
            parts = parts[:-1]
        return parts

    def _filter_begin(self, *values):
        """Entries whose first component equals one of ``values``."""
        return {k: v for k, v in self.items() if self._pieces(k)[0] in values}

    def _filter_inner(self, *values, formatter=lambda value: value):
        """Entries with a component between the first and the closing one equal to one of the formatted ``values``."""
        wanted = {formatter(value) for value in values}
        return {k: v for k, v in self.items() if wanted.intersection(self._pieces(k)[1:-1])}

    def _filter_end(self, *values):
        """Entries whose closing component (the description: the last one before a timestamp) is one of ``values``."""
        return {k: v for k, v in self.items() if len(self._pieces(k)) > 1 and self._pieces(k)[-1] in values}

    def _filter_non_latest(self, alias_catalog):
        """The artifacts the aliases of ``alias_catalog`` point to: name to URL, no alias names."""
        by_url = {url: name for name, url in self.items() if name not in alias_catalog}
        return {by_url[url]: url for url in alias_catalog.values() if url in by_url}

    @classmethod
    def compare_module_versions(cls, first, second):
        """1 when the component dictionary ``first`` is newer than ``second``, 0 when the same version, -1 older."""
        order = compare_versions(first["library_version"], second["library_version"])
        if order:
            return order
        a, b = first.get("timestamp"), second.get("timestamp")
        if a == b:
            return 0
        if a is None or (b is not None and a < b):
            return -1
        return 1
