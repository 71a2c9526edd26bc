"""What a machine remembers of its remote's files: the root's hidden ``.remote-checks``, an SQLite database (an
indexed table, transactions, one writer at a time) that every process of the machine reads and writes.

The rules of this room:

- The memory only saves work: what this machine found a remote file's bytes to be (their digests), which bytes it
  refused and why, which warnings it gave, what a signature of the earlier form claims, which versions it holds as
  notes, and the keys under which it last took in the whole store. A note lost, cut or unreadable costs a check
  made again, never a verdict; a memory that cannot be used (a folder in its place, a database that does not read)
  is replaced by a fresh one, or held for the process alone.
- A process reads what its step touches: a remote file's notes by its path (one row of an indexed table), so a
  version held as a note by its commit id. Nothing is read when a repository is made, and nothing of the memory is
  held in the process but the notes it learned and has not written yet.
- A note is of a size a stranger cannot grow: a path the listing names, a tag as the store lists it, two digests,
  short fixed reasons and codes; of a version held as a note, its name (of a long name, a short prefix and a
  digest: ``_records.name_key``) and its parent, never its archive path.
- What left the store costs nothing: once a listing made here no longer names a file, its notes go at the next
  write; a note of a file the listing names is kept whatever their number, so junk costs one download per
  machine, whatever its count.
- Writes wait in the process and are written together (``save``; and, during a long operation, once
  ``CHECKPOINT_NOTES`` notes or ``CHECKPOINT_SECONDS`` have passed), each time in one transaction, only the
  columns this process set, so that two processes of one machine keep each other's notes; notes not written when
  the process ends are written then.
- A version noted during a take-in is held (found by a later lookup by commit id) only once that take-in is whole
  (``taking_in``): a take-in cut part way leaves the versions held as before it, and a note it left is taken up
  only by a later take-in, which holds it once whole. A version held stays held while a take-in notes it again,
  in this process or in another whose view is older (a note a take-in undone left unheld is written so too).
- The memory of an earlier version of the library (one note a line, JSON) is read once into this one, which then
  takes its place; an earlier version finds a file it does not read, reads it as empty and may write its own
  again, which this version reads once more.
"""
import atexit
import contextlib
import json
import os
import posixpath
import sqlite3
import stat
import threading
import time
import urllib.parse
import uuid
import weakref

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog._records import name_key
from divevi_ro_zera.deps.brevane_core.beta.remotes import base as remotes
from divevi_ro_zera.deps.brevane_core.toolkit import use_channel

log = use_channel("REPOSITORY")

# The reasons of refusals as the memory keeps them: short fixed texts (a stranger's bytes never lengthen a note).
REASONS = {
    "junk": "it does not read as the file it should be",
    "large": "it is larger than such a file can be",
    "altered": "it does not verify: it was altered, or it is another version's",
    "unverified": "it does not verify under the keys set here",
}

# The columns of each section of a remote file's row, and how a section's value (a list) is held in them.
_COLUMNS = {
    "file": ("f_tag", "f_sha256", "f_verdict", "f_keys", "f_why"),  # tag, SHA-256, verdict, keys, reason
    "md5": ("m_sha256", "m_md5"),  # the MD5 of the bytes of that SHA-256
    "warned": ("w_tag", "w_given"),  # the tag, the warnings given
    "claim": ("c_tag", "c_name", "c_parent"),  # what a commit signature of the earlier form claims of its record
    "version": ("v_tag", "v_name", "v_parent", "v_held"),  # a version held as a note
}
_REMOTE_SECTIONS = tuple(_COLUMNS)
_SECTION_ROWS = {section: f"SELECT {', '.join(columns)} FROM remote WHERE folder = ? AND name = ?"
                 for section, columns in _COLUMNS.items()}
