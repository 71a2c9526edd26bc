"""Most logic interacting with remotely uploaded models.  Can load, upload, download, etc."""
from io import BytesIO
import errno
import hashlib
import http.client
import importlib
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

# Bounds on what one saved-module archive may unpack to, against archives built to exhaust the disk: its
# members; each member's compression ratio (a member larger than MEMBER_RATIO_FREE_BYTES may unpack to no
# more than MAX_MEMBER_RATIO times its compressed size: saved arrays and pickles compress a few times, a
# member built to fill the disk a thousand times); its total relative to the archive's size (no more than
# MAX_TOTAL_RATIO times the archive's bytes, plus TOTAL_RATIO_FREE_BYTES); its bytes in all; the size of
# its configuration (read before anything is written); and the free space that unpacking must leave on
# the file system that receives it. The sizes are checked before unpacking and the bytes again as they
# are written.
MAX_ARCHIVE_MEMBERS = 10_000
MAX_MEMBER_RATIO = 200
MEMBER_RATIO_FREE_BYTES = 1024 ** 2
MAX_TOTAL_RATIO = 50
TOTAL_RATIO_FREE_BYTES = 16 * 1024 ** 2
MAX_ARCHIVE_BYTES = 16 * 1024 ** 3
MAX_CONFIG_BYTES = 1024 ** 2
MIN_FREE_BYTES_LEFT = 256 * 1024 ** 2
_COPY_CHUNK = 1024 * 1024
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


def _archive_size(archive):
    """The bytes of the zip archive ``archive`` as it lies on disk or in memory."""
    stream = getattr(archive, "fp", None)
    if stream is not None:
        try:
            position = stream.tell()
            size = stream.seek(0, os.SEEK_END)
            stream.seek(position)
            return size
        except (OSError, ValueError, AttributeError):
            pass
    if isinstance(archive.filename, str) and os.path.isfile(archive.filename):
        return os.path.getsize(archive.filename)
    return sum(member.compress_size for member in archive.infolist())


def _check_sizes(archive, members):
    """The bytes ``members`` unpack to (their recorded sizes), refused with ``ValueError`` beyond the bounds."""
    for member in members:
        if member.file_size > MEMBER_RATIO_FREE_BYTES \
                and member.file_size > MAX_MEMBER_RATIO * max(member.compress_size, 1):
            raise ValueError(
                f"The archive's member `{member.filename}` unpacks to {member.file_size} bytes from "
                f"{member.compress_size}, more than the {MAX_MEMBER_RATIO} times its compressed size that a "
                "saved module's member may: it is no saved module")
    total = sum(member.file_size for member in members)
    if total > MAX_ARCHIVE_BYTES:
        raise ValueError(f"The archive unpacks to {total} bytes, more than the {MAX_ARCHIVE_BYTES} allowed")
    size = _archive_size(archive)
    allowed = MAX_TOTAL_RATIO * size + TOTAL_RATIO_FREE_BYTES
    if total > allowed:
        raise ValueError(
            f"The archive of {size} bytes unpacks to {total} bytes, more than the {allowed} a saved module "
            f"may ({MAX_TOTAL_RATIO} times the archive's size and {TOTAL_RATIO_FREE_BYTES} bytes): it is no "
            "saved module")
    return total


class _BoundedMember:
    """A member's reader that refuses to give more than the member's recorded size, or than the bytes
    left of the archive's bound, as it is read."""

    def __init__(self, source, member, budget):
        self.source, self.member, self.budget = source, member, budget
        self.read_so_far = 0

    def read(self, size=-1):
        chunk = self.source.read(_COPY_CHUNK if size is None or size < 0 else min(size, _COPY_CHUNK))
        self.read_so_far += len(chunk)
        if self.read_so_far > self.member.file_size:
            raise ValueError(f"The archive's member `{self.member.filename}` unpacks to more than the "
                             f"{self.member.file_size} bytes it records")
        self.budget[0] -= len(chunk)
        if self.budget[0] < 0:
            raise ValueError("The archive unpacks to more bytes than its members record")
        return chunk


def _unpack(archive, members, target):
    # The recorded sizes are checked first; the reader then holds every member to its own.
    total = _check_sizes(archive, members)
    folder = _existing_folder(target)
    free = shutil.disk_usage(folder).free
    if total > free - MIN_FREE_BYTES_LEFT:
        raise OSError(errno.ENOSPC, f"The archive unpacks to {total} bytes, which would leave less than the "
                                    f"{MIN_FREE_BYTES_LEFT} bytes free that unpacking must leave on {folder} "
                                    f"({free} bytes free)")
    budget = [total]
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
            shutil.copyfileobj(_BoundedMember(source, member, budget), sink, _COPY_CHUNK)


