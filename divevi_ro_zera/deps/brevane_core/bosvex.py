"""Most logic interacting with remotely uploaded models.  Can load, upload, download, etc."""
from io import BytesIO
import collections
import errno
import hashlib
import http.client
import importlib
import json
import os
import urllib.error
import shutil
import stat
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
# members; its bytes in all (MAX_ARCHIVE_BYTES); the size of its configuration (read before anything is
# written); and the free space that unpacking must leave on the file system that receives it
# (MIN_FREE_BYTES_LEFT), checked on the recorded sizes before anything is written and measured again every
# _SPACE_CHECK_BYTES as the bytes are written. No bound relates what a member unpacks to with its compressed
# size: zeros, masks, one-hot tables and sparse weights compress a thousand times and more. An archive that must
# authenticate (a download to be loaded, the catalog's archives) is accepted before it is unpacked.
MAX_ARCHIVE_MEMBERS = 10_000
MAX_ARCHIVE_BYTES = 16 * 1024 ** 3
MAX_CONFIG_BYTES = 1024 ** 2
MIN_FREE_BYTES_LEFT = 256 * 1024 ** 2
_SPACE_CHECK_BYTES = 64 * 1024 ** 2
_COPY_CHUNK = 1024 * 1024
# The receipt a download keeps beside its module folder: its signature and the fields it covers.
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


def _read_config(archive, member, parse=True):
    """The module configuration of the archive member ``member``, read before anything is unpacked (without
    ``parse`` only its size is checked, and None returned)."""
    where = f"`{member.filename}` of the archive"
    if member.file_size > MAX_CONFIG_BYTES:
        raise ValueError(f"{where} holds {member.file_size} bytes, more than the {MAX_CONFIG_BYTES} allowed")
    if not parse:
        return None
    with archive.open(member) as source:
        return module.ModuleConfig.parse(source.read(MAX_CONFIG_BYTES + 1), where)


def _existing_folder(path):
    """``path`` or its nearest existing ancestor: where the free space of ``path`` is measured."""
    path = os.path.abspath(path)
    while not os.path.isdir(path) and os.path.dirname(path) != path:
        path = os.path.dirname(path)
    return path


def _inspect_archive(archive, read_config=True):
    """(members, layout, configuration) of a module archive, read without writing anything (without
    ``read_config`` the configuration is found and its size checked, but not read: None)."""
    members = archive.infolist()
    if len(members) > MAX_ARCHIVE_MEMBERS:
        raise ValueError(f"The archive holds {len(members)} members, more than the {MAX_ARCHIVE_MEMBERS} allowed")
    layout = _ArchiveLayout(members)
    config = None if layout.config is None else _read_config(archive, layout.config, read_config)
    return members, layout, config


def _extract_all(archive, target, read_config=True):
    """Unpack the module archive ``archive`` into the folder ``target``: its configuration is found (and with
    ``read_config`` read), and its size checked against the bounds, before anything is written. Returns what
    was written (a ``_Content``)."""
    members, layout, _ = _inspect_archive(archive, read_config)
    if layout.config is None:
        raise FileNotFoundError(f"The archive holds no `{module.CONFIG_FILE}` at its top level or in its single "
                                "top-level folder: it is no saved module")
    return _unpack(archive, members, target)


def _check_sizes(members):
    """The bytes ``members`` unpack to (their recorded sizes), refused with ``ValueError`` beyond the bound."""
    total = sum(member.file_size for member in members)
    if total > MAX_ARCHIVE_BYTES:
        raise ValueError(f"The archive unpacks to {total} bytes, more than the {MAX_ARCHIVE_BYTES} allowed")
    return total