_SCHEMA = (
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS remote (folder TEXT NOT NULL, name TEXT NOT NULL, "
    + ", ".join(f"{column} {'INTEGER' if column == 'v_held' else 'TEXT'}" for columns in _COLUMNS.values()
                for column in columns) + ", PRIMARY KEY (folder, name)) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS local (path TEXT PRIMARY KEY, size INTEGER, mtime_ns INTEGER, sha256 TEXT, "
    "written INTEGER) WITHOUT ROWID",
    "CREATE TABLE IF NOT EXISTS taken (commit_id TEXT PRIMARY KEY, keys TEXT) WITHOUT ROWID",
)


def _encoded(section, value):
    """The column values of ``section``'s ``value`` (None: the section cleared)."""
    if value is None:
        return (None,) * len(_COLUMNS[section])
    if section == "file":
        tag, sha256, verdict, keys, why = value
        return tag, sha256, verdict, None if keys is None else " ".join(keys), why
    if section == "warned":
        return value[0], json.dumps(value[1])
    if section == "version":
        tag, name, parent, held = value
        return tag, name, parent, 1 if held else 0
    return tuple(value)


def _decoded(section, columns):
    """The value of ``section`` held in ``columns``, or None where the row holds none."""
    if columns[0] is None:
        return None
    if section == "file":
        tag, sha256, verdict, keys, why = columns
        return [tag, sha256, verdict, None if keys is None else keys.split(" "), why]
    if section == "warned":
        try:
            given = json.loads(columns[1])
        except (TypeError, ValueError):
            given = []
        return [columns[0], [what for what in given if isinstance(what, str)] if isinstance(given, list) else []]
    if section == "version":
        return [columns[0], columns[1], columns[2], bool(columns[3])]
    return list(columns)


def names_bytes(tag, noted_tag, sha256=None, md5=None):
    """Whether the listed tag ``tag`` stands for the bytes that were read under the tag ``noted_tag`` and whose
    SHA-256 and MD5, worked out from them, are ``sha256`` and ``md5`` (None where unknown): it is that tag, or it
    names one of those digests in a form a listing gives ("sha256:<hex>", or the MD5 as an S3 store's ETag). An MD5
    tag and a SHA-256 tag cannot be tied to each other without the bytes: both digests are kept of bytes read."""
    if tag is None:
        return False
    return tag == noted_tag or (sha256 is not None and tag == "sha256:" + sha256) or (md5 is not None and tag == md5)


class _Database:
    """A memory's connection to its database, used under ``guard``; ``file``: whether it is the root's file (else one
    held for this process alone)."""

    def __init__(self, connection, file=True):
        self.connection, self.file, self.guard = connection, file, threading.RLock()
        self.process = os.getpid()


def _connect(path):
    connection = sqlite3.connect(path, timeout=30.0, isolation_level=None, check_same_thread=False)
    # A note lost costs a check made again: no write waits for the disk (a killed process loses nothing written).
    connection.execute("PRAGMA synchronous=OFF")
    for statement in _SCHEMA:
        connection.execute(statement)
    return connection


class Memory:
    """What this machine learned of the remote's files (see the module's rules): per remote path, the tag of the
    bytes it judged, their SHA-256 and its verdict on them ("good", or "refused" with a short reason and, where the
    verdict depends on the keys set, under which), and the MD5 of bytes of that SHA-256 where it was worked out
    from them; the warnings given while the listing gave a tag; what a signature of the earlier form claims; the
    versions held as notes; per local file, its size, time of change and SHA-256.

    What is noted of a remote file holds for the bytes it was learned of: under the tag they were read with, and
    under any tag a listing gives that names one of their digests (``names_bytes``), so a store whose tags for the
    same bytes change form costs no transfer again. ``read`` (a function of a remote path and a tag giving the (MD5,
    SHA-256) of the bytes this process downloaded from that path under that tag, or None) gives the digests of a
    note made without them; ``lock`` (a function giving a context that holds the root's lock) guards the file's
    replacement."""

    NAME = ".remote-checks"
    FORMAT = 3
    MAX_BYTES = 64 * 1024 * 1024  # of the memory of an earlier version read once: past it, its oldest notes
    MAX_LOCAL = 50_000  # local files' digests kept, the newest
    CHECKPOINT_NOTES = 500
    CHECKPOINT_SECONDS = 5.0
    _WARNINGS = 8  # warnings remembered per file
    _VERDICTS = 4  # sets of keys a verdict that depends on them is kept under, per file

    def __init__(self, root, lock=None, listed=None, read=None):
        self.path = os.path.join(root, self.NAME)
        self._lock = lock or contextlib.nullcontext
        self._read_digests = read or (lambda path, tag: None)
        self._database = None
        # The notes this process set and has not written yet: section -> {path: value, or None where removed}.
        self._changed = {section: {} for section in _REMOTE_SECTIONS + ("local",)}
        self._swept = {}  # folder -> the names its last listing here gave (notes of others go at the next write)
        self._taken = None  # the keys under which the whole store was last taken in, to be written
        self._taken_versions = {}  # commit id -> the keys under which its files were last taken in, to be written
        self._row = (None, None)  # (path, {section: value}) of the last row read
        self._take_ins = 0  # the take-ins under way (``taking_in``)
        self._to_hold = set()  # the paths of the versions noted during them, held once they are whole
        self._unwritten, self._written_at = 0, time.monotonic()

    # --- the database ----------------------------------------------------------------------------------------

    def _db(self, write=True):
        """The database (a ``_Database``), opened at first use: the root's file where it is one (made where there is
        none), else a fresh one put in its place (the memory of an earlier version read into it), else one held for
        this process alone. None where only a read is to be made and there is no file yet (nothing is written to read
        nothing)."""
        database = self._database
        if database is not None and database.process == os.getpid():
            return database
        if not write and not os.path.lexists(self.path):
            return None
        try:
            database = _Database(self._opened())
        except (OSError, sqlite3.Error) as exc:
            log.info("The memory %s is held for this process alone: %s: %s", self.path, type(exc).__name__, exc)
            database = _Database(_connect(":memory:"), file=False)
        self._database = database
        return database

    def _opened(self):
        """A connection to the root's file, made or put in place where it is none (read through SQLite alone: a
        descriptor of it closed here would release the locks another connection of this process holds)."""
        if _reads_as_database(self.path):
            return _connect(self.path)
        with self._lock():
            if not _reads_as_database(self.path):
                if stat.S_ISDIR(os.lstat(self.path).st_mode):
                    raise OSError(f"{self.path} is a folder")
                self._replace()
            return _connect(self.path)

    def _replace(self):
        """Put a fresh database at the memory's path (over junk, a link or a pipe there: never followed), holding what
        the memory of an earlier version there holds."""
        partial = os.path.join(os.path.dirname(self.path), f".{self.NAME}.{uuid.uuid4().hex}.part")
        try:
            connection = _connect(partial)
            try:
                earlier = _earlier_notes(self.path, self.MAX_BYTES)
                if earlier:
                    _write_earlier(connection, earlier)
                connection.execute("INSERT OR REPLACE INTO meta VALUES ('format', ?)", (str(self.FORMAT),))
            finally:
                connection.close()
            os.replace(partial, self.path)
        finally:
            with contextlib.suppress(OSError):
                os.remove(partial)

    def _query(self, statement, parameters=()):
        """The rows of ``statement``; none where the database does not read (it is put aside: checks are made
        again)."""
        database = self._db(write=False)
        if database is None:
            return []
        try:
            with database.guard:
                return database.connection.execute(statement, parameters).fetchall()
        except sqlite3.Error as exc:
            self._lost(database, exc)
            return []

    def _lost(self, database, exc):
        """After ``exc`` (an ``sqlite3.Error``): a database another process holds too long is only passed over this
        time; one that does not read is put aside, and a fresh one takes its place."""
        if isinstance(exc, sqlite3.OperationalError) and any(word in str(exc) for word in ("locked", "busy")):
            log.info("The memory %s is busy (%s); what this process learned is not kept", self.path, exc)
            return
        log.info("The memory %s does not read (%s: %s); its checks are made again", self.path, type(exc).__name__,
                 exc)
        with contextlib.suppress(sqlite3.Error):
            database.connection.close()
        if database.file:
            with contextlib.suppress(OSError, sqlite3.Error), self._lock():
                if not _reads_as_database(self.path):
                    self._replace()
        self._database, self._row = None, (None, None)

    # --- writing ---------------------------------------------------------------------------------------------

    @property
    def _dirty(self):
        """Whether this process learned something the database does not hold yet."""
        return any(self._changed.values()) or bool(self._swept) or self._taken is not None or \
            bool(self._taken_versions)

    def save(self):
        """Write what this process learned since it last wrote, in one transaction; a failure to write costs only
        checks made again."""
        self._unwritten, self._written_at = 0, time.monotonic()
        if not self._dirty:
            return
        changed, self._changed = self._changed, {section: {} for section in self._changed}
        swept, self._swept = self._swept, {}
        taken, self._taken = self._taken, None
        taken_versions, self._taken_versions = self._taken_versions, {}
        self._row = (None, None)
        _unsaved.discard(self)
        database = self._db()
        try:
            with database.guard:
                connection = database.connection
                connection.execute("BEGIN IMMEDIATE")
                try:
                    _write(connection, changed, swept, taken, taken_versions, self.MAX_LOCAL)
                except BaseException:
                    connection.execute("ROLLBACK")
                    raise
                connection.execute("COMMIT")
        except sqlite3.Error as exc:
            self._lost(database, exc)

    def _set(self, section, key, value):
        if self._get(section, key) == value:
            return
        self._changed[section][key] = value
        if self._row[0] == key:
            self._row[1][section] = value
        _unsaved.add(self)
        self._unwritten += 1
        if self._unwritten >= self.CHECKPOINT_NOTES or \
                time.monotonic() - self._written_at >= self.CHECKPOINT_SECONDS:
            self.save()

    def _get(self, section, key):
        changed = self._changed[section]
        if key in changed:
            return changed[key]
        if section == "local":
            rows = self._query("SELECT size, mtime_ns, sha256 FROM local WHERE path = ?", (key,))
            return list(rows[0]) if rows else None
        if self._row[0] != key:
            self._row = (key, {})
        found = self._row[1]
        if section not in found:
            rows = self._query(_SECTION_ROWS[section], posixpath.split(key))
            found[section] = _decoded(section, rows[0]) if rows else None
        return found[section]

    def listed(self, folder, names):
        """Note that a listing made here of the remote folder ``folder`` names the files ``names`` (a container of
        base names): at the next write the notes of its other files go, but those this process set since."""
        self._swept[folder] = names
        _unsaved.add(self)

    # --- remote files -------------------------------------------------------------------------------------------

    def _file(self, path, tag):
        """The note of the remote file ``path`` where it was made for the bytes listed with ``tag`` (their tag, or
        one naming a digest of them), else None."""
        if tag is None:
            return None
        note = self._get("file", path)
        return note if note is not None and self._stands_for(path, tag, note) else None

    def _stands_for(self, path, tag, note):
        """Whether the listed tag ``tag`` stands for the bytes of the note ``note`` of the remote file ``path``."""
        md5 = self._get("md5", path) if note[1] is not None else None
        return names_bytes(tag, note[0], note[1], md5[1] if md5 is not None and md5[0] == note[1] else None)

    def same_bytes_as(self, path, noted_tag, tag):
        """Whether the bytes of the remote file ``path`` listed with ``tag`` are those a note made under
        ``noted_tag`` was made of: the same tag, or both standing for the bytes its file note was made of."""
        if tag is None or noted_tag == tag:
            return tag is not None
        note = self._get("file", path)
        return note is not None and note[1] is not None and self._stands_for(path, tag, note) and \
            self._stands_for(path, noted_tag, note)

    def sha256(self, path, tag):
        """The SHA-256 of the bytes the remote's file ``path`` holds when listed with ``tag``, where known."""
        note = self._file(path, tag)
        return None if note is None else note[1]

    def good(self, path, tag, keys=None):
        """Whether the bytes of the remote's file ``path`` listed with ``tag`` were found to pass, under any keys
        or under the keys ``keys`` (a ``keys_id``)."""
        note = self._file(path, tag)
        return note is not None and note[2] == "good" and (note[3] is None or keys in note[3])

    def refusal(self, path, tag, keys=None):
        """Why the bytes of the remote's file ``path`` listed with ``tag`` were refused, under any keys or under
        the keys ``keys`` (a ``keys_id``), or None where that is not known."""
        note = self._file(path, tag)
        if note is None or note[2] != "refused" or (note[3] is not None and keys not in note[3]):
            return None
        return REASONS.get(note[4], REASONS["junk"])

    def remember(self, path, tag, sha256=None, verdict=None, keys=None, why=None):
        """Note that the remote's file ``path`` listed with ``tag`` (the tag of the bytes judged) holds the bytes
        of SHA-256 ``sha256`` (where given) and the verdict on them: "good", or "refused" for the reason ``why``
        (a key of ``REASONS``) under any keys (``keys`` None) or the keys ``keys`` (a ``keys_id``: the verdict is
        kept under each of the last ``_VERDICTS`` sets of keys it was reached under)."""
        if tag is None:
            return
        read = self._read_digests(path, tag)
        md5 = None
        if read is not None and sha256 in (None, read[1]):
            md5, sha256 = read  # worked out from the bytes downloaded under this tag
        note = self._file(path, tag)
        old_sha = None if note is None else note[1]
        if sha256 is not None and old_sha not in (None, sha256):
            note = None  # other bytes under the same tag: what was noted of them goes
        if md5 is not None:
            self._set("md5", path, [sha256, md5])
        if verdict is None:
            held = [None, None, None] if note is None else note[2:]
        elif keys is None:
            held = [verdict, None, why]
        else:
            under = note[3] if note is not None and note[2] == verdict and note[3] is not None else []
            held = [verdict, (under if keys in under else under + [keys])[-self._VERDICTS:], why]
        self._set("file", path, [tag, sha256 if sha256 is not None else old_sha, *held])

    def claimed(self, path, tag):
        """What the bytes of the remote's signature ``path`` listed with ``tag`` (one that verifies under none of
        the keys set here) claim of the record they sign: its name key ("" where they sign no record of that
        commit) and parent (a text, None for no parent), or None where that is not known."""
        note = self._get("claim", path) if tag is not None else None
        return None if note is None or not self.same_bytes_as(path, note[0], tag) else (note[1], note[2])

    def claim(self, path, tag, name, parent):
        """Note that the bytes of the remote's signature ``path`` listed with ``tag`` claim that the record they
        sign is of ``name`` (kept as its ``name_key``), on the parent ``parent`` (a text, or None)."""
        if tag is not None:
            self._set("claim", path, [tag, name_key(name) if name else "", parent])
            self._digests_noted(path, tag)

    def _digests_noted(self, path, tag):
        """Note the digests of the bytes of the remote file ``path`` that this process downloaded under ``tag``
        (where it did, and nothing noted of that file stands for them yet), so that a note made under that tag
        holds under any tag naming them."""
        if tag is not None and self._file(path, tag) is None and self._read_digests(path, tag) is not None:
            self.remember(path, tag)

    def forget(self, path):
        self._set("file", path, None)
        self._set("md5", path, None)

    # --- versions held as notes (``_records``: a record no key set here verifies) ---------------------------------

    def version_noted(self, path, tag):
        """(name key, parent text or None) of the version that the bytes of the remote's file ``path`` (its record, or
        a signature holding it) listed with ``tag`` name, where noted (``note_version``), else None. A note that a
        take-in which did not end whole left behind is given only within a take-in, which then holds it once it is
        whole, as one noted in it: outside a take-in, the versions found are those held as before that one."""
        note = self._get("version", path) if tag is not None else None
        if note is None or not self.same_bytes_as(path, note[0], tag):
            return None
        if not note[3]:
            if not self._take_ins:
                return None
            self._to_hold.add(path)
        return note[1], note[2]

    def version_last_noted(self, path):
        """(tag, name key, parent text or None) of the version held as last noted of the remote's file ``path``,
        whatever the remote holds now (for a process that has not listed its folder), or None: only a version noted
        in a take-in that was whole is held."""
        note = self._get("version", path)
        return None if note is None or not note[3] else tuple(note[:3])

    def note_version(self, path, tag, name, parent):
        """Note that the remote's file ``path`` listed with ``tag`` names a version of ``name`` (kept as its
        ``name_key``) on ``parent`` (a text, or None); ``tag`` None: forget what was noted of it. During a take-in
        the version is held once the take-in is whole, but one held already stays held where other bytes at its
        path name it again (it is the remote's either way, and a lookup of a version held as a note reads its files
        again)."""
        if tag is None:
            self._set("version", path, None)
            self._to_hold.discard(path)
            return
        last = self._get("version", path) if self._take_ins else None
        held = not self._take_ins or (last is not None and last[3])
        if not held:
            self._to_hold.add(path)
        self._set("version", path, [tag, name_key(name), parent, held])
        self._digests_noted(path, tag)

    @contextlib.contextmanager
    def taking_in(self):
        """A take-in (see the module's rules): the versions noted in it are held once it ends without an error."""
        self._take_ins += 1
        try:
            yield
        except BaseException:
            self._take_ins -= 1
            if not self._take_ins:
                self._to_hold = set()
            raise
        self._take_ins -= 1
        if not self._take_ins:
            to_hold, self._to_hold = self._to_hold, set()
            for path in to_hold:
                note = self._get("version", path)
                if note is not None and not note[3]:
                    self._set("version", path, [*note[:3], True])

    # --- what was taken in under which keys -------------------------------------------------------------------

    def taken_under(self):
        """The keys (their fingerprints) under which this machine last took in the whole store, or None."""
        if self._taken is not None:
            return self._taken
        rows = self._query("SELECT value FROM meta WHERE key = 'taken'")
        return None if not rows or rows[0][0] is None else tuple(filter(None, rows[0][0].split(",")))

    def take(self, keys):
        """Note that this machine took in the whole store under the keys ``keys`` (fingerprints)."""
        self._taken, self._taken_versions = tuple(keys), {}
        _unsaved.add(self)

    def version_taken_under(self, commit_uuid):
        """The keys under which this machine last took in the files of the version ``commit_uuid`` alone (since it
        last took in the whole store), or None."""
        if str(commit_uuid) in self._taken_versions:
            return self._taken_versions[str(commit_uuid)]
        if self._taken is not None:
            return None
        rows = self._query("SELECT keys FROM taken WHERE commit_id = ?", (str(commit_uuid),))
        return None if not rows else tuple(filter(None, rows[0][0].split(",")))

    def take_version(self, commit_uuid, keys):
        self._taken_versions[str(commit_uuid)] = tuple(keys)
        _unsaved.add(self)

    def warned(self, path, tag, what):
        """Whether this machine gave the warning ``what`` (a short text naming it) about the remote's file
        ``path`` while the listing gave ``tag``; notes that it did, so that the next call says so."""
        if tag is None:
            return False
        note = self._get("warned", path)
        same = note is not None and self.same_bytes_as(path, note[0], tag)
        if same and what in note[1]:
            return True
        given = (note[1] if same else []) + [what]
        self._set("warned", path, [tag, given[-self._WARNINGS:]])
        return False

    # --- local files -------------------------------------------------------------------------------------------

    def local_sha256(self, path, relative):
        """The SHA-256 of the local file ``path`` (``relative`` to the root), worked out again only after it
        changed."""
        status = os.stat(path)
        known = self._get("local", relative)
        if known is not None and known[:2] == [status.st_size, status.st_mtime_ns]:
            return known[2]
        digest = remotes.file_digest(path, "sha256")
        self._set("local", relative, [status.st_size, status.st_mtime_ns, digest])
        return digest


# A version held stays held where a note of its file is written again (``note_version``), whatever this process
# read of it: a note left unheld by a take-in undone, or made over a row another process has held since, never
# takes back what a take-in that was whole held.
_HELD_STAYS = "v_held = CASE WHEN excluded.v_tag IS NOT NULL AND remote.v_held = 1 THEN 1 ELSE excluded.v_held END"


def _write(connection, changed, swept, taken, taken_versions, max_local):
    """Write into the database of ``connection`` (in a transaction) the notes ``changed`` (section -> {key: value or
    None}), drop those of the files the listings ``swept`` no longer name, and note the keys ``taken``."""
    cleared = set()
    for section in _REMOTE_SECTIONS:
        items = changed[section]
        if not items:
            continue
        columns = _COLUMNS[section]
        statement = (f"INSERT INTO remote (folder, name, {', '.join(columns)}) VALUES (?, ?{', ?' * len(columns)}) "
                     f"ON CONFLICT (folder, name) DO UPDATE SET " +
                     ", ".join(_HELD_STAYS if column == "v_held" else f"{column} = excluded.{column}"
                               for column in columns))
        rows = []
        for path, value in items.items():
            rows.append((*posixpath.split(path), *_encoded(section, value)))
            if value is None:
                cleared.add(path)
        connection.executemany(statement, rows)
    if cleared:
        connection.executemany("DELETE FROM remote WHERE folder = ? AND name = ? AND " +
                               " AND ".join(f"{columns[0]} IS NULL" for columns in _COLUMNS.values()),
                               [posixpath.split(path) for path in cleared])
    set_now = {path for section in _REMOTE_SECTIONS for path in changed[section]}
    for folder, names in swept.items():
        gone = [(folder, name) for (name,) in connection.execute("SELECT name FROM remote WHERE folder = ?",
                                                                 (folder,))
                if name not in names and posixpath.join(folder, name) not in set_now]
        connection.executemany("DELETE FROM remote WHERE folder = ? AND name = ?", gone)
    if changed["local"]:
        written = time.time_ns()
        connection.executemany("INSERT OR REPLACE INTO local VALUES (?, ?, ?, ?, ?)",
                               [(path, *value, written) for path, value in changed["local"].items()
                                if value is not None])
        connection.execute("DELETE FROM local WHERE path NOT IN (SELECT path FROM local ORDER BY written DESC "
                           "LIMIT ?)", (max_local,))
    if taken is not None:
        connection.execute("INSERT OR REPLACE INTO meta VALUES ('taken', ?)", (",".join(taken),))
        connection.execute("DELETE FROM taken")
    if taken_versions:
        connection.executemany("INSERT OR REPLACE INTO taken VALUES (?, ?)",
                               [(commit_id, ",".join(keys)) for commit_id, keys in taken_versions.items()])


def _reads_as_database(path):
    """Whether ``path`` is missing (SQLite makes it), or a plain file, not a link, that SQLite reads as a database."""
    try:
        status = os.lstat(path)
    except FileNotFoundError:
        return True
    if not stat.S_ISREG(status.st_mode):
        return False
    try:
        connection = sqlite3.connect(f"file:{urllib.parse.quote(path)}?mode=ro", uri=True, timeout=30.0)
    except sqlite3.Error:
        return False
    try:
        connection.execute("SELECT count(*) FROM sqlite_master").fetchall()
        return True
    except sqlite3.OperationalError as exc:
        return any(word in str(exc) for word in ("locked", "busy"))  # (a database another process writes)
    except sqlite3.DatabaseError:
        return False
    finally:
        connection.close()


# The memories holding notes not written yet: each is written when the process ends.
_unsaved = weakref.WeakSet()


@atexit.register
def _save_unsaved():
    for memory in list(_unsaved):
        with contextlib.suppress(Exception):
            memory.save()


# --- the memory of an earlier version of the library: one note a line -------------------------------------------

_EARLIER_FORMAT = 2


def _earlier_notes(path, bound):
    """The notes of the memory of an earlier version at ``path`` (a plain file of one note a line; of one larger
    than ``bound`` bytes, its last notes): section -> {key: note}; empty where it is none."""
    notes = {section: {} for section in ("file", "warned", "local", "claim", "version", "md5")}
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW)
    except OSError:
        return {}
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode):
            return {}
        start = max(0, status.st_size - bound)
        os.lseek(descriptor, start, os.SEEK_SET)
        chunks, left = [], bound
        while left > 0:
            chunk = os.read(descriptor, min(left, 1 << 20))
            if not chunk:
                break
            chunks.append(chunk)
            left -= len(chunk)
        raw = b"".join(chunks)
    except OSError:
        return {}
    finally:
        os.close(descriptor)
    lines = raw.split(b"\n")
    if start:
        lines = lines[1:]  # a line cut by the bound
    elif not lines or _format_of(lines[0]) != _EARLIER_FORMAT:
        return {}
    for line in lines:
        note = _note_of(line)
        if note is not None:
            section, key, value = note
            notes[section].pop(key, None)  # a later line stands
            notes[section][key] = value
    return notes


