"""Signatures of the archives and records a model store keeps, and the one choice of how a stored model loads.

Whoever can write to a shared store can put any archive and any record into it. So what the artifact catalog
commits, and what the module manager uploads, is signed with a secret key that the team shares through the
environment variable ``DIVEVI_STORE_KEY``:

- a commit of the catalog: an HMAC-SHA256 over its archive's SHA-256 and every field of its record, in a
  signature file of its key's own beside the record, ``.models/<uuid>.<fingerprint>.sig`` (``keyed_name``); the
  file holds the digest and the record too, so the record is checked (and can be read) without its archive
  (``record_signature_text``, ``record_signature_fault``). A record cannot be edited, pointed at another archive
  or copied under another id, and an archive cannot be swapped under it, without the key;
- a module of the module manager: an HMAC over its archive's SHA-256 and the fields that name it, in
  ``<archive>.sig`` beside it (``signature_text``, ``load_mode``). Earlier versions of the catalog signed its
  archives so too, and wrote a commit's and a withdrawal's signatures of every key into one file
  (``.models/<uuid>.sig``, ``.deleted/<uuid>.sig``); those files are read for the stores they wrote, never
  written.

Each key signs into a file of its own, named by the key's fingerprint (``key_fingerprint``: an HMAC of a fixed
text under the key, which names the key without showing it). A machine reads only the files of the keys it holds,
and writes only those: whatever anyone writes at another key's name is never read here, and what a key's holder
signed cannot be crowded out by anything written beside it. A file at a key's name counts only through its entry
of that key (``keyed_entry``).

``load_mode`` decides whether a stored model loads from an archive's signature, for the module manager and
for a commit signed in the earlier form. A pickle runs whatever code it names, so a stored model either
authenticates or is refused:

- ``trusted=True``: as saved (the caller's word for the whole store);
- a key is configured: a signature that verifies loads as saved; one that does not verify, or cannot
  be read, raises ``AlteredArchiveError`` (never with the advice to load it anyway: what it signed may have
  changed since); an archive without a signature raises ``UnsignedArchiveError``. This holds in every
  repository, the user's own folder included (a folder may be a shared drive that others write);
- no key is configured: the user's own folder (a repository without a remote) loads as saved;
  anything from a remote raises ``UnsignedArchiveError`` (nothing can be checked).

Both refusals are ``StoreRefusal`` (a ValueError); their messages name the model and the ways to load it.
The key is never logged or shown. An empty ``DIVEVI_STORE_KEY`` counts as no key.

Keys are rotated without losing what was signed before: only the current key (``DIVEVI_STORE_KEY``)
signs, and a signature also verifies under the earlier keys listed in ``DIVEVI_STORE_OLD_KEYS``
(comma-separated; blanks around an entry are stripped, empty entries are skipped). A current key that holds
a comma, or begins or ends with a blank, could not be listed once it is rotated: it is refused where it is
read (``StoreKeyError``). A key of that kind set before is still listed alone: the whole value of
``DIVEVI_STORE_OLD_KEYS`` is tried as one key too. A key, or a value of ``DIVEVI_STORE_OLD_KEYS``, that is not
UTF-8 text (bytes of another encoding) is refused too (``StoreKeyError``, naming the variable and raised from no
error that holds the value). Saving a model again signs it under the current key.

A delete record (which withdraws a commit for every machine) is signed too: an HMAC over the commit's uuid
and the word "deleted", in ``.deleted/<uuid>.<fingerprint>.sig`` beside the record. ``delete_record_fault``
says whether such a file signs the withdrawal: with a key configured only a withdrawal that verifies counts.

A signature file holds its entry at its top (``Entry``: the key's fingerprint, the HMAC it made and, for a
commit, the HMAC of the archive's size). A file of the earlier form held more entries under "others", at most
``MAX_ENTRIES`` of which are read; an entry without a fingerprint (written by the earliest versions) is tried
under every key.
"""
import functools
import hashlib
import hmac
import json
import os
import stat
import sys
import warnings

from divevi_ro_zera.deps.brevane_core.toolkit import fileio, use_channel

__all__ = ["StoreWarning", "warn", "give", "KEY_VARIABLE", "OLD_KEYS_VARIABLE", "SIGNATURE_SUFFIX", "AS_SAVED",
           "StoreRefusal", "AlteredArchiveError", "UnsignedArchiveError", "StoreKeyError", "store_key",
           "verifying_keys", "earlier_keys", "verifies", "archive_sha256", "signature_of", "write_signature",
           "load_mode", "delete_signature_of", "write_delete_signature", "delete_record_fault", "RecordSignature",
           "record_signature_text", "write_record_signature", "read_record_signature", "record_signature_fault",
           "archive_signature_fault", "unsigned_way_out", "LOOKS_UNSIGNED", "RUNS_CODE", "delete_signature_text",
           "earlier_keys_read", "Entry", "MAX_ENTRIES", "key_fingerprint", "signature_entries", "signature_file_text",
           "read_signature_file", "record_signature_of", "archive_message", "delete_message", "keyed_name",
           "keyed_name_parts", "keyed_entry", "key_of", "fingerprints", "fingerprint_note", "verifying_entries",
           "verifying_delete_entries", "delete_signature_from", "signature_content", "UNSIGNED_DELETE", "see", "lines",
           "with_lines", "key_lines", "other_keys", "not_verified_refusal", "COMPARE_KEYS", "UNSIGNED_HERE",
           "OTHER_KEY", "shown"]

log = use_channel("SIGNING")