class _Room:
    """What an unpacking (or a copy) may still write below ``folder``: ``total`` bytes (a byte more raises
    ``overflow()``), leaving ``MIN_FREE_BYTES_LEFT`` free on the file system, which is measured before the
    first byte and again every ``_SPACE_CHECK_BYTES`` written (other writers fill the disk too)."""

    def __init__(self, folder, total, overflow):
        self.folder, self.left, self.overflow = _existing_folder(folder), total, overflow
        self._unmeasured = 0
        self._measure()

    def _measure(self):
        free = shutil.disk_usage(self.folder).free
        if self.left > free - MIN_FREE_BYTES_LEFT:
            raise OSError(errno.ENOSPC, f"Unpacking {self.left} more bytes would leave less than the "
                                        f"{MIN_FREE_BYTES_LEFT} bytes free that unpacking must leave on "
                                        f"{self.folder} ({free} bytes free)")

    def take(self, count):
        self.left -= count
        if self.left < 0:
            raise self.overflow()
        self._unmeasured += count
        if self._unmeasured >= _SPACE_CHECK_BYTES:
            self._unmeasured = 0
            self._measure()


def _write_file(source, path, room, limit, too_long):
    """Write the bytes of the binary stream ``source`` into the file ``path``, each taken from ``room`` and at
    most ``limit`` of them (more raises ``too_long()``); (their SHA-256, their count)."""
    digest, written = hashlib.sha256(), 0
    with open(path, "wb") as sink:
        for chunk in iter(lambda: source.read(_COPY_CHUNK), b""):
            written += len(chunk)
            if written > limit:
                raise too_long()
            room.take(len(chunk))
            digest.update(chunk)
            sink.write(chunk)
    return digest.digest(), written


class _Content:
    """What a module folder holds, as its loads compare it: each entry's relative name ("artifacts/model.pkl")
    with its kind and data (a folder: "folder"; a regular file: "file" and the SHA-256 of its bytes; in a
    folder of the caller's own also a link to a folder, "folder link" and its target, and "other" for the
    rest), and the bytes of its files. ``digest`` is one SHA-256 over all of it, in the order of the names, so
    the same content unpacked, copied or walked gives the same digest."""

    def __init__(self):
        self.entries, self.sizes = {}, {}

    def add(self, name, kind, data=b"", size=0):
        parent = name.rpartition("/")[0]
        while parent and parent not in self.entries:  # the folders on the way are entries too
            self.entries[parent] = ("folder", b"")
            parent = parent.rpartition("/")[0]
        self.entries[name] = (kind, data)
        self.sizes[name] = size

    @property
    def bytes(self):
        return sum(self.sizes.values())

    @property
    def digest(self):
        digest = hashlib.sha256()
        for name in sorted(self.entries):
            kind, data = self.entries[name]
            for part in (kind.encode(), name.encode("utf-8", "surrogateescape"), data):
                digest.update(len(part).to_bytes(8, "big"))
                digest.update(part)
        return digest.hexdigest()


def _unpack(archive, members, target):
    """Unpack ``members`` of ``archive`` below ``target``; what was written (a ``_Content``). The recorded sizes
    are checked first; each member is then held to its own as it is written, and all of them to their sum."""
    room = _Room(target, _check_sizes(members),
                 lambda: ValueError("The archive unpacks to more bytes than its members record"))
    content = _Content()
    for member in members:
        name = _safe_member_name(member.filename)
        if not name:
            continue
        path = os.path.join(target, *name.split("/"))
        if member.is_dir():
            os.makedirs(path, exist_ok=True)
            content.add(name, "folder")
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)

        def too_long(member=member):
            return ValueError(f"The archive's member `{member.filename}` unpacks to more than the "
                              f"{member.file_size} bytes it records")

        with archive.open(member) as source:
            digest, size = _write_file(source, path, room, member.file_size, too_long)
        content.add(name, "file", digest, size)
    return content