# The library's own packages of blocks and workflows: importing them registers every module class of the
# library. They are imported when a module id is not registered yet, so that a saved library block loads
# in a process that imported nothing but the loader. Nothing a saved module names is ever imported.
_LIBRARY_MODULE_PACKAGES = ("divevi_ro_zera.deps.brevane_ts",)
_library_registered = False


def _register_library_modules():
    """Import the library's block and workflow packages once (their classes register as they are defined).
    Returns None, or the text of the import error that stopped it (a broken installation: the lookup then
    goes on with what registered, and the error for an unknown id names it)."""
    global _library_registered
    if _library_registered:
        return None
    try:
        for name in _LIBRARY_MODULE_PACKAGES:
            importlib.import_module(name)
    except ImportError as failure:
        log.warning("The library's blocks could not all be registered: %s", failure)
        return f"{type(failure).__name__}: {failure}"
    _library_registered = True
    return None


def _printable(value, limit=200):
    text = repr(value) if not isinstance(value, str) else value
    text = "".join(c if c.isprintable() else "?" for c in text)
    return text if len(text) <= limit else text[:limit] + "..."


def _unknown_module(module_config, module_id, import_failure=None):
    """The error for a module id that no class of the library or of the process registers."""
    named = module_config.get("module_class")
    message = (f"could not find class with MODULE_ID of `{module_id}`: no block or workflow of the library has "
               "this id, so the class is one of your own (or of another package): import the module that "
               "defines it before loading")
    if isinstance(named, str) and "." in named.strip("."):
        message += (f" (the saved module names the class `{_printable(named)}`: import "
                    f"`{_printable(named.rsplit('.', 1)[0])}`)")
    if import_failure is not None:
        message += f"; the library's own blocks could not all be imported ({_printable(import_failure, 400)})"
    return ValueError(message)


def _module_class(module_config):
    """The registered module class of a module configuration."""
    module_id = module_config["module_id"]
    module_class = MODULE_REGISTRY.get(module_id) if isinstance(module_id, str) else None
    import_failure = None
    if module_class is None and isinstance(module_id, str):
        import_failure = _register_library_modules()
        module_class = MODULE_REGISTRY.get(module_id)
    if module_class is None:
        error("<COR50207494E>", _unknown_module(module_config, module_id, import_failure))
    if not (isinstance(module_class, type) and issubclass(module_class, module.ModuleBase)):
        error("<COR18830919E>", TypeError(
            "class `{}` is not a valid module for module load".format(getattr(module_class, "__name__",
                                                                             module_class))))
    return module_class


def _folder_digest(path):
    """The SHA-256 over the whole module folder ``path``: every entry's relative name and kind, a regular
    file's bytes (read through links, as a load reads them) and a link to a folder's target."""
    digest = hashlib.sha256()

    def entry(kind, name, data=b""):
        for part in (kind.encode(), name.encode("utf-8", "surrogateescape"), data):
            digest.update(len(part).to_bytes(8, "big"))
            digest.update(part)

    for root, folders, files in os.walk(path):
        folders.sort()
        relative = os.path.relpath(root, path).replace(os.sep, "/")
        for name in folders:
            full = os.path.join(root, name)
            if os.path.islink(full):
                entry("folder link", relative + "/" + name, os.readlink(full).encode("utf-8", "surrogateescape"))
            else:
                entry("folder", relative + "/" + name)
        for name in sorted(files):
            full = os.path.join(root, name)
            if not os.path.isfile(full):
                entry("other", relative + "/" + name)
                continue
            file_digest = hashlib.sha256()
            with open(full, "rb") as source:
                for chunk in iter(lambda: source.read(_COPY_CHUNK), b""):
                    file_digest.update(chunk)
            entry("file", relative + "/" + name, file_digest.digest())
    return digest.hexdigest()


def _singleton_key(module_config, module_path, mode=signing.AS_SAVED):
    """The singleton cache's key of the module folder ``module_path``: a digest that the loader computes over
    everything in the folder and the way it loads (the configuration's own ``unique_hash`` is never the
    key), or None when the configuration opts out of the cache with ``unique_hash: null``."""
    if module_config.unique_hash is None:
        return None
    return hashlib.sha256(f"{mode}\0{_folder_digest(module_path)}".encode()).hexdigest()


