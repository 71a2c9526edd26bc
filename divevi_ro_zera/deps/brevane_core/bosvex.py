"""Most logic interacting with remotely uploaded models.  Can load, upload, download, etc."""
from io import BytesIO
import errno
import json
import os
import urllib.error
import shutil
import tempfile
import zipfile
from typing import Union

import divevi_ro_zera.deps.brevane_core as brevane_core
from divevi_ro_zera.deps.brevane_core.toolkit import fileio, use_channel, web
from .toolkit.errors import error_handler
from . import module, signing, ModuleBase

log = use_channel("MDLMNG")
error = error_handler.get(log)

__all__ = ["BLOCK_REGISTRY", "WORKFLOW_REGISTRY", "RESOURCE_REGISTRY", "MODULE_REGISTRY", "get_valid_module_ids",
           "ModelManager"]

BLOCK_REGISTRY = {}
WORKFLOW_REGISTRY = {}
RESOURCE_REGISTRY = {}
MODULE_REGISTRY = {}

# Bounds on what one saved-module archive may unpack to, against archives built to exhaust the disk:
# its members, its bytes, the size of its configuration (read before anything is written) and the
# free space that unpacking must leave on the file system that receives it.
MAX_ARCHIVE_MEMBERS = 100_000
MAX_ARCHIVE_BYTES = 16 * 1024 ** 3
MAX_CONFIG_BYTES = 1024 ** 2
MIN_FREE_BYTES_LEFT = 256 * 1024 ** 2
# The receipt a download keeps of its archive's signature: a signature and the names it covers.
_MAX_RECEIPT_BYTES = 4096


def get_valid_module_ids():
    """Every registered module id with the name of the class that implements it."""
    return {module_id: module_class.__name__ for module_id, module_class in MODULE_REGISTRY.items()}


def _safe_member_name(name):
    """A member name without drive, empty, "." and ".." parts: it cannot leave the extraction folder."""
    name = name.replace("\\", "/")
    if len(name) > 1 and name[1] == ":":
        name = name[2:]
    return "/".join(part for part in name.split("/") if part not in ("", ".", ".."))


class _ArchiveLayout:
    """Where a module archive keeps its configuration: ``config`` is the member `config.yml` at the
    top of the archive, else the one in its single top-level folder (folders whose names begin
    with "__" do not count), else None; ``folders`` are those top-level folders."""

    def __init__(self, members):
        files, folders = {}, []
        for member in members:
            name = _safe_member_name(member.filename)
            if not name:
                continue
            top, _, rest = name.partition("/")
            if (rest or member.is_dir()) and not top.startswith("__") and top not in folders:
                folders.append(top)
            if not member.is_dir():
                files[name] = member
        self.folders = folders
        self.config = files.get(module.CONFIG_FILE)
        if self.config is None and len(folders) == 1:
            self.config = files.get(folders[0] + "/" + module.CONFIG_FILE)


def _read_config(archive, member):
    """The module configuration of the archive member ``member``, read before anything is unpacked."""
    where = f"`{member.filename}` of the archive"
    if member.file_size > MAX_CONFIG_BYTES:
        raise ValueError(f"{where} holds {member.file_size} bytes, more than the {MAX_CONFIG_BYTES} allowed")
    with archive.open(member) as source:
        return module.ModuleConfig.parse(source.read(MAX_CONFIG_BYTES + 1), where)


def _existing_folder(path):
    """``path`` or its nearest existing ancestor: where the free space of ``path`` is measured."""
    path = os.path.abspath(path)
    while not os.path.isdir(path) and os.path.dirname(path) != path:
        path = os.path.dirname(path)
    return path


def _inspect_archive(archive):
    """(members, layout, configuration) of a module archive, read without writing anything."""
    members = archive.infolist()
    if len(members) > MAX_ARCHIVE_MEMBERS:
        raise ValueError(f"The archive holds {len(members)} members, more than the {MAX_ARCHIVE_MEMBERS} allowed")
    layout = _ArchiveLayout(members)
    config = None if layout.config is None else _read_config(archive, layout.config)
    return members, layout, config


def _extract_all(archive, target):
    """Unpack the module archive ``archive`` into the folder ``target``: its configuration is found and
    read first, and its size checked against the bounds, before anything is written."""
    members, layout, _ = _inspect_archive(archive)
    if layout.config is None:
        raise FileNotFoundError(f"The archive holds no `{module.CONFIG_FILE}` at its top level or in its single "
                                "top-level folder: it is no saved module")
    _unpack(archive, members, target)