def _copy_compared(folder, target, entries, size, altered):
    """Copy the downloaded module folder ``folder`` into the new folder ``target``, reading each file once (a
    link is not followed, a pipe is not waited on), and return what was copied (a ``_Content``): a load from
    ``target`` reads exactly what is compared. A download unpacks folders and regular files only, ``entries``
    of them holding ``size`` bytes: anything else, or more of them, raises ``altered(reason)``."""
    content = _Content()
    room = _Room(target, size, lambda: altered("its files hold more bytes than the download unpacked"))
    os.makedirs(target)
    pending = [""]
    while pending:
        relative = pending.pop()
        with os.scandir(os.path.join(folder, *relative.split("/")) if relative else folder) as listing:
            for entry in listing:
                name = f"{relative}/{entry.name}" if relative else entry.name
                if len(content.entries) >= entries:
                    raise altered("it holds more files and folders than the download unpacked")
                path = os.path.join(target, *name.split("/"))
                if entry.is_dir(follow_symlinks=False):
                    os.mkdir(path)
                    content.add(name, "folder")
                    pending.append(name)
                    continue
                odd = altered(f"`{_printable(name)}` is no regular file")
                if not entry.is_file(follow_symlinks=False):
                    raise odd
                try:
                    descriptor = os.open(entry.path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
                except OSError as failure:
                    if failure.errno == errno.ELOOP:
                        raise odd from None
                    raise
                with os.fdopen(descriptor, "rb") as source:
                    if not stat.S_ISREG(os.fstat(descriptor).st_mode):
                        raise odd
                    digest, written = _write_file(source, path, room, size, room.overflow)
                content.add(name, "file", digest, written)
    return content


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


def _folder_content(path):
    """What the module folder ``path`` holds (a ``_Content``): every entry's relative name and kind, a regular
    file's bytes (read through links, as a load reads them) and a link to a folder's target."""
    content = _Content()
    for root, folders, files in os.walk(path):
        relative = os.path.relpath(root, path).replace(os.sep, "/")
        prefix = "" if relative == "." else relative + "/"
        for name in folders:
            full = os.path.join(root, name)
            if os.path.islink(full):
                content.add(prefix + name, "folder link", os.readlink(full).encode("utf-8", "surrogateescape"))
            else:
                content.add(prefix + name, "folder")
        for name in files:
            full = os.path.join(root, name)
            if not os.path.isfile(full):
                content.add(prefix + name, "other")
                continue
            file_digest, size = hashlib.sha256(), 0
            with open(full, "rb") as source:
                for chunk in iter(lambda: source.read(_COPY_CHUNK), b""):
                    file_digest.update(chunk)
                    size += len(chunk)
            content.add(prefix + name, "file", file_digest.digest(), size)
    return content


def _singleton_key(digest, mode=signing.AS_SAVED):
    """The singleton cache's key of a module folder whose content has the digest ``digest`` (see ``_Content``)
    and that loads in the way ``mode``: the loader computes it over everything in the folder, and the
    configuration's own ``unique_hash`` is never the key."""
    return hashlib.sha256(f"{mode}\0{digest}".encode()).hexdigest()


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


def _own_folder(model_name):
    """The words of a refusal of a module folder loaded by name about a folder of the caller's own of that name."""
    name = _printable(model_name)
    return (f"A bare name such as `{name}` is always the name of a module in the model store, also where a folder "
            f"of that name is in the working directory; a folder of your own loads by its path (`load`, or "
            f"`resolve_and_load` of a path such as `./{name}`).")


def _in_working_directory(path):
    """Whether the folder ``path`` lies in the working directory (where a bare name may be taken for it)."""
    try:
        return os.path.samefile(os.path.dirname(os.path.abspath(path)), os.getcwd())
    except OSError:
        return False


def _receipt_path(model_dir):
    """The hidden file beside a downloaded module's folder: the receipt of the download that unpacked it."""
    parent, name = os.path.split(os.path.normpath(model_dir))
    return os.path.join(parent, "." + name + ".store-signature")


# A receipt: {"format": 1, "algorithm": "HMAC-SHA256", "hmac": ..., "folder_sha256": <the folder's digest>,
# "fields": {...}}, the HMAC under the store key over the folder's digest and the fields (the signing module's
# signed text of an archive, whose "receipt" field keeps it apart from every archive's and record's own).
_RECEIPT_KIND = "module folder"
_RECEIPT_FIELDS = {"receipt": str, "module": str, "store_path": str, "archive": str, "entries": int, "bytes": int}


# What a module folder held when its download unpacked it, as its receipt records it.
_Expected = collections.namedtuple("_Expected", "digest entries bytes")


def _receipt_text(model_name, store_path, archive_digest, content, key):
    """The receipt of the module folder ``model_name`` unpacked from the store's archive at ``store_path``
    (whose SHA-256 is ``archive_digest``, and whose signature verified) holding ``content``, signed with
    ``key``: the folder's digest, the module's name, the archive, the number of entries and bytes."""
    fields = {"receipt": _RECEIPT_KIND, "module": model_name, "store_path": store_path, "archive": archive_digest,
              "entries": len(content.entries), "bytes": content.bytes}
    digest = content.digest
    return json.dumps({"format": signing.SIGNATURE_FORMAT, "algorithm": signing.ALGORITHM,
                       "hmac": signing.signature_of(key, None, fields, archive_digest=digest),
                       "folder_sha256": digest, "fields": fields}).encode("ascii")


def _read_receipt(model_dir):
    """(fields, folder digest) of the receipt beside the module folder ``model_dir``, or None where none reads
    as one (absent, larger than a receipt can be, not a plain file, or of another form). Nothing here says
    that it verifies."""
    try:
        descriptor = os.open(_receipt_path(model_dir), os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        with os.fdopen(descriptor, "rb") as source:
            if not stat.S_ISREG(os.fstat(descriptor).st_mode):
                return None
            raw = source.read(_MAX_RECEIPT_BYTES + 1)
        content = json.loads(raw.decode("ascii")) if len(raw) <= _MAX_RECEIPT_BYTES else None
        fields, digest = content["fields"], content["folder_sha256"]
    except (OSError, UnicodeDecodeError, ValueError, KeyError, TypeError):
        return None
    if not (isinstance(fields, dict) and set(fields) == set(_RECEIPT_FIELDS) and fields["receipt"] == _RECEIPT_KIND
            and all(type(fields[name]) is kind for name, kind in _RECEIPT_FIELDS.items())
            and isinstance(digest, str) and len(digest) == 64):
        return None
    return fields, digest


def _require_credentials(username, password):
    if username is None or password is None:
        error("<COR30723302E>", ValueError(
            "Please either pass in username/password as arguments or set the environment variables: "
            "`ARTIFACTORY_USERNAME` and `ARTIFACTORY_API_KEY` to download models."))


def _is_module_name(name):
    """Whether ``name`` can be a module's name: one plain path component, which becomes a file and folder name."""
    return isinstance(name, str) and bool(name) and name not in (".", "..") and "/" not in name \
        and "\\" not in name and os.sep not in name and "\0" not in name


def _check_module_name(name):
    if not _is_module_name(name):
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
        return self._load_folder(module_path, load_singleton, None, args, kwargs)

    def _load_folder(self, module_path, load_singleton, content, args, kwargs):
        """``_load_from_dir``; ``content`` is what the folder holds where the caller has just compared it
        (its digest is then the cache key's), else None (the folder is read for a singleton's key)."""
        module_config = module.ModuleConfig.load(module_path)
        key = None
        if load_singleton and module_config.unique_hash is not None:
            key = _singleton_key((content or _folder_content(module_path)).digest)
            if key in self.singleton_module_cache:
                return self.singleton_module_cache[key]
        loaded_artifact = _module_class(module_config).load(module_path, *args, **kwargs)
        if key is not None:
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
                content = _unpack(archive, members, extract_path)

            def get_full_path(name):
                return os.path.join(extract_path, name)

            try:  # the folder holds what was unpacked: its digest is a singleton's key, without reading it again
                return self._load_folder(extract_path, load_singleton, content, args, kwargs)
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
        if reason is not None:  # never with advice to load it anyway: what it signed may have changed since
            raise signing.AlteredArchiveError(
                f"Module `{model_name}` of the model store is not loaded: the store's signature of its archive "
                f"cannot be read ({reason}): the signature was altered or cut, and the archive may have been "
                "changed with it. Nothing of the download was kept. Whoever holds the module as it was saved can "
                "upload it again with the store key set, which signs it anew.")
        return content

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

    def _install(self, zip_path, model_path, decide=None, receipt=None):
        """Unpack ``zip_path`` and put it in place of ``model_path``; what was unpacked (a ``_Content``).

        ``decide`` (given a private folder and the archive's digest) is called before anything is unpacked:
        it raises to refuse the archive (then nothing is unpacked, and the folder at ``model_path`` and its
        receipt stay as they were), else says whether the folder gets a receipt, whose bytes ``receipt``
        (given the digest and what was unpacked) then gives. A folder without one has no receipt beside it.
        The archive is hashed and unpacked from one open file, so the digest is that of the bytes unpacked.
        The configuration of an archive that ``decide`` did not accept (no receipt) is found and its size
        checked, but not read: nothing of what a stranger may have put there is parsed before a load reads it.
        """
        parent, name = os.path.split(model_path)
        os.makedirs(parent, exist_ok=True)
        staging = tempfile.mkdtemp(prefix=f".{name}.partial-", dir=parent)
        try:
            unpacked = os.path.join(staging, "module")
            with open(zip_path, "rb") as source:
                digest = None if decide is None else signing.archive_sha256(source)  # ZipFile seeks for itself
                kept = decide is not None and decide(staging, digest)
                with zipfile.ZipFile(source, "r") as archive:
                    content = _extract_all(archive, unpacked, read_config=decide is None or kept)
            self._swap(unpacked, receipt(digest, content) if kept else None, model_path)
            return content
        finally:
            shutil.rmtree(staging, ignore_errors=True)

    @staticmethod
    def _swap(unpacked, receipt_bytes, model_path, attempts=5):
        """Rename the complete folder ``unpacked`` into place of ``model_path``, with the receipt
        ``receipt_bytes`` (or none) beside it.

        Whatever is at ``model_path`` is first renamed aside (and then removed), then the receipt is put
        in place (or an old one removed), and the folder last: a process stopped at any point leaves
        either the old folder with its receipt, no folder (the next call downloads again), the old folder
        with the new receipt (which does not match it: refused), or the new folder with its receipt. A
        folder put there by a concurrent download meanwhile is replaced."""
        parent, name = os.path.split(model_path)
        receipt = _receipt_path(model_path)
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
                    os.remove(receipt)  # what a receipt said of another folder does not hold for this one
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

        A download is put in place whole or not at all (see ``extract``). With a store key set, the store's
        signature of the archive is checked before anything is unpacked, and a folder whose archive
        verified gets a receipt signed under the key beside it, which later loads by name check (see
        ``download_and_load``); a folder of an archive that did not verify gets none, and its ``config.yml``
        is not read (only a verified archive's is, as ``download_and_load`` reads it). A transfer that fails,
        a signature reply that is cut or no signature, or an unpacking that fails leaves nothing that a
        later call takes as downloaded.
        """
        return self._download(model_name, username, password, parent_dir, force_overwrite, show_progress_bar)[0]

    def _download(self, model_name, username, password, parent_dir, force_overwrite, show_progress_bar,
                  trusted=False, check=False):
        """``download``: (the module folder, what this call unpacked into it, or None when the folder was
        there already).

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
            return model_dir, None
        _require_credentials(username, password)
        archive_path, url = self._fetch(model_name, username, password, parent, show_progress_bar)
        try:
            raw = self._fetch_signature(url, username, password)
            if raw is not None:
                try:
                    self._signature_content(model_name, raw)
                except signing.AlteredArchiveError as refusal:
                    if not trusted:
                        raise type(refusal)(signing.with_lines(str(refusal), _kept_folder(model_dir))) from None
                    raw = None
            store_path = _store_path(url)
            key = signing.store_key()

            def decide(private, digest):
                # Whether the archive verifies under the key (then its folder gets a receipt); a download to be
                # loaded that does not, and is not trusted, is refused here, before anything is unpacked.
                signature = None
                if raw is not None:
                    signature = os.path.join(private, "signature")
                    with open(signature, "wb") as sink:
                        sink.write(raw)
                try:
                    signing.load_mode(self._what(model_name), None, _module_signature_fields(store_path),
                                      signature, archive_digest=digest)
                    return key is not None
                except signing.StoreRefusal as refusal:
                    if check and not trusted:
                        raise type(refusal)(signing.with_lines(
                            str(refusal), "Nothing of the download was kept.", _kept_folder(model_dir))) from None
                    return False

            def receipt(digest, content):
                return _receipt_text(model_name, store_path, digest, content, key)

            content = self._install(archive_path, model_dir, decide, receipt)
        finally:
            if os.path.lexists(archive_path):
                os.remove(archive_path)
        return model_dir, content

    def download_and_load(self, model_name, username=None, password=None, parent_dir=None, force_overwrite=False,
                          show_progress_bar=False, *args, trusted=False, **kwargs):
        """Download (unless already there), unpack and load the module ``model_name``.

        The module comes from the model store, and a pickle runs whatever code it names, so it loads as
        saved only when it authenticates: uploaded with a signature under the store key in
        ``DIVEVI_STORE_KEY`` that verifies. Otherwise it is refused with a ``signing.StoreRefusal``
        naming the module and the ways to load it: ``signing.UnsignedArchiveError`` for an archive
        without a signature (or any archive when no key is set), ``signing.AlteredArchiveError`` for a
        signature that does not verify. ``trusted=True`` loads it as saved all the same (the caller's
        word for the whole store, the download folder included). A download that is refused is never put
        in place: the folder that was there before (with ``force_overwrite``) stays as it was, with its
        receipt.

        A folder already there loads only with the receipt its download kept, signed under the key (the
        current one or one of ``DIVEVI_STORE_OLD_KEYS``), naming this module and the digest of its files.
        Every load copies the folder into a private temporary folder, computing that digest as it copies,
        and loads the copy: a folder whose files differ from what its download unpacked, or whose receipt
        is missing, does not verify or names another module, is refused (``force_overwrite=True`` downloads
        it again).
        """
        path, content = self._download(model_name, username, password, parent_dir, force_overwrite,
                                       show_progress_bar, trusted, check=True)
        if content is not None:  # what this call unpacked
            expected = _Expected(content.digest, len(content.entries), content.bytes)
        elif trusted:  # a folder there already, taken on the caller's word
            return self.load(path, *args, **kwargs)
        else:
            expected = self._receipt_content(model_name, path)  # or a StoreRefusal is raised
        return self._load_compared(model_name, path, expected, *args, **kwargs)

    @staticmethod
    def _what(model_name):
        """How a refusal names the module ``model_name`` (its folder, where it matters, on a line of its own)."""
        return f"Module `{model_name}` of the model store"

    @classmethod
    def _receipt_content(cls, model_name, path):
        """What the downloaded module folder ``path`` of ``model_name`` held when it was unpacked (its digest,
        entries and bytes), from the receipt its download kept; a ``StoreRefusal`` saying how to replace the
        folder where there is none that verifies under the key and names this module."""
        what, receipt = cls._what(model_name), _receipt_path(path)
        again = "force_overwrite=True downloads the module again and checks it."
        if signing.store_key() is None:
            try:
                signing.load_mode(what, None, {}, None)  # refused: nothing can be checked without the key
            except signing.StoreRefusal as refusal:
                if not _in_working_directory(path):
                    raise
                raise type(refusal)(signing.with_lines(str(refusal), _own_folder(model_name))) from None
        kept = _read_receipt(path)
        if kept is None:
            raise signing.UnsignedArchiveError(signing.lines(
                f"{what} is not loaded: beside its folder lies no receipt of a download checked under the store key; "
                f"{again}",
                f"Its folder {path} was downloaded before {signing.KEY_VARIABLE} was set, from an archive that did not "
                f"verify, or by an earlier version of the library, or it was put there by hand ({receipt} is missing "
                "or no such receipt).", _own_folder(model_name)))
        fields, digest = kept
        try:
            signing.load_mode(what, None, fields, receipt, archive_digest=digest, signature_limit=_MAX_RECEIPT_BYTES)
        except signing.StoreRefusal:
            raise signing.AlteredArchiveError(signing.lines(
                f"{what} is not loaded: its folder's receipt does not verify; {again}",
                f"The receipt {receipt} was altered or written without the key, or signed with a key that is neither "
                f"the one in {signing.KEY_VARIABLE} nor listed in {signing.OLD_KEYS_VARIABLE}.")) from None
        if fields["module"] != model_name:
            raise signing.AlteredArchiveError(signing.lines(
                f"{what} is not loaded: the receipt beside its folder is that of module "
                f"`{signing.shown(_printable(fields['module']))}`, so the folder was put there under another module's "
                f"name; {again}", f"Its folder: {path}."))
        return _Expected(digest, fields["entries"], fields["bytes"])

    def _load_compared(self, model_name, path, expected, load_singleton=False, *args, **kwargs):
        """Load the module folder ``path`` of ``model_name`` from a private copy, compared as it is made with
        ``expected`` (what the folder's download unpacked: its digest, entries and bytes), so that what loads
        is what was compared; ``AlteredArchiveError`` when it differs."""
        what = self._what(model_name)

        def altered(reason):
            return signing.AlteredArchiveError(signing.lines(
                f"{what} is not loaded: its folder is not what its download unpacked, so it was changed since or put "
                "there by someone else; force_overwrite=True downloads the module again and checks it.",
                f"Its folder {path}: {reason}."))

        copy = tempfile.mkdtemp(prefix="module-")
        try:
            folder = os.path.join(copy, "module")
            content = _copy_compared(path, folder, expected.entries, expected.bytes, altered)
            if content.digest != expected.digest:
                raise altered("its files differ")
            try:
                return self._load_folder(folder, load_singleton, content, args, kwargs)
            except FileNotFoundError:
                error("<COR80419785E>", FileNotFoundError(
                    "Module load path `{}` does not contain a `config.yml` file.".format(path)))
        finally:
            shutil.rmtree(copy, ignore_errors=True)

    def resolve_and_load(self, path_or_name_or_model_reference: Union[str, ModuleBase], **kwargs):
        """A loaded module from a loaded module (returned as it is), a module folder, or a module name.

        A module folder is the caller's own and loads as saved (``trusted`` is for modules loaded by
        name, see ``download_and_load``). A reference that can be a module's name (one path component,
        without a separator) is a name, also where a folder of that name is in the working directory (the
        download folder by default): such a folder loads only as ``download_and_load`` checks it. A folder
        of one's own in the working directory loads by a path such as ``./name``.
        """
        reference = path_or_name_or_model_reference
        error.type_check("<COR50266694E>", str, ModuleBase, path_or_name_or_model_reference=reference)
        if isinstance(reference, ModuleBase):
            log.debug("Returning model %s directly", reference)
            return reference
        if not _is_module_name(reference) and os.path.isdir(reference):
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
