"""What a commit record may hold, and what a machine holds of a record that no key set here verifies.

The rules of this room:

- A record's fields are bounded to what a record needs, against what a stranger writes: a record whose field is
  longer than its bound (or of another type than the record's) reads as no record (``PastBounds``), unless it is
  the team's, which reads whatever its fields' sizes (within the file's own bound): one that a signature held
  here verifies under a key set here, or, without a key, one in a folder of one's own, which loads as saved
  (``HeldSignatures._team_record``). Earlier versions of the library did not bound the languages, so a record the
  team saved with them may pass a bound. A save whose record would pass one is refused before anything is written,
  so that no machine writes a record that another (without the key, or of an earlier version) cannot read. The
  bounds are generous for real use: a path of the store's own length, a name as long as such a path, the names of
  a module's parts, a version of the library, and the languages a model supports.
- A version that the remote lists but whose record no key set here verifies (a teammate's under a key not set
  here, an altered one, or a stranger's plant) is held on a machine with a key as a ``NotedCommit``: its commit
  id, its name (of a long name, a short prefix and a digest: ``name_key``) and its parent, which is what where it
  stands, the warnings and the refusals that name it, and the order of a history need. Its record's other fields,
  its archive's path among them, are not held: where a step needs them (the user loads it, withdraws it, saves on
  it, or is shown the code that adopts it), they are read from the remote again, once, and the record is held
  whole from then on (``Repository.whole``). A note leaves once the remote no longer lists the record, so what a
  stranger plants costs each machine a note per record, once, of a size the stranger cannot grow.
"""
import hashlib
import posixpath

from divevi_ro_zera.deps.brevane_core.beta.catalog.tusos import ImmutableModelCommit

# The most characters of each text field of a record: a path as long as the store's keys (1,024 bytes on S3), a
# name as long as such a path, the names of a module's kind, feature and algorithm and its class's id (parts of a
# module path), and a version of the library (PEP 440 versions with a local label are some tens of characters).
MAX_FIELD_CHARACTERS = {"repo_path": 1024, "name": 1024, "kind": 64, "feature": 256, "algorithm": 256,
                        "module_id": 256, "library_version": 256}
# The most languages a record names, and the most characters of each (a language tag is at most some tens).
MAX_LANGUAGES = 256
MAX_LANGUAGE_CHARACTERS = 64


class PastBounds(ValueError):
    """A record whose field is past its bound (the message says which); ``record``: the record as it reads."""

    def __init__(self, fault, record):
        super().__init__(fault)
        self.record = record


def field_fault(record):
    """Why the fields of ``record`` (a commit record) are not those of a record, or None where they are: each text
    field a text within its bound, the languages none or a list of at most ``MAX_LANGUAGES`` texts within theirs."""
    for field, bound in MAX_FIELD_CHARACTERS.items():
        value = getattr(record, field)
        if not isinstance(value, str):
            return f"its field `{field}` is not a text"
        if len(value) > bound:
            return f"its field `{field}` holds {len(value)} characters, more than a commit record's {bound}"
    languages = record.languages
    if languages is None:
        return None
    if not isinstance(languages, (list, tuple)) or not all(isinstance(language, str) for language in languages):
        return "its field `languages` is not a list of texts"
    if len(languages) > MAX_LANGUAGES:
        return f"its field `languages` names {len(languages)} languages, more than a commit record's {MAX_LANGUAGES}"
    longest = max((len(language) for language in languages), default=0)
    if longest > MAX_LANGUAGE_CHARACTERS:
        return (f"its field `languages` holds a language of {longest} characters, more than a commit record's "
                f"{MAX_LANGUAGE_CHARACTERS}")
    return None


# The longest name a note holds as it is; of a longer one (a record's name may be 1,024 characters), a prefix of
# this many characters, "…" and 32 hexadecimal digits of its SHA-256 stand for it (``name_key``).
NOTE_NAME_CHARACTERS = 96
_NAME_PREFIX = 48


def name_key(name):
    """What a note holds of the name ``name``, and what names are compared by wherever a note may be among them:
    ``name`` itself where it is at most ``NOTE_NAME_CHARACTERS`` long, else its first characters and a digest of it
    (shorter than that bound, so that a key is its own key). A stranger cannot choose a long name whose key is that
    of another name."""
    if not isinstance(name, str) or len(name) <= NOTE_NAME_CHARACTERS:
        return name
    digest = hashlib.sha256(name.encode("utf-8", "surrogatepass")).hexdigest()[:32]
    return f"{name[:_NAME_PREFIX]}\u2026{digest}"


class NotedCommit:
    """A version held as a note (see the module's rules): ``uuid`` and ``parent_uuid`` as its record names them,
    ``name`` its ``name_key``, and the deleted flag (``deleted``, ``set_deleted``) as for any commit of the table.
    ``source``: the remote path it was noted from (its record file, or the signature of the earlier form that holds
    its record); ``tag``: the tag of those bytes, as the listing gave it (None where unknown). The record's other
    fields, ``repo_path`` among them, are not held: asking for one raises ``AttributeError`` saying so."""

    __slots__ = ("uuid", "name", "parent_uuid", "tag", "_state")

    _DELETED, _OF_SIGNATURE = 1, 2

    def __init__(self, commit_uuid, name, parent_uuid, source, tag=None):
        self.uuid, self.name, self.parent_uuid, self.tag = commit_uuid, name_key(name), parent_uuid, tag
        self._state = self._OF_SIGNATURE if source.endswith(".sig") else 0

    def __getattr__(self, attribute):
        if attribute in ImmutableModelCommit.__dataclass_fields__:
            raise AttributeError(
                f"Version {self.uuid} of model `{self.name}` is held as a note (the remote lists it, and no key set "
                f"here verifies its record), so its field `{attribute}` is not held here; "
                "repository.whole(repository.commits[UUID('<its commit id>')]) reads its record from the remote")
        raise AttributeError(attribute)

    @property
    def source(self):
        return posixpath.join(".models", str(self.uuid) + (".sig" if self._state & self._OF_SIGNATURE else ""))

    @property
    def deleted(self) -> bool:
        return bool(self._state & self._DELETED)

    def set_deleted(self, deleted: bool):
        self._state = (self._state | self._DELETED) if deleted else (self._state & ~self._DELETED)

    def fresh(self):
        """A new note of the same version, its deleted flag false."""
        note = NotedCommit.__new__(NotedCommit)
        note.uuid, note.name, note.parent_uuid, note.tag = self.uuid, self.name, self.parent_uuid, self.tag
        note._state = self._state & ~self._DELETED
        return note

    def __repr__(self):
        return f"NotedCommit(uuid={self.uuid!r}, name={self.name!r}, parent_uuid={self.parent_uuid!r})"


def is_note(record):
    """Whether ``record`` (an entry of a repository's table) is held as a note."""
    return type(record) is NotedCommit