KEY_VARIABLE = "DIVEVI_STORE_KEY"
OLD_KEYS_VARIABLE = "DIVEVI_STORE_OLD_KEYS"
SIGNATURE_SUFFIX = ".sig"
# The signature file: {"format": 1, "algorithm": "HMAC-SHA256", "hmac": "<64 hex digits>"}.
SIGNATURE_FORMAT = 1
ALGORITHM = "HMAC-SHA256"
# A signature file is read no further than this: a real one holds about 120 bytes per key's entry.
MAX_SIGNATURE_BYTES = 2048
# Entries of a signature file that are read and written (one per key; a stranger's beyond them count for nothing).
MAX_ENTRIES = 8
_CHUNK = 1024 * 1024

AS_SAVED = "as saved"
# What separates the earlier keys of DIVEVI_STORE_OLD_KEYS; a current key may not hold it.
KEY_SEPARATOR = ","
# Said before any advice to load anyway content whose signature is missing: nothing tells a signature removed
# or cut in the store from one that was never made.
LOOKS_UNSIGNED = ("A machine of your team holds it signed: push from there and try again (a signature removed or cut "
                  "in the store looks unsigned).")
# The same, said of a store no other machine pushes to (a shared folder): there is no second copy to push from.
UNSIGNED_HERE = "A signature removed or cut in a shared folder looks unsigned too, and nothing puts it back there."
# Where the store's page discusses what a message says: each message ends by naming its section.
PAGE = "docs/store.md"
MESSAGE_CHARS = 1000  # the most a message of the store holds: a longer one names fewer of the things it lists


def first_fitting(message, forms):
    """``message(form)`` for the first of ``forms`` (the fullest first) whose text keeps within ``MESSAGE_CHARS``;
    else the last one's."""
    for form in forms:
        text = message(form)
        if len(text) <= MESSAGE_CHARS:
            break
    return text

KEY_SECTION = "A shared store and its key"
BEFORE_KEY_SECTION = "A store used before the key"
ROTATION_SECTION = "Rotating the key"
WRONG_KEY_SECTION = "A machine with the wrong key"
STRANGER_SECTION = "What a stranger who can write to the store can and cannot do"
SHARED_FOLDER_SECTION = "A shared folder"
# The first step where what is refused was signed under a key not set here: a key mistyped here is the likely case.
COMPARE_KEYS = "compare signing.key_fingerprint() with a teammate's first"


def see(section):
    """The last line of a message: the section of the store's page that discusses it."""
    return f'See {PAGE}, "{section}".'


def lines(first, *others, section=None):
    """A message: its first sentence (what happened and the first step), then a short line for each other likely
    case (``others``, empty ones left out), then the section of the store's page that says more."""
    return "\n".join([first, *(f"  {line}" for line in others if line), *([see(section)] if section else [])])


# The most characters of a model name that a message's text shows (a name in a record may be 1,024 characters, and
# a stranger's records are named in warnings); code in a message names it whole.
SHOWN_NAME = 32


def shown(text, most=SHOWN_NAME):
    """``text`` (a model name, a path) as a message shows it: at most ``most`` characters, a longer one by its first
    characters and "…"."""
    return text if len(text) <= most else text[:most - 8] + "\u2026"


def with_lines(message, *others):
    """``message`` (see ``lines``) with the lines ``others`` (empty ones left out) after its own, before the section
    it names last."""
    head, last = message.rsplit("\n", 1) if message.rsplit("\n", 1)[-1].startswith("See ") else (message, None)
    return "\n".join([head, *(f"  {line}" for line in others if line), *([last] if last else [])])


def earlier_keys_read(variable=OLD_KEYS_VARIABLE):
    """What ``DIVEVI_STORE_OLD_KEYS`` gave, for a refusal: how many earlier keys were read from it (``variable``:
    the words that name it)."""
    count = len(_listed_keys())
    if not count:
        return f"{variable} lists no earlier key"
    return f"{count} earlier key{'s' if count > 1 else ''} read from {variable}"


def _not_verified(altered="the archive or its record"):
    """Why a signature that reads does not verify, ``altered`` naming what it covers; never a reason to load it
    anyway (what it signed may have changed)."""
    return (f"its signature verifies under neither the key in {KEY_VARIABLE} nor an earlier key "
            f"({earlier_keys_read()}): {altered} was altered, or signed with another key")


class StoreWarning(UserWarning):
    """A warning of the model store about what a load or a listing gives: a version left out, a withdrawal that
    does not count, a withdrawn version loaded by name. Each is also a log record of its channel; as a Python
    warning it shows without any logging set up, and ``warnings.filterwarnings("ignore", category=StoreWarning)``
    silences it."""


_PACKAGE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def warn(channel, message, *args):
    """Log the warning ``message % args`` on ``channel`` and give it as a ``StoreWarning`` too, shown at the
    caller's line that led to it (the first outside the library)."""
    channel.warning(message, *args)
    give(message % args if args else message)


def give(message):
    """Give ``message`` as a ``StoreWarning`` (and log it nowhere), shown at the caller's line that led to it (the
    first outside the library)."""
    level, frame = 2, sys._getframe(1)
    while frame is not None and os.path.abspath(frame.f_code.co_filename).startswith(_PACKAGE + os.sep):
        level, frame = level + 1, frame.f_back
    warnings.warn(message, StoreWarning, stacklevel=level)


class StoreRefusal(ValueError):
    """A stored model that is not loaded because it does not authenticate."""


class AlteredArchiveError(StoreRefusal):
    """A stored archive, or the record that names it, does not match its signature under the configured
    key: altered since it was signed, or signed with another key."""


class UnsignedArchiveError(StoreRefusal):
    """A stored archive that has no signature where one is needed, or that no key is set to check."""


class StoreKeyError(ValueError):
    """A store key in ``DIVEVI_STORE_KEY`` that could not be listed among the earlier keys once rotated, or a key
    (or earlier keys) that is not UTF-8 text. Its message names the variable, never the key, and it is raised
    from no other exception."""