def _unpack(archive, members, target):
    # The zip reader yields no more than a member's recorded size, so these sizes bound what is written.
    total = sum(member.file_size for member in members)
    if total > MAX_ARCHIVE_BYTES:
        raise ValueError(f"The archive unpacks to {total} bytes, more than the {MAX_ARCHIVE_BYTES} allowed")
    folder = _existing_folder(target)
    free = shutil.disk_usage(folder).free
    if total > free - MIN_FREE_BYTES_LEFT:
        raise OSError(errno.ENOSPC, f"The archive unpacks to {total} bytes, which would leave less than the "
                                    f"{MIN_FREE_BYTES_LEFT} bytes free that unpacking must leave on {folder} "
                                    f"({free} bytes free)")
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


def _module_class(module_config):
    """The registered module class of a module configuration."""
    module_id = module_config["module_id"]
    module_class = MODULE_REGISTRY.get(module_id)
    if module_class is None:
        error("<COR50207494E>", ValueError("could not find class with MODULE_ID of `{}`".format(module_id)))
    if not (isinstance(module_class, type) and issubclass(module_class, module.ModuleBase)):
        error("<COR18830919E>", TypeError(
            "class `{}` is not a valid module for module load".format(getattr(module_class, "__name__",
                                                                             module_class))))
    return module_class


_STORE_AREAS = ("blocks", "workflows", "resources")


def _store_path(url):
    """The path of a model store's archive below the store folder: its area and file ("blocks/x.zip")."""
    return "/".join(url.split("/")[-2:])


def _module_signature_fields(store_path):
    """What the signature of a module archive in the model store covers beside its digest: the archive's
    name (which carries the module's kind, version, language and time stamp) and its path in the store."""
    name = store_path.rsplit("/", 1)[-1]
    return {"module": name[: -len(".zip")] if name.endswith(".zip") else name, "store_path": store_path}


def _receipt_path(model_dir):
    """The hidden file beside a downloaded module's folder that keeps what its archive's signature said."""
    parent, name = os.path.split(os.path.normpath(model_dir))
    return os.path.join(parent, "." + name + ".store-signature")


def _require_credentials(username, password):
    if username is None or password is None:
        error("<COR30723302E>", ValueError(
            "Please either pass in username/password as arguments or set the environment variables: "
            "`ARTIFACTORY_USERNAME` and `ARTIFACTORY_API_KEY` to download models."))