_STORE_AREAS = ("blocks", "workflows", "resources")


def _store_path(url):
    """The path of a model store's archive below the store folder: its area and file ("blocks/x.zip")."""
    return "/".join(url.split("/")[-2:])


def _module_signature_fields(store_path):
    """What the signature of a module archive in the model store covers beside its digest: the archive's
    name (which carries the module's kind, version, language and time stamp) and its path in the store."""
    name = store_path.rsplit("/", 1)[-1]
    return {"module": name[: -len(".zip")] if name.endswith(".zip") else name, "store_path": store_path}


def _kept_folder(model_dir):
    """The words of a refusal about the module folder that was at ``model_dir`` before the download."""
    if os.path.lexists(model_dir):
        return f"The module folder {model_dir} that was there before is kept as it was."
    return ""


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
        ``BytesIO`` or ``bytes``). With ``load_singleton`` one object is kept and reused per saved content (a
        digest of every file of the module, computed at each load)."""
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
        key = _singleton_key(module_config, module_path) if load_singleton else None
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
        """The bytes of the signature beside the archive at ``url``, or None when the store has none (404).

        Any other failure of the request, and a reply that ends before the length it announced, is a
        transfer error (``ConnectionError``): nothing of the download is kept, and the next call asks
        again. A reply longer than a signature can be is returned cut to ``MAX_SIGNATURE_BYTES + 1``
        bytes (and is refused as no signature).
        """
        signature_url = url + signing.SIGNATURE_SUFFIX
        try:
            response, _ = web.WebClient.request(signature_url, username, password)
        except urllib.error.HTTPError as failure:
            failure.close()
            if failure.code == 404:
                return None
            raise ConnectionError(f"The signature of {url} could not be fetched (HTTP {failure.code}): nothing "
                                  "of the download was kept") from None
        limit = signing.MAX_SIGNATURE_BYTES
        try:
            length = fileio.declared_length(response.getheader("Content-Length"))
            raw = bytearray()
            try:
                while len(raw) <= limit:
                    chunk = response.read(limit + 1 - len(raw))
                    if not chunk:
                        break
                    raw += chunk
            except http.client.IncompleteRead:
                raise ConnectionError(f"The transfer of {signature_url} ended early: nothing of the download "
                                      "was kept") from None
        finally:
            response.close()
        if len(raw) <= limit and length is not None and len(raw) != length:
            raise ConnectionError(f"The transfer of {signature_url} ended after {len(raw)} of the {length} bytes "
                                  "it announced: nothing of the download was kept")
        return bytes(raw)

    @staticmethod
    def _signature_content(model_name, raw):
        """The signature file's content of the bytes ``raw``; ``AlteredArchiveError`` for bytes that are no
        signature (then nothing of the download is kept: a later call fetches and checks it again)."""
        reason = None
        if len(raw) > signing.MAX_SIGNATURE_BYTES:
            reason = f"it is larger than {signing.MAX_SIGNATURE_BYTES} bytes"
        else:
            try:
                content = json.loads(raw.decode("ascii"))
            except (UnicodeDecodeError, ValueError):
                content = None
            value = content.get("hmac") if isinstance(content, dict) else None
            if not isinstance(content, dict):
                reason = "it is not a signature"
            elif content.get("format") != signing.SIGNATURE_FORMAT:
                reason = "it is of an unknown format"
            elif not (isinstance(value, str) and len(value) == 64 and all(c in "0123456789abcdef" for c in value)):
                reason = "it holds no HMAC-SHA256"
        if reason is not None:
            raise signing.AlteredArchiveError(
                f"Module `{model_name}` of the model store is not loaded: the store's signature of its archive "
                f"cannot be read ({reason}): the signature was altered or cut. Nothing of the download was kept. "
                "If you trust this store, load it with trusted=True.")
        return content

    def _keep_receipt(self, receipt, digest, url, signature):
        """Write the receipt of a download to ``receipt``: what the archive's signature (its parsed content)
        said, the archive's digest ``digest`` (of the bytes that are unpacked) and the signed fields, so that
        a later load of the module folder is decided as the download's was."""
        content = {"format": signature.get("format"), "algorithm": signature.get("algorithm"),
                   "hmac": signature.get("hmac"), "archive_sha256": digest,
                   "fields": _module_signature_fields(_store_path(url))}
        with open(receipt, "w", encoding="ascii") as sink:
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
        """Unpack the archive ``zip_path`` into ``model_path`` unless something is already there; its absolute path.

        The archive is unpacked into a temporary folder beside ``model_path`` and renamed into place only
        when it is complete, so ``model_path`` holds exactly the archive's content: with
        ``force_overwrite`` whatever was there before is replaced whole, and an unpacking that fails or
        is stopped leaves ``model_path`` as it was.
        """
        model_path = os.path.normpath(os.path.abspath(model_path))
        if not force_overwrite and os.path.exists(model_path):
            log.info("INFO: Skipped extraction. Archive already extracted in directory: %s", model_path)
            return model_path
        self._install(zip_path, model_path)
        return model_path

    def _install(self, zip_path, model_path, receipt=None, decide=None):
        """Unpack ``zip_path`` and put it in place of ``model_path``, with the download's receipt or, without
        one, no receipt beside it.

        ``receipt`` is the function that writes the receipt into a given path from the archive's digest;
        ``decide`` (given the path of that receipt, or None, and the digest) is called before anything is
        unpacked and raises to refuse the archive: then nothing is unpacked, and the folder at
        ``model_path`` and its receipt stay as they were. The archive is hashed and unpacked from one open
        file, so the digest is that of the bytes unpacked.
        """
        parent, name = os.path.split(model_path)
        os.makedirs(parent, exist_ok=True)
        staging = tempfile.mkdtemp(prefix=f".{name}.partial-", dir=parent)
        try:
            unpacked = os.path.join(staging, "module")
            with open(zip_path, "rb") as source:
                digest = None
                if receipt is not None or decide is not None:
                    digest = signing.archive_sha256(source)  # ZipFile seeks for itself
                staged_receipt = None
                if receipt is not None:
                    staged_receipt = os.path.join(staging, "receipt")
                    receipt(staged_receipt, digest)
                if decide is not None:
                    decide(staged_receipt, digest)
                with zipfile.ZipFile(source, "r") as archive:
                    _extract_all(archive, unpacked)
            self._swap(unpacked, staged_receipt, model_path)
        finally:
            shutil.rmtree(staging, ignore_errors=True)

    @staticmethod
    def _swap(unpacked, staged_receipt, model_path, attempts=5):
        """Rename the complete folder ``unpacked`` (and its receipt) into place of ``model_path``.

        Whatever is at ``model_path`` is first renamed aside (and then removed), then the receipt is put
        in place (or an old one removed), and the folder last: a process stopped at any point leaves
        either the old folder with its receipt, no folder (the next call downloads again), or the new
        folder with its receipt. A folder put there by a concurrent download meanwhile is replaced."""
        parent, name = os.path.split(model_path)
        receipt = _receipt_path(model_path)
        receipt_bytes = None
        if staged_receipt is not None:
            with open(staged_receipt, "rb") as source:
                receipt_bytes = source.read()
        replaced = []
        try:
            for attempt in range(attempts):
                if os.path.lexists(model_path):
                    aside = tempfile.mkdtemp(prefix=f".{name}.replaced-", dir=parent)
                    replaced.append(aside)
                    try:
                        os.rename(model_path, os.path.join(aside, "module"))
                    except FileNotFoundError:
                        pass  # gone meanwhile
                if receipt_bytes is not None:
                    with fileio.completed(receipt) as partial, open(partial, "wb") as sink:
                        sink.write(receipt_bytes)
                elif os.path.lexists(receipt):
                    os.remove(receipt)  # what a signature said of another archive does not hold for this one
                try:
                    os.rename(unpacked, model_path)
                    return
                except OSError as failure:
                    if failure.errno not in (errno.EEXIST, errno.ENOTEMPTY) or attempt == attempts - 1:
                        raise
        finally:
            for aside in replaced:
                shutil.rmtree(aside, ignore_errors=True)

    def download(self, model_name, username=None, password=None, parent_dir=None, force_overwrite=False,
                 show_progress_bar=False):
        """The folder of ``model_name`` under ``parent_dir``, downloaded and unpacked unless already there.

        A download is put in place whole or not at all (see ``extract``), with a receipt of the store's
        signature of the archive beside it; a transfer that fails, a signature reply that is cut or no
        signature, or an unpacking that fails leaves nothing that a later call takes as downloaded.
        """
        return self._download(model_name, username, password, parent_dir, force_overwrite, show_progress_bar)[0]

    def _download(self, model_name, username, password, parent_dir, force_overwrite, show_progress_bar,
                  trusted=False, check=False):
        """``download``: (the module folder, whether it was downloaded by this call).

        With ``check`` the download is installed only when it loads as saved (see ``download_and_load``),
        decided from this call's own signature and the digest of the archive it unpacks; a refusal keeps
        nothing of the download, and the folder that was there before, and its receipt, as they were.
        """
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
            return model_dir, False
        _require_credentials(username, password)
        archive_path, url = self._fetch(model_name, username, password, parent, show_progress_bar)
        try:
            raw = self._fetch_signature(url, username, password)
            receipt = None
            if raw is not None:
                try:
                    signature = self._signature_content(model_name, raw)
                except signing.AlteredArchiveError as refusal:
                    if not trusted:
                        raise type(refusal)(" ".join(filter(None, (str(refusal), _kept_folder(model_dir))))) \
                            from None
                else:
                    def receipt(path, digest):
                        self._keep_receipt(path, digest, url, signature)
            decide = None
            if check:
                fields = _module_signature_fields(_store_path(url))

                def decide(staged_receipt, digest):
                    try:
                        signing.load_mode(self._what(model_name, model_dir), None, fields, staged_receipt,
                                          trusted=trusted, archive_digest=digest,
                                          signature_limit=_MAX_RECEIPT_BYTES)
                    except signing.StoreRefusal as refusal:
                        raise type(refusal)(" ".join(filter(None, (
                            str(refusal), "Nothing of the download was kept.", _kept_folder(model_dir))))) from None
            self._install(archive_path, model_dir, receipt, decide)
        finally:
            if os.path.lexists(archive_path):
                os.remove(archive_path)
        return model_dir, True

    def download_and_load(self, model_name, username=None, password=None, parent_dir=None, force_overwrite=False,
                          show_progress_bar=False, *args, trusted=False, **kwargs):
        """Download (unless already there), unpack and load the module ``model_name``.

        The module comes from the model store, and a pickle runs whatever code it names, so it loads as
        saved only when it authenticates: uploaded with a signature under the store key in
        ``DIVEVI_STORE_KEY`` that verifies. Otherwise it is refused with a ``signing.StoreRefusal``
        naming the module and the ways to load it: ``signing.UnsignedArchiveError`` for an archive
        without a signature (or any archive when no key is set), ``signing.AlteredArchiveError`` for a
        signature that does not verify. ``trusted=True`` loads it as saved all the same (the caller's
        word for the whole store). A download that is refused is never put in place: the folder that was
        there before (with ``force_overwrite``) stays as it was, with its receipt.
        """
        # A download is decided from this call's own signature and archive before it is put in place (a
        # refused one is never installed, and the folder that was there stays); a folder already there is
        # decided from the receipt its download kept.
        path, downloaded = self._download(model_name, username, password, parent_dir, force_overwrite,
                                          show_progress_bar, trusted, check=True)
        if not downloaded:
            self._load_mode(model_name, path, trusted)  # AS_SAVED, or a StoreRefusal is raised
        return self.load(path, *args, **kwargs)

    @staticmethod
    def _what(model_name, path):
        return f"Module `{model_name}` of the model store (folder {path})"

    @classmethod
    def _load_mode(cls, model_name, path, trusted):
        """How the module folder ``path`` that is already there loads, from the receipt its download kept;
        a refusal says how to replace the folder."""
        try:
            return cls._receipt_mode(model_name, path, trusted)
        except signing.StoreRefusal as refusal:
            if os.path.lexists(_receipt_path(path)):
                hint = ("The folder was downloaded by an earlier call: force_overwrite=True downloads the module "
                        "again and replaces it.")
            else:
                hint = ("This folder has no signature receipt (it was downloaded unsigned, or made by hand): "
                        "force_overwrite=True replaces it with a fresh download.")
            raise type(refusal)(f"{refusal} {hint}") from None

    @classmethod
    def _receipt_mode(cls, model_name, path, trusted):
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
        what = cls._what(model_name, path)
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
        """Each cache key (the digest of a loaded module's content) with the class of the module cached under it."""
        return {key: type(value) for key, value in self.singleton_module_cache.items()}

    def clear_singleton_cache(self):
        """Forget every cached module."""
        self.singleton_module_cache = {}