def store_key():
    """The store key as bytes, or None when ``DIVEVI_STORE_KEY`` is unset or empty. A key holding a comma, or
    beginning or ending with a blank, raises ``StoreKeyError``: ``DIVEVI_STORE_OLD_KEYS`` separates its keys by
    commas and strips the blanks around them, so such a key could not be listed with others once rotated. So
    does a key that is not UTF-8 text (``NOT_TEXT``)."""
    value = os.environ.get(KEY_VARIABLE)
    if not value:
        return None
    key = _encoded(value)
    if key is None:
        del value  # nothing of the key in the frames an error reporter shows
        raise StoreKeyError(NOT_TEXT)
    if KEY_SEPARATOR in value or value != value.strip():
        what = "holds a comma" if KEY_SEPARATOR in value else "begins or ends with a blank"
        del value, key
        raise StoreKeyError(lines(
            f"The store key in {KEY_VARIABLE} {what}, so it could not be listed with others in {OLD_KEYS_VARIABLE} "
            "once the team rotates it; choose a new key without commas or blanks at its ends.",
            f"Set the new key as {KEY_VARIABLE} on every machine, and {OLD_KEYS_VARIABLE} to this key alone (a value "
            "that is one whole key is read as it is): everything signed under it keeps loading.",
            section=ROTATION_SECTION))
    return key


# The refusals of keys whose bytes are not UTF-8 text (the environment holds such bytes as escaped characters, and a
# terminal or a file of another encoding gives them for characters outside ASCII). Such a key never signed anything:
# it could not be encoded before either. They name the variable, never the key.
NOT_TEXT = (f"The store key in {KEY_VARIABLE} is not UTF-8 text; set {KEY_VARIABLE} to the team's key as UTF-8 "
            "text.\n"
            "  It holds bytes that no UTF-8 text has: a terminal or a file of another encoding gives such bytes for "
            "characters outside ASCII.\n"
            "  Once it is set, compare signing.key_fingerprint() with a teammate's.")
OLD_KEYS_NOT_TEXT = (f"The earlier store keys in {OLD_KEYS_VARIABLE} are not UTF-8 text; set {OLD_KEYS_VARIABLE} to "
                     "the team's earlier keys as UTF-8 text, separated by commas.\n"
                     "  The value holds bytes that no UTF-8 text has: a terminal or a file of another encoding gives "
                     "such bytes for characters outside ASCII.")


def _encoded(value):
    """The UTF-8 bytes of the key text ``value``, or None where it holds escaped bytes that are not UTF-8. The
    error of the encoding, which holds the whole text, is never raised nor chained to another exception."""
    try:
        return value.encode("utf-8")
    except UnicodeEncodeError:
        return None


def _old_keys_text():
    """The value of ``DIVEVI_STORE_OLD_KEYS``; ``StoreKeyError`` where it is not UTF-8 text."""
    value = os.environ.get(OLD_KEYS_VARIABLE, "")
    if _encoded(value) is None:
        del value
        raise StoreKeyError(OLD_KEYS_NOT_TEXT)
    return value


def _listed_keys():
    """The entries of ``DIVEVI_STORE_OLD_KEYS`` as bytes, in their order: separated by commas, the blanks around
    each stripped, empty ones and repeats skipped. A value that is not UTF-8 text raises ``StoreKeyError``."""
    keys = []
    for text in _old_keys_text().split(KEY_SEPARATOR):
        key = text.strip().encode("utf-8")
        if key and key not in keys:
            keys.append(key)
    return keys


def earlier_keys():
    """The earlier keys of ``DIVEVI_STORE_OLD_KEYS`` as bytes: its entries (``_listed_keys``), then its whole
    value as it is, where that is not one of them and no comma in it stands beside another or at an end (a key
    of earlier days holding a comma or blanks at its ends, listed alone)."""
    keys = _listed_keys()
    value = _old_keys_text()
    whole = value.encode("utf-8")
    if whole and whole not in keys and all(value.split(KEY_SEPARATOR)):
        keys.append(whole)
    return keys


_KEYS_READ = [None, ()]  # (the two variables' values, the keys they gave): read again only when they change


def verifying_keys():
    """The keys a signature may verify under, as bytes: the current key first, then the ``earlier_keys()``;
    empty when no current key is set (earlier keys alone check nothing: without a current key nothing is signed
    or checked)."""
    values = (os.environ.get(KEY_VARIABLE), os.environ.get(OLD_KEYS_VARIABLE))
    if _KEYS_READ[0] == values:
        return list(_KEYS_READ[1])
    current = store_key()
    keys = [] if current is None else [current] + [key for key in earlier_keys() if key != current]
    _KEYS_READ[:] = [values, tuple(keys)]
    return keys


def verifies(expected_hex, message):
    """Whether the hex HMAC-SHA256 ``expected_hex`` is that of the bytes ``message`` under one of the
    ``verifying_keys()`` (compared in constant time)."""
    return any(hmac.compare_digest(expected_hex, hmac.new(key, message, hashlib.sha256).hexdigest())
               for key in verifying_keys())


# --- entries of a signature file, one per key ----------------------------------------------------------------

_FINGERPRINT_MESSAGE = json.dumps({"format": SIGNATURE_FORMAT, "record": "key fingerprint"}, sort_keys=True,
                                  separators=(",", ":")).encode("ascii")
_FINGERPRINT_DIGITS = 16


@functools.lru_cache(maxsize=64)
def _fingerprint(key):
    return hmac.new(key, _FINGERPRINT_MESSAGE, hashlib.sha256).hexdigest()[:_FINGERPRINT_DIGITS]


def key_fingerprint(key=None):
    """The fingerprint of the store key ``key`` (bytes; default: the key in ``DIVEVI_STORE_KEY``), or None
    without a key: 16 hex digits of an HMAC of a fixed text under the key. It names the key a signature entry was
    made with, and two machines compare theirs to tell whether they hold the same key; it shows nothing else of
    the key."""
    key = store_key() if key is None else key
    return None if key is None else _fingerprint(key)