def _check_module_name(name):
    """A module name becomes a file and folder name: it must be one plain path component."""
    if not isinstance(name, str) or not name or name in (".", "..") or "/" in name or "\\" in name \
            or os.sep in name or "\0" in name:
        raise ValueError(f"Module names are single path components: {name!r}")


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
        if not isinstance(module_path, str):
            raise ValueError("The module bytes are no zip archive: `load` takes the path of a module folder (one "
                             "holding `config.yml`) or a zip archive of one, as a path, `BytesIO` or `bytes`")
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
        loaded_artifact = _module_class(module_config).load(module_path, *args, **kwargs)
        if load_singleton and key is not None:
            self.singleton_module_cache[key] = loaded_artifact
        return loaded_artifact

    def _load_from_zipfile(self, module_path, load_singleton, *args, **kwargs):
        extract_path = tempfile.mkdtemp()
        try:
            with zipfile.ZipFile(module_path, "r") as archive:
                # The configuration is found and checked before anything is unpacked.
                members, layout, config = _inspect_archive(archive)
                if config is None and len(layout.folders) != 1:
                    error("<COR06761097E>", FileNotFoundError("Unable to locate archive config due to nested dirs"))
                if config is None:
                    error("<COR84410081E>", FileNotFoundError("Unable to locate archive config within top two levels"))
                _module_class(config)
                _unpack(archive, members, extract_path)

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

    def fetch(self, module_name, username=None, password=None, parent_dir=None, show_progress_bar=False):
        """Download the archive of ``module_name`` (an artifact or alias name of one of the three catalogs) into
        ``parent_dir`` (default: the working directory) as ``<module_name>.zip``; returns its absolute path."""
        if not username:
            username = os.environ.get("ARTIFACTORY_USERNAME")
        if not password:
            password = os.environ.get("ARTIFACTORY_API_KEY")
        _require_credentials(username, password)
        return self._fetch(module_name, username, password, parent_dir, show_progress_bar)[0]

    def _fetch(self, module_name, username, password, parent_dir, show_progress_bar):
        """``fetch`` without the credential check: (the archive's local path, its URL)."""
        _check_module_name(module_name)
        parent = os.path.normpath(os.path.abspath(parent_dir if parent_dir else os.getcwd()))
        archive_path = os.path.join(parent, module_name) + "." + "zip"
        url = None
        for listing in (self.model_catalog.get_models(username, password),
                        self.workflow_catalog.get_workflows(username, password),
                        self.resource_catalog.get_resources(username, password)):
            if module_name in listing:
                url = listing.get(module_name)
        if not url:
            error("<COR22599008E>", ValueError("Invalid module name: `{}`".format(module_name)))
        path = web.WebClient.request_chunks(url, username, password, archive_path,
                                            show_progress_bar=show_progress_bar)
        return path, url

    @staticmethod
    def _fetch_signature(url, username, password):
        """The text of the signature beside the archive at ``url`` (bounded), or None when the store has none."""
        try:
            response, _ = web.WebClient.request(url + signing.SIGNATURE_SUFFIX, username, password)
        except urllib.error.HTTPError as failure:
            failure.close()
            if failure.code != 404:
                log.warning("The signature of %s could not be fetched (HTTP %s): it loads as unsigned", url,
                            failure.code)
            return None
        try:
            raw = response.read(signing.MAX_SIGNATURE_BYTES + 1)
        finally:
            response.close()
        return raw if len(raw) <= signing.MAX_SIGNATURE_BYTES else b""

    def _keep_receipt(self, model_dir, archive_path, url, signature):
        """Beside the module folder, keep what the archive's signature said (its HMAC, the archive's digest
        and the signed fields), so that a later load of the folder is decided as the download's would be."""
        receipt = _receipt_path(model_dir)
        if signature is None:
            return
        try:
            content = json.loads(signature.decode("ascii"))
        except (UnicodeDecodeError, ValueError):
            content = None
        if not isinstance(content, dict):
            content = {"format": None}  # kept so that a configured key refuses the altered signature
        content = {"format": content.get("format"), "algorithm": content.get("algorithm"),
                   "hmac": content.get("hmac"), "archive_sha256": signing.archive_sha256(archive_path),
                   "fields": _module_signature_fields(_store_path(url))}
        with fileio.completed(receipt) as partial, open(partial, "w", encoding="ascii") as sink:
            json.dump(content, sink)

    def upload(self, archive_path, area, username=None, password=None):
        """Put the module archive ``archive_path`` (a zip file named ``<artifact name>.zip``) into the model
        store's ``area`` ("blocks", "workflows" or "resources"); returns its URL.

        With a store key in ``DIVEVI_STORE_KEY`` the archive is signed (its digest, name and path in the store)
        and the signature is put beside it as ``<archive>.zip.sig``, which ``download_and_load`` verifies.
        """
        if not username:
            username = os.environ.get("ARTIFACTORY_USERNAME")
        if not password:
            password = os.environ.get("ARTIFACTORY_API_KEY")
        if area not in _STORE_AREAS:
            raise ValueError(f"The model store's areas are {', '.join(_STORE_AREAS)}, not {area!r}")
        name = os.path.basename(archive_path)
        _check_module_name(name)
        if not name.endswith(".zip") or not zipfile.is_zipfile(archive_path):
            raise ValueError(f"`{archive_path}` is no zip archive named `<artifact name>.zip`")
        url = f"{self.artifact_path.rstrip('/').replace('/api/storage/', '/', 1)}/{area}/{name}"
        with tempfile.TemporaryDirectory() as folder:
            signature, key = None, signing.store_key()
            if key is not None:
                signature = os.path.join(folder, name + signing.SIGNATURE_SUFFIX)
                with open(signature, "w", encoding="ascii") as sink:
                    sink.write(signing.signature_text(key, archive_path, _module_signature_fields(f"{area}/{name}")))
            self._put(url, archive_path, username, password)
            if signature is not None:
                self._put(url + signing.SIGNATURE_SUFFIX, signature, username, password)
        return url

    @staticmethod
    def _put(url, path, username, password):
        response, body = web.WebClient.request(url, username, password, filename=path, method="PUT")
        try:
            response.read()
        finally:
            response.close()
            body.close()

    def extract(self, zip_path, model_path, force_overwrite=False):
        """Unpack the archive ``zip_path`` into ``model_path`` unless something is already there; its absolute path."""
        model_path = os.path.normpath(os.path.abspath(model_path))
        if not force_overwrite and os.path.exists(model_path):
            log.info("INFO: Skipped extraction. Archive already extracted in directory: %s", model_path)
            return model_path
        receipt = _receipt_path(model_path)
        if os.path.lexists(receipt):
            os.remove(receipt)  # what a signature said of another archive does not hold for this one
        with zipfile.ZipFile(zip_path, "r") as archive:
            _extract_all(archive, model_path)
        return model_path

    def download(self, model_name, username=None, password=None, parent_dir=None, force_overwrite=False,
                 show_progress_bar=False):
        """The folder of ``model_name`` under ``parent_dir``, downloaded and unpacked unless already there."""
        if not username:
            username = os.environ.get("ARTIFACTORY_USERNAME")
        if not password:
            password = os.environ.get("ARTIFACTORY_API_KEY")
        _check_module_name(model_name)
        parent = os.path.normpath(os.path.abspath(parent_dir if parent_dir else os.getcwd()))
        model_dir = os.path.normpath(os.path.abspath(os.path.join(parent, model_name)))
        if not os.path.exists(parent):
            error("<COR17079245E>", FileNotFoundError("Directory '{}' does not exist.".format(parent)))
        if not force_overwrite and os.path.exists(model_dir):
            log.info("INFO: Skipped download. Model already downloaded in directory: %s", parent)
            return model_dir
        _require_credentials(username, password)
        archive_path, url = self._fetch(model_name, username, password, parent, show_progress_bar)
        try:
            signature = self._fetch_signature(url, username, password)
            model_dir = self.extract(archive_path, model_dir, force_overwrite)
            self._keep_receipt(model_dir, archive_path, url, signature)
        finally:
            os.remove(archive_path)
        return model_dir

    def download_and_load(self, model_name, username=None, password=None, parent_dir=None, force_overwrite=False,
                          show_progress_bar=False, *args, trusted=False, **kwargs):
        """Download (unless already there), unpack and load the module ``model_name``.

        The module comes from the model store, and a pickle runs whatever code it names, so it loads as
        saved only when it authenticates: uploaded with a signature under the store key in
        ``DIVEVI_STORE_KEY`` that verifies. Otherwise it is refused with a ``signing.StoreRefusal``
        naming the module and the ways to load it: ``signing.UnsignedArchiveError`` for an archive
        without a signature (or any archive when no key is set), ``signing.AlteredArchiveError`` for a
        signature that does not verify. ``trusted=True`` loads it as saved all the same (the caller's
        word for the whole store).
        """
        path = self.download(model_name, username, password, parent_dir, force_overwrite,
                             show_progress_bar=show_progress_bar)
        self._load_mode(model_name, path, trusted)  # AS_SAVED, or a StoreRefusal is raised
        return self.load(path, *args, **kwargs)

    @staticmethod
    def _load_mode(model_name, path, trusted):
        """How the downloaded module folder ``path`` loads, from the receipt its download kept."""
        receipt = _receipt_path(path)
        fields, digest = None, None
        if os.path.isfile(receipt) and os.path.getsize(receipt) <= _MAX_RECEIPT_BYTES:
            try:
                with open(receipt, "rb") as source:
                    content = json.loads(source.read(_MAX_RECEIPT_BYTES).decode("ascii"))
                fields, digest = content["fields"], content["archive_sha256"]
                if not (isinstance(fields, dict) and set(fields) == {"module", "store_path"}
                        and all(isinstance(value, str) for value in fields.values()) and isinstance(digest, str)):
                    raise ValueError("not a receipt")
            except (OSError, UnicodeDecodeError, ValueError, KeyError, TypeError):
                fields, digest = None, None
        what = f"Module `{model_name}` of the model store (folder {path})"
        if fields is None:
            return signing.load_mode(what, None, {}, None, trusted=trusted)
        return signing.load_mode(what, None, fields, receipt, trusted=trusted, archive_digest=digest,
                                 signature_limit=_MAX_RECEIPT_BYTES)

    def resolve_and_load(self, path_or_name_or_model_reference: Union[str, ModuleBase], **kwargs):
        """A loaded module from a loaded module (returned as it is), a module folder, or a module name.

        A module folder is the caller's own and loads as saved (``trusted`` is for modules loaded by
        name, see ``download_and_load``).
        """
        reference = path_or_name_or_model_reference
        error.type_check("<COR50266694E>", str, ModuleBase, path_or_name_or_model_reference=reference)
        if isinstance(reference, ModuleBase):
            log.debug("Returning model %s directly", reference)
            return reference
        if os.path.isdir(reference):
            log.debug("Attempting to load model from path %s", reference)
            kwargs.pop("trusted", None)
            return self.load(reference, **kwargs)
        log.debug("Attempting to find model with name %s", reference)
        return self.download_and_load(reference, **kwargs)

    def get_singleton_model_cache_info(self):
        """Each cached configuration hash with the class of the module cached under it."""
        return {key: type(value) for key, value in self.singleton_module_cache.items()}

    def clear_singleton_cache(self):
        """Forget every cached module."""
        self.singleton_module_cache = {}