def _write_earlier(connection, notes):
    """Write the notes of an earlier version's memory into a new database."""
    changed = {section: {} for section in _REMOTE_SECTIONS + ("local",)}
    for section in ("file", "warned", "claim", "md5"):
        changed[section] = notes[section]
    changed["claim"] = {key: [tag, name_key(name) if name else "", parent]
                        for key, (tag, name, parent) in notes["claim"].items()}
    changed["version"] = {key: [tag, name_key(name), parent, True]
                          for key, (tag, name, parent, _archive) in notes["version"].items()}
    changed["local"] = notes["local"]
    connection.execute("BEGIN")
    _write(connection, changed, {}, None, {}, Memory.MAX_LOCAL)
    connection.execute("COMMIT")


def _format_of(line):
    try:
        head = json.loads(line.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return None
    return head.get("format") if isinstance(head, dict) else None


def _is_parent(value):
    try:
        return value is None or str(uuid.UUID(value)) == value
    except (ValueError, TypeError, AttributeError):
        return False


def _note_of(line):
    """(section, key, note) of one line of an earlier version's memory, or None where it reads as no note."""
    try:
        item = json.loads(line.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        return None
    if not isinstance(item, list) or len(item) < 2 or not isinstance(item[1], str) or len(item[1]) > 2048:
        return None
    section, key, value = item[0], item[1], item[2:]
    if section == "file":
        if len(value) == 5 and isinstance(value[0], str) and (value[1] is None or signing._is_hex_digest(value[1])) \
                and value[2] in (None, "good", "refused") and (value[3] is None or (
                    isinstance(value[3], list) and all(isinstance(keys, str) and " " not in keys
                                                       for keys in value[3]))) \
                and (value[4] is None or value[4] in REASONS):
            return section, key, value
    elif section == "warned":
        if len(value) == 2 and isinstance(value[0], str) and isinstance(value[1], list) \
                and all(isinstance(what, str) for what in value[1]):
            return section, key, [value[0], value[1][-Memory._WARNINGS:]]
    elif section == "local":
        if len(value) == 3 and all(type(n) is int for n in value[:2]) and signing._is_hex_digest(value[2]):
            return section, key, value
    elif section == "claim":
        if len(value) == 3 and isinstance(value[0], str) and isinstance(value[1], str) and len(value[1]) <= 1024 \
                and _is_parent(value[2]):
            return section, key, value
    elif section == "md5":  # the MD5 of the bytes of a SHA-256
        if len(value) == 2 and signing._is_hex_digest(value[0]) and isinstance(value[1], str) \
                and len(value[1]) == 32 and all(c in "0123456789abcdef" for c in value[1]):
            return section, key, value
    elif section == "version":  # a version held as a note: tag, name, parent, archive path
        if len(value) == 4 and all(isinstance(text, str) and len(text) <= 1024 for text in value[:2] + value[3:]) \
                and value[1] and _is_parent(value[2]):
            return section, key, value
    return None