class Entry:
    """One key's entry of a signature file: the fingerprint of the key (None in a file of an earlier version of
    the library, which names none), the hex HMAC, and for a commit's signature the hex HMAC of the archive's size
    (None where the file names no size)."""

    __slots__ = ("key", "hmac", "size_hmac")

    def __init__(self, hmac_hex, key=None, size_hmac=None):
        self.hmac, self.key, self.size_hmac = hmac_hex, key, size_hmac

    def as_dict(self):
        content = {"hmac": self.hmac}
        if self.key is not None:
            content["key"] = self.key
        if self.size_hmac is not None:
            content["size_hmac"] = self.size_hmac
        return content

    def _identity(self):
        return self.key, self.hmac, self.size_hmac

    def __eq__(self, other):
        return isinstance(other, Entry) and self._identity() == other._identity()

    def __hash__(self):
        return hash(self._identity())

    def __repr__(self):
        return f"Entry(key={self.key!r}, hmac={self.hmac[:12]!r}...)"


def _is_fingerprint(value):
    return isinstance(value, str) and len(value) == _FINGERPRINT_DIGITS and all(c in "0123456789abcdef" for c in value)


def _entry_of(item, sized):
    """The ``Entry`` of the JSON object ``item`` of a signature file, or None where it is not one (an HMAC of 64
    hex digits, a fingerprint of 16 where it names one, and, in a file that names a size, the size's HMAC)."""
    if not isinstance(item, dict) or not _is_hex_digest(item.get("hmac")):
        return None
    key, size_hmac = item.get("key"), item.get("size_hmac")
    if key is not None and not _is_fingerprint(key):
        return None
    if sized != (size_hmac is not None) or (size_hmac is not None and not _is_hex_digest(size_hmac)):
        return None
    return Entry(item["hmac"], key, size_hmac)


def signature_entries(content, sized=False):
    """The entries of the parsed signature file ``content`` (see ``read_signature_file``): the one at its top,
    then those under "others" that read as entries, without repeats, at most ``MAX_ENTRIES``. ``sized``: the
    file names an archive size, so each entry must hold the size's HMAC."""
    entries = []
    top = _entry_of(content, sized)
    if top is not None:
        entries.append(top)
    others = content.get("others")
    if isinstance(others, list):
        for item in others[: 4 * MAX_ENTRIES]:
            entry = _entry_of(item, sized)
            if entry is not None and entry not in entries:
                entries.append(entry)
    return entries[:MAX_ENTRIES]


def _keys_of(entry, keys):
    """The keys among ``keys`` that ``entry`` may have been made with: the one its fingerprint names, or every one
    for an entry that names none."""
    if entry.key is None:
        return keys
    return [key for key in keys if _fingerprint(key) == entry.key]


def _entry_verifies(entry, message, size_message=None, keys=None):
    """Whether ``entry`` is the HMAC of ``message`` (and, with ``size_message``, its size HMAC that of it) under
    a key of ``keys`` (default: the ``verifying_keys()``) that its fingerprint names."""
    keys = verifying_keys() if keys is None else keys
    for key in _keys_of(entry, keys):
        if not hmac.compare_digest(entry.hmac, hmac.new(key, message, hashlib.sha256).hexdigest()):
            continue
        if size_message is None or (entry.size_hmac is not None and hmac.compare_digest(
                entry.size_hmac, hmac.new(key, size_message, hashlib.sha256).hexdigest())):
            return True
    return False


def verifying_fingerprints(entries, message, size_message=None):
    """The fingerprints of the ``verifying_keys()`` under which one of ``entries`` verifies ``message`` (and
    ``size_message``)."""
    return {_fingerprint(key) for key in verifying_keys()
            if any(_entry_verifies(entry, message, size_message, [key]) for entry in entries)}


def _new_entry(key, message, size_message=None):
    return Entry(hmac.new(key, message, hashlib.sha256).hexdigest(), _fingerprint(key),
                 None if size_message is None else hmac.new(key, size_message, hashlib.sha256).hexdigest())


def signature_file_text(entries, sort_keys=False, **content):
    """The text of a signature file holding ``entries`` (the first at its top) and the fields ``content``."""
    text = {"format": SIGNATURE_FORMAT, "algorithm": ALGORITHM}
    text.update(entries[0].as_dict())
    text.update(content)
    if len(entries) > 1:
        text["others"] = [entry.as_dict() for entry in entries[1:]]
    return json.dumps(text, sort_keys=sort_keys, ensure_ascii=True)


def _entries_fault(entries, message, altered, size_message=None):
    """None where one of ``entries`` verifies ``message`` (and ``size_message``); else why not, ``altered``
    naming what the signature covers, with the fingerprints that tell a key not listed here from an altered
    entry."""
    keys = verifying_keys()
    if any(_entry_verifies(entry, message, size_message, keys) for entry in entries):
        return None
    return _not_verified(altered) + _fingerprint_note(entries, keys)


# Said of a signature that names only keys not set here: a key mistyped here, or an earlier key not listed, is likely.
OTHER_KEY = "It was signed under a key this machine does not hold"
MOST_NAMED = 4  # fingerprints a message names; the rest are counted (file names in a store are anyone's claims)


def named_fingerprints(named, most=MOST_NAMED, rest_words="named by files in the store"):
    """The fingerprints ``named`` as a message names them: the first ``most`` (those of files held here, each
    verified when written, come first where the caller put them there), then how many more there are (what they
    are: ``rest_words``)."""
    shown = ", ".join(named[:most])
    rest = len(named) - most
    return shown if rest <= 0 else f"{shown} and {rest} more {rest_words}"


def fingerprint_note(named, keys=None):
    """What the key fingerprints ``named`` (of signatures that do not verify here) say beside the keys ``keys``
    set here (default: the ``verifying_keys()``)."""
    keys = verifying_keys() if keys is None else keys
    ours = {_fingerprint(key) for key in keys}
    named = [fingerprint for fingerprint in dict.fromkeys(named) if fingerprint is not None]
    if not named:
        return ""
    if any(key in ours for key in named):
        mine = named_fingerprints([k for k in named if k in ours])
        return (f". Its entry under a key set here (fingerprint {mine}) does not "
                "verify: that entry was altered")
    return f". {OTHER_KEY} (key fingerprint(s) {named_fingerprints(named)})"


def _fingerprint_note(entries, keys):
    """What the fingerprints of ``entries`` say beside the keys ``keys`` set here."""
    return fingerprint_note([entry.key for entry in entries], keys)


def archive_sha256(archive):
    """The hex SHA-256 of the archive ``archive``, read in chunks: a path, or a binary file open for reading
    (read from its start; its position is left at its end)."""
    if not hasattr(archive, "read"):
        with open(archive, "rb") as source:
            return archive_sha256(source)
    digest = hashlib.sha256()
    archive.seek(0)
    for chunk in iter(lambda: archive.read(_CHUNK), b""):
        digest.update(chunk)
    return digest.hexdigest()


def _message(digest, fields):
    """The signed bytes: the archive's digest and the naming fields, as one canonical JSON text."""
    content = {"format": SIGNATURE_FORMAT, "archive_sha256": digest}
    for key, value in fields.items():
        if key in content:
            raise ValueError(f"`{key}` cannot be a signed field")
        content[key] = None if value is None else str(value)
    return json.dumps(content, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode("ascii")


def signature_of(key, archive_path, fields, archive_digest=None):
    """The hex HMAC-SHA256 under ``key`` of the archive at ``archive_path`` (a path or an open binary file;
    or of the archive whose hex SHA-256 is ``archive_digest``) and the dict ``fields``."""
    digest = archive_sha256(archive_path) if archive_digest is None else archive_digest
    return hmac.new(key, _message(digest, fields), hashlib.sha256).hexdigest()


def signature_text(key, archive_path, fields, archive_digest=None):
    """The content of the signature file of the archive at ``archive_path`` (or of the archive whose hex
    SHA-256 is ``archive_digest``) signed with ``fields``: the entry of ``key``."""
    digest = archive_sha256(archive_path) if archive_digest is None else archive_digest
    return signature_file_text([_new_entry(key, _message(digest, fields))])


def archive_message(archive_digest, fields):
    """The bytes an archive's signature in the earlier form signs."""
    return _message(archive_digest, fields)


def signature_path(archive_path):
    return archive_path + SIGNATURE_SUFFIX


def write_signature(archive_path, fields, key=None):
    """Write the signature of the archive beside it when a key is configured (or given); returns the
    signature file's path, or None when there is no key (the archive stays unsigned)."""
    key = store_key() if key is None else key
    if key is None:
        return None
    text = signature_text(key, archive_path, fields)
    target = signature_path(archive_path)
    _write_text(target, text)
    return target


def _write_text(path, text):
    """Write ``text`` at ``path`` whole: under a temporary name beside it, renamed when complete."""
    with fileio.completed(path) as partial:
        with open(partial, "w", encoding="ascii") as sink:
            sink.write(text)


RUNS_CODE = "A load with trusted=True runs whatever code the archive names: only for a version your team saved."


def unsigned_way_out(again="load it with trusted=True and save it again: the new version is signed", withdraw=None,
                     elsewhere=True):
    """The lines of the ways on from content without a signature where one is needed: first the way that loads
    nothing, for a version that is none of the team's (``withdraw``, the code that withdraws it, where given), then
    (``elsewhere``: a store other machines push to) that a removed signature looks the same (``LOOKS_UNSIGNED``),
    then that a trusted load runs the archive's code (``RUNS_CODE``), then the way to load it anyway and sign it
    (``again``, the words or code for it), only for one who knows it was saved without the key."""
    return [None if withdraw is None else f"None of your team's: withdraw it, which loads nothing: {withdraw}",
            LOOKS_UNSIGNED if elsewhere else UNSIGNED_HERE,
            f"Saved by your team without the key: {RUNS_CODE} Only then, {again}"]


def read_signature_file(path, limit=MAX_SIGNATURE_BYTES, fingerprint=None):
    """The parsed content of the signature file ``path`` and its entries (see ``signature_entries``); with
    ``fingerprint`` (a file at that key's name), its entry of that key alone (``keyed_entry``). ValueError for
    anything that is not a signature file."""
    content = _read_signature_content(path, limit)
    if fingerprint is None:
        return content, signature_entries(content)
    entry = keyed_entry(content, fingerprint)
    return content, [] if entry is None else [entry]


def _read_signature_content(path, limit):
    """The parsed content of the signature file ``path`` (a JSON object of the known format holding an HMAC);
    ValueError for anything that is not one."""
    if not os.path.isfile(path):
        raise ValueError("the signature is not a plain file")
    # Opened without waiting (a pipe put there meanwhile is refused, never waited on) and checked again.
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    with os.fdopen(descriptor, "rb") as source:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise ValueError("the signature is not a plain file")
        raw = source.read(limit + 1)
    if len(raw) > limit:
        raise ValueError(f"the signature file is larger than {limit} bytes")
    return signature_content(raw)


def signature_content(raw):
    """The parsed content of the bytes ``raw`` of a signature file; ValueError where they are not one."""
    try:
        content = json.loads(raw.decode("ascii"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise ValueError("the signature file is not a signature") from None
    if not isinstance(content, dict) or content.get("format") != SIGNATURE_FORMAT:
        raise ValueError("the signature file is of an unknown format")
    if not _is_hex_digest(content.get("hmac")):
        raise ValueError("the signature file holds no HMAC-SHA256")
    return content


def _is_hex_digest(value):
    return isinstance(value, str) and len(value) == 64 and all(c in "0123456789abcdef" for c in value)


def _read_signature(path, limit=MAX_SIGNATURE_BYTES):
    """The hex HMAC of the signature file ``path``; ValueError for anything that is not one."""
    return _read_signature_content(path, limit)["hmac"]


# --- files of one key's own ------------------------------------------------------------------------------------

FINGERPRINT_DIGITS = _FINGERPRINT_DIGITS


def keyed_name(base, fingerprint):
    """The name of the signature file of the key of ``fingerprint`` for the file named ``base`` (a commit id):
    ``<base>.<fingerprint>.sig``."""
    return f"{base}.{fingerprint}{SIGNATURE_SUFFIX}"


def keyed_name_parts(name):
    """(base, fingerprint) of a signature file name of one key's own (``keyed_name``), or None."""
    if not isinstance(name, str) or not name.endswith(SIGNATURE_SUFFIX):
        return None
    stem = name[: -len(SIGNATURE_SUFFIX)]
    base, dot, fingerprint = stem.rpartition(".")
    if not dot or not base or not _is_fingerprint(fingerprint):
        return None
    return base, fingerprint


def keyed_entry(content, fingerprint):
    """The entry of the key of ``fingerprint`` in the parsed signature file ``content`` written at that key's
    name: its top entry, where it names that fingerprint (an entry of any other key there counts for nothing),
    or None."""
    sized = "archive_size" in content
    entry = _entry_of(content, sized)
    return entry if entry is not None and entry.key == fingerprint else None


def key_of(fingerprint):
    """The key among the ``verifying_keys()`` whose fingerprint is ``fingerprint``, or None."""
    return next((key for key in verifying_keys() if _fingerprint(key) == fingerprint), None)


def fingerprints():
    """The fingerprints of the ``verifying_keys()``, in their order (the current key's first)."""
    return [_fingerprint(key) for key in verifying_keys()]


def load_mode(what, archive_path, fields, signature_file, *, own=False, trusted=False, archive_digest=None,
              signature_limit=MAX_SIGNATURE_BYTES):
    """How the stored model ``what`` (a text naming it in errors) loads: ``AS_SAVED``, or a
    ``StoreRefusal`` is raised.

    ``archive_path`` is the archive as received and ``fields`` the fields it was signed with;
    ``signature_file`` is the path of its signature beside it (which may be absent). ``own`` marks the
    user's own folder (a repository without a remote), ``trusted`` the caller's word for the store;
    ``archive_digest`` stands for the archive's SHA-256 where the archive itself is no longer kept.
    """
    if trusted:
        return AS_SAVED
    key = store_key()
    signed = signature_file is not None and os.path.lexists(signature_file)
    if key is None:
        if own:
            return AS_SAVED
        # Without a key the signature of a remote archive is not even fetched: one message for both cases.
        raise UnsignedArchiveError(lines(
            f"{what} is not loaded: no store key is set, so its signature (if any) cannot be checked; set "
            f"{KEY_VARIABLE} to the team's key.",
            "Signed or unsigned, nothing here shows who saved it; a model saved without the key must be saved again "
            "with it.",
            f"{RUNS_CODE} Only if you trust this store entirely, pass trusted=True.", section=KEY_SECTION))
    if not signed:
        raise UnsignedArchiveError(lines(
            f"{what} is not loaded: the archive is unsigned, and with {KEY_VARIABLE} set only signed archives load.",
            *unsigned_way_out(), section=BEFORE_KEY_SECTION))
    try:
        _, entries = read_signature_file(signature_file, signature_limit)
    except (OSError, ValueError) as exc:
        raise AlteredArchiveError(lines(f"{what} is not loaded: its signature cannot be read ({exc}): it was "
                                        "altered or cut.", LOOKS_UNSIGNED, section=STRANGER_SECTION)) from None
    digest = archive_sha256(archive_path) if archive_digest is None else archive_digest
    fault = _entries_fault(entries, _message(digest, fields), "the archive or its record")
    if fault is not None:
        raise AlteredArchiveError(not_verified_refusal(what, fault, [entry.key for entry in entries]))
    return AS_SAVED



def other_keys(named, keys=None):
    """Of the key fingerprints ``named`` (of signatures that do not verify here), those of no key set here."""
    ours = {_fingerprint(key) for key in (verifying_keys() if keys is None else keys)}
    return [fingerprint for fingerprint in dict.fromkeys(named) if fingerprint is not None and fingerprint not in ours]


def key_lines(named, again="try again"):
    """The line of a message about content signed under the keys ``named`` (fingerprints), none of them set here:
    the fingerprints beside those of the keys set here, the way on where the key set here is mistyped, then where
    the team rotated; it ends in ``again``. (A list of one line: the callers give it among the message's lines.)"""
    here = named_fingerprints(fingerprints(), 2, "set here") or "none"  # (the current key's first)
    theirs = named_fingerprints(list(named)) or "not named"
    return [f"Fingerprints: theirs {theirs}, yours {here}. If they differ, set the team's key in {KEY_VARIABLE}; if "
            f"not, list the earlier key in {OLD_KEYS_VARIABLE} ({earlier_keys_read('it')} here). Then {again}."]


def not_verified_refusal(what, fault, named=(), restored="A machine of your team that holds it signed restores it "
                                                          "with a push."):
    """The refusal of ``what`` whose signature does not verify (``fault``, its signature's entries naming the key
    fingerprints ``named``): under a key not set here, the fingerprints first (a key mistyped here is the likely
    case); else an altered copy, which a push of a machine that holds it signed mends (``restored``)."""
    others = other_keys(named)
    if others:
        return lines(f"{what} is not loaded: it was signed under a key this machine does not hold; "
                     f"{COMPARE_KEYS}.", f"Why: {fault}.", *key_lines(others, "load it again"),
                     section=WRONG_KEY_SECTION)
    return lines(f"{what} is not loaded: its signature does not verify here, so it was altered in the store.",
                 f"Why: {fault}.", restored, section=STRANGER_SECTION)


def archive_signature_fault(signature_file, archive_digest, fields):
    """Why the archive signature ``signature_file`` does not verify the archive whose hex SHA-256 is
    ``archive_digest`` signed with ``fields``, or None when it does (under one of the ``verifying_keys()``)."""
    try:
        _, entries = read_signature_file(signature_file)
    except (OSError, ValueError) as exc:
        return f"its signature cannot be read ({exc}): the signature was altered or cut"
    return _entries_fault(entries, _message(archive_digest, fields), "the archive or its record")


# --- delete records ----------------------------------------------------------------------------------------

DELETED_WORD = "deleted"
UNSIGNED_DELETE = (f"it is unsigned, so it may not come from your team, and with {KEY_VARIABLE} set only signed "
                   "delete records count")


def _delete_message(commit_uuid):
    """The signed bytes of a delete record: the commit's uuid and the word "deleted" (no archive digest, so
    the text can never be taken for an archive's signed text)."""
    return json.dumps({"format": SIGNATURE_FORMAT, "record": DELETED_WORD, "uuid": str(commit_uuid)},
                      sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode("ascii")


def delete_signature_of(key, commit_uuid):
    """The hex HMAC-SHA256 under ``key`` of the delete record of the commit ``commit_uuid``."""
    return hmac.new(key, _delete_message(commit_uuid), hashlib.sha256).hexdigest()


def delete_signature_text(key, commit_uuid):
    """The bytes of the signature file of the delete record of ``commit_uuid`` under ``key``, written at that
    key's name."""
    return signature_file_text([_new_entry(key, _delete_message(commit_uuid))]).encode("ascii")


def delete_message(commit_uuid):
    """The bytes a delete record's signature signs."""
    return _delete_message(commit_uuid)


def write_delete_signature(path, commit_uuid, key=None):
    """Write the signature of the delete record of ``commit_uuid`` under ``key`` (default: the current key) to
    ``path`` (the file of that key's name); returns ``path``, or None when there is no key (the delete record
    stays unsigned)."""
    key = store_key() if key is None else key
    if key is None:
        return None
    _write_text(path, delete_signature_text(key, commit_uuid).decode("ascii"))
    return path


def delete_record_fault(signature_file, commit_uuid, fingerprint=None):
    """Why the withdrawal of ``commit_uuid``, signed (or not) by ``signature_file``, does not count, or None
    when it counts: always None without a key; with a key only when its signature verifies. ``fingerprint``: the
    file is one key's own (only its entry of that key counts)."""
    key = store_key()
    if key is None:
        return None
    if not os.path.lexists(signature_file):
        return UNSIGNED_DELETE
    try:
        _, entries = read_signature_file(signature_file, fingerprint=fingerprint)
    except (OSError, ValueError) as exc:
        return f"its signature cannot be read ({exc}): the signature was altered or cut"
    if not entries:
        return f"its signature names no entry of the key {fingerprint} its file is named by: the signature was altered"
    return _entries_fault(entries, _delete_message(commit_uuid), "the record")


def delete_signature_from(entry):
    """The text of a delete signature file at the name of the key of ``entry`` (an entry of it that verifies,
    read from a file of the earlier form): that entry alone."""
    return signature_file_text([entry]).encode("ascii")


# --- commit records ------------------------------------------------------------------------------------------

RECORD_WORD = "commit"
# A commit's signature holds its whole record (at most 256 KiB) beside the HMAC and the archive's digest.
MAX_RECORD_SIGNATURE_BYTES = 320 * 1024
UNSIGNED_RECORD = "it is unsigned (saved before the store key was set, or without it)"


class RecordSignature:
    """The content of a commit's signature file: the archive digest it signs and the record it signs (the
    record's JSON object, as the record file holds it), the archive's size in bytes (None for a signature written
    before sizes were signed), and its ``entries`` (an HMAC over the digest and the record, and, where a size is
    named, an HMAC of its own over the digest and the size; a file of one key's own has one). ``hmac`` and
    ``size_hmac`` are those of its first entry."""

    __slots__ = ("archive_sha256", "record", "archive_size", "entries")

    def __init__(self, hmac_hex, archive_digest, record, archive_size=None, size_hmac=None, entries=None):
        self.archive_sha256, self.record, self.archive_size = archive_digest, record, archive_size
        self.entries = list(entries) if entries is not None else [Entry(hmac_hex, None, size_hmac)]

    @property
    def hmac(self):
        return self.entries[0].hmac

    @property
    def size_hmac(self):
        return self.entries[0].size_hmac

    def same_content(self, other):
        """Whether ``other`` signs the very record, archive digest and size that this one signs."""
        return (other.record == self.record and other.archive_sha256 == self.archive_sha256
                and other.archive_size == self.archive_size)

    def messages(self):
        """The bytes its entries sign: the record's, and the size's (or None)."""
        return (_record_message(self.archive_sha256, self.record),
                None if self.archive_size is None else _size_message(self.archive_sha256, self.archive_size))

    def text(self, entry):
        """The text of the signature file at the name of the key of ``entry`` (one of its entries that verifies):
        its content with that entry alone."""
        content = {"archive_sha256": self.archive_sha256, "record": self.record}
        if self.archive_size is not None:
            content["archive_size"] = self.archive_size
        return signature_file_text([entry], sort_keys=True, **content)


def _record_message(archive_digest, record):
    """The signed bytes of a commit: its archive's digest and every field of its record, as one canonical JSON
    text (the record's fields under "fields": no archive or delete signature can have that shape)."""
    content = {"format": SIGNATURE_FORMAT, "record": RECORD_WORD, "archive_sha256": archive_digest,
               "fields": record}
    return json.dumps(content, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode("ascii")


def _size_message(archive_digest, archive_size):
    """The signed bytes of an archive's size: its digest and its size, under a word of their own (a separate
    HMAC, so that a signature read by earlier versions of the library, which know no size, still verifies)."""
    content = {"format": SIGNATURE_FORMAT, "record": SIZE_WORD, "archive_sha256": archive_digest,
               "archive_size": archive_size}
    return json.dumps(content, sort_keys=True, separators=(",", ":"), ensure_ascii=True).encode("ascii")


SIZE_WORD = "archive size"


def record_signature_text(key, archive_digest, record, archive_size=None):
    """The content of the signature file, at the name of ``key``, of a commit whose archive has the hex SHA-256
    ``archive_digest`` (and ``archive_size`` bytes, where given) and whose record's JSON object is ``record``: the
    entry of ``key`` (its HMAC, and the size's HMAC, so that a download of the archive stops past the size), the
    digest and the record itself, so that the record can be checked, and read, without its archive."""
    size = None if archive_size is None else int(archive_size)
    message = _record_message(archive_digest, record)
    size_message = None if size is None else _size_message(archive_digest, size)
    return RecordSignature(None, archive_digest, record, size).text(_new_entry(key, message, size_message))


def write_record_signature(path, archive_digest, record, key=None, archive_size=None):
    """Write the signature of a commit under ``key`` (default: the current key; see ``record_signature_text``) to
    ``path`` (the file of that key's name); returns ``path``, or None when there is no key (the commit stays
    unsigned)."""
    key = store_key() if key is None else key
    if key is None:
        return None
    _write_text(path, record_signature_text(key, archive_digest, record, archive_size))
    return path


def read_record_signature(path, limit=MAX_RECORD_SIGNATURE_BYTES, fingerprint=None):
    """The ``RecordSignature`` of the commit signature file ``path`` (with ``fingerprint``: a file at that key's
    name, of which only that key's entry counts); ValueError for anything that is not one."""
    return record_signature_of(_read_signature_content(path, limit), fingerprint)


def record_signature_of(content, fingerprint=None):
    """The ``RecordSignature`` of the parsed commit signature file ``content`` (``fingerprint``: see
    ``read_record_signature``); ValueError where it is not one."""
    digest, record = content.get("archive_sha256"), content.get("record")
    if not _is_hex_digest(digest) or not isinstance(record, dict):
        raise ValueError("the signature file does not name an archive and a record")
    size, size_hmac = content.get("archive_size"), content.get("size_hmac")
    if (size is None) != (size_hmac is None):
        raise ValueError("the signature file holds an archive size without its HMAC, or an HMAC without a size")
    if size is not None and (type(size) is not int or size < 0 or not _is_hex_digest(size_hmac)):
        raise ValueError("the signature file's archive size is not a count of bytes with its HMAC")
    if fingerprint is None:
        entries = signature_entries(content, sized=size is not None)
    else:
        entry = keyed_entry(content, fingerprint)
        entries = [] if entry is None else [entry]
    if not entries:
        raise ValueError("the signature file holds no HMAC-SHA256" if fingerprint is None else
                         f"the signature file names no entry of the key {fingerprint} it is named by")
    return RecordSignature(None, digest, record, size, entries=entries)


def keys_of_record_signature(signature):
    """The ``verifying_keys()`` under which the ``RecordSignature`` ``signature`` verifies what it signs."""
    message, size_message = signature.messages()
    return [key for key in verifying_keys()
            if any(_entry_verifies(entry, message, size_message, [key]) for entry in signature.entries)]


def verifying_entries(signature):
    """Of the entries of the ``RecordSignature`` ``signature``, by key fingerprint, the first of each key set here
    that verifies what it signs (with the key's fingerprint filled in where the entry names none)."""
    message, size_message = signature.messages()
    found = {}
    for key in verifying_keys():
        for entry in signature.entries:
            if _entry_verifies(entry, message, size_message, [key]):
                found[_fingerprint(key)] = Entry(entry.hmac, _fingerprint(key), entry.size_hmac)
                break
    return found


def verifying_delete_entries(entries, commit_uuid):
    """Of ``entries`` (of a delete signature), by key fingerprint, the first of each key set here that verifies
    the withdrawal of ``commit_uuid`` (with the key's fingerprint filled in where the entry names none)."""
    message = _delete_message(commit_uuid)
    found = {}
    for key in verifying_keys():
        for entry in entries:
            if _entry_verifies(entry, message, None, [key]):
                found[_fingerprint(key)] = Entry(entry.hmac, _fingerprint(key), None)
                break
    return found


def record_signature_fault(signature, record):
    """Why the ``RecordSignature`` ``signature`` does not authenticate the record whose JSON object is
    ``record`` (and, where it names one, the archive's size), or None when it does (one of its entries, under one
    of the ``verifying_keys()``)."""
    message = _record_message(signature.archive_sha256, record)
    if signature.archive_size is None:
        return _entries_fault(signature.entries, message, "the record or its signature")
    size_message = _size_message(signature.archive_sha256, signature.archive_size)
    keys = verifying_keys()
    if any(_entry_verifies(entry, message, size_message, keys) for entry in signature.entries):
        return None
    if any(_entry_verifies(entry, message, None, keys) for entry in signature.entries):
        return _not_verified("the archive size its signature names")
    return _not_verified("the record or its signature") + _fingerprint_note(signature.entries, keys)
