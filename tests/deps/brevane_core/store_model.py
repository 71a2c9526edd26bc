"""The model store as a whole, run by hypothesis' rule-based state machine: machines of a team, each with its own
repository folder over one remote, that follow every message's way out as it is written, and a stranger who
writes the remote's files directly without the team's key.

The team. Every example starts from names the team saved and pushed (an initialize rule: two or three
machines, "m" and "n" saved and pushed, fetched everywhere). Then its machines save, withdraw, push, push one
commit, fetch, load (by name, by commit id), restart, remove the archives they hold of versions the remote
shows (the next load downloads them again), follow a refusal's way out (in full, or ended after any of its
lines), and push with the connection cut at the k-th upload (the upload refused, or done with its reply
lost, or the process ending there; the machine pushes again at a later step, after the others acted). A fetch
(also the first of a machine that joins), a push, a save by name, a withdrawal and a sync may be cut at any of
their steps, a request of the machine's remote client or a write of a file of its folder: the request fails, the
process ends there, or a store warning made an error by the warnings filter is raised (``_cut_call``). Fresh
machines join at any step, with the key settings of one of the team's, and a machine whose work is on the
remote may start over in a fresh folder. With a key, machines rotate at
different times: one moves to a new key, listing the earlier ones (comma-separated, with or without blanks
around the entries) or forgetting to, the others follow later; a refusal that says to list the earlier key is
followed on the machine that forgot. A sync is every machine pushing and following each refusal's way out,
round after round until nothing more reaches the remote, then fetching (some syncs complete the rotation
first).

With a key, a machine's keys are wrong for some steps: its DIVEVI_STORE_KEY mistyped, no key set, or its
earlier keys not listed; meanwhile it fetches, lists, saves, withdraws and pushes as its user would, following
the code that withdraws what a refusal names, and then it has its right keys again (at the latest at a sync).
What a machine with a mistyped key or none saves is no version of the team: the others meet it as a record of
someone without the key. Saves write small archives and some large enough to go up in parts (the S3 remote's
part size is made small); a save may be killed inside the commit (after its archive, after its signatures,
before its record); push_one goes to a version whose parent is left out (its only holder lost the parent's
archive) or beside which the stranger has just put a record that does not verify. In some examples the store
gives ETags that are no MD5 (as a bucket with server-side encryption does).

Each key signs into a file of its own (``.models/<uuid>.<fingerprint>.sig``, ``.deleted/<uuid>.<fingerprint>.sig``),
which only the holders of that key read and write; the one file earlier versions of the library read
(``.models/<uuid>.sig``, ``.deleted/<uuid>.sig``) is written beside it and read only where no file of a key set
here verifies. The stranger (without the team's key) overwrites files the team holds on the remote (a commit's
signature or a withdrawal's, at a team key's name or in the one file; an archive; a record: with junk, a cut copy,
a file larger than the store reads such a file to, another version's file, a well-formed file under its own key
at the team key's name, eight junk entries over it; an archive also with another team version's, no larger than
the size the version's signature names), removes them, or puts them back as they were; writes files at the names
of keys nobody on the team holds (which no machine ever downloads); and adds its own:
records under new ids signed with its own HMAC (a child, a rival, a new start, a name the team has not used),
unsigned ones, a copied signature, records of unsound shapes (its own parent, a cycle, another kind), and
withdrawals of live versions (signed under its own key, unsigned, junk). It writes in one PUT or by multipart
uploads (one part or several), and also uploads the team's files again unchanged, in parts. Every archive of
its own holds a pickle that creates a file when it is read: the tripwire. It also puts objects in sub-folders of
every store folder (``.models/0/<id>``, ``.deleted/0/<id>``, ``<archive folder>/0/<name>``: one byte, a copy of a
good file, a copy beside which it junks the file), and from some step on the machines' listings may name every
key below a folder by its base name, so that a name is listed twice; it swaps a file for its good bytes just
before the download that follows a push's listing, and back right after; it plants junk records (that do not
read, or are larger than a record can be) and signatures that hold a record of their own id and verify under no
key of the team; it writes junk over a team key's file and the one file and then one holder of the version
pushes; it plants unsigned versions under a name the team has not saved yet, and chains of unsigned records on a
name's latest; it swaps a file for junk just after a listing and puts the very object back right after the
download (some objects with tags of a form the library cannot work out); and it removes what a machine with a
mistyped key pushed and puts it back unchanged. A machine's second process (another catalog over the same folder)
steps between the first's; a machine's keys change between two listings; a withdrawal held is signed again in
place (``countersign_withdrawals(..., confirmed=True)``) and pushed later by the same process. A case of its own
has every machine use one shared folder as its repository, without a remote (``SharedFolderModel``).

What the model keeps: every version the team saved (by which machine, signed under which key, its value, its
withdrawals and under which keys), the stranger's records, and every file of the team's versions that the
stranger changed on the remote (with what it held before). A version whose own files on the remote the
stranger altered or removed is excused: it may fail to load; nothing else is. After every step:

- without ``trusted=True`` the tripwire never fires, and what loads is a value the team saved under a key the
  loading machine verifies (by commit id: that very version's value); a load or save that is refused is
  explained (a race with this machine's unpushed work, a version signed under a key not listed here, an
  altered version, a record of the stranger's; a load by name where versions that do not verify here follow
  the name's latest that does), and a withdrawn version loads on no machine that holds its withdrawal; a refusal
  advising ``trusted=True`` says first that a removed or cut signature looks the same;
- a save by name goes on a version the machine verifies, never on a parent of which the remote lists another
  live version of the name (a rival, one whose signature does not verify here, one signed under a key not
  listed here);
- right after a push, every version its machine saved is on the remote or named by the refusal, and every
  version it left out or held back is explained (an archive missing both here and on the remote, a rival on
  the remote, a key not listed); a push never takes another machine's version for this machine's work;
- the remote lists no team version without its archive, its signature or its parent, shows no version the
  team withdrew before pushing it as live, and holds no branch of the team's versions under every key the team
  used (forks of versions the stranger altered excepted);
- the work of a version push held back loads on its machine at every moment of its way out;
- no upload (where any push may be cut) sends the signature or record of a version withdrawn here that the
  remote does not show yet before its withdrawal is there;
- with a key, a download of a team archive (without ``trusted=True``) asks for no more than the size its
  signature names, and a refusal that says an archive's copy is not kept leaves none;
- with a key, no step loses a copy a machine holds verified: a file of a key's own (a commit's or a withdrawal's
  signature of a team version, at a team key's name) that a machine held verifying under that key still verifies
  there, whatever it ran meanwhile (with wrong keys, say); a fetch downloads no signature of a key set there that
  the machine holds in a copy that verifies, nor the one file of the earlier form where such a copy verifies; no
  machine ever downloads a file at the name of a key not set there;
- with a key, no upload puts up as a team version's archive other bytes than its signature names, and after a
  push of a machine that holds a version's archive as saved (its record and commit signature verifying there)
  the remote's archive is that one; after any push, every withdrawal the machine made is on the remote, counting
  under each team key it was made under;
- no push (whole, alone, cut anywhere; of any machine, one with wrong keys included) leaves a file of a team key's
  own no longer verifying under it, nor the one file of the earlier form verifying under fewer of the team's keys
  (or by its first entry alone, as earlier versions read it) where it verified under a key set on the pushing
  machine (over our loopback store); right after one push of a machine that holds a version verified under a key,
  every file the stranger wrote over at that key's name verifies again, and so does the one file where that
  machine holds a copy of it; and no push downloads a remote file that this process downloaded before and that
  has not changed since (an archive only where the machine holds a copy; a file it uploaded since may be read
  once; what a take-in that was cut and undone downloaded is downloaded again);
- a push_one that is refused uploads no file of its commit; a save killed inside the commit leaves no record,
  and nothing of it ever reaches the remote;
- no stray object in a sub-folder ends a fetch, push, save or load; what a machine remembers of the remote (its
  ``.remote-checks``) stands for the bytes it judged alone: a tag it remembers a digest under is the tag of bytes
  of that digest, one it remembers good at a team key's name holds a file verifying under it, and one it
  remembers a refusal under any keys under holds no record or team signature that reads; no note is lost by
  another process's save (but of a file removed from the remote); one call of the catalog writes the memory a
  few times at most (``MAX_MEMORY_WRITES``); a file refused between a listing and its download is read again at
  the next fetch;
- no machine downloads the stranger's junk twice while it is unchanged, in any of its processes (but for what a
  process killed had downloaded since its memory's last write: the kill leaves the machine as before); no machine
  uploads the very bytes it uploaded before over the object its upload left (but once where a process that
  uploaded them ended before its memory wrote the tag they got, one no digest of theirs tells); a load without a
  key and without ``trusted=True`` downloads no archive and keeps none; every refusal and warning whose text names
  trusted=True says first (at the latest in that sentence) that a trusted load runs whatever code the archive
  names; a save of a name whose only versions are unsigned is refused naming their withdrawal first, and goes
  through once they are withdrawn; a save's work grows with a chain of unsigned records beside it, not with its
  square; a listing under other keys warns again of what takes no part (but for a record withdrawn by a
  withdrawal that verifies under them, which is no news: a machine whose key was mistyped withdraws under that
  key what its refusals name).

After a call cut at one of its steps, a later process of its machine finds, by commit id (whether each version
exists, what its load gives) and by name (the histories listed, a load of each name), what it found before the
call or what it finds after it (a save by name: also after its fetch alone), each as a whole, never a mix: the
same call run uncut on a copy of the machine's folder gives both ends.

After a sync: every signature and record the stranger overwrote or removed is the team's again (what a team
machine holds, a push puts back), and so is every archive that a machine held as saved before it pushed
(with a key); every version the team saved and did not withdraw is on the remote and loads its own value by
commit id on every machine that verifies its key, and every version withdrawn under such a key is refused
there as withdrawn; each machine in turn loads every name and saves it by name, on the
version it loaded and on the version the machine before it saved (a machine that has not rotated yet is
refused instead, where the name's latest version is signed under the new key); and a keyed machine lists no
version that is not the team's.

Runs: ``DIVEVI_STORE_MODEL_EXAMPLES`` sets the examples of each case, ``DIVEVI_STORE_MODEL_STEPS`` the steps
of an example, and ``DIVEVI_STORE_MODEL_SEED`` explores other examples than the repeatable CI ones.
"""
import builtins
import collections
import contextlib
import gc
import hashlib
import json
import operator
import os
import posixpath
import random
import re
import shutil
import sqlite3
import sys
import tempfile
import time
import uuid
import warnings
from dataclasses import dataclass, field
from pathlib import Path
from uuid import UUID

import pytest
from catalog_blocks import TeamBlock
from hypothesis import HealthCheck, event, seed, settings, strategies as st
from hypothesis.errors import InvalidArgument
from hypothesis.stateful import (RuleBasedStateMachine, initialize, invariant, precondition, rule,
                                 run_state_machine_as_test)
from test_s3_stores import LoopbackBucket, remote_of
from test_store_signatures import forge

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository, _memory, _remote_files
from divevi_ro_zera.deps.brevane_core.beta.catalog._records import is_note
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import (SignedUnderAnotherKey, UnsignedVersions,
                                                                         UnverifiedRival)
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import MAX_RECORD_BYTES, commit_signature_fields
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote
from divevi_ro_zera.deps.brevane_core.beta.remotes import s3 as s3_remote
from divevi_ro_zera.deps.brevane_core.beta.remotes.base import (RemoteFile, download_at_most, download_tagged,
                                                                 list_files, upload_tagged)

SEATS = ("ada", "bo", "cy", "di")  # the team's machines, in the order they join
MAX_TEAM = len(SEATS)
# "q" and "q?%": names no example starts with; "m#2" and "q?%" hold characters a URL or a format string reads as
# its own (every remote keeps them as they stand).
NAMES = ("m", "n", "q", "m#2", "q?%")
NAME = st.sampled_from(("m", "m", "m", "n", "n", "q", "m#2", "q?%"))  # mostly one name: its versions meet more often
LANGUAGES = ["en"]
KEYS = tuple(f"the team's {which} store key" for which in ("first", "second", "third", "fourth"))
STRANGER_KEY = "a key of the stranger's own"
# Keys no machine of the team holds, at whose names the stranger writes files (never downloaded by anyone).
UNHELD_KEYS = ("a key nobody on the team holds", "another key nobody on the team holds")


def fingerprint(key):
    """The fingerprint of the key text ``key``."""
    return signing.key_fingerprint(key.encode("utf-8"))


def keyed_path(folder, commit_id, key):
    """The store path of the signature of ``commit_id`` in ``folder`` (".models" or ".deleted") at the name of
    ``key`` (its file of its own)."""
    return f"{folder}/{signing.keyed_name(commit_id, fingerprint(key))}"


def one_file(folder, commit_id):
    """The store path of the signature of ``commit_id`` in ``folder`` in the one file earlier versions read."""
    return f"{folder}/{commit_id}{signing.SIGNATURE_SUFFIX}"


def print_of(path):
    """The key fingerprint the signature file ``path`` is named by (None: the one-file form, or no signature)."""
    parts = signing.keyed_name_parts(path.rsplit("/", 1)[-1])
    return None if parts is None else parts[1]


TEAM_PRINTS = {fingerprint(key): key for key in KEYS}  # the fingerprint of each team key -> the key


def team_key_of(path):
    """The team key (of ``KEYS``) whose file of its own ``path`` is, or None."""
    named = print_of(path)
    return None if named is None else TEAM_PRINTS.get(named)


# A signature file whose one entry reads and verifies under no key.
SIGNATURE_JUNK = b'{"format": 1, "hmac": "' + b"0" * 64 + b'"}'
# The S3 remote's part size in the examples: archives of more bytes go up in parts (boto3 makes every part but the
# last at least 5 MiB: an archive of less goes up as one part).
PART_BYTES = 64 * 1024
# The sizes of the archives a save writes: small, large enough to go up in parts (one part), and in two parts. A
# model's value carries that many bytes that do not compress.
BALLAST = {"small": 0, "in parts": 96 * 1024, "in several parts": 5 * 1024 * 1024 + 256 * 1024}
SIZE = st.sampled_from(("small",) * 8 + ("in parts",) * 3 + ("in several parts",))
# The signature files of a version: a team key's file of its own, and the one file earlier versions read.
SIGNATURES = ("commit signature", "commit signature, one file", "delete signature", "delete signature, one file")
# The stranger's junk whose refusal depends on the keys set (a signature of the one file of the earlier form that
# reads): a machine may download it again under other keys.
KEYED_JUNK = ("a signature holding its record",)
# How a machine writes its earlier keys in DIVEVI_STORE_OLD_KEYS.
STYLES = ("a,b", "a, b", " a , b ")
# The ways on from a save refused for versions signed under a key the team forgot to list.
ELSEWHERE_WAYS = ("list the earlier key", "save on their latest")
ID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
# The code of a way out that withdraws the versions an expression finds (a refusal naming many of them).
WITHDRAWAL_LOOP = re.compile(
    r"for version in (.+?): (catalog\.repositories\[\d+\]|repository|catalog)\.delete\(version\)")


def code_after(message, marker):
    """The code of a way out that follows ``marker`` in ``message``, to the end of its line; None where none does."""
    at = message.find(marker)
    return None if at < 0 else message[at + len(marker):].split("\n", 1)[0]
PICK = st.integers(0, 1 << 16)  # an index into a list the model makes, taken modulo its length
SEAT = st.integers(0, MAX_TEAM - 1)  # a machine of the team, taken modulo the machines there are

# The examples of each case; DIVEVI_STORE_MODEL_EXAMPLES sets every case's.
EXAMPLES = os.environ.get("DIVEVI_STORE_MODEL_EXAMPLES")
settings.register_profile(
    "store-model", max_examples=int(EXAMPLES) if EXAMPLES else 40,
    stateful_step_count=int(os.environ.get("DIVEVI_STORE_MODEL_STEPS", "30")), deadline=None, database=None,
    derandomize="DIVEVI_STORE_MODEL_SEED" not in os.environ, print_blob=False,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much, HealthCheck.data_too_large])

SEEN = collections.Counter()  # what the examples of this process met, for the run's report
# The writes of a machine's memory (``.remote-checks``) in this process, and the most one call of the catalog may
# make (it is written once per operation: a fetch, a push, a pull, a listing's warnings; a call makes a few). The
# checkpoints of a long operation (after so many notes, or so many seconds, which a busy machine makes many of) are
# not counted: they are bounded by what the operation learns and by the clock.
MEMORY_WRITES = [0]
MAX_MEMORY_WRITES = 6
# The writes of each machine's memory that held notes, checkpoints included ({the machine's folder: how many}): a
# process killed after a write keeps what it wrote, and loses what it learned after the last one (``Steps``).
MEMORY_WRITTEN = collections.Counter()


def _counted_save(save):
    def counted(memory):
        if any(memory._changed.values()) and sys._getframe(1).f_code is not _remote_files.Memory._set.__code__:
            MEMORY_WRITES[0] += 1
        if memory._dirty:
            MEMORY_WRITTEN[os.path.dirname(os.path.abspath(memory.path))] += 1
        return save(memory)
    return counted


class Clock:
    """The clock of the machines' memories in the model (``_memory``'s ``time``): it moves on by
    ``REQUEST_SECONDS`` at each request of a machine's remote client (a store some way off) and at nothing else, so
    that a memory's checkpoints by seconds fall where the example's requests put them, at every run of it, on a busy
    machine as on an idle one. (By the machine's own clock a run of an example may write a checkpoint where another
    run of it did not, and so find, or miss, what a call cut after it leaves.)"""

    REQUEST_SECONDS = 0.25

    def __init__(self):
        self.now = 0.0

    def tick(self):
        self.now += self.REQUEST_SECONDS

    def monotonic(self):
        return self.now

    def __getattr__(self, name):
        return getattr(time, name)


CLOCK = Clock()


def mistyped(key):
    """``key`` as a machine of the team mistypes it."""
    return key.replace("store", "stroe")


def value_of(state):
    """The value a loaded team block holds (without the bytes that make its archive large)."""
    return state[0] if isinstance(state, tuple) else state


def examples(default):
    """The examples of a case: ``default``, or ``DIVEVI_STORE_MODEL_EXAMPLES`` when it is set."""
    return int(EXAMPLES) if EXAMPLES else default


def collect_catalogs():
    """Collect the catalogs the examples ended with. A repository and the parts that work for it refer to one
    another, so the collector that frees them runs only now and then; meanwhile each holds its open memory and a
    client of the store, and a long run piles them up by the hundred (a gigabyte a worker in an hour)."""
    gc.collect()


def key_list(keys, style):
    """The text of DIVEVI_STORE_OLD_KEYS that lists ``keys`` as written in ``style`` (see ``STYLES``)."""
    if style == "a,b":
        return ",".join(keys)
    if style == "a, b":
        return ", ".join(keys)
    return " " + " , ".join(keys) + " "


def _set_environment(values):
    """Set each environment variable of ``values`` to its value, or unset it where the value is None."""
    for variable, value in values.items():
        if value is None:
            os.environ.pop(variable, None)
        else:
            os.environ[variable] = value


@contextlib.contextmanager
def environment(values):
    saved = {variable: os.environ.get(variable) for variable in values}
    try:
        _set_environment(values)
        yield
    finally:
        _set_environment(saved)


class Finding(Exception):
    """A step after which the store broke one of the model's rules (never one of the library's own errors)."""


# --- the tripwire -----------------------------------------------------------------------------------------------


class _Opened:
    """Unpickles as ``open(path, "w")``: the file shows that the pickle was read."""

    def __init__(self, path):
        self.path = path

    def __reduce__(self):
        return open, (self.path, "w")


class Tripwire:
    """A block's state that unpickles as ``value`` after creating the file ``path``."""

    def __init__(self, path, value):
        self.path, self.value = path, value

    def __reduce__(self):
        return operator.itemgetter(1), ((_Opened(self.path), self.value),)


# --- the remote, the wire and the world of one test ---------------------------------------------------------------


def put_in_parts(client, bucket, key, data, parts):
    """Store ``data`` under ``key`` by a multipart upload of ``parts`` parts (fewer for fewer bytes), split as evenly
    as they go: S3 gives such an object an ETag that is no MD5 of its bytes. (S3 asks at least 5 MiB of every part
    but the last; our loopback store and s3rver do not.)"""
    count = max(1, min(parts, len(data)))
    size = -(-len(data) // count)
    upload = client.create_multipart_upload(Bucket=bucket, Key=key)["UploadId"]
    done = []
    for number in range(1, count + 1):
        body = data[(number - 1) * size:number * size]
        reply = client.upload_part(Bucket=bucket, Key=key, UploadId=upload, PartNumber=number, Body=body)
        done.append({"ETag": reply["ETag"], "PartNumber": number})
    client.complete_multipart_upload(Bucket=bucket, Key=key, UploadId=upload, MultipartUpload={"Parts": done})


class LoopbackStore:
    """A bucket of our loopback S3 store, whose objects the stranger edits in place."""

    def __init__(self, s3_store):
        self.bucket = LoopbackBucket(s3_store)
        self.s3_store = s3_store
        self.objects = s3_store.buckets[self.bucket.bucket]
        self._client = None
        # Stored objects the store gives tags of a form the library cannot work out ({id: (object, tag)}).
        self.odd = {}
        self.removed = set()  # the keys removed in the example

    def etag(self, held):
        """The store's ETag of the stored object ``held`` (see ``odd_tag``)."""
        odd = self.odd.get(id(held))
        return odd[1] if odd is not None and odd[0] is held else self._etag(held)

    def odd_tag(self, key):
        """Store the bytes of ``key`` again as a new object whose tag is of a form no digest or size tells
        (returns whether the store can)."""
        self.put(key, bytes(self.objects[key]))
        held = self.objects[key]
        self.odd[id(held)] = (held, f'"odd:{len(self.odd)}"')
        return True

    def held(self, key):
        """The stored object of ``key`` (put back with ``put_back``, it is the very object, with its tag)."""
        return self.objects.get(key)

    def put_back(self, key, held):
        self.objects[key] = held

    def remote(self):
        return remote_of(self.bucket)

    def snapshot(self):
        """What the bucket holds, to be put back by ``restore`` (its very objects, with their tags)."""
        return dict(self.objects)

    def restore(self, held):
        self.objects.clear()
        self.objects.update(held)

    def put(self, key, data):
        self.bucket.put(key, data)

    def put_in_parts(self, key, data, parts):
        if self._client is None:
            self._client = self.remote().client
        put_in_parts(self._client, self.bucket.bucket, key, data, parts)

    def encrypt(self, on):
        """Give ETags as a bucket with server-side encryption does (an opaque value, no MD5), or MD5s again;
        returns whether the store can."""
        self.s3_store.sse_etags = on
        return True

    def version(self, key):
        """What changes whenever ``key`` is written again (None: no such object): the stored object itself."""
        return _Same(self.objects.get(key))

    def get(self, key):
        return self.objects.get(key)

    def remove(self, key):
        self.objects.pop(key, None)
        self.removed.add(key)

    def keys(self):
        return set(self.objects)

    def clear(self):
        self.objects.clear()
        self.odd.clear()
        self.removed = set()

    def written(self, key, removed=False):
        """(The model reads the objects themselves: nothing to note.)"""

    def check(self):
        """(The model reads the objects themselves: nothing to compare.)"""

    def tag(self, key):
        """The tag the store lists for ``key`` (its ETag, unquoted, lower case), or None: no such object."""
        held = self.objects.get(key)
        return None if held is None else self.etag(held).strip('"').lower()


class S3rverStore:
    """A bucket of s3rver, edited through its own S3 interface. Every write to it is the stranger's (``put``,
    ``put_in_parts``, ``remove``) or a machine's upload through its ``Wire`` (``written``), so the model keeps the
    bucket's keys itself and reads the bytes of a key once after each write of it, and ``version`` is the count of
    its writes: every request of the machines reaches s3rver, the model's own reads of what did not change do not
    (``check`` compares its keys with s3rver's listing at the end of an example, which the bucket refuses past one
    page: s3rver's later pages skip keys, and an example of more keys could not trust the machines' listings).
    Each example gets a fresh bucket (s3rver answers a DeleteObjects first with an internal error, which botocore
    retries after a pause)."""

    def __init__(self, bucket):
        self.bucket, self.base = bucket, bucket.bucket
        self._keys, self._bytes, self._writes, self._buckets = set(bucket.keys()), {}, collections.Counter(), 0
        self.removed = set()  # the keys removed in the example

    def remote(self):
        return remote_of(self.bucket)

    def written(self, key, removed=False):
        """Note that ``key`` was written (or ``removed``). A written key's bytes are read at once, and the model goes
        on only once s3rver serves them whole: s3rver answers a PUT (and the completion of an upload in parts)
        before the bytes are all on its disk, so without this a machine's read right after another's upload could
        meet them cut on a busy machine, and an example would take another path at each run."""
        self._writes[key] += 1
        self._bytes.pop(key, None)
        if removed:
            self._keys.discard(key)
        else:
            self._keys.add(key)
            self._bytes[key] = self.bucket.get(key)

    def put(self, key, data):
        self.bucket.client.put_object(Bucket=self.bucket.bucket, Key=key, Body=data)
        self.written(key)

    def put_in_parts(self, key, data, parts):
        put_in_parts(self.bucket.client, self.bucket.bucket, key, data, parts)
        self.written(key)

    @staticmethod
    def encrypt(on):
        return False  # s3rver gives the MD5 of every object

    @staticmethod
    def odd_tag(key):
        return False  # (nor any other tag)

    @staticmethod
    def snapshot():
        return None  # (what s3rver holds is not put back: a call that uploads is not run twice over it)

    def held(self, key):
        return self.get(key)

    def put_back(self, key, held):
        self.put(key, bytes(held))  # the same bytes: the same MD5

    def version(self, key):
        """What changes whenever ``key`` is written again: the count of its writes (None: no such object)."""
        return self._writes[key] if key in self._keys else None

    def get(self, key):
        if key not in self._keys:
            return None
        if key not in self._bytes:
            self._bytes[key] = self.bucket.get(key)
        return self._bytes[key]

    def remove(self, key):
        self.bucket.client.delete_object(Bucket=self.bucket.bucket, Key=key)
        self.written(key, removed=True)
        self.removed.add(key)

    def keys(self):
        return set(self._keys)

    def tag(self, key):
        """The tag s3rver lists for ``key`` (the MD5 of its bytes, also of an object uploaded in parts), or None."""
        data = self.get(key)
        return None if data is None else hashlib.md5(data).hexdigest()

    def check(self):
        """The keys the model kept are the bucket's."""
        listed = set(self.bucket.keys())
        if listed != self._keys:
            raise AssertionError(f"the model's keys of the bucket are not s3rver's: only the model's "
                                 f"{sorted(self._keys - listed)}, only s3rver's {sorted(listed - self._keys)}")

    def clear(self):
        """A fresh bucket for the next example (named from a count: commit ids come from the example's own
        generator)."""
        self._buckets += 1
        self.bucket.bucket = f"{self.base}-e{self._buckets}"
        self.bucket.client.create_bucket(Bucket=self.bucket.bucket)
        self._keys, self._bytes, self.removed = set(), {}, set()
        self._writes.clear()


class _Same:
    """An object of the loopback store, equal only to the very same object (None: none)."""

    __slots__ = ("held",)

    def __init__(self, held):
        self.held = held

    def __eq__(self, other):
        return isinstance(other, _Same) and other.held is self.held

    def __hash__(self):
        return id(self.held)


class ProcessEnded(BaseException):
    """The process of a machine ended in the middle of a call (what is on disk stays, nothing else)."""


class CallCut(BaseException):
    """A call of a machine's catalog was cut at one of its steps, and what a later process finds was judged
    (``StoreModel._cut_call``): what the model notes after a whole call does not apply."""

    def __init__(self, how, made=()):
        super().__init__(how)
        self.made = list(made)  # the commit ids the call made uncut (a save's)


def _reading_whole():
    """Whether the library is reading the record of a version held as a note whole (a withdrawal of it, a save on
    it: a step that needs its fields), which reads the record from the store once, refused before or not."""
    frame = sys._getframe(1)
    while frame is not None:
        if frame.f_code.co_name == "whole_record" and frame.f_code.co_filename.endswith("_take_in.py"):
            return True
        frame = frame.f_back
    return False


_UNSEEN = object()  # (a junk download no process of the machine made)


class Steps:
    """The steps of one call of a machine's catalog, counted, and the cut of the call at one of them. A step is a
    request of the machine's remote client (a listing, a download, an upload) or a write or removal of a file in its
    folder (``root``). ``how``: "request fails" (the ``at``-th request raises ``ConnectionError`` instead of going
    out), or "process ends" (the process ends before the ``at``-th step of either kind: the folder as it is at that
    moment is kept, and put back as it was by ``restore`` once the call unwound, since a kill runs no clean-up);
    ``at`` None: the steps are only counted.

    A kill also loses what the process learned and its memory had not written yet (it writes a few times per
    operation, not at each note): the junk the call downloaded after the memory's last write before the kill is
    the machine's to download again, as before the call (``learned``, undone by ``restore``)."""

    def __init__(self, root, at=None, how=None):
        self.root = os.path.join(os.path.abspath(root), "")
        self.at, self.how = at, how
        self.requests = self.writes = 0
        self.fired = None  # the step the call was cut at: (its kind, its path)
        self.kept = None  # the copy of the folder at the moment the process ended
        # The junk downloads the call noted across the machine's processes (``Wire.junk_seen``, ``whole_seen``):
        # (the notes, the key, what it held before, the machine's memory writes then); and those writes at the kill.
        self.learned, self.written = [], None

    def _memory_writes(self):
        return MEMORY_WRITTEN[self.root.rstrip(os.sep)]

    def noted(self, known, seen):
        """Note that the call is about to note the junk download ``seen`` in ``known`` (see ``learned``)."""
        self.learned.append((known, seen, known.get(seen, _UNSEEN), self._memory_writes()))

    @property
    def steps(self):
        return self.requests + self.writes

    def request(self, path):
        self.requests += 1
        self._reached("request", path, self.requests if self.how == "request fails" else self.steps)

    def write(self, path):
        """A write or removal of ``path``: a step where it is a file of the folder (not a part being written, nor
        a file of a temporary folder in it)."""
        if isinstance(path, int):
            return
        path = os.path.abspath(os.fsdecode(path))
        if not path.startswith(self.root) or path.endswith(".part") or any(
                part.startswith("tmp") for part in path[len(self.root):].split(os.sep)[:-1]):
            return
        self.writes += 1
        if self.how == "process ends":
            self._reached("write", path, self.steps)

    def _reached(self, kind, path, count):
        if self.fired is not None or self.at != count:
            return
        self.fired = (kind, path)
        if self.how == "process ends":
            self.written = self._memory_writes()
            self.kept = tempfile.mkdtemp(prefix="killed-", dir=os.path.dirname(self.root.rstrip(os.sep)))
            shutil.copytree(self.root, os.path.join(self.kept, "folder"), symlinks=True)
            raise ProcessEnded(f"the process ended at the {kind} of {path}")
        raise ConnectionError(f"the request for {path} failed")

    def restore(self):
        """Put the folder back as it was when the process ended, and forget the junk downloads that its memory had
        not written by then."""
        if self.kept is None:
            return
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.copytree(os.path.join(self.kept, "folder"), self.root, symlinks=True)
        shutil.rmtree(self.kept, ignore_errors=True)
        self.kept = None
        for known, seen, before, writes in reversed(self.learned):
            if writes == self.written:  # (no write of the memory came between that download and the kill)
                if before is _UNSEEN:
                    known.pop(seen, None)
                else:
                    known[seen] = before
        self.learned = []


@contextlib.contextmanager
def counted_writes(steps):
    """While it lasts, every write or removal of a file (``os.replace``, ``os.rename``, ``os.remove``,
    ``os.unlink``, ``open`` for writing) passes ``steps.write`` first."""
    originals = {name: getattr(os, name) for name in ("replace", "rename", "remove", "unlink")}
    opened = builtins.open

    def stepping(original, which, keyword):
        def step(*args, **kwargs):
            steps.write(args[which] if len(args) > which else kwargs[keyword])
            return original(*args, **kwargs)
        return step

    def open_(file, mode="r", *args, **kwargs):
        if isinstance(file, (str, bytes, os.PathLike)) and any(c in mode for c in "wax+"):
            steps.write(file)
        return opened(file, mode, *args, **kwargs)

    try:
        for name, original in originals.items():
            setattr(os, name, stepping(original, *((1, "dst") if name in ("replace", "rename") else (0, "path"))))
        builtins.open = open_
        yield steps
    finally:
        for name, original in originals.items():
            setattr(os, name, original)
        builtins.open = opened


class Wire:
    """A machine's remote client, through which a rule cuts a push at its k-th upload: the upload is refused
    (``ConnectionError``), or done and its reply lost (``ConnectionError`` after it), or the process ends there
    (``ProcessEnded``, before it); through which the stranger acts at a download (``at_download``); and whose
    listings may name every key below a folder by its base name (``flattened``), as a store whose listing does not
    keep to a folder's own files does (a name may then be listed twice)."""

    def __init__(self, client, bounds=None, store=None, holds=None):
        self.client, self.armed, self.uploads = client, None, 0
        # The signed size of each team archive ({remote path: bytes}), and the downloads of one that were not
        # bounded by it, in a call without trusted=True (``trusted``).
        self.bounds, self.unbounded, self.trusted = {} if bounds is None else bounds, [], False
        # ``before_upload(path, source_file)``, called before each upload: a list of what the upload would break.
        self.before_upload, self.broken = None, []
        # What this process last downloaded of each remote path (the store's ``version``), and, while
        # ``pushing``, the downloads of a path unchanged since (``again``; an archive only where the machine holds
        # a copy, ``holds(path)``); the paths uploaded in a call (``sent``), and every path downloaded (``fetched``).
        self.store, self.holds, self.seen, self.pushing, self.again, self.sent = store, holds, {}, False, [], []
        self.fetched = []
        # The downloads of a file at the name of a key not set on the machine at that moment (none is ever made).
        self.foreign = []
        # The stranger's acts at this machine's next download of a path ({path: (before, after)}, each a function
        # or None): run just before the request and just after it (a file swapped between a listing and the
        # download that follows).
        self.at_download = {}
        # The stranger's junk files (``junk``: the model's {path: what}), and, across this machine's processes, the
        # remote's version of each when this machine downloaded it (``junk_seen``): a download of one unchanged
        # since is noted in ``junk_again`` (a refusal under any keys holds for the machine, not for one process;
        # but a process killed before its memory wrote the refusal leaves the machine as before it: ``Steps``).
        self.junk, self.junk_seen, self.junk_again = {}, {}, []
        # The remote's version of each junk file when a step that needs the fields of a version held as a note read
        # it whole (``_reading_whole``): that step's one download, which the record then held whole spares later.
        self.whole_seen = {}
        # ``strays``: the stranger's objects in sub-folders (the model's {path: what}); with ``flattened``, a file
        # of a folder that one of them shares a base name with is listed twice (see ``list_files``), so nothing
        # known of it stands (it is judged by its bytes at each push).
        self.strays, self.flattened = {}, False
        # Across this machine's processes: the remote's version of each path right after this machine uploaded it,
        # with the SHA-256 of the bytes sent ({path: (version, digest)}); an upload of the same bytes over that very
        # object is noted in ``uploaded_again``.
        self.uploaded, self.uploaded_again = {}, []
        # The steps of the call under way, counted and cut there (a ``Steps``; None: none are).
        self.steps = None

    def __getattr__(self, attribute):
        return getattr(self.client, attribute)

    def arm(self, k, how):
        self.armed, self.uploads = (k, how), 0

    def disarm(self):
        self.armed = None

    def list_files(self, path):
        """The client's listing of the folder ``path``; ``flattened``: the keys below it too, each by its base name,
        in key order, where a file of the folder itself has that name (one request per page, as the S3 remote's):
        such a name is listed twice, the sub-folder's key first. (A key below the folder whose name no file of
        the folder has is not listed: a listing that names it is no listing of the folder, and nothing could tell
        it from the folder's own file.)"""
        CLOCK.tick()
        if self.steps is not None:
            self.steps.request(path)
        if not self.flattened:
            return list_files(self.client, path)
        folder = path if not path or path.endswith("/") else path + "/"
        found = []
        for page in self.client.client.get_paginator("list_objects_v2").paginate(Bucket=self.client.bucket,
                                                                                 Prefix=folder):
            for item in page.get("Contents", ()):
                if item["Key"].endswith("/"):
                    continue
                tag = str(item.get("ETag") or "").strip().strip('"').lower() or None
                md5 = ("md5", tag) if tag is not None and re.fullmatch("[0-9a-f]{32}", tag) else None
                found.append((item["Key"][len(folder):], RemoteFile(item["Key"].rsplit("/", 1)[-1], tag, md5,
                                                                     item.get("Size"))))
        own = {listed.name for relative, listed in found if "/" not in relative}
        return [listed for relative, listed in found if "/" not in relative or listed.name in own]

    def _bounded(self, source_path, limit):
        bound = self.bounds.get(source_path)
        if bound is not None and not self.trusted and (limit is None or limit > bound):
            self.unbounded.append((source_path, limit, bound))

    def _checking(self, source_path):
        """Note a download of ``source_path`` (after the stranger's act before it, if any); returns what the
        remote holds there (its ``version``) and the stranger's act after it."""
        CLOCK.tick()
        if self.steps is not None:
            self.steps.request(source_path)
        before, after = self.at_download.pop(source_path, (None, None))
        named = print_of(source_path)
        if named is not None and named not in signing.fingerprints():
            self.foreign.append(source_path)
        if before is not None:
            before()
        self.fetched.append(source_path)
        if self.store is None:
            return None, after
        version = self.store.version(source_path)
        twice = self._listed_twice(source_path)
        if self.pushing and not twice and source_path in self.seen and self.seen[source_path] == version and (
                not source_path.endswith(".zip") or (self.holds is not None and self.holds(source_path))):
            self.again.append(source_path)
        if source_path in self.junk and not twice:
            # (refused under the keys set, it may be judged again under others)
            seen = (source_path, tuple(signing.fingerprints()) if self.junk[source_path] in KEYED_JUNK else ())
            known = self.whole_seen if _reading_whole() else self.junk_seen
            if known.get(seen, ()) == version:
                self.junk_again.append(source_path)
            if self.steps is not None:
                self.steps.noted(known, seen)
            known[seen] = version
        return version, after

    def _listed_twice(self, path):
        """Whether listings name ``path`` twice (a stray object below its folder, by its base name): nothing a
        listing says of it tells its bytes, so a machine judges it again, or sends it again where it may not
        download it (a file at the name of a key not set there)."""
        return self.flattened and any(stray.replace("/0/", "/", 1) == path for stray in self.strays)

    def _checked(self, path, checking):
        version, after = checking
        if self.store is not None:
            self.seen[path] = version
        if after is not None:
            after()

    def download(self, source_path, destination_path):
        self._bounded(source_path, None)
        checking = self._checking(source_path)
        try:
            return self.client.download(source_path, destination_path)
        finally:
            self._checked(source_path, checking)

    def download_at_most(self, source_path, destination_path, limit):
        self._bounded(source_path, limit)
        checking = self._checking(source_path)
        try:
            return download_at_most(self.client, source_path, destination_path, limit)
        finally:
            self._checked(source_path, checking)

    def download_tagged(self, source_path, destination_path, limit):
        """``download_at_most`` with the tag of the bytes served, as the store's own client gives it."""
        self._bounded(source_path, limit)
        checking = self._checking(source_path)
        try:
            return download_tagged(self.client, source_path, destination_path, limit)
        finally:
            self._checked(source_path, checking)

    def _uploaded(self, source_file, destination_path):
        """Note what the upload of ``source_file`` to ``destination_path`` left on the remote."""
        self.junk.pop(destination_path, None)  # a machine's upload replaced the stranger's junk there
        if self.store is None:
            return
        self.store.written(destination_path)
        with open(source_file, "rb") as sent:
            digest = hashlib.sha256(sent.read()).hexdigest()
        self.uploaded[destination_path] = (self.store.version(destination_path), digest)

    def upload(self, source_file, destination_path):
        self.upload_tagged(source_file, destination_path, tagged=False)

    def upload_tagged(self, source_file, destination_path, tagged=True):
        """The upload of ``source_file`` to ``destination_path`` (cut as ``arm`` says), and the tag the store gave
        the stored bytes, as the S3 remote's own ``upload_tagged`` gives it (None where its reply names none)."""
        CLOCK.tick()
        if self.steps is not None:
            self.steps.request(destination_path)
        if self.before_upload is not None:
            self.broken += self.before_upload(destination_path, source_file)
        if self.store is not None and destination_path in self.uploaded and not self._listed_twice(destination_path):
            with open(source_file, "rb") as sent:
                digest = hashlib.sha256(sent.read()).hexdigest()
            if self.uploaded[destination_path] == (self.store.version(destination_path), digest):
                self.uploaded_again.append(destination_path)
        if self.armed is not None:
            self.uploads += 1
            k, how = self.armed
            if k in (self.uploads, destination_path):
                self.armed = None
                if how == "process ends":
                    raise ProcessEnded(destination_path)
                if how == "reply lost":
                    upload_tagged(self.client, source_file, destination_path)
                    self.junk.pop(destination_path, None)
                    if self.store is not None:  # the machine cannot know it arrived: sending it again is sound
                        self.store.written(destination_path)
                    self.sent.append(destination_path)
                    self.seen.pop(destination_path, None)
                raise ConnectionError(f"the connection was cut at the upload of {destination_path}")
        tag = upload_tagged(self.client, source_file, destination_path) if tagged else None
        if not tagged:
            self.client.upload(source_file, destination_path)
        self._uploaded(source_file, destination_path)
        self.sent.append(destination_path)
        # What the store made of the upload (its ETag, which may be no MD5) is this process's to learn once.
        self.seen.pop(destination_path, None)
        return tag


COMMIT_IDS = "divevi_ro_zera.deps.brevane_core.beta.catalog.tusos"  # the module whose uuid4 calls give commit ids


class World:
    """What the examples of one test share: the mode (a team with its key or without one), the store and a
    folder; each example starts with an empty bucket and fresh commit ids drawn from a seeded generator (the
    folders' listing order follows the ids, so a run repeats)."""

    def __init__(self, keyed, store, folder):
        self.keyed, self.store, self.folder = keyed, store, folder
        self._ids, self._forced = random.Random(0), []

    def new_id(self):
        if self._forced:
            return self._forced.pop()
        return uuid.UUID(int=self._ids.getrandbits(128), version=4)

    def next_id_is(self, commit_id):
        """The next commit id that ``uuid.uuid4`` gives is ``commit_id`` (the stranger names its records)."""
        self._forced.append(commit_id)

    def ids_state(self):
        """Where the commit ids to come stand, to be put back by ``set_ids_state`` (a call run twice)."""
        return self._ids.getstate(), tuple(self._forced)

    def set_ids_state(self, state):
        self._ids.setstate(state[0])
        self._forced = list(state[1])

    def start(self):
        self._ids, self._forced = random.Random(0), []
        self.store.clear()
        return Path(tempfile.mkdtemp(prefix="example-", dir=self.folder))


@pytest.fixture
def world_of(s3_store, tmp_path, monkeypatch):
    """``world_of(keyed)``: a world over a loopback S3 bucket (``store``: another store); commit ids come from
    the world, and no store key is taken from the environment. Only the calls of ``uuid.uuid4`` that give commit
    ids (``COMMIT_IDS``) draw from the world: the S3 client's (one per request, and one per retry that a busy
    server's timing causes) and the names of files being written draw from the system's, so that one example gives
    the same ids at every run, and the id the stranger names its next record by is the one its commit gets."""
    system = uuid.uuid4

    def make(keyed, store=None):
        if store is None:
            store = LoopbackStore(s3_store)
            store._etag = s3_store.etag
            monkeypatch.setattr(s3_store, "etag", store.etag)
        world = World(keyed, store, tmp_path)

        def uuid4():
            caller = sys._getframe(1).f_globals.get("__name__", "")
            return world.new_id() if caller == COMMIT_IDS else system()
        monkeypatch.setattr(uuid, "uuid4", uuid4)
        return world

    monkeypatch.setattr(_remote_files.Memory, "save", _counted_save(_remote_files.Memory.save))
    monkeypatch.setattr(_memory, "time", CLOCK)

    for variable in (signing.KEY_VARIABLE, signing.OLD_KEYS_VARIABLE):
        monkeypatch.delenv(variable, raising=False)
    if hasattr(s3_remote, "UPLOAD_PART_BYTES"):  # the S3 remote's own uploads in parts of a known size
        monkeypatch.setattr(s3_remote, "UPLOAD_PART_BYTES", PART_BYTES)
    return make


# --- the model ----------------------------------------------------------------------------------------------------


@dataclass
class Machine:
    """A machine of the team: its folder, remote client, catalog and key settings (the index of its current key
    in ``KEYS``, whether it lists the earlier ones, and how it writes that list)."""

    seat: int
    root: str
    wire: Wire
    catalog: object = None
    # A second process of the machine, over the same folder (None: none runs), stepping between the first's steps.
    twin: object = None
    key: int = 0
    listed: bool = True
    style: str = STYLES[0]
    # For some steps its keys are wrong: "mistyped" (DIVEVI_STORE_KEY mistyped, the earlier keys as they were) or
    # "no key" (none set); None: its keys are right. (Earlier keys it forgot to list are ``listed``.)
    wrong: str = None

    @property
    def name(self):
        return SEATS[self.seat]

    @property
    def repo(self):
        return self.catalog.repositories[0]


@dataclass
class Version:
    """A version the team saved: on which machine, signed under which key (None: no key), holding which value;
    its withdrawals as (machine, key) pairs, and whether it was withdrawn before the remote showed it."""

    record: object
    seat: int
    signer: object
    value: str
    withdrawals: list = field(default_factory=list)
    hidden: bool = False
    digest: str = None  # the SHA-256 of its archive, as its signature names it (with a key)
    text: bytes = None  # its record's text, as a record file (and a delete record) holds it

    @property
    def uuid(self):
        return self.record.uuid

    @property
    def name(self):
        return self.record.name


@dataclass
class Planted:
    """A record the stranger put on the remote: its name, its parent, how it is signed ("own": under the
    stranger's key, "copied": a signature of the team's copied beside it, None: unsigned) and its withdrawals
    by the team; ``sound``: false for a record of an unsound shape (its own parent, in a cycle), which is no
    version of the name and is left out, with or without a key; ``key``: for a record a machine of the team saved
    under wrong keys, the key it signed it under (None: the stranger's own, or none); ``wrong_withdrawals``: its
    withdrawals by machines whose keys were wrong, as (machine, the key each signed with then): one signed under a
    mistyped key counts only where that very key is set, one under a team key wherever that key is verified."""

    uuid: UUID
    name: str
    parent_uuid: object
    signed: object
    withdrawals: list = field(default_factory=list)
    sound: bool = True
    key: object = None  # the key it is signed under where a machine of the team with wrong keys signed it
    wrong_withdrawals: list = field(default_factory=list)


@dataclass
class Alteration:
    """A file of a team version that the stranger overwrote or removed on the remote: what it held before, and
    whether a push of the team puts it back (signatures and records; not archives or edited record files)."""

    uuid: UUID
    original: bytes
    healable: bool
    how: str


@dataclass
class WayOut:
    """A push's refusal held by a machine, and how far its code has run (the first line saves the work again):
    ``message`` is the refusal whose way out the machine follows, ``refusal`` the push's whole message (it names
    every version the push held back, each in its own refusal)."""

    message: str
    refusal: str = ""
    name: str = None
    latest: UUID = None
    lines: list = field(default_factory=list)
    done: int = 0


class _Watched:
    """A catalog whose loads keep the value each gave (``values``): a way out's line saves what its load gave."""

    def __init__(self, catalog):
        self._catalog, self.values = catalog, []

    def load(self, *args, **kwargs):
        block = self._catalog.load(*args, **kwargs)
        self.values.append(value_of(block.state))
        return block

    def __getattr__(self, attribute):
        return getattr(self._catalog, attribute)


WAIT = object()  # a refusal whose way out is for another machine's push, or a rotation, to open


class StoreModel(RuleBasedStateMachine):
    world = None  # set by the test

    def __init__(self):
        super().__init__()
        self.folder = self.world.start()
        self.trip = self.folder / "tripwire"
        self.trip.mkdir()
        (self.folder / "stranger").mkdir()
        self.machines = []
        self.versions = {}  # commit id -> Version, in the order saved
        self.planted = {}  # commit id -> Planted
        self.altered = {}  # remote path -> Alteration
        self.dirty = set()  # versions altered since the last sync (a machine may hold what the stranger wrote)
        # Versions whose archive or record a machine without a key may hold as the stranger wrote it (or lack, a
        # record it refused), after it was put back on the remote: an archive is downloaded once, and a record
        # refused is not asked for again by the same process.
        self.stale = set()
        self.way = {}  # seat -> WayOut of its last push's refusal
        self.pending = {}  # seat -> {held-back latest version: its value}
        self.serial = 0
        self.bounds = {}  # the remote path of each team archive -> the size its signature names
        self.roots = {}  # seat -> the folder of its last save
        self.restarts = collections.Counter()  # seat -> how often the machine started over in a fresh folder
        # With a key, the signature files of team versions that a machine held verified under its right keys (its
        # folder and the file's path -> the file's status when it last verified, and the team keys it verified
        # under): they keep verifying there.
        self.kept = {}
        self.verified_under = {}  # (kind, commit id, a signature's bytes) -> the team keys it verifies under
        self.sizes = {}  # a value saved in a large archive -> its size (see ``BALLAST``)
        self.lost = {}  # a version whose archive its only holder lost before it was pushed -> that machine
        # Versions held back whose way out the user gave up, as a record not of the team's stood in its way.
        self.given_up = set()
        self.killed = set()  # the commit ids of saves killed before their record was written
        self.encrypted = False  # whether the store gives ETags that are no MD5 (as with server-side encryption)
        self.parted = set()  # the remote paths the stranger ever uploaded in parts
        # The withdrawals a machine made that no push of it has sent yet ({(seat, commit id)}).
        self.unsent = set()
        # The keys under which the team's machines held a delete signature the stranger changed, as a sync began.
        self.held_under = {}
        # The stranger's objects in sub-folders of the store's folders ({path: what}); ``flattened``: from some step
        # on, every machine's listings name every key below a folder by its base name (see ``Wire``).
        self.strays, self.flattened = {}, False
        # The stranger's junk files ({path: what}): records that do not read, and signatures holding a record of
        # their commit that verify under no key of the team (a fetch keeps one to tell why the version takes no
        # part); every machine downloads each at most once while it is unchanged.
        self.junk = {}
        # The remote paths swapped at the download of the push under way: what that push leaves there is the
        # stranger's doing (the next push mends it).
        self.swapped_now = set()
        self.digests = {}  # remote path -> (its tag, the SHA-256 of its bytes), as last worked out
        self.warned = []  # (seat, text) of every StoreWarning the calls gave, in order
        self.warned_under = []  # the key settings of the machine at each of them
        self.noted = {}  # a machine's folder -> the remote files its memory held notes of after its last call
        self._plain = None  # the remote client of the processes the model does not follow (``_plain_wire``)
        # The cut of a sync under way: [the pushes and fetches to go before the one cut, how, the step's pick].
        self._sync_cut = None

    def teardown(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        collect_catalogs()

    # --- the machines and their keys ----------------------------------------------------------------------------

    def _catalog(self, machine):
        """The machine's catalog as a new process of it makes it: under its key settings (a repository judges the
        delete records it holds when it is made), and knowing nothing of what an earlier process checked."""
        machine.wire.seen = {}
        with environment(self._settings(machine)):
            return ArtifactCatalog([Repository(machine.root, machine.wire, default_repository=True)])

    def _machine(self, seat, root, like=None):
        """A machine of ``seat`` in the folder ``root``, with the key settings of ``like`` (a machine)."""
        machine = Machine(seat, root, None)
        machine.wire = Wire(self.world.store.remote(), self.bounds, self.world.store,
                            lambda path: os.path.isfile(os.path.join(machine.root, path)))
        machine.wire.junk, machine.wire.strays, machine.wire.flattened = self.junk, self.strays, self.flattened
        if like is not None:
            machine.key, machine.listed, machine.style = like.key, like.listed, like.style
        machine.catalog = self._catalog(machine)
        return machine

    def _join(self, like=None):
        seat = len(self.machines)
        self.machines.append(self._machine(seat, str(self.folder / SEATS[seat]), like))
        return seat

    def _seat(self, pick):
        """A machine of the team whose keys are right (the rules of a machine whose keys are wrong are its own)."""
        seats = self._right_seats()
        return seats[pick % len(seats)]

    def _right_seats(self):
        return [seat for seat, machine in enumerate(self.machines) if machine.wrong is None]

    def _repo(self, seat):
        return self.machines[seat].repo

    def _newest(self):
        return max(machine.key for machine in self.machines)

    def _verifying(self, seat):
        machine = self.machines[seat]
        if machine.wrong == "no key":
            return set()
        current = mistyped(KEYS[machine.key]) if machine.wrong == "mistyped" else KEYS[machine.key]
        return {current} | (set(KEYS[:machine.key]) if machine.listed else set())

    def _signer(self, seat):
        """The key the machine signs with now (None: none)."""
        machine = self.machines[seat]
        if not self.world.keyed or machine.wrong == "no key":
            return None
        return mistyped(KEYS[machine.key]) if machine.wrong == "mistyped" else KEYS[machine.key]

    def _counts(self, version, seat):
        """Whether ``version`` (the team's) takes part on the machine ``seat``: signed under a key it verifies."""
        return not self.world.keyed or version.signer in self._verifying(seat)

    def _withdrawn_for(self, version, seat):
        """Whether a withdrawal of ``version`` (the team's or the stranger's record) counts on ``seat``: one of the
        team's, or one a machine made while its keys were wrong, under a key set there now."""
        if not self.world.keyed:
            return bool(version.withdrawals)
        made = version.withdrawals + getattr(version, "wrong_withdrawals", [])
        return any(signer in self._verifying(seat) for _, signer in made)

    def _up_to_date(self, seat):
        """Whether the machine verifies every key the team used (it rotated and lists the earlier keys)."""
        if not self.world.keyed:
            return True
        machine = self.machines[seat]
        return machine.key == self._newest() and (machine.listed or machine.key == 0)

    def _settings(self, machine):
        """The key settings of ``machine``'s environment: {variable: value, or None where it is unset}."""
        values = {signing.KEY_VARIABLE: None, signing.OLD_KEYS_VARIABLE: None}
        if self.world.keyed and machine.wrong != "no key":
            key = KEYS[machine.key]
            values[signing.KEY_VARIABLE] = mistyped(key) if machine.wrong == "mistyped" else key
            if machine.listed and machine.key > 0:
                values[signing.OLD_KEYS_VARIABLE] = key_list(KEYS[:machine.key], machine.style)
        return values

    def _environment(self, seat):
        return environment(self._settings(self.machines[seat]))

    def _right_settings(self, machine):
        """The key settings ``machine`` has when its keys are right: its current key, every earlier key listed."""
        values = {signing.KEY_VARIABLE: KEYS[machine.key], signing.OLD_KEYS_VARIABLE: None}
        if machine.key > 0:
            values[signing.OLD_KEYS_VARIABLE] = key_list(KEYS[:machine.key], STYLES[0])
        return values

    def _call(self, seat, call, trusted=False, push=False, load=False, twin=False, warned="always"):
        """Run ``call`` on the machine ``seat`` (its key settings in the environment); a pickle that a tripwire
        shows was read in a call without trusted=True is a finding. A ``push`` (whole, alone, cut anywhere) leaves
        every team file of the remote verifying under each team key it verified under before (``_verified``),
        and downloads nothing that this process checked before and that has not changed since. ``warned``: the
        action of the warnings filter for the store's warnings ("error": each is raised)."""
        machine = self.machines[seat]
        before, wire = set(os.listdir(self.trip)), machine.twin[1] if twin else machine.wire
        settings_now = (machine.key, machine.listed, machine.wrong)
        if getattr(wire, "settings", settings_now) != settings_now:
            wire.seen.clear()  # under other keys a file checked before is judged again
            if not twin:
                machine.twin = None  # (a second process runs under the keys it started with: it ended)
        wire.settings = settings_now
        wire.trusted, wire.unbounded, wire.broken, wire.sent, wire.foreign = trusted, [], [], [], []
        wire.before_upload = lambda path, source: (self._shows_withdrawn_live(seat, path, source)
                                                   + self._record_before_archive(path)
                                                   + self._unsigned_archive(path, source))
        verified = self._verified() if push else None
        signed_for = self._withdrawals_to_sign_for(seat) if push else []
        wire.pushing, wire.again, wire.junk_again, wire.uploaded_again = push, [], [], []
        shown = self._remote_keys()
        writes, given = MEMORY_WRITES[0], []
        try:
            with self._environment(seat), warnings.catch_warnings(record=True) as given:
                warnings.simplefilter(warned, signing.StoreWarning)
                return call()
        except signing.StoreRefusal as exc:
            self._check_trusted_text(seat, str(exc))
            self._written_out(seat, exc)
            raise
        except ValueError as exc:
            self._check_trusted_text(seat, str(exc))
            self._written_out(seat, exc)
            raise
        except ProcessEnded:
            self._uploads_known_after_a_kill(seat, wire)
            raise
        except FileNotFoundError as exc:
            # (A load may end so where the stranger removed an archive; a fetch, push or save never.)
            if not load and getattr(exc, "filename", None) in self._shadowed():
                raise Finding(f"{SEATS[seat]}: a call ended in {type(exc).__name__}: {exc}: the file is a stray object "
                              "of a sub-folder, as a listing names it (no stray object ends a fetch, push, save or "
                              "load)") from exc
            raise
        finally:
            wire.trusted, wire.before_upload, wire.pushing = False, None, False
            for warning in given:
                if issubclass(warning.category, signing.StoreWarning):
                    self._check_trusted_text(seat, str(warning.message))
                    self.warned.append((seat, str(warning.message)))
                    self.warned_under.append(settings_now)
            self._check_memory_kept(seat)
            if MEMORY_WRITES[0] - writes > MAX_MEMORY_WRITES:
                raise Finding(f"{SEATS[seat]}: one call of the catalog wrote .remote-checks "
                              f"{MEMORY_WRITES[0] - writes} times (at most {MAX_MEMORY_WRITES}: the memory is written "
                              "once per operation)")
            self._signed_for_versions(seat, signed_for)
            if verified is not None:
                self._check_verified(seat, verified)
            if wire.again:
                raise Finding(f"{SEATS[seat]}'s push downloaded {sorted(set(wire.again))}, which this process had "
                              "checked before and which the remote has not changed since")
            if wire.junk_again:
                raise Finding(f"{SEATS[seat]} downloaded {sorted(set(wire.junk_again))} again, junk it refused (or "
                              "keeps to tell why its version takes no part) and which the remote has not changed "
                              "since: a refusal under any keys holds for the machine's later processes too")
            # (A version the remote did not show is sent whole again: a push cut after its archive sends it again.)
            again = sorted({path for path in wire.uploaded_again
                            if any(self._visible(UUID(text), shown) for text in re.findall(ID, path))})
            if again:
                raise Finding(f"{SEATS[seat]} uploaded {again} again, the very bytes it uploaded there before, over "
                              "the object its upload left, which has not changed since, of a version the remote shows")
            if wire.foreign:
                raise Finding(f"{SEATS[seat]} downloaded {sorted(set(wire.foreign))}, files at the names of keys not "
                              "set there (what anyone writes at another key's name is never downloaded)")
            if wire.broken:
                raise Finding(f"{SEATS[seat]}: an upload would show the remote what it must not show yet (a version "
                              "withdrawn here live, which the remote never showed, before its withdrawal is there; "
                              "or a record before the archive its signature names), or would put up as the archive of "
                              f"a team version other bytes than its signature names: {wire.broken}")
            # (An archive the stranger replaced is bounded all the same: its signature, which names the size, is
            # the team's; only where it changed another file of the version may the machine know another size.)
            unbounded = [(path, limit, bound) for path, limit, bound in wire.unbounded
                         if not any(v.record.repo_path == path and self._excused(v.uuid)
                                    and not self._archive_alone_altered(v) for v in self.versions.values())]
            if unbounded:
                raise Finding(f"{SEATS[seat]}: the download of a team archive is not bounded by the size its "
                              f"signature names (path, limit, signed size): {unbounded}")
            fired = set(os.listdir(self.trip)) - before
            if fired:
                self._note("a tripwire fired in a call with trusted=True")
            if fired and not trusted:
                raise Finding(f"{SEATS[seat]}: a pickle of {sorted(fired)} was read without trusted=True")

    def _check_memory_kept(self, seat):
        """No note of the machine's memory (``.remote-checks``) is lost: every remote file it held a note of after a
        call of any of the machine's processes it still holds one of after the next (a save merges this process's
        notes with what the file holds: two processes keep each other's), but for a file removed from the remote
        meanwhile (what left the store leaves the memory)."""
        machine, store = self.machines[seat], self.world.store
        notes = set(self._memory_of(machine))
        held = self.noted.get(machine.root, set())
        lost = {path for path in held - notes if path not in store.removed}
        if lost:
            raise Finding(f"{SEATS[seat]}'s memory lost its notes of {sorted(lost)[:4]} (of {len(lost)}): a process's "
                          "save did not keep what another process noted")
        self.noted[machine.root] = notes

    def _uploads_known_after_a_kill(self, seat, wire):
        """A process of ``seat`` ended in a call: of what it uploaded in that call, its machine's later processes
        know only what its memory wrote before it ended. Where the memory holds no note of the tag the remote now
        lists for such a file, and that tag is none the bytes give (an encrypting store's: not their MD5, nor that
        of their parts), nothing tells a later process that the remote holds the bytes it holds: its push may send
        them again, once, where it would not download them to see (a file at the name of a key not set there), so
        that upload is no longer counted as one the machine knows it made."""
        store, notes = self.world.store, self._memory_of(self.machines[seat])
        for path in set(wire.sent):
            data, tag = store.get(path), store.tag(path)
            if data is None or path not in wire.uploaded:
                continue
            parts = getattr(data, "parts", None)
            given = {hashlib.md5(bytes(data)).hexdigest()} | (
                set() if parts is None else {f"{hashlib.md5(b''.join(parts)).hexdigest()}-{len(parts)}"})
            if tag not in given and (notes.get(path) or [None])[0] != tag:
                del wire.uploaded[path]

    def _written_out(self, seat, exc):
        """Write out in the message of ``exc`` the code of each way out that withdraws versions by a loop over what
        an expression finds (a refusal that names many versions) as the withdrawal of each version it finds now on
        ``seat``, by commit id: the model follows a way out by the versions it names."""
        text = str(exc)
        if "for version in " not in text:
            return
        scope = {"catalog": self.machines[seat].catalog, "repository": self._repo(seat), "UUID": UUID}

        def written(match):
            finder, holder = match.group(1), match.group(2)
            if "<" in finder:  # code for the version the user picks (a line's first): followed as written
                return match.group(0)
            with self._environment(seat):
                found = list(eval(finder, scope))
            if holder.startswith("catalog"):
                return "; ".join(f"catalog.delete(UUID('{version.uuid}'))" for version in found)
            return "; ".join(f"{holder}.delete({holder}.commits[UUID('{version.uuid}')])" for version in found)
        exc.args = (WITHDRAWAL_LOOP.sub(written, text),) + exc.args[1:]

    def _check_trusted_text(self, seat, text):
        """A refusal or warning whose text gives code or advice with trusted=True says first that a trusted load
        runs the archive's code (``signing.RUNS_CODE``, or that it runs whatever code the archive names): before
        the first "trusted=True", or in the very sentence that names it first (before any code follows)."""
        first = text.find("trusted=True")
        if first < 0:
            return
        ends = [at for at in (text.find(". ", first), text.find(":\n", first), text.find(". ", first + len(
            "trusted=True"))) if at >= 0]
        end = min(ends) if ends else len(text)
        said = [at for at in (text.find(signing.RUNS_CODE), text.find("runs whatever code the archive names"))
                if at >= 0]
        if not said or min(said) > end:
            raise Finding(f"{SEATS[seat]}: a text of the store names trusted=True before it says that a trusted load "
                          f"runs the archive's code: {text}")

    def _withdrawals_to_sign_for(self, seat):
        """Before a push of ``seat``: the team versions whose withdrawal on the remote counts there under an
        earlier key listed (not the current key, which may be mistyped), signed under a key set there (the current
        one too) that the withdrawal does not count under yet: the push signs it for that key too. So too for a
        version of its own that the remote does not show yet and that it withdrew (under whatever keys it had
        then): the version and its withdrawal are both its own, and its first push signs the withdrawal under the
        key that signed the version, where that key is set there."""
        machine = self.machines[seat]
        if not self.world.keyed or machine.wrong == "no key":
            return []
        earlier, found, keys = set(KEYS[:machine.key]), [], self._remote_keys()
        for version in self.versions.values():
            if version.signer not in self._verifying(seat) or any(s == version.signer for _, s in version.withdrawals):
                continue
            if machine.listed and self._remote_withdrawal_keys(version) & earlier:
                found.append(version)
            elif version.seat == seat and any(s == seat for s, _ in version.withdrawals) \
                    and not self._visible(version.uuid, keys):
                found.append(version)
        return found

    def _signed_for_versions(self, seat, versions):
        """After a push of ``seat``: a withdrawal of ``versions`` (``_withdrawals_to_sign_for``) the remote now holds
        signed under the version's key counts under it."""
        for version in versions:
            if version.signer in self._remote_withdrawal_keys(version):
                version.withdrawals.append((seat, version.signer))
                self._note("a push signed a withdrawal made under a later key for its version's key")

    def _remote_withdrawal_keys(self, version):
        """The team keys under which the remote's withdrawal of ``version`` counts for a machine that holds that key
        alone: its file at the key's name verifies, or (read where none does) the one file of the earlier form."""
        return self._remote_signature_keys("delete", version)

    def _remote_signature_keys(self, kind, version):
        """The team keys under which the remote's signature of ``kind`` ("commit" or "delete") of ``version`` counts
        for a machine holding that key alone (see ``_remote_withdrawal_keys``)."""
        folder = ".models" if kind == "commit" else ".deleted"
        store, keys, found = self.world.store, self._remote_keys(), set()
        for key in KEYS:
            path = keyed_path(folder, version.uuid, key)
            if path in keys:
                data = store.get(path)
                if data is not None and self._keys_verifying(kind, version, bytes(data), path):
                    found.add(key)
        path = one_file(folder, version.uuid)
        if path in keys:
            data = store.get(path)
            if data is not None:
                found |= self._keys_verifying(kind, version, bytes(data), path)
        return frozenset(found)

    def _shows_withdrawn_live(self, seat, path, source):
        """What the upload of ``path`` by ``seat`` (from the local file ``source``) would break: a commit signature
        (of any form) or the record of a version withdrawn here that the remote does not show yet, sent before its
        withdrawal (its delete record and, with a key, its signature at the name of the key of that commit
        signature; of the one file, at the name of each key its entries are made with; of the record, of the key
        signing here) is there. At any upload a push may be cut."""
        named = re.fullmatch(f"\\.models/({ID})(\\.[0-9a-f]{{16}})?(\\.sig)?", path)
        if named is None or (named.group(2) and not named.group(3)):
            return []
        commit_id = UUID(named.group(1))
        record = self._repo(seat).commits.get(commit_id)
        if record is None or not record.deleted:
            return []
        keys = self._remote_keys()
        if self._visible(commit_id, keys):
            return []
        signers = [self._signer(seat)]
        if named.group(2):
            # A signature at the name of a key shows the version live to the machines of that key: its withdrawal
            # is there for them once the delete signature at that key's name is.
            signers = [next((key for key in KEYS + (STRANGER_KEY,) if fingerprint(key) == named.group(2)[1:]),
                            signers[0])]
        elif named.group(3):
            # The one file shows the version to the machines of the keys its entries are made with (a version
            # signed under an earlier key holds that key's entry alone, whatever key signs here now).
            signers = self._entry_keys(source) or signers
        if f".deleted/{commit_id}" in keys and all(signer is None or keyed_path(".deleted", commit_id, signer) in keys
                                                   for signer in signers):
            return []
        return [path]

    @staticmethod
    def _entry_keys(source):
        """The keys of the team and the stranger that the entries of the signature file ``source`` name (none where
        it does not read as one, or an entry names no key)."""
        try:
            with open(source, "rb") as held:
                content = signing.signature_content(held.read())
            entries = signing.signature_entries(content, sized="archive_size" in content)
        except (OSError, ValueError):
            return []
        if not entries or any(entry.key is None for entry in entries):
            return []
        return [key for key in KEYS + (STRANGER_KEY,) if fingerprint(key) in {entry.key for entry in entries}]

    def _unsigned_archive(self, path, source):
        """With a key: the upload of ``source`` as the archive of a team version whose signature names other bytes
        (a push puts up only the archive the team signed, whatever its own copy became)."""
        if not self.world.keyed:
            return []
        for version in self.versions.values():
            if version.record.repo_path == path and version.digest is not None:
                with open(source, "rb") as sent:
                    digest = hashlib.sha256(sent.read()).hexdigest()
                return [] if digest == version.digest else [f"{path} (not the archive its signature names)"]
        return []

    def _record_before_archive(self, path):
        """With a key: the upload of the record of a version of the team while the remote does not hold the archive
        its signature names (a record goes up only once what it names is there)."""
        named = re.fullmatch(f"\\.models/({ID})", path)
        if named is None or not self.world.keyed:
            return []
        version = self.versions.get(UUID(named.group(1)))
        if version is None or version.digest is None or version.record.repo_path in self.swapped_now:
            return []  # (an archive the stranger swaps back just after its download was seen good)
        data = self.world.store.get(version.record.repo_path)
        if data is not None and hashlib.sha256(data).hexdigest() == version.digest:
            return []
        return [f"{path} (the remote's archive is {'missing' if data is None else 'not the signed one'})"]

    # --- what the remote holds verified -------------------------------------------------------------------------

    def _verified(self):
        """With a key, over a store whose objects the model reads without a request: the signature files of team
        versions on the remote that verify, {(kind, commit id, path): the team keys they verify under, and ("top",
        key) for each key the first entry of the one file of the earlier form verifies under alone, as earlier
        versions of the library read it} ("commit": a commit signature; "delete": a delete signature beside its
        delete record, one that reads as a record of that commit; each file of a key's own, and the one file);
        else None."""
        store = self.world.store
        if not self.world.keyed or not isinstance(store, LoopbackStore):
            return None
        found, keys = {}, self._remote_keys()
        for version in self.versions.values():
            for kind, folder in (("commit", ".models"), ("delete", ".deleted")):
                if kind == "delete" and not self._reads_as_record(store.get(f".deleted/{version.uuid}"), version.uuid):
                    continue
                for path in [keyed_path(folder, version.uuid, key) for key in KEYS] + [one_file(folder, version.uuid)]:
                    data = store.get(path) if path in keys else None
                    if data is None:
                        continue
                    under = self._keys_verifying(kind, version, bytes(data), path)
                    if under and print_of(path) is None:
                        under = under | {("top", key) for key in self._top_keys(kind, version, bytes(data))}
                    if under:
                        found[(kind, version.uuid, path)] = under
        return found

    @staticmethod
    def _reads_as_record(data, commit_id):
        """Whether ``data``, a delete record on the remote, reads as a record of ``commit_id`` (as a fetch takes it:
        whichever record of that commit it holds, the team's or one the stranger wrote under its id, the delete
        record names the commit, and its signature says whether it counts)."""
        if data is None or len(data) > MAX_RECORD_BYTES:
            return False
        try:
            return Repository._parse_record(bytes(data).decode("utf-8"), str(commit_id)).uuid == commit_id
        except Exception:  # noqa: BLE001 - the stranger's bytes of any content only do not read
            return False

    def _top_keys(self, kind, version, data):
        """The team keys under which the first entry of the one signature file ``data`` of the earlier form
        verifies alone (``kind`` as in ``_keys_verifying``)."""
        try:
            content = json.loads(data.decode("ascii"))
        except (UnicodeDecodeError, ValueError, RecursionError):
            return frozenset()
        if not isinstance(content, dict) or "others" not in content:
            return self._keys_verifying(kind, version, data)
        del content["others"]
        return self._keys_verifying(kind, version, json.dumps(content).encode("ascii"))

    def _keys_verifying(self, kind, version, data, path=None):
        """The team keys under which ``data``, the commit signature (``kind`` "commit"), delete signature
        ("delete") or archive signature ("archive") of ``version``, verifies: at ``path``, a file of one key's own
        (named by its fingerprint), only under that key and by its entry of it; else (the one file of the earlier
        form) under each key an entry of it verifies under. Worked out once per content and form."""
        named = None if path is None else print_of(path)
        known = self.verified_under.get((kind, version.uuid, data, named))
        if known is not None:
            return known
        scratch = self.folder / "scratch.sig"
        scratch.write_bytes(data)
        under = set()
        for key in KEYS if named is None else [k for k in KEYS if fingerprint(k) == named]:
            with environment({signing.KEY_VARIABLE: key, signing.OLD_KEYS_VARIABLE: None}):
                if self._verifies(str(self.folder), scratch.name, version, kind, named):
                    under.add(key)
        self.verified_under[(kind, version.uuid, data, named)] = frozenset(under)
        return frozenset(under)

    def _check_verified(self, seat, before):
        """After a push of ``seat``: every file of a key's own of the team's that verified before (``before``, of
        ``_verified``) still does; the one file of the earlier form still verifies under every team key it did,
        unless it verified under none of the keys set on ``seat`` (a push replaces such a file by its own copy,
        which earlier versions of the library on the machines of those keys read)."""
        after = self._verified()
        here = self._verifying(seat)
        for (kind, commit_id, path), keys in before.items():
            lost = keys - after.get((kind, commit_id, path), frozenset())
            if print_of(path) is None and not {key for key in keys if key in KEYS} & here:
                continue
            if lost:
                what = "its withdrawal counts" if kind == "delete" else "its commit signature verifies"
                whole = sorted(KEYS.index(key) for key in lost if key in KEYS)
                top = sorted(KEYS.index(key[1]) for key in lost if key not in KEYS)
                raise Finding(f"{SEATS[seat]}'s push left {path} of {commit_id} of `{self.versions[commit_id].name}` "
                              f"on the remote where {what} under fewer of the team's keys: no longer under {whole}, "
                              f"nor by its first entry alone (as earlier versions of the library read it) under {top} "
                              "(indexes into KEYS)")

    def _note(self, what):
        """Count ``what`` for the run's report (printed with -s) and as a hypothesis event."""
        SEEN[what] += 1
        with contextlib.suppress(InvalidArgument):  # a step replayed outside hypothesis
            event(what)

    def _value(self, seat):
        self.serial += 1
        return f"{SEATS[seat]}-{self.serial}"

    def _saved(self, seat, record, value):
        version = self.versions[record.uuid] = Version(record, seat, self._signer(seat), value)
        version.text = Repository._record_text(record).encode()
        self.roots[seat] = self._repo(seat).root  # the folder it was saved in, kept when the machine starts over
        if self._signer(seat) is not None:
            signature = signing.read_record_signature(
                os.path.join(self._repo(seat).root, *keyed_path(".models", record.uuid, self._signer(seat)).split("/")),
                fingerprint=fingerprint(self._signer(seat)))
            self.bounds[record.repo_path] = signature.archive_size
            version.digest = signature.archive_sha256
        return record

    def _withdrawn(self, seat, commit_id, hidden=False, signers=None):
        """Note a withdrawal of ``commit_id`` made on ``seat``: signed under ``signers`` (default: those of a
        withdrawal made there, ``_withdrawal_signers``)."""
        entry = self.versions.get(commit_id) or self.planted.get(commit_id)
        if entry is not None:
            first = not entry.withdrawals
            self.unsent.add((seat, commit_id))
            for signer in self._withdrawal_signers(seat, entry) if signers is None else signers:
                entry.withdrawals.append((seat, signer))
            if isinstance(entry, Version) and hidden and first and entry.withdrawals:
                entry.hidden = True

    def _withdrawal_signers(self, seat, entry):
        """The keys a withdrawal of ``entry`` made on ``seat`` is signed under: the key it signs with now, and the
        earlier key listed there that signed the version, where that is another (so that every machine that
        verifies the version verifies its withdrawal)."""
        signer = self._signer(seat)
        signers = [signer]
        if signer is not None and isinstance(entry, Version) and entry.signer != signer \
                and entry.signer in self._verifying(seat):
            signers.append(entry.signer)
        return signers

    # --- what the remote holds ----------------------------------------------------------------------------------

    def _remote_keys(self):
        return self.world.store.keys()

    def _shadowed(self):
        """The paths that the stranger's objects in sub-folders (``<folder>/0/<name>``) name as a file of the folder
        itself, where a listing gives them by their base name."""
        return {path.replace("/0/", "/", 1) for path in self.strays}

    def _visible(self, commit_id, keys):
        """Whether the remote shows the commit: its record, or (to a machine with a key) its signature, in the one
        file of the earlier form or at the name of a key of the team."""
        return f".models/{commit_id}" in keys or (self.world.keyed and (
            one_file(".models", commit_id) in keys or any(keyed_path(".models", commit_id, key) in keys
                                                          for key in KEYS)))

    def _altered_ids(self):
        return {alteration.uuid for alteration in self.altered.values()}

    def _excused(self, commit_id):
        """Whether the stranger altered or removed a file of this version on the remote (now, or since the last
        sync: a machine may hold what it wrote), or its only holder lost its archive before it was pushed."""
        return commit_id in self.dirty or commit_id in self._altered_ids() or commit_id in self.stale \
            or commit_id in self.lost

    def _archive_alone_altered(self, version):
        """Whether the stranger's only change to ``version`` on the remote, now, is its archive."""
        paths = {path for path, alteration in self.altered.items() if alteration.uuid == version.uuid}
        return paths == {version.record.repo_path} and version.uuid not in self.stale | set(self.lost)

    def _after_altered(self, commit_id):
        """Whether a version that ``commit_id`` follows (among the team's) was altered by the stranger."""
        node = self._parent_of(commit_id)
        while node is not None and node in self.versions:
            if self._excused(node):
                return True
            node = self._parent_of(node)
        return False

    def _of_name(self, name):
        return [v for v in self.versions.values() if v.name == name]

    def _line_of(self, commit_id):
        """The team's versions that ``commit_id`` follows, nearest first."""
        found, node = [], self._parent_of(commit_id)
        while node is not None and node in self.versions and node not in found:
            found.append(node)
            node = self._parent_of(node)
        return found

    def _planted_of(self, name):
        return [p for p in self.planted.values() if p.name == name]

    def _parent_of(self, commit_id):
        entry = self.versions.get(commit_id)
        if entry is not None:
            return entry.record.parent_uuid
        entry = self.planted.get(commit_id)
        return None if entry is None else entry.parent_uuid

    def _disturbed(self, name, seat, save=False):
        """Whether something not of the team's doing may refuse a call on ``name`` on ``seat``: a version of the
        name the stranger altered, one signed under a key the machine does not verify, or a record of the
        stranger's of that name (without a key it takes part; with a key it blocks a save on its parent)."""
        if any(self._excused(v.uuid) or not self._counts(v, seat) for v in self._of_name(name)):
            return True
        return any(p.sound for p in self._planted_of(name)) and (save or not self.world.keyed)

    def _unpushed_here(self, seat, name):
        """Whether the machine holds a version of ``name`` that the remote does not show (its own work, which a
        push may hold back: a race with another machine's)."""
        repo, keys = self._repo(seat), self._remote_keys()
        return any(v.uuid in repo.commits and not self._visible(v.uuid, keys) for v in self._of_name(name)) \
            or seat in self.way

    # --- loads ---------------------------------------------------------------------------------------------------

    def _checked_load(self, seat, model, trusted):
        """Load ``model`` on ``seat``; returns (value, None) or (None, the error). A load without trusted=True
        that succeeds must give a value the team saved under a key the machine verifies (by commit id: that
        version's value, and never a version withdrawn here). Without a key and without trusted=True, it is
        refused before any archive is downloaded (``_check_keyless_load``)."""
        catalog = self.machines[seat].catalog
        kwargs = {"trusted": True} if trusted else {}
        wire, archives = self.machines[seat].wire, self._archives_here(seat)
        downloaded = len(wire.fetched)
        try:
            block = self._call(seat, lambda: catalog.load(model, **kwargs), trusted=trusted, load=True)
        except Finding:
            raise
        except Exception as exc:  # noqa: BLE001 - judged by the caller
            self._note(f"a load {'with' if trusted else 'without'} trusted=True refused: {type(exc).__name__}")
            self._check_advice(seat, exc)
            self._check_not_kept(seat, exc)
            if not trusted:
                self._check_keyless_load(seat, model, wire.fetched[downloaded:], archives)
            return None, exc
        self._note(f"a load {'with' if trusted else 'without'} trusted=True by {type(model).__name__}")
        value = value_of(block.state)
        if isinstance(model, UUID):
            version = self.versions.get(model)
            if version is not None and any(s == seat and (not self.world.keyed or signer in self._verifying(seat))
                                           for s, signer in version.withdrawals) and not self._excused(model):
                # (a withdrawal made here without a key, or under a key this machine no longer has, counts nowhere
                # it does not verify, here included)
                raise Finding(f"{SEATS[seat]}: load({model}) loads a version this machine withdrew")
        if trusted:
            return value, None
        if not self.world.keyed:
            raise Finding(f"{SEATS[seat]} loaded {model} from a remote without a key nor trusted=True")
        if isinstance(model, UUID):
            version = self.versions.get(model)
            if version is None or not self._counts(version, seat) or version.value != value:
                raise Finding(f"{SEATS[seat]}: load({model}) gave {value!r}, which is not that commit as the team "
                              "saved it under a key this machine verifies")
        elif value not in {v.value for v in self._of_name(model) if self._counts(v, seat)}:
            raise Finding(f"{SEATS[seat]}: load({model!r}) gave {value!r}, which the team did not save under that "
                          "name with a key this machine verifies")
        return value, None

    def _archives_here(self, seat):
        """The archives the machine holds (paths in its folder)."""
        root = self._repo(seat).root
        return {os.path.relpath(os.path.join(folder, name), root) for folder, _, names in os.walk(root)
                for name in names if name.endswith(".zip")}

    def _check_keyless_load(self, seat, model, downloaded, archives):
        """A load without a key and without trusted=True, from a repository with a remote, is refused before any
        archive is downloaded (nothing of the remote can load so), and keeps no archive it did not hold."""
        if self.world.keyed and self.machines[seat].wrong != "no key":
            return
        pulled = sorted(path for path in downloaded if path.endswith(".zip"))
        if pulled:
            raise Finding(f"{SEATS[seat]}: load({model!r}) without a key nor trusted=True downloaded {pulled} before "
                          "it was refused")
        kept = sorted(self._archives_here(seat) - archives)
        if kept:
            raise Finding(f"{SEATS[seat]}: load({model!r}) without a key nor trusted=True was refused, but left the "
                          f"archives {kept} here")

    def _check_not_kept(self, seat, error):
        """A refusal that says the copy of an archive is not kept leaves none here."""
        message = str(error)
        if "copy is not kept" not in message:
            return
        repo = self._repo(seat)
        for commit_id in self._names_in(message):
            record = repo.commits.get(commit_id)
            if record is not None and not is_note(record) and os.path.exists(os.path.join(repo.root,
                                                                                         record.repo_path)):
                raise Finding(f"{SEATS[seat]}: a refusal says the copy of {commit_id}'s archive is not kept, but "
                              f"it is there: {message}")

    def _check_advice(self, seat, error):
        """A refusal of content whose signature is missing, unreadable or does not verify may advise loading it
        anyway only after saying that a removed or cut signature looks the same as an old unsigned save (on a
        machine with a key: one without any checks nothing, and says so)."""
        message = str(error)
        if self.world.keyed and self.machines[seat].wrong != "no key" and isinstance(error, signing.StoreRefusal) \
                and "trusted=True" in message:
            if not (re.search(r"\bremoved\b", message) and re.search(r"\bcut\b", message)):
                raise Finding(f"{SEATS[seat]}: a refusal advises trusted=True without saying that a removed or cut "
                              f"signature looks the same: {message}")

    def _names_in(self, message):
        return {UUID(text) for text in re.findall(ID, message)}

    def _load_refusal_explained(self, seat, model, error):
        """Whether a refused load of ``model`` (a name or a commit id) on ``seat`` is one the model can explain."""
        message = str(error)
        does_not_exist = type(error) is ValueError and message == "Model does not exist"
        if not self.world.keyed and isinstance(error, signing.StoreRefusal):
            return True  # without a key a remote's version loads only with trusted=True
        if isinstance(model, UUID):
            if model in self.planted or model not in self.versions:
                return True  # the stranger's record: refused is sound
            version = self.versions[model]
            if model not in self._repo(seat).commits:
                return does_not_exist
            if self._excused(model):
                return True
            if does_not_exist:
                return self._withdrawn_for(version, seat) or any(s == seat for s, _ in version.withdrawals)
            return isinstance(error, signing.StoreRefusal) and not self._counts(version, seat)
        name = model
        if isinstance(error, AssertionError):
            return self._unpushed_here(seat, name) or self._disturbed(name, seat)
        if does_not_exist:
            repo = self._repo(seat)
            live = [v for v in self._of_name(name) if v.uuid in repo.commits and self._counts(v, seat)
                    and not self._withdrawn_for(v, seat) and not self._excused(v.uuid)]
            if not self.world.keyed:
                # Without a key a record the stranger edited is read as it stands: a parent link it changed may
                # close a ring, which leaves out every version of the ring and what follows it.
                live = [v for v in live if not self._after_altered(v.uuid)]
                live += [p for p in self._planted_of(name) if p.uuid in repo.commits and not p.withdrawals
                         and p.sound]
            return not live
        if isinstance(error, signing.StoreRefusal):
            named = self._names_in(message)
            return any(u in self.planted or u not in self.versions or self._excused(u)
                       or not self._counts(self.versions[u], seat) for u in named)
        return self._disturbed(name, seat)

    def _judged_load(self, seat, model, trusted=None):
        """Load as the machine does (without trusted=True with a key, with it without one), following a refusal
        that says to list the earlier key where the machine forgot; an unexplained refusal is a finding."""
        trusted = not self.world.keyed if trusted is None else trusted
        value, error = self._checked_load(seat, model, trusted)
        if error is not None and self._list_if_told(seat, error):
            value, error = self._checked_load(seat, model, trusted)
        if error is not None and not self._load_refusal_explained(seat, model, error):
            raise Finding(f"{SEATS[seat]}: load({model!r}) refused: {type(error).__name__}: {error}")
        return value, error

    def _list_if_told(self, seat, error):
        """Follow a refusal that says to list the earlier key, on a machine that rotated and forgot to; returns
        whether it did."""
        machine = self.machines[seat]
        if signing.OLD_KEYS_VARIABLE in str(error) and self.world.keyed and not machine.listed and machine.key > 0 \
                and "list the earlier key" in str(error):
            self._note("a refusal named the earlier keys: listed")
            machine.listed = True
            return True
        return False

    # --- pushes and their ways out --------------------------------------------------------------------------------

    def _push(self, seat, cut=None):
        """Push on ``seat``; returns the refusal's text ("" when it returned). ``cut``: (how, pick) of a push cut at
        one of its steps (``_cut_call``), which raises ``CallCut`` where it was."""
        repo, before = self._repo(seat), self._remote_keys()
        cut = cut or self._sync_cut_at()
        try:
            if cut is None:
                left_out, message = self._call(seat, repo.push, push=True), ""
            else:
                left_out = self._cut_call(seat, "a push", lambda catalog: catalog.repositories[0].push(), *cut,
                                          push=True)
                message = ""
        except ValueError as exc:
            left_out, message = [], str(exc)
        self._check_withdrawals_sent(seat)
        self._check_archives_mended(seat)
        self._pushed(seat, before, left_out, message)
        return message

    def _check_archives_mended(self, seat):
        """With a key, after a push of ``seat`` with its right keys (returned or refused): the remote's archive of
        every team version the remote shows, of which the machine holds the record, a commit signature that
        verifies there and the archive as saved, is the archive its signature names (a push mends it)."""
        machine, store = self.machines[seat], self.world.store
        if not self.world.keyed or machine.wrong is not None:
            return
        keys, root, commits = self._remote_keys(), machine.repo.root, machine.repo.commits
        for version in self.versions.values():
            path = version.record.repo_path
            if version.digest is None or version.uuid not in commits or version.signer not in self._verifying(seat) \
                    or not self._visible(version.uuid, keys) or f".models/{version.uuid}" not in keys \
                    or path in self.swapped_now:
                continue
            local, record = Path(root, path), Path(root, ".models", str(version.uuid))
            if not local.is_file() or not record.is_file() or record.read_bytes() != version.text \
                    or hashlib.sha256(local.read_bytes()).hexdigest() != version.digest:
                continue
            if not self._holds_verified(seat, version):
                continue
            data = store.get(path)
            if data is None or hashlib.sha256(bytes(data)).hexdigest() != version.digest:
                raise Finding(f"{SEATS[seat]}'s push left the remote's archive of {version.uuid} of `{version.name}` "
                              "other than the one its signature names, though the machine holds that one as saved")

    def _check_withdrawals_sent(self, seat):
        """After a push of ``seat`` (returned or refused, its keys right or wrong): every withdrawal of the team that
        the machine made and holds, of a version the remote shows, is on the remote and counts there under each team
        key it was made under that the copy held verifies under (a push sends a withdrawal made here whatever the
        keys set now verify, and one it sent before again where the copy held verifies here)."""
        keys, store, root = self._remote_keys(), self.world.store, self._repo(seat).root
        for version in self.versions.values():
            signers = {signer for by, signer in version.withdrawals if by == seat
                       and (signer in KEYS if self.world.keyed else True)}
            commit_id = version.uuid
            if signers and self.world.keyed:
                # Of what it made, the machine sends what it holds now (a folder started afresh holds what it
                # fetched, which may be an older copy the stranger put back): its file at each key's name.
                signers = {key for key in signers if self._held_keyed(root, ".deleted", version, key)}
                if (seat, version.uuid) not in self.unsent:
                    # Sent once, it is sent again where what is held verifies here (a copy that does not verify
                    # under the keys set now is kept, and goes up once its key is set or listed again).
                    signers &= self._verifying(seat)
            if not signers or self._excused(commit_id) or not self._visible(commit_id, keys) \
                    or not os.path.isfile(os.path.join(root, ".deleted", str(commit_id))):
                continue
            if self.machines[seat].wrong == "no key" and f".models/{commit_id}" not in keys:
                continue  # without a key the remote holds a version only by its record
            missing = f".deleted/{commit_id}" not in keys
            for key in signers if self.world.keyed else ():
                path = keyed_path(".deleted", commit_id, key)
                if path in self.swapped_now:
                    continue  # the stranger's doing at this push
                data = store.get(path) if path in keys else None
                missing |= data is None or key not in self._keys_verifying("delete", version, bytes(data), path)
            if not missing:
                self.unsent.discard((seat, commit_id))
            else:
                raise Finding(f"{SEATS[seat]}'s push left its withdrawal of {commit_id} of `{version.name}` off the "
                              "remote, or not counting there under the team's key it was made under")

    def _held_keyed(self, root, folder, version, key):
        """Whether the folder ``root`` holds the signature of ``version`` in ``folder`` at the name of ``key`` and
        it verifies under that key."""
        path = keyed_path(folder, version.uuid, key)
        local = Path(root, *path.split("/"))
        return local.is_file() and key in self._keys_verifying("commit" if folder == ".models" else "delete",
                                                               version, local.read_bytes(), path)

    def _parts(self, message):
        """The refusals a push's message joins: (commit id, name, text) for each."""
        found = []
        for part in re.split(r"\n(?=Cannot push commit )", message):
            named = re.match(f"Cannot push commit ({ID}) of model `([^`]*)`", part)
            if named is not None:
                found.append((UUID(named.group(1)), named.group(2), part))
        return found

    def _explained_left_out(self, seat, commit_id, keys, named=()):
        """Whether a version a push left out is explained: it, or a version it follows here before the remote's,
        lacks its archive both here and on the remote, was altered by the stranger, is the stranger's, is signed
        under a key not set or listed here (this machine's own, saved before it forgot to list that key), or was
        named as held back."""
        repo, node, first = self._repo(seat), commit_id, True
        while node is not None and node in repo.commits:
            record = repo.commits[node]
            if node in self.planted or self._excused(node) or (node in named and not first) \
                    or self._kept_here(seat, node) \
                    or (self.world.keyed and node in self.versions and not self._counts(self.versions[node], seat)):
                return True
            if not os.path.isfile(os.path.join(repo.root, record.repo_path)) and record.repo_path not in keys:
                return True
            if not first and self._visible(node, keys):
                return False
            node, first = record.parent_uuid, False
        return False

    def _kept_here(self, seat, commit_id):
        """Whether ``commit_id`` is a team version withdrawn on ``seat`` that does not take part there (signed under
        a key neither set nor listed): its withdrawal may not count where its key verifies it, so it stays here."""
        version, commits = self.versions.get(commit_id), self._repo(seat).commits
        return version is not None and self.world.keyed and commit_id in commits and commits[commit_id].deleted \
            and not self._counts(version, seat)

    def _explained_hold(self, seat, commit_id, name, keys, named):
        """Whether a push's holding back of ``commit_id`` (of ``name``) is explained: a rival on the remote (a
        version of the name on the same parent or on that of a withdrawn version its line goes through, or another
        start), a version of the name the stranger altered
        or planted or that is signed under a key not listed here, or a version it follows that the same
        message names."""
        if self._disturbed(name, seat, save=True):
            return True
        repo = self._repo(seat)
        record = repo.commits.get(commit_id)
        if record is None:
            return False
        node = record.parent_uuid
        while node is not None and node in repo.commits and not self._visible(node, keys):
            if node in named:
                return True
            node = repo.commits[node].parent_uuid
        line = {commit_id}
        grown = True
        while grown:
            grown = False
            for other in repo.commits.values():
                if other.uuid not in line and other.parent_uuid in line and other.name == name:
                    line.add(other.uuid)
                    grown = True
        # the place it would take: its parent's, and that of each withdrawn version its line goes through (a
        # version on a withdrawn one makes that one live again, beside whatever the remote holds on its parent)
        places, node = {record.parent_uuid}, record.parent_uuid
        while node is not None and node in repo.commits and repo.commits[node].deleted and node not in line:
            line.add(node)  # (a ring of parent links the stranger closed ends the walk)
            node = repo.commits[node].parent_uuid
            places.add(node)
        for other in list(self._of_name(name)) + self._planted_of(name):
            if other.uuid not in line and self._visible(other.uuid, keys) \
                    and self._parent_of(other.uuid) in places:
                return True
        return False

    def _pushed(self, seat, before, left_out, message, whole=True):
        """After a push on ``seat``: every version it saved is on the remote, named by the refusal, or left out,
        and all of those explained; the refusal's way out is the machine's now (``whole``: false for a refusal
        of push_one)."""
        keys = self._remote_keys()
        if self.world.keyed and self._verifying(seat):
            for version in self.versions.values():
                if version.seat == seat and version.signer is not None \
                        and version.signer not in self._verifying(seat) \
                        and self._visible(version.uuid, keys) and not self._visible(version.uuid, before):
                    raise Finding(f"{SEATS[seat]}'s push put {version.uuid} of `{version.name}` on the remote, "
                                  "signed under a key neither set nor listed there")
        parts = self._parts(message)
        named = {commit_id for commit_id, _, _ in parts}
        for commit_id, name, part in parts:
            version = self.versions.get(commit_id)
            if version is not None and version.seat != seat and not self._excused(commit_id) \
                    and "its signature verifies under neither the key" not in part:
                # (a version held here whose signature no key set here verifies is held back whoever saved it: the
                # remote may list it by a file of another key alone, a push of its own cut before the record)
                raise Finding(f"{SEATS[seat]}'s push takes {commit_id}, saved on {SEATS[version.seat]}, for its own "
                              f"work not on the remote: {part}")
            if part.endswith("It was left out; every other commit was pushed."):
                if not self._explained_left_out(seat, commit_id, keys, named):
                    raise Finding(f"{SEATS[seat]}'s push left out {commit_id} of `{name}` unexplained: {part}")
            elif not self._explained_hold(seat, commit_id, name, before, named):
                raise Finding(f"{SEATS[seat]}'s push held back {commit_id} of `{name}` unexplained: {part}")
        if message and not parts:
            raise Finding(f"{SEATS[seat]}'s push refused: {message}")
        if not whole:
            self._hold(seat, message)
            return
        left = {record.uuid for record in left_out}
        for record in left_out:
            if not self._explained_left_out(seat, record.uuid, keys):
                raise Finding(f"{SEATS[seat]}'s push returned, leaving out {record.uuid} of `{record.name}` "
                              "unexplained (its archive is not missing here and on the remote)")
        repo = self._repo(seat)
        for version in self.versions.values():
            if version.seat == seat and version.uuid in repo.commits and not self._visible(version.uuid, keys) \
                    and version.uuid not in left and not self._named_held(seat, version.uuid, message, parts, keys):
                raise Finding(f"{SEATS[seat]}'s push returned, but its version {version.uuid} of "
                              f"`{version.name}` is not on the remote and not named: {message!r}")
        for latest, value in self.pending.pop(seat, {}).items():
            if not self._named_held(seat, latest, message, parts, keys) and not self._excused(latest) \
                    and not self._after_altered(latest) and not any(
                    v.value == value and self._visible(v.uuid, keys) for v in self.versions.values()):
                raise Finding(f"{SEATS[seat]}: the held-back work of {latest} is no longer named and not on the "
                              "remote")
        self.way.pop(seat, None)
        if message:
            self._hold(seat, message)

    def _named_held(self, seat, commit_id, message, parts, keys):
        """Whether a push's refusal ``message`` (its ``parts``) names ``commit_id`` as not pushed: by its id, or
        among the versions that follow, here, a version it held back, which it names a few of and counts ("It
        was not pushed, nor the 4 version(s) that follow it here (a, b, c and 1 more)"), or counts alone where the
        way on takes no step of theirs (a branched remote: "… that follow it here; every other commit was."):
        ``commit_id`` follows that version here through versions the remote lacks, and the count takes in every
        such version."""
        if str(commit_id) in message:
            return True
        repo = self._repo(seat)

        def follows(node, held):
            seen = set()
            while node in repo.commits and node not in seen and not self._visible(node, keys):
                seen.add(node)
                node = repo.commits[node].parent_uuid
                if node == held:
                    return True
            return False
        for held, _, part in parts:
            counted = re.search(r"nor the (\d+) version\(s\) that follow it here(?: \([^)]* and \d+ more\))?;",
                                part)
            if counted is not None and follows(commit_id, held) and int(counted.group(1)) >= sum(
                    follows(version.uuid, held) for version in self.versions.values() if version.seat == seat):
                return True
        return False

    def _named_in_way(self, seat, commit_id, keys):
        """Whether the last refusal ``seat`` holds (any of its parts, not only the one whose way out it follows)
        names ``commit_id`` as held back: by its id, or counted among the versions that follow a version it held
        back (see ``_named_held``)."""
        way = self.way.get(seat)
        return way is not None and self._named_held(seat, commit_id, way.refusal, self._parts(way.refusal), keys)

    def _hold(self, seat, message):
        way = self._way_out(message)
        self._note("a push held back" + (" (a way out as code)" if way.lines else " (no code)"))
        self.way[seat] = way
        held = self.versions.get(way.latest)
        if held is not None and held.seat == seat:
            self.pending.setdefault(seat, {})[way.latest] = held.value

    @staticmethod
    def _way_out(message):
        """The first refusal of ``message`` that gives code to run, else the first held back; its code, one
        statement per line."""
        parts = re.split(r"\n(?=Cannot push commit )", message)
        held = [p for p in parts if not p.endswith("It was left out; every other commit was pushed.")]
        # The code follows the line that says to skip its first line (and, where the load runs the archive's
        # code, says so first).
        code = re.compile(r"skip the first line[^\n]*\):\n")
        part = next((p for p in parts if code.search(p)), (held or parts)[0])
        way = WayOut(part, message)
        named = re.match(r"Cannot push commit " + ID + r" of model `([^`]*)`", part)
        way.name = named.group(1) if named else None
        if code.search(part):
            way.lines = part[code.search(part).end():].splitlines()
            way.latest = UUID(re.search(f"catalog\\.load\\(UUID\\('({ID})'\\)", way.lines[0]).group(1))
        return way

    def _run_line(self, seat, line):
        """Run one line of a way out as written, with the names the message gives them."""
        self._note("a way out's line run: " + ("push" if ".push()" in line else "save" if ".commit(" in line
                                               else "delete"))
        machine = self.machines[seat]
        watched = _Watched(machine.catalog)
        scope = {"catalog": watched, "repository": machine.repo, "UUID": UUID}
        trusted = "trusted=True" in line
        if line.strip().endswith(".push()"):
            return self._push(seat)
        if ".commit(" in line:
            source = UUID(re.search(f"catalog.load\\(UUID\\('({ID})'\\)", line).group(1))
            try:
                record = self._call(seat, lambda: eval(line, scope), trusted=trusted)
            except Finding:
                raise
            except Exception as exc:  # noqa: BLE001 - judged here
                if self._list_if_told(seat, exc):
                    return self._run_line(seat, line)  # list the earlier key, as the load's refusal says
                name = re.search(r"\), '([^']*)', \[", line).group(1)
                if not self._excused(source) and not self._up_to_date(seat) and seat in self.way:
                    # The remote's latest version has a follower signed under a key this machine does not have yet
                    # (a rotation in progress): the work waits here, held back, until it does.
                    self._note("a way out's save waits for the rotation to reach the machine")
                    return WAIT
                if self._excused(source) or self._disturbed(name, seat, save=True):
                    self._note("a way out's save failed: the stranger removed or altered what it loads")
                    way = self.way.pop(seat, None)
                    if way is not None:
                        self.pending.get(seat, {}).pop(way.latest, None)
                        keys = self._remote_keys()
                        self.given_up |= {v.uuid for v in self._of_name(name)
                                          if v.seat == seat and not self._visible(v.uuid, keys)}
                    return ""
                self._stale(seat, line, exc)
                return self._push(seat)  # the remote moved on since the refusal: push again for a fresh one
            # What it saves is what the load gave: without a key, with trusted=True, an archive the stranger swapped
            # for another version's is saved as it came.
            self._saved(seat, record, watched.values[-1])
            return None
        finder = re.match(r"for version in (.*): repository\.delete\(version\)$", line.strip())
        if finder is not None:  # a line's versions, past a few, found by the code
            with self._environment(seat):
                found = [record.uuid for record in eval(finder.group(1), scope) if not record.deleted]
        self._call(seat, lambda: exec(line, scope), trusted=trusted)
        for commit_id in found if finder is not None else ():
            self._withdrawn(seat, commit_id)
        looped = re.match(r"for commit_id in \[(.*)\]: catalog\.delete\(UUID\(commit_id\)\)$", line.strip())
        for commit_id in re.findall(f"catalog.delete\\(UUID\\('({ID})'\\)\\)", line) + re.findall(
                f"repository.delete\\(repository.commits\\[UUID\\('({ID})'\\)\\]\\)", line) + (
                re.findall(ID, looped.group(1)) if looped else []):
            self._withdrawn(seat, UUID(commit_id))
        return None

    def _stale(self, seat, line, error):
        """A save of a way out refused: sound only when the version it saves on has a live successor of that name
        here since (the remote moved on after the refusal)."""
        parent = UUID(re.search(f"commits\\[UUID\\('({ID})'\\)\\]", line).group(1))
        name = re.search(r"\), '([^']*)', \[", line).group(1)
        self._note("a way out's save refused: the remote moved on")
        with self._environment(seat):  # what takes part there, under its keys
            members = self._repo(seat).members().values()
        if "Parent already has child" in str(error) and any(
                r.parent_uuid == parent and r.name == name and not r.deleted for r in members):
            return
        raise Finding(f"{SEATS[seat]}: the way out's line `{line}` is refused: {error}")

    def _stranger_named(self, message):
        """The records of the stranger that a refusal says to withdraw (code naming them by commit id)."""
        ids = re.findall(f"catalog.delete\\(UUID\\('({ID})'\\)\\)", message) + re.findall(
            f"\\.delete\\([^()]*\\.commits\\[UUID\\('({ID})'\\)\\]\\)", message)
        return [UUID(text) for text in dict.fromkeys(ids) if UUID(text) not in self.versions]

    def _follow(self, seat, stop=None):
        """Follow the way out of the machine's last refusal as written (``stop``: end the process after that many
        lines); returns the refusal of the push that ends it ("" when it returned), None when stopped, ``WAIT``
        when what it waits for is another machine's push or a rotation."""
        way = self.way.get(seat)
        message = way.message
        machine = self.machines[seat]
        strangers = [u for u in self._stranger_named(message) if u in self._repo(seat).commits
                     and not self._repo(seat).commits[u].deleted]
        finder = re.search(r"^for version in (repository\.beside\(.*\)): repository\.delete\(version\)$", message,
                           re.MULTILINE)
        if finder is not None and not strangers:  # the versions beside, past a few, found by the code it gives
            with self._environment(seat):
                found = eval(finder.group(1), {"repository": self._repo(seat), "UUID": UUID})
            strangers = [record.uuid for record in found if record.uuid not in self.versions]
        if strangers:
            self._note("a stranger's record withdrawn, as the refusal says")
            for commit_id in strangers:
                self._call(seat, lambda: machine.catalog.delete(commit_id))
                self._withdrawn(seat, commit_id)
            return self._push(seat)
        confirm = re.search(r"\(`repository` being this repository\): (repository\.countersign_withdrawals\(.*?, "
                            r"confirmed=True\)); repository\.push\(\)", message)
        if confirm is not None and not way.lines:
            found = re.match(r"repository\.countersign_withdrawals\((repository\.withdrawn_beside\(.*?\]\)),",
                             confirm.group(1))
            if found is not None:  # past a few, the code finds them
                with self._environment(seat):
                    withdrawn = [record.uuid for record in eval(found.group(1), {"repository": self._repo(seat),
                                                                                 "UUID": UUID})]
            else:
                withdrawn = [UUID(u) for u in re.findall(ID, confirm.group(1).split("], [", 1)[0])]
            if self.world.keyed and machine.wrong is None and machine.key == self._newest() \
                    and not any(u in self.versions for u in withdrawn):
                # Its key's fingerprint is the team's, and what it withdrew is the stranger's: it confirms.
                self._note("a withdrawal signed again under the line's keys, as the refusal offers")
                self._run_line(seat, confirm.group(1))
                return self._push(seat)
        if f"list the earlier key in {signing.OLD_KEYS_VARIABLE}" in message and not way.lines:
            if self.world.keyed and not machine.listed and machine.key > 0:
                self._note("a push held back a version under another key: the earlier keys listed")
                machine.listed = True
                return self._push(seat)
            if not self._up_to_date(seat) or any(self._excused(u) for u in self._names_in(message)):
                return WAIT  # a rotation in progress, or a signature the stranger altered: others' pushes mend it
            return self._push(seat)
        if way.lines:
            lines = way.lines
            if way.done == 0 and self._saved_again(seat, way):
                way.done = 1  # "if you saved it again already, skip the first line"
            while way.done < len(lines):
                if stop is not None and stop <= 0:
                    self._note("a way out stopped after a line")
                    machine.catalog = self._catalog(machine)  # the process ended between two lines
                    return None
                line = lines[way.done]
                way.done += 1
                outcome = self._run_line(seat, line)
                if outcome is WAIT:
                    way.done -= 1  # the line runs again once the machine can
                    return WAIT
                if outcome is not None:  # a push: its refusal is the machine's way out now
                    return outcome
                stop = None if stop is None else stop - 1
            return self._push(seat)
        broken = message.split("the remote's versions of it branch; mend them, then push.", 1)
        if len(broken) == 2 and self._follow_branched(seat, way.name, broken[1]):
            return self._push(seat)
        if not self._up_to_date(seat) or (way.name is not None and self._disturbed(way.name, seat, save=True)):
            return WAIT
        raise Finding(f"{SEATS[seat]}: a refusal of push whose way out cannot be followed: {message}")

    def _saved_again(self, seat, way):
        held = self.versions.get(way.latest)
        return held is not None and any(
            v.seat == seat and v.value == held.value and v.uuid != held.uuid and not v.withdrawals
            and v.record.parent_uuid != held.record.parent_uuid for v in self.versions.values())

    def _settle(self, seat):
        """Push, and follow each refusal's way out until a push returns or the way out waits for others; returns
        the last refusal ("" when a push returned)."""
        message = self._push(seat)
        for _ in range(8):
            if not message:
                return ""
            outcome = self._follow(seat)
            if outcome is WAIT:
                return message
            message = outcome
        raise Finding(f"{SEATS[seat]}: following the ways out does not end: {message}")

    def _follow_branched(self, seat, name, message):
        """Follow the way out of a history that branches, as it is written: keep one of the lines it names (the
        remote's, the team's), save the latest version of each other line that holds the team's work again on
        the kept line's latest, withdraw each other line by the code it gives (which finds the line's versions
        from its first), and push the repository. Each other line's versions it withdraws must be every version of
        that line the message counts. Returns whether it did."""
        if seat in self.way and self.way[seat].name == name and self.way[seat].lines:
            self._settle(seat)  # the concrete way out of this machine's own held-back line
            return True
        what = re.search(r"Where it branches: (.*?)\.\n", message)
        if what is None:
            return False
        fork = what.group(1).split(" (and at ", 1)[0]
        lines = [(UUID(start), int(after or 0), UUID(latest or start)) for start, after, latest in re.findall(
            f"({ID})(?: \\(and (\\d+) after it, the latest ({ID})\\))?", fork.rsplit(" all follow version ", 1)[0])]
        if len(lines) < 2:
            return False
        finder = re.search(r"then withdraw each other line \((for version in (.*?): (.*?)\.delete\(version\))\) and "
                           r"push\.", message)
        if finder is None:
            raise Finding(f"{SEATS[seat]}: the way out of a branched history gives no code that withdraws a line: "
                          f"{message}")

        def members(start, after):
            """The versions of the line from ``start`` as the way out's code finds them: ``start`` and at least the
            ``after`` versions that follow it, each following ``start`` or another of them."""
            with self._environment(seat):
                found = eval(finder.group(2).replace("<its first version>", str(start)),
                             {"repository": self._repo(seat), "catalog": self.machines[seat].catalog, "UUID": UUID})
            ids = [record.uuid for record in found]
            if not ids or ids[0] != start or len(ids) < after + 1 or any(
                    record.parent_uuid not in ids for record in found[1:]):
                raise Finding(f"{SEATS[seat]}: the way out of a branched history finds {len(ids)} versions of the "
                              f"line from {start}, not all of its {after + 1}: {message}")
            return ids

        def good(commit_id):
            version = self.versions.get(commit_id)
            return version is not None and self._counts(version, seat)

        keys = self._remote_keys()
        ranked = sorted(lines, key=lambda line: (self._visible(line[0], keys) and self._visible(line[2], keys),
                                                 good(line[2]), line[1]), reverse=True)
        (_, _, tip), others = ranked[0], ranked[1:]
        # The code in brackets; without a key, the words in brackets before it say what its load runs.
        template = re.search(r"save it on the kept line's latest \((.*?)\); then withdraw each other line",
                             message)
        withdrawn = [members(start, after) for start, after, _ in others]
        self._note("a branched history's way out followed")
        for (_, _, latest), line in zip(others, withdrawn):
            if good(latest) and not self.versions[latest].withdrawals and template is not None:
                self._run_line(seat, template.group(1).replace("<its latest>", str(latest))
                               .replace("<its languages>", repr(LANGUAGES))
                               .replace("<the kept latest>", str(tip)))
        for line in withdrawn:  # (the versions the code found, withdrawn as it withdraws them)
            self._run_line(seat, "; ".join(f"catalog.delete(UUID('{m}'))" for m in line))
        self._push(seat)
        return True

    # --- saves ----------------------------------------------------------------------------------------------------

    def _block(self, value):
        """The team block of ``value``, with the bytes that make its archive as large as its save asked."""
        size = BALLAST[self.sizes.get(value, "small")]
        return TeamBlock((value, random.Random(value).randbytes(size)) if size else value)

    def _save(self, seat, name, value=None, way=ELSEWHERE_WAYS[0], attempts=3, size="small"):
        """Save ``name`` by name on ``seat``, following a refusal's way on where the team would; returns the
        record, or None when refused (for a reason the model can explain). ``size``: of its archive (``BALLAST``)."""
        if value is None:
            value = self._value(seat)
            if size != "small":
                self.sizes[value] = size
                self._note(f"an archive saved {size}")
        catalog = self.machines[seat].catalog
        try:
            record = self._call(seat, lambda: catalog.save(self._block(value), LANGUAGES, model_name=name))
        except AssertionError as exc:
            if not (self._unpushed_here(seat, name) or self._disturbed(name, seat)):
                raise Finding(f"{SEATS[seat]}: save of `{name}` refused, the history branched: {exc}")
            if not self._follow_branched(seat, name, str(exc)) and not self._disturbed(name, seat):
                raise Finding(f"{SEATS[seat]}: save of `{name}` refused with no way out: {exc}")
            return None
        except ValueError as exc:
            message = str(exc)
            if attempts and self._list_if_told(seat, exc):
                return self._save(seat, name, value, way, attempts - 1)
            strangers = [u for u in self._stranger_named(message) if u in self._repo(seat).commits]
            if attempts and strangers and "Model already exists" not in message:
                self._note("a save refused for a stranger's record: withdrawn, as the refusal says")
                for commit_id in strangers:
                    self._call(seat, lambda: catalog.delete(commit_id))
                    self._withdrawn(seat, commit_id)
                return self._save(seat, name, value, way, attempts - 1)
            if isinstance(exc, SignedUnderAnotherKey):  # not the refusal of a version that does not verify
                return self._follow_signed_elsewhere(seat, name, value, message, way, attempts)
            if not self._disturbed(name, seat, save=True):
                raise Finding(f"{SEATS[seat]}: save of `{name}` by name refused: {exc}")
            self._note("a save refused: the stranger's doing or a key not listed here")
            return None
        self._saved(seat, record, value)
        self._check_save(seat, record)
        return record

    def _check_save(self, seat, record):
        """A save by name goes on a version the machine verifies (never on the stranger's), and never on a
        parent of which the remote lists another live version of the name: a rival, one whose signature does
        not verify here, or one signed under a key not listed here."""
        parent = record.parent_uuid
        if parent is not None:
            version = self.versions.get(parent)
            if version is None or not self._counts(version, seat):
                if self.world.keyed or parent not in self.planted:
                    raise Finding(f"{SEATS[seat]} saved `{record.name}` on {parent}, which is not the team's under "
                                  "a key this machine verifies")
        if not self.world.keyed:
            return
        keys = self._remote_keys()
        for other in self._of_name(record.name) + self._planted_of(record.name):
            if other.uuid == record.uuid or self._parent_of(other.uuid) != parent or \
                    not self._visible(other.uuid, keys):
                continue
            if isinstance(other, Planted) and other.signed is None:
                continue  # no signature to judge: an unsigned record takes no part
            held = self._repo(seat).commits.get(other.uuid)
            if held is not None and held.deleted:
                continue  # withdrawn here
            if held is None and isinstance(other, Version) and not self._counts(other, seat) and \
                    f".models/{other.uuid}" in self.altered:
                # Its record on the remote is the stranger's and its signature is of a key not listed here: nothing
                # this machine can read says where it stands, as when the stranger removed both.
                continue
            why = ("the stranger's, signed under its own key" if isinstance(other, Planted) else
                   "the team's, signed under a key not listed here" if not self._counts(other, seat) else
                   "the team's, its files altered by the stranger" if self._excused(other.uuid) else "the team's")
            raise Finding(f"{SEATS[seat]} saved `{record.name}` on {parent}, though the remote lists {other.uuid} "
                          f"({why}) on that parent: it is no free slot")

    def _follow_signed_elsewhere(self, seat, name, value, message, way, attempts):
        """Follow the way on of a save refused because the name's versions are signed under a key that is not
        listed: withdraw them when none is the team's; else list the earlier keys, or save on the latest of them
        as the refusal's code says (``way``)."""
        code = code_after(message, "withdraw them and save again: ")
        ids = [UUID(text) for text in re.findall(f"UUID\\('({ID})'\\)", code or "")]
        machine = self.machines[seat]
        scope = {"catalog": machine.catalog, "UUID": UUID}
        if not ids:
            raise Finding(f"{SEATS[seat]}: a refusal of a save names no versions: {message}")
        if not any(commit_id in self.versions for commit_id in ids):
            self._note("a save refused for versions under another key: the stranger's withdrawn")
            self._call(seat, lambda: exec(code, scope))
            for commit_id in ids:
                self._withdrawn(seat, commit_id)
            return self._save(seat, name, value, way, attempts - 1) if attempts else None
        if any(self._excused(commit_id) for commit_id in ids) or not self._up_to_date(seat):
            self._note("a save refused for versions under another key: the stranger altered them, or a rotation")
            return None
        if way == ELSEWHERE_WAYS[0] or "without that key: " not in message:
            raise Finding(f"{SEATS[seat]}: a save is refused for the team's versions, whose keys are all listed: "
                          f"{message}")
        code = code_after(message, "without that key: ")
        code = code.replace("<your model>", "block").replace("<its languages>", repr(LANGUAGES))
        self._note("a save refused for versions under another key: saved on their latest")
        scope["block"] = self._block(value)
        return self._saved(seat, self._call(seat, lambda: eval(code, scope)), value)

    # --- the team's rules ---------------------------------------------------------------------------------------

    @initialize(team=st.integers(2, 3), m_versions=st.integers(1, 3), n_versions=st.integers(1, 2),
                second=st.booleans(), encrypted=st.sampled_from((False, False, True)))
    def start(self, team, m_versions, n_versions, second, encrypted=False):
        """Names the team saved and pushed: "m" and "n" on the first machine, then (``second``) one more version
        of "n" on the second; every machine fetches. ``encrypted``: the store's ETags are no MD5 of the objects, as
        a bucket with server-side encryption gives them (our loopback store; s3rver gives MD5s)."""
        self.encrypted = self.world.store.encrypt(encrypted) and encrypted
        if self.encrypted:
            self._note("the store gives ETags that are no MD5")
        for _ in range(team):
            self._join()
        for name, count in (("m", m_versions), ("n", n_versions)):
            for _ in range(count):
                self._save(0, name)
        self._push(0)
        if second:
            self._save(1, "n")
            self._push(1)
        for seat in range(team):
            self._fetch(seat)

    @precondition(lambda self: 0 < len(self.machines) < MAX_TEAM)
    @rule(like=SEAT)
    def join(self, like):
        """A fresh machine joins, with the key settings of one of the team's."""
        self._join(self.machines[self._seat(like)])
        self._note("a machine joined")

    @rule(machine=SEAT, name=NAME, way=st.sampled_from(ELSEWHERE_WAYS), size=SIZE)
    def save(self, machine, name, way=ELSEWHERE_WAYS[0], size="small"):
        self._save(self._seat(machine), name, way=way, size=size)

    KILLS = ("after its archive", "after its signatures", "before its record")

    @rule(machine=SEAT, name=NAME, at=st.sampled_from(KILLS))
    def killed_save(self, machine, name, at):
        """A save by name whose process is killed inside the commit: after its archive is written, after its
        signatures, or just before its record. What it wrote stays on disk as it was at that moment (a kill runs
        no clean-up); no record of it may be there, and nothing of it ever reaches the remote."""
        seat = self._seat(machine)
        chosen = self.machines[seat]
        repo, value, killed, written = chosen.repo, self._value(seat), [], {}

        def end(commit_id):
            killed.append(commit_id)
            for folder, _, files in os.walk(repo.root):
                for entry in files:
                    if str(commit_id) in entry:
                        written[os.path.join(folder, entry)] = Path(folder, entry).read_bytes()
            raise ProcessEnded(f"the save of {commit_id} killed {at}")

        with contextlib.ExitStack() as stack:
            if at == "after its archive":
                zip_model = repo._zip_model
                stack.callback(vars(repo).pop, "_zip_model", None)
                repo._zip_model = lambda model, metadata: (zip_model(model, metadata), end(metadata.uuid))
            elif at == "before its record" or self._signer(seat) is None:
                # (without a key no signature is written: killed after its signatures is killed before its record)
                stack.callback(vars(repo).pop, "_persist_commit", None)
                repo._persist_commit = lambda commit: end(commit.uuid)
            else:
                # After the signature at the name of its key, before the one file of the earlier form. The save's
                # own fetch writes signature files too (of other versions it takes in): only the commit's counts.
                write, zip_model, saving = repo._write_signature_file, repo._zip_model, []
                stack.callback(vars(repo).pop, "_write_signature_file", None)
                stack.callback(vars(repo).pop, "_zip_model", None)
                repo._zip_model = lambda model, metadata: (saving.append(metadata.uuid), zip_model(model, metadata))

                def signed(folder, commit_uuid, *args):
                    write(folder, commit_uuid, *args)
                    if folder == repo._COMMITS and commit_uuid in saving:
                        end(commit_uuid)
                repo._write_signature_file = signed
            try:
                record = self._call(seat, lambda: chosen.catalog.save(self._block(value), LANGUAGES, model_name=name))
            except ProcessEnded:
                pass
            except (ValueError, AssertionError):
                self._note("a save to be killed was refused")
                return
            else:
                self._saved(seat, record, value)  # refused nowhere it could be killed: a save as any other
                return
        for path, data in written.items():
            if not os.path.lexists(path):  # what the save's own clean-up removed, which a kill never runs
                Path(path).write_bytes(data)
        chosen.catalog = self._catalog(chosen)
        self._note(f"a save killed {at}")
        (commit_id,) = killed
        self.killed.add(commit_id)
        if commit_id in chosen.repo.commits or Path(repo.root, ".models", str(commit_id)).exists():
            raise Finding(f"{SEATS[seat]}: a save killed {at} left the record of {commit_id}")

    @rule(machine=SEAT, pick=PICK, unpushed=st.booleans())
    def delete(self, machine, pick, unpushed=False):
        """Withdraw a live version this machine holds, by commit id: the team's, or a record of the stranger's
        (``unpushed``: one the remote does not show yet, where there is one, so that its push sends a withdrawal
        with the version)."""
        self._delete(self._seat(machine), pick, unpushed)

    def _delete(self, seat, pick, unpushed=False, commit_id=None):
        if commit_id is None:
            commits = self._repo(seat).commits
            candidates = [u for u in list(self.versions) + list(self.planted)
                          if u in commits and not commits[u].deleted]
            if unpushed:
                keys = self._remote_keys()
                candidates = [u for u in candidates if not self._visible(u, keys)] or candidates
            if not candidates:
                return
            commit_id = candidates[pick % len(candidates)]
        hidden = not self._visible(commit_id, self._remote_keys())
        self._call(seat, lambda: self.machines[seat].catalog.delete(commit_id))
        self._after_withdrawal(seat, commit_id, hidden)

    def _after_withdrawal(self, seat, commit_id, hidden, signers=None):
        """Note the withdrawal of ``commit_id`` on ``seat`` (``_withdrawn``), and the held-back work it gives up."""
        self._withdrawn(seat, commit_id, hidden, signers)
        works = self.pending.get(seat, {})
        given_up = self.versions[commit_id].value if commit_id in self.versions else None
        for latest in [latest for latest, value in works.items() if latest == commit_id or value == given_up]:
            del works[latest]  # the user gives up the work of a held-back version (or of its copy saved again)
        way = self.way.get(seat)
        if way is not None and way.latest == commit_id and way.done == 0:
            self.way.pop(seat)  # and the way out that would save it again: the next push says what is left

    @rule(machine=SEAT)
    def push(self, machine):
        self._push(self._seat(machine))

    @rule(machine=SEAT, k=st.integers(1, 12), how=st.sampled_from(("cut", "reply lost", "process ends")))
    def cut_push(self, machine, k, how):
        """A push whose connection is cut at its k-th upload (or whose process ends there); the machine pushes
        again at a later step, after the others acted."""
        self._cut_push(self._seat(machine), k, how)

    def _cut_push(self, seat, k, how):
        """``cut_push`` on ``seat``; ``k`` may also be the path of the upload that is cut."""
        wire, before = self.machines[seat].wire, self._remote_keys()
        wire.arm(k, how)
        try:
            left_out, message = self._call(seat, self._repo(seat).push, push=True), ""
        except (ConnectionError, ProcessEnded):
            self._note(f"a push cut: {how}")
            if how == "process ends":
                self.machines[seat].catalog = self._catalog(self.machines[seat])
            return
        except ValueError as exc:
            left_out, message = [], str(exc)
        finally:
            wire.disarm()
        self._pushed(seat, before, left_out, message)

    # --- a call cut at any of its steps, and what a later process finds ------------------------------------------

    # How a call is cut: the request at that step fails (ConnectionError), the process ends before that step (a
    # request or a write of a file of the folder), or a warning the warnings filter makes an error is raised.
    CUTS = ("request fails", "process ends", "process ends", "warning made an error")

    def _plain_wire(self):
        """A remote client for a process the model does not follow (over a copy of a machine's folder, or a later
        process that looks): its listings as the machines' are, nothing of it noted."""
        if self._plain is None:
            self._plain = self.world.store.remote()
        wire = Wire(self._plain)
        wire.strays, wire.flattened = self.strays, self.flattened
        return wire

    def _process(self, seat, root, wire=None):
        """A new process of the machine ``seat`` over the folder ``root``, under the machine's key settings."""
        with self._environment(seat):
            return ArtifactCatalog([Repository(str(root), wire or self._plain_wire(), default_repository=True)])

    @staticmethod
    def _answer(call):
        """What ``call`` gives: ("gives", its value), ("does not exist",), or ("refused",): which refusal is the
        store's words for one state (a record held whole or as a note is refused in other words), not another
        state."""
        try:
            return "gives", call()
        except Finding:
            raise
        except Exception as exc:  # noqa: BLE001 - every answer is compared
            return ("does not exist",) if str(exc).startswith("Model does not exist") else ("refused",)

    def _lookups(self, seat, root, ids):
        """What a new process of the machine ``seat`` finds in the folder ``root``: by commit id, for each of ``ids``,
        whether it exists and what its load gives (nothing is fetched first), then by name the histories it lists,
        withdrawn versions included, and what a load of each name listed gives (each fetches). With a key, no pickle
        is read without trusted=True (the tripwire); without one, a load is trusted (else it is refused)."""
        trusted, fired = not self.world.keyed, set(os.listdir(self.trip))
        catalog = self._process(seat, root)
        held = self._folder_files(root)  # as the new process found it (what a take-in left undone is undone)
        with self._environment(seat), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            by_id = {commit_id: (self._answer(lambda: catalog.exists(commit_id)),
                                 self._answer(lambda: value_of(catalog.load(commit_id, trusted=trusted).state)))
                     for commit_id in ids}
            listing = self._answer(lambda: {name: tuple((record.uuid, record.deleted) for record in history)
                                            for name, history in catalog.models(show_deleted=True).items()})
            by_name = {name: self._answer(lambda: value_of(catalog.load(name, trusted=trusted).state))
                       for name in (listing[1] if listing[0] == "gives" else ())}
        read = set(os.listdir(self.trip)) - fired
        if read and not trusted:
            raise Finding(f"a new process of {SEATS[seat]} read a pickle of {sorted(read)} without trusted=True")
        return by_id, (listing, by_name), held

    # The files of a machine's folder that say nothing of its versions: the memory, the locks, a take-in's journal.
    _NOT_OF_VERSIONS = re.compile(r"(\.remote-checks.*|\.lock|\.take-in(\.lock|\.d)?|.*\.part)")

    def _folder_files(self, root):
        """The files of the folder ``root`` that hold versions, records, signatures and marks ({relative path: the
        SHA-256 of its bytes}), not the memory, the locks or a take-in's journal."""
        found = {}
        for folder, folders, files in os.walk(root):
            relative = os.path.relpath(folder, root)
            folders[:] = [name for name in folders if not self._NOT_OF_VERSIONS.fullmatch(name)]
            for name in files:
                if not self._NOT_OF_VERSIONS.fullmatch(name):
                    with open(os.path.join(folder, name), "rb") as held:
                        found[os.path.normpath(os.path.join(relative, name))] = hashlib.sha256(held.read()).hexdigest()
        return found

    def _cut_call(self, seat, what, op, how, pick, push=False, made=lambda outcome: (), fetches=False,
                  taken_in=True, files=False):
        """Run ``op`` (a function of a catalog: the call ``what`` of it) on the machine ``seat``, cut as ``how`` says
        (see ``CUTS``) at a step drawn by ``pick`` from the steps the same call takes uncut (``_ends``). Where it was
        cut, a later process of the machine finds by commit id what it found before the call or what it finds after
        it (or after its fetch), and by name the same, never a mix, and ``CallCut`` is raised (a process that ended
        is followed by a new one, over the folder as the kill left it); where a store warning made an error cut a
        call that takes in the remote's files first (``taken_in``: a fetch, a push, a save by name), what it finds
        after that take-in, since such a warning is raised once the take-in is whole. ``files``: a call that is a
        take-in alone (a fetch) leaves the folder's files as they were before it or as after it, too. Where the call
        was not cut, returns what it gave or raises what it raised. A call that uploads (``push``) runs once, uncut,
        over a store that cannot be put back."""
        machine = self.machines[seat]
        if push and not isinstance(self.world.store, LoopbackStore):
            return self._call(seat, lambda: op(machine.catalog), push=push)
        counted, outcome, known, ends = self._ends(seat, op, push, made, fetches)
        total = None if how == "warning made an error" else counted.requests if how == "request fails" else \
            counted.steps
        if total == 0:
            self._note(f"a call with no step to cut ({how})")
            return self._call(seat, lambda: op(machine.catalog), push=push)
        steps = Steps(machine.root, None if total is None else 1 + pick % total, how)

        def cut():
            machine.wire.steps = steps
            try:
                with counted_writes(steps):
                    return op(machine.catalog)
            except ProcessEnded:
                steps.restore()
                raise
            finally:
                machine.wire.steps = None

        ended = given = None
        try:
            given = self._call(seat, cut, push=push, warned="error" if total is None else "always")
        except (ConnectionError, ProcessEnded, signing.StoreWarning) as exc:
            ended = exc
        except (ValueError, AssertionError):
            if steps.fired is None:
                raise  # refused uncut
            ended = steps.fired
        if ended is None and steps.fired is None:
            self._note(f"a call to be cut ran whole ({how})")
            return given
        what = f"{what}: {how} at the {steps.fired[0]} of {steps.fired[1]}" if steps.fired else \
            f"{what}: {how}: {ended}"
        self._note(f"a call cut: {how}" + (" (the store went on)" if ended is None else ""))
        found = self._lookups(seat, machine.root, known)
        if isinstance(ended, ProcessEnded):
            machine.catalog = self._catalog(machine)
        else:
            machine.wire.seen = {}  # what a take-in undone had downloaded is downloaded again
        if taken_in and isinstance(ended, signing.StoreWarning):
            del ends["before"]
        for part, lookups in ((0, "by commit id"), (1, "by name"), (2, "in its folder"))[:3 if files else 2]:
            if all(found[part] != end[part] for end in ends.values()):
                if part == 0:  # the versions found as at no end, else one found otherwise than at each end
                    odd = [u for u in known if all(found[0][u] != end[0][u] for end in ends.values())] or list(
                        dict.fromkeys(next(u for u in known if found[0][u] != end[0][u]) for end in ends.values()))
                    shown = "; ".join(f"{u}: {found[0][u]}, " + ", ".join(
                        f"{side} {end[0][u]}" for side, end in ends.items()) for u in odd[:4])
                elif part == 1:
                    shown = f"{found[1]}, " + ", ".join(f"{side} {end[1]}" for side, end in ends.items())
                else:  # the files that differ from each end's
                    shown = "; ".join(f"from {side}: " + ", ".join(sorted(
                        path for path in set(found[2]) | set(end[2]) if found[2].get(path) != end[2].get(path))[:6])
                        for side, end in ends.items())
                raise Finding(f"{SEATS[seat]}: a call cut ({what}) leaves a later process finding {lookups} what it "
                              f"finds at no end of the call ({', '.join(ends)}): {shown}")
        raise CallCut(what, made(outcome))

    def _ends(self, seat, op, push, made, fetches):
        """What a new process of the machine ``seat`` finds before the call ``op`` and after it runs uncut (see
        ``_cut_call``), each on a copy of the machine's folder: the call's steps counted on the copy it runs on (a
        ``Steps``), what it gave there, the commit ids looked up (every version the model knows and those
        ``made(outcome)`` names), and ``_lookups`` at each end ({"before": …, "after": …, and with ``fetches``, a
        call that fetches first as a save by name does, "fetched": after that fetch alone}). The remote (``push``:
        the call uploads) and the commit ids to come are put back as they were; a call refused there (but a
        push's) raises as it did."""
        machine, store = self.machines[seat], self.world.store
        scratch = Path(tempfile.mkdtemp(prefix="cut-", dir=self.folder))
        copies = {side: scratch / side / os.path.basename(machine.root)
                  for side in ("before", "after") + (("fetched",) if fetches else ())}
        for copy in copies.values():
            shutil.copytree(machine.root, copy, symlinks=True)
        ids, held = self.world.ids_state(), store.snapshot() if push else None
        counted, wire = Steps(copies["after"]), self._plain_wire()
        reference, outcome = self._process(seat, copies["after"], wire), None
        wire.steps = counted
        try:
            with self._environment(seat), warnings.catch_warnings(), counted_writes(counted):
                warnings.simplefilter("ignore")
                outcome = op(reference)
        except (ValueError, AssertionError):
            if not push:
                self._note("a call to be cut was refused")
                self.world.set_ids_state(ids)
                shutil.rmtree(scratch, ignore_errors=True)
                raise
        wire.steps = None
        known = list(dict.fromkeys(list(self.versions) + list(self.planted) + list(made(outcome))))
        ends = {"after": self._lookups(seat, copies["after"], known)}
        if held is not None:
            store.restore(held)
        self.world.set_ids_state(ids)
        ends["before"] = self._lookups(seat, copies["before"], known)
        if fetches:
            with self._environment(seat), warnings.catch_warnings():
                warnings.simplefilter("ignore")
                self._process(seat, copies["fetched"]).repositories[0].fetch()
            ends["fetched"] = self._lookups(seat, copies["fetched"], known)
        shutil.rmtree(scratch, ignore_errors=True)
        return counted, outcome, known, ends

    def _sync_cut_at(self):
        """(how, pick) where the push or fetch about to run is the one a cut sync is cut at (``sync_cut``)."""
        if self._sync_cut is None:
            return None
        if self._sync_cut[0] > 0:
            self._sync_cut[0] -= 1
            return None
        _, how, pick = self._sync_cut
        self._sync_cut = None
        return how, pick

    def _withdrawn_and_pushed(self, pick, beside):
        """A machine other than ``beside`` withdraws a team version the remote shows live and pushes."""
        seats = [seat for seat in self._right_seats() if seat != beside]
        if not seats:
            return
        seat = seats[pick % len(seats)]
        commits, keys = self._repo(seat).commits, self._remote_keys()
        live = [u for u in self.versions if u in commits and not commits[u].deleted and self._visible(u, keys)]
        if live:
            self._delete(seat, pick, commit_id=live[pick % len(live)])
            self._push(seat)

    @rule(machine=SEAT, how=st.sampled_from(CUTS), pick=PICK, fresh=st.booleans(), withdrawn=st.booleans())
    def fetch_cut(self, machine, how, pick, fresh=False, withdrawn=False):
        """A fetch cut at one of its steps (``how``, the step drawn by ``pick``); a later process of the machine
        finds what it found before the fetch or after it. ``fresh``: the first fetch of a machine that joins now
        (with the key settings of ``machine``); ``withdrawn``: first another machine withdraws a version the remote
        shows and pushes. Under a warnings filter that makes store warnings errors, the stranger first plants a
        junk record, of which the fetch warns."""
        seat = self._seat(machine)
        if withdrawn:
            self._withdrawn_and_pushed(pick, seat)
        if how == "warning made an error":
            self.plant_junk(kind="junk", count=1)
        if fresh and len(self.machines) < MAX_TEAM:
            seat = self._join(self.machines[seat])
        with contextlib.suppress(CallCut):
            self._fetch(seat, cut=(how, pick))

    @precondition(lambda self: isinstance(self.world.store, LoopbackStore))
    @rule(machine=SEAT, how=st.sampled_from(CUTS), pick=PICK)
    def push_cut_at_any_step(self, machine, how, pick):
        """A push cut at one of its steps: at a listing or download of its fetch, a write of a file here, or an
        upload; the machine pushes again at a later step."""
        with contextlib.suppress(CallCut):
            self._push(self._seat(machine), cut=(how, pick))

    @rule(machine=SEAT, name=NAME, how=st.sampled_from(CUTS), pick=PICK)
    def save_cut(self, machine, name, how, pick):
        """A save by name cut at one of its steps (its fetch's requests, each file it writes); a version a later
        process finds is the team's from then on, and what the save left of one it does not find never reaches the
        remote."""
        seat = self._seat(machine)
        value, drawn = self._value(seat), self.world.ids_state()
        try:
            record = self._cut_call(seat, f"a save of `{name}`",
                                    lambda catalog: catalog.save(self._block(value), LANGUAGES, model_name=name),
                                    how, pick, made=lambda record: [] if record is None else [record.uuid],
                                    fetches=True)
        except (ValueError, AssertionError):
            return  # (a save refused: the rule ``save`` follows the ways out)
        except CallCut as cut:
            for commit_id in cut.made:
                record = self._process(seat, self.machines[seat].root).repositories[0].commits.get(commit_id)
                if record is not None:
                    self._saved(seat, record, value)
                elif self.world.ids_state() != drawn:
                    self.killed.add(commit_id)  # its files, if any, are named by no record
            return
        self._saved(seat, record, value)
        self._check_save(seat, record)

    @rule(machine=SEAT, pick=PICK, how=st.sampled_from(CUTS), at=PICK)
    def withdrawal_cut(self, machine, pick, how, at):
        """A withdrawal by commit id (of a version this machine holds live) cut at one of its steps; a later
        process finds the version withdrawn, or live as before, and the model notes what it finds."""
        seat = self._seat(machine)
        commits = self._repo(seat).commits
        candidates = [u for u in list(self.versions) + list(self.planted) if u in commits and not commits[u].deleted]
        if not candidates:
            return
        commit_id = candidates[pick % len(candidates)]
        hidden = not self._visible(commit_id, self._remote_keys())
        try:
            self._cut_call(seat, f"a withdrawal of {commit_id}", lambda catalog: catalog.delete(commit_id), how, at,
                           taken_in=False)
        except (ValueError, AssertionError):
            return
        except CallCut:
            root = self.machines[seat].root
            record = self._process(seat, root).repositories[0].commits.get(commit_id)
            if record is not None and record.deleted:
                entry = self.versions.get(commit_id) or self.planted.get(commit_id)
                signers = [signer for signer in self._withdrawal_signers(seat, entry) if signer is None
                           or os.path.isfile(os.path.join(root, *keyed_path(".deleted", commit_id, signer).split("/")))]
                self._after_withdrawal(seat, commit_id, hidden, signers)
            return
        self._after_withdrawal(seat, commit_id, hidden)

    @rule(call=st.integers(0, 24), how=st.sampled_from(CUTS), pick=PICK)
    def sync_cut(self, call, how, pick):
        """A sync cut at one of its steps: its ``call``-th push or fetch (of any machine) is cut as ``how`` says, and
        the sync ends there (where it has that many, else it runs whole); the machines go on from there."""
        self._sync_cut = [call, how, pick]
        try:
            self.sync(rotated=False)
        except CallCut:
            self._note("a sync cut")
        finally:
            self._sync_cut = None

    PUSH_ONE = ("any", "any", "after a parent left out", "beside one that does not verify",
                "after its name's latest was withdrawn here")

    @rule(machine=SEAT, pick=PICK, parent_first=st.booleans(), kind=st.sampled_from(PUSH_ONE))
    def push_one(self, machine, pick, parent_first, kind="any"):
        """Push one version the remote lacks (``parent_first``: its parent first, when the refusal says to):
        any; one whose parent is not pushed either (held here, or, by a bit of ``pick``, left out: its only holder
        lost its archive); one beside
        which the stranger has just put a record that does not verify (its own, or unsigned) on the same parent;
        or one saved just after this machine withdrew the latest version of its name that the remote shows (one
        that verifies here), with no push between."""
        seat = self._seat(machine)
        repo, keys = self._repo(seat), self._remote_keys()
        if kind == "after its name's latest was withdrawn here":
            commits = repo.commits
            followed = {record.parent_uuid for record in commits.values() if not record.deleted}
            leaves = [u for u in self.versions if u in commits and not commits[u].deleted and u not in followed
                      and self._visible(u, keys) and self._counts(self.versions[u], seat)]  # the latest it lists
            if not leaves:
                return
            withdrawn = leaves[pick % len(leaves)]
            self._delete(seat, pick, commit_id=withdrawn)
            saved = self._save(seat, self.versions[withdrawn].name)
            if saved is None:
                return
            self._push_one(seat, saved.uuid, parent_first, depth=0)
            return
        candidates = [u for u in self.versions if u in repo.commits and not self._visible(u, keys)]
        if kind == "after a parent left out":
            candidates = [u for u in candidates if self.versions[u].record.parent_uuid in candidates]
            if not candidates:  # two versions saved here, one on the other, neither pushed
                first = self._save(seat, NAMES[pick % 2])
                second = None if first is None else self._save(seat, first.name)
                if second is None or second.parent_uuid != first.uuid:
                    return
                keys, candidates = self._remote_keys(), [second.uuid]
        elif kind == "beside one that does not verify":
            candidates = [u for u in candidates if self.versions[u].record.parent_uuid is None
                          or (self.versions[u].record.parent_uuid in self.versions
                              and self._visible(self.versions[u].record.parent_uuid, keys))]
        if not candidates:
            return
        commit_id = candidates[pick % len(candidates)]
        record = self.versions[commit_id].record
        if kind == "after a parent left out" and (pick >> 13) % 2 == 0:
            self._lose_archive(seat, record.parent_uuid)
        elif kind == "beside one that does not verify":
            parent = None if record.parent_uuid is None else self.versions[record.parent_uuid].record
            signed = "own" if self.world.keyed and pick % 2 else None
            beside = self._put_planted(*self._stranger_commit(record.name, parent, STRANGER_KEY if signed else None),
                                       signed)
            self._note("planted: a record beside a version about to be pushed alone")
        self._push_one(seat, commit_id, parent_first, depth=0)
        if kind == "beside one that does not verify" and self.world.keyed and self._verifying(seat) \
                and self._visible(commit_id, self._remote_keys()) \
                and f".models/{beside.uuid}" in self._remote_keys() and f".deleted/{beside.uuid}" not in self._remote_keys():
            raise Finding(f"{SEATS[seat]}: push_one put {commit_id} on the remote beside {beside.uuid}, a record of "
                          "the stranger's on the same parent that does not verify")

    def _of_commit(self, commit_id, paths):
        """The paths among ``paths`` of files of the commit ``commit_id`` (its records, signatures, archive)."""
        return [path for path in paths if str(commit_id) in path]

    def _lose_archive(self, seat, commit_id):
        """The machine loses the archive of a version it holds and has not pushed (a disk, a hand that cleaned
        up); where the remote lacks it too, the version can no longer be pushed, nor what follows it."""
        record = self._repo(seat).commits[commit_id]
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(self._repo(seat).root, record.repo_path))
        if record.repo_path not in self._remote_keys():
            self.lost[commit_id] = seat
            self._note("an archive lost before its push")

    def _push_one(self, seat, commit_id, parent_first, depth):
        repo, before = self._repo(seat), self._remote_keys()
        wire, visible = self.machines[seat].wire, self._visible(commit_id, before)
        try:
            self._call(seat, lambda: repo.push_one(repo.commits[commit_id]), push=True)
        except FileNotFoundError:
            if not visible and self._of_commit(commit_id, wire.sent):
                raise Finding(f"{SEATS[seat]}: push_one of {commit_id}, whose archive is missing, uploaded "
                              f"{self._of_commit(commit_id, wire.sent)}") from None
            return
        except ValueError as exc:
            if self._of_commit(commit_id, wire.sent):
                raise Finding(f"{SEATS[seat]}: push_one of {commit_id} was refused, but it uploaded "
                              f"{self._of_commit(commit_id, wire.sent)}: {exc}") from None
            message = str(exc)
            alone = re.search(r"Push the repository \(repository.push\(\)\), or its parent first "
                              f"\\(repository.push_one\\(repository.commits\\[UUID\\('({ID})'\\)\\]\\)\\)", message)
            if alone is None:  # held back: the refusal names its way out as code
                self._pushed(seat, before, [], message, whole=False)
                return
            if not parent_first or depth > 3:
                self._push(seat)
                return
            self._push_one(seat, UUID(alone.group(1)), parent_first, depth + 1)
            self._push_one(seat, commit_id, parent_first, depth + 1)

    def _fetch(self, seat, cut=None):
        """Fetch on ``seat``: with a key, it downloads no commit or delete signature of a team version of which the
        machine holds a copy that verifies under the keys set now (nothing there can be made better by it).
        ``cut``: as for ``_push``."""
        wire, held = self.machines[seat].wire, self._held_verifying(seat)
        wire.fetched = []
        before = self._commit_signatures_here(seat)
        cut = cut or self._sync_cut_at()
        if cut is None:
            self._call(seat, self._repo(seat).fetch)
        else:
            self._cut_call(seat, "a fetch", lambda catalog: catalog.repositories[0].fetch(), *cut, files=True)
        again = sorted(held & set(wire.fetched))
        if again:
            raise Finding(f"{SEATS[seat]}'s fetch downloaded {again}, though it holds copies of them that verify "
                          "under the keys set there")
        self._check_lone_signatures(seat, before)

    def _commit_signatures_here(self, seat):
        """With a key: the commit signature files the machine holds, {file name: its status}."""
        if not self.world.keyed:
            return {}
        folder = os.path.join(self._repo(seat).root, ".models")
        names = os.listdir(folder) if os.path.isdir(folder) else []
        return {name: self._status(folder, name) for name in names if name.endswith(".sig")}

    def _check_lone_signatures(self, seat, before):
        """With a key, after a fetch: a commit signature it wrote, of a commit of which the remote lists no record
        and this machine holds none, holds the record of that commit (verified here or not: a teammate's push cut
        before its record, under a key not listed here, stands in the way of a save beside it); junk, or a copy of
        another version's signature, tells nothing of a version here."""
        if not self.world.keyed:
            return
        keys, folder = self._remote_keys(), os.path.join(self._repo(seat).root, ".models")
        for name, status in self._commit_signatures_here(seat).items():
            commit_id = name.split(".", 1)[0]
            if before.get(name) == status or f".models/{commit_id}" in keys \
                    or os.path.lexists(os.path.join(folder, commit_id)):
                continue
            with self._environment(seat):
                try:
                    signature = signing.read_record_signature(os.path.join(folder, name),
                                                              fingerprint=print_of(name))
                    fine = isinstance(signature.record, dict) and signature.record.get("uuid") == commit_id
                except (OSError, ValueError, AttributeError):
                    fine = False
            if not fine:
                raise Finding(f"{SEATS[seat]}'s fetch kept {name}, a signature the remote lists without its record, "
                              "though it holds no record of that commit")

    def _held_verifying(self, seat):
        """With a key: the remote paths of the commit and delete signatures of team versions that the machine holds
        in copies verifying under the keys set there now: the file at the name of each such key, and, where one of
        those verifies, the one file of the earlier form (read only where none does)."""
        if not self.world.keyed:
            return set()
        root, commits, found = self._repo(seat).root, self._repo(seat).commits, set()
        for version in self.versions.values():
            if version.uuid not in commits:
                continue
            for folder in (".models", ".deleted"):
                held = {keyed_path(folder, version.uuid, key) for key in self._verifying(seat)
                        if key in KEYS and self._held_keyed(root, folder, version, key)}
                if held:
                    found |= held | {one_file(folder, version.uuid)}
        return found

    @rule(machine=SEAT)
    def fetch(self, machine):
        self._fetch(self._seat(machine))

    @rule(machine=SEAT)
    def forget_archives(self, machine):
        """The machine removes the archives it downloaded or pushed of the versions the remote shows (to free
        space): the next load downloads them again."""
        seat = self._seat(machine)
        repo, keys = self._repo(seat), self._remote_keys()
        for commit_id, record in list(repo.commits.items()):
            if is_note(record):
                continue  # (no version held as a note has an archive here)
            archive = os.path.join(repo.root, record.repo_path)
            if self._visible(commit_id, keys) and record.repo_path in keys and os.path.isfile(archive):
                os.remove(archive)
                self._note("an archive the remote holds removed here")

    @rule(machine=SEAT)
    def start_over(self, machine):
        """A machine whose push returned (its work is on the remote) starts over in a fresh folder, as a machine
        that joins does, with its key settings."""
        seat = self._seat(machine)
        if seat in self.way or self.pending.get(seat) or self._push(seat):
            return
        old, keys = self.machines[seat], self._remote_keys()
        for entry in list(self.versions.values()) + list(self.planted.values()):
            if entry.uuid in old.repo.commits and (
                    (any(s == seat for s, _ in entry.withdrawals) and f".deleted/{entry.uuid}" not in keys)
                    or (isinstance(entry, Version) and entry.seat == seat and not self._visible(entry.uuid, keys))):
                return  # something of its own is not on the remote (left out): it stays
        self.restarts[seat] += 1
        self.machines[seat] = self._machine(seat, str(self.folder / f"{SEATS[seat]}-{self.restarts[seat]}"), old)
        self._note("a machine started over in a fresh folder")

    @rule(machine=SEAT)
    def restart(self, machine):
        seat = self._seat(machine)
        self.machines[seat].catalog = self._catalog(self.machines[seat])

    @rule(machine=SEAT, action=st.sampled_from(("fetch", "push", "list", "load", "start", "end")), name=NAME)
    def second_process(self, machine, action, name):
        """A second process of the machine (another catalog over the same folder, started at some step and ended at
        a later one) fetches, pushes, lists or loads between the first process's steps. What each process learns
        of the remote's files is kept in the memory both write: no note of one is lost by the other's save
        (``_check_memory_kept``)."""
        seat = self._seat(machine)
        chosen = self.machines[seat]
        if action in ("start", "end") or chosen.twin is None:
            chosen.twin = None
            if action != "end":
                # Its own connection (what one process downloaded or uploaded the other does not know), over the
                # same folder and memory.
                wire = Wire(self.world.store.remote(), self.bounds, self.world.store,
                            lambda path: os.path.isfile(os.path.join(chosen.root, path)))
                wire.junk, wire.strays, wire.flattened = self.junk, self.strays, self.flattened
                wire.settings = (chosen.key, chosen.listed, chosen.wrong)
                with environment(self._settings(chosen)):
                    chosen.twin = (ArtifactCatalog([Repository(chosen.root, wire, default_repository=True)]), wire)
            self._note(f"a second process of a machine: {action if action != 'end' else 'ended'}")
            return
        twin = chosen.twin[0]
        if action == "fetch":
            self._call(seat, twin.repositories[0].fetch, twin=True)
        elif action == "push":
            try:
                self._call(seat, twin.repositories[0].push, push=True, twin=True)
            except ValueError:
                pass  # its refusal is judged where the first process pushes
            self._check_withdrawals_sent(seat)
        elif action == "list":
            self._call(seat, lambda: twin.models(show_deleted=True), twin=True)
        else:
            try:
                self._call(seat, lambda: twin.load(name), load=True, twin=True)
            except Finding:
                raise
            except Exception as exc:  # noqa: BLE001 - a refusal of a load, as the first process's
                self._check_advice(seat, exc)
        self._note(f"a second process of a machine: {action}")

    @rule(machine=SEAT, name=NAME)
    def load_by_name(self, machine, name):
        self._judged_load(self._seat(machine), name)

    @rule(machine=SEAT, pick=PICK, trusted=st.booleans())
    def load_by_commit_id(self, machine, pick, trusted):
        """Load a version by its commit id: the team's or a stranger's; with a key without trusted=True, without
        one with it or without (then it must be refused)."""
        seat = self._seat(machine)
        candidates = list(self.versions) + list(self.planted)
        if candidates:
            model = candidates[pick % len(candidates)]
            self._judged_load(seat, model, trusted=trusted and not self.world.keyed)
            if not self.world.keyed and not trusted:
                self._keyless_cache(seat, model)

    @precondition(lambda self: any(self.machines[seat].wrong is None for seat in self.way))
    @rule(pick=PICK, stop=st.sampled_from([None, 0, 1, 2]))
    def follow_way_out(self, pick, stop):
        """Follow the way out of a machine's last refused push, in full or ended after ``stop`` lines."""
        seats = sorted(seat for seat in self.way if self.machines[seat].wrong is None)
        self._follow(seats[pick % len(seats)], stop)

    @precondition(lambda self: self.world.keyed)
    @rule(machine=SEAT, listed=st.sampled_from([True, True, True, False]), style=st.sampled_from(STYLES))
    def rotate(self, machine, listed, style):
        """A machine rotates its key: to the key the team rotated to already, or (when it has) to a new one; it
        lists the earlier keys, written in ``style``, or forgets to."""
        self._rotate(self._seat(machine), listed, style)

    def _rotate(self, seat, listed, style):
        machine = self.machines[seat]
        newest = self._newest()
        if machine.key < newest:
            machine.key = newest
        elif newest + 1 < len(KEYS):
            machine.key = newest + 1
        else:
            return
        machine.listed, machine.style = listed, style
        self._note("a machine rotated its key" + ("" if listed else ", forgetting the earlier ones"))

    # --- a machine whose keys are wrong for some steps ------------------------------------------------------------

    WRONG = ("a mistyped key", "no key", "the earlier keys not listed")
    # What a machine whose key is mistyped, or that has none, does in one step: (action, name, pick) each.
    WRONG_RUN = st.lists(st.tuples(st.sampled_from(("fetch", "list", "save", "withdraw", "push", "load")), NAME,
                                   PICK), min_size=1, max_size=4)

    @precondition(lambda self: self.world.keyed and len(self._right_seats()) > 1)
    @rule(machine=SEAT, how=st.sampled_from(WRONG), style=st.sampled_from(STYLES), run=WRONG_RUN)
    def keys_go_wrong(self, machine, how, style, run=(), withdrawn=None, saved=None):
        """For some steps a machine's keys are wrong: its DIVEVI_STORE_KEY mistyped, no key set, or its earlier keys
        not listed (where it has rotated; else it rotates now and forgets them). A new process of it runs so, and
        does what ``run`` says (see ``wrong_keys_step``; a machine that forgot to list the earlier keys as the
        team's rules do, and at later steps takes them as any machine does). ``withdrawn``: the last thing the
        machine did with its right keys was to withdraw a version the remote shows, and the run ends in a push
        (which sends that withdrawal, whatever the keys set now verify); by default it is drawn from a bit of the
        run's first pick, which leaves the draws of every example as they were. ``saved``: so, it saved the run's
        first name (not pushed), and the run ends in a push (drawn from another bit of that pick)."""
        seat = self._seat(machine)
        chosen = self.machines[seat]
        if withdrawn is None:
            withdrawn = bool(run) and (run[0][2] >> 12) % 2 == 1
        if saved is None:
            saved = bool(run) and (run[0][2] >> 13) % 2 == 1
        if saved and chosen.wrong is None and self._save(seat, run[0][1] if run else "m") is not None:
            run = list(run) + [("push", "m", 0)]
        if withdrawn:
            keys = self._remote_keys()
            shown = [u for u in self._live_here(seat) if u in self.versions and self._visible(u, keys)]
            if shown:
                self._delete(seat, 0, commit_id=shown[(run[0][2] if run else 0) % len(shown)])
                run = list(run) + [("push", "m", 0)]
        if how == "the earlier keys not listed":
            if chosen.key == 0:
                self.rotate(machine=machine, listed=False, style=style)
            chosen.listed = False
        else:
            chosen.wrong = "mistyped" if how == "a mistyped key" else "no key"
        chosen.catalog = self._catalog(chosen)
        self._note(f"a machine's keys went wrong: {how}")
        self._run_wrong(seat, run)

    def _wrong_seats(self):
        return [seat for seat, machine in enumerate(self.machines) if machine.wrong is not None]

    @precondition(lambda self: bool(self._wrong_seats()))
    @rule(pick=PICK, run=WRONG_RUN)
    def wrong_keys_step(self, pick, run):
        """A machine whose key is mistyped, or that has none, runs as its user would: for each (action, name, which)
        of ``run``, fetches, lists, saves ``name`` by name, withdraws a version it holds, or pushes, and follows the
        code that withdraws what a refusal names. What it saves is no version of the team (no key of the team signs
        it): the team's machines meet it as a record of someone without the key."""
        seats = self._wrong_seats()
        self._run_wrong(seats[pick % len(seats)], run)

    def _run_wrong(self, seat, run):
        """Do what ``run`` says on ``seat``: as a machine with a mistyped key or none does (``_wrong_action``), or,
        on one that forgot to list the earlier keys, as the team's rules do."""
        for action, name, which in run:
            if self.machines[seat].wrong is not None:
                self._wrong_action(seat, action, name, which)
            elif action == "fetch":
                self._fetch(seat)
            elif action == "list":
                self._call(seat, lambda: self.machines[seat].catalog.models(show_deleted=True))
            elif action == "save":
                self._save(seat, name)
            elif action == "withdraw":
                self._delete(seat, which)
            elif action == "load":
                self._judged_load(seat, name)
            else:
                self._push(seat)

    def _wrong_action(self, seat, action, name, which):
        machine = self.machines[seat]
        self._note(f"a machine with {machine.wrong} ran: {action}")
        if action == "fetch":
            self._fetch(seat)
        elif action == "list" or (action == "load" and machine.wrong != "no key"):
            self._call(seat, lambda: machine.catalog.models(show_deleted=True))
        elif action == "load":  # without a key: refused before any download (by name, or a version's commit id)
            candidates = list(self.versions) + list(self.planted)
            model = name if which % 2 or not candidates else candidates[which % len(candidates)]
            self._checked_load(seat, model, trusted=False)
            self._keyless_cache(seat, model)
        elif action == "withdraw":
            commits = machine.repo.commits
            live = [u for u in list(self.versions) + list(self.planted) if u in commits and not commits[u].deleted]
            if live:
                commit_id = live[which % len(live)]
                self._wrong_withdrawal(seat, commit_id, lambda: machine.catalog.delete(commit_id))
        elif action == "save":
            value = self._value(seat)
            for attempt in range(2):
                try:
                    record = self._call(seat, lambda: machine.catalog.save(TeamBlock(value), LANGUAGES,
                                                                           model_name=name))
                except (ValueError, AssertionError) as exc:
                    if attempt or not self._withdraw_as_told(seat, str(exc)):
                        self._note("a save with wrong keys refused")
                        return
                    continue
                signed = "own" if self._signer(seat) is not None else None
                self.planted[record.uuid] = Planted(record.uuid, name, record.parent_uuid, signed,
                                                    key=self._signer(seat))
                return
        else:
            for attempt in range(2):
                try:
                    self._call(seat, machine.repo.push, push=True)
                    self._check_withdrawals_sent(seat)
                    return
                except ValueError as exc:
                    self._check_withdrawals_sent(seat)
                    if attempt or not self._withdraw_as_told(seat, str(exc)):
                        self._note("a push with wrong keys refused")
                        return

    def _keyless_cache(self, seat, model):
        """Without a key, ``cache()`` of a remote's version (by name or commit id) is refused as a load is, before
        any archive is downloaded, and keeps none."""
        wire, archives = self.machines[seat].wire, self._archives_here(seat)
        downloaded = len(wire.fetched)
        try:
            self._call(seat, lambda: self.machines[seat].catalog.cache(model), load=True)
        except signing.StoreRefusal:
            self._note("a cache without a key refused")
        except AssertionError:
            self._note("a cache without a key refused: the name's history branches, as a load of it says")
        except ValueError as exc:
            if str(exc) != "Model does not exist":
                raise Finding(f"{SEATS[seat]}: cache({model!r}) without a key is refused, not as a load is: "
                              f"{exc}") from exc
        else:
            if model in self._repo(seat).commits or isinstance(model, str):
                raise Finding(f"{SEATS[seat]}: cache({model!r}) without a key nor trusted=True went through")
        self._check_keyless_load(seat, model, wire.fetched[downloaded:], archives)

    def _withdraw_as_told(self, seat, message):
        """Run, as written, the code of ``message`` that withdraws versions by commit id (the way on of a refusal);
        returns whether there was any. Withdrawals of a machine whose keys are wrong count for no machine of the
        team, but for the entry of the earlier key listed there that signed the version, which is the team's."""
        machine = self.machines[seat]
        holder = r"(?:catalog\.repositories\[\d+\]|repository)"
        lines = re.findall(f"({holder}\\.delete\\({holder}\\.commits\\[UUID\\('{ID}'\\)\\]\\))", message)
        lines += re.findall(f"(catalog\\.delete\\(UUID\\('{ID}'\\)\\))", message)
        scope = {"catalog": machine.catalog, "repository": machine.repo, "UUID": UUID}
        for line in dict.fromkeys(lines):
            self._wrong_withdrawal(seat, UUID(re.search(ID, line).group(0)),
                                   lambda line=line: exec(line, scope))
        if lines:
            self._note("a machine with wrong keys withdrew what a refusal names")
        return bool(lines)

    def _wrong_withdrawal(self, seat, commit_id, withdraw):
        """Run ``withdraw``, which withdraws ``commit_id`` on ``seat``, a machine whose keys are wrong; of its
        entries only that of the earlier key listed there that signed the version counts for the team."""
        entry, commits = self.versions.get(commit_id), self._repo(seat).commits
        hidden = not self._visible(commit_id, self._remote_keys())
        live = commit_id in commits and not commits[commit_id].deleted
        self._call(seat, withdraw)
        if entry is not None and live:
            team = [signer for signer in self._withdrawal_signers(seat, entry) if signer == entry.signer]
            self._withdrawn(seat, commit_id, hidden, team)
            if team:  # withdrawn for the team by the machine's own hand: its held-back work is gone, as told
                self.pending.get(seat, {}).pop(commit_id, None)
        elif commit_id in self.planted and live and self._signer(seat) is not None:
            # (a record of someone without the team's key, withdrawn under the key set here: where that key is set
            # again, the withdrawal verifies, and the record is withdrawn there, no news for a warning)
            self.planted[commit_id].wrong_withdrawals.append((seat, self._signer(seat)))

    @precondition(lambda self: any(machine.wrong or (machine.key > 0 and not machine.listed)
                                   for machine in self.machines))
    @rule(pick=PICK)
    def keys_right_again(self, pick):
        """A machine whose keys were wrong (or that forgot to list the earlier keys) has its right keys again: a new
        process of it runs with them."""
        seats = [seat for seat, machine in enumerate(self.machines)
                 if machine.wrong or (machine.key > 0 and not machine.listed)]
        machine = self.machines[seats[pick % len(seats)]]
        machine.wrong, machine.listed = None, True
        machine.catalog = self._catalog(machine)
        self._note("a machine has its right keys again")

    @rule(rotated=st.booleans())
    def sync(self, rotated):
        """Every machine pushes and follows each refusal's way out, round after round until a round added nothing
        to the remote and no machine holds a way out it can follow; then every machine fetches and the model
        checks everything (``rotated``: every machine first takes the team's newest key, listing the earlier).
        A machine whose keys are wrong has its right keys again first."""
        for machine in self.machines:
            if machine.wrong is not None:
                machine.wrong = None
                machine.catalog = self._catalog(machine)
        if rotated and self.world.keyed:
            newest = self._newest()
            for machine in self.machines:
                machine.key, machine.listed = newest, True
        held = self._held_files()
        for round_ in range(6):
            before, waiting = self._remote_contents(), False
            for seat in range(len(self.machines)):
                waiting |= bool(self._settle(seat))
            if self._remote_contents() == before and (not waiting or round_ > 0):
                break
        for seat in range(len(self.machines)):
            self._fetch(seat)
        self._check_synced(held)

    def _remote_contents(self):
        """What the remote holds: {path: the SHA-256 of its bytes} (a round that only put back what the stranger
        changed, an archive say, moved the remote on too: a way out that failed on it may work in the next)."""
        store = self.world.store
        return {key: hashlib.sha256(bytes(store.get(key) or b"")).hexdigest() for key in self._remote_keys()}

    # --- what holds after a sync ------------------------------------------------------------------------------

    def _holds_verified(self, seat, version):
        """Whether the machine ``seat`` holds ``version`` with a commit signature that verifies its record under the
        machine's keys (with a key; without one: whether it holds its record)."""
        machine = self.machines[seat]
        record = machine.repo.commits.get(version.uuid)
        if record is None:
            return False
        if not self.world.keyed:
            return Path(machine.repo.root, ".models", str(version.uuid)).is_file()
        with self._environment(seat):
            for key in list(self._verifying(seat)) + [None]:
                path = one_file(".models", version.uuid) if key is None else keyed_path(".models", version.uuid, key)
                try:
                    signature = signing.read_record_signature(os.path.join(machine.repo.root, *path.split("/")),
                                                              fingerprint=None if key is None else fingerprint(key))
                    if signing.record_signature_fault(signature, Repository._record_object(record)) is None:
                        return True
                except (OSError, ValueError):
                    continue
        return False

    def _held_files(self):
        """The files the stranger changed on the remote that a machine of the team holds as the team wrote them,
        each with what it is ("archive" or "file"): withdrawals (the bytes the team wrote: a delete record, a delete
        signature at the name of a key the machine has now, the one file of the earlier form under such a key);
        with a key, commit signatures (at the name of such a key, or the one file) and removed records of a version
        whose commit signature the machine holds verified under a key it has now, and archives (no other file of
        their version changed) as saved; without a key removed records the machine holds. A push of the machine
        puts them back (the one file of the earlier form: by a machine that holds such a file, verifying)."""
        held, keys = {}, self._remote_keys()
        self.held_under = {}
        for path, alteration in self.altered.items():
            version = self.versions[alteration.uuid]
            record = version.record
            key, form = team_key_of(path), path.endswith(signing.SIGNATURE_SUFFIX)
            if path.startswith(".deleted/"):
                # A withdrawal a machine holds as the team made it, under a key it has now (a copy it cannot
                # verify it keeps as it is, and restores once its key is listed again).
                under = set()
                for seat, machine in enumerate(self.machines):
                    local = Path(machine.repo.root, path)
                    if not local.is_file() or (self.world.keyed and not self._withdrawn_for(version, seat)):
                        continue
                    if not form:
                        if self._is_teams(path, version, alteration.original, local.read_bytes()):
                            held[path] = "file"
                        continue
                    copy = self._keys_verifying("delete", version, local.read_bytes(), path) & self._verifying(seat)
                    if key is None and not self._holds_verified(seat, version):
                        continue  # the one file is mended only by a machine that verifies the version itself
                    if copy and (key is None or key in copy):
                        held[path] = "file"
                        # (the one file is replaced only where it verifies under none of the keys set here)
                        under |= copy if key is not None else self._verifying(seat) & set(KEYS)
                if under:
                    self.held_under[path] = frozenset(under)
                continue
            if path == record.repo_path:
                if not self.world.keyed or alteration.original is None or any(
                        other.uuid == version.uuid and other_path != path
                        for other_path, other in self.altered.items()):
                    continue
                for seat, machine in enumerate(self.machines):
                    local = Path(machine.repo.root, path)
                    if version.signer in self._verifying(seat) and version.uuid in machine.repo.commits \
                            and local.is_file() and local.read_bytes() == alteration.original:
                        held[path] = "archive"
                continue
            if not alteration.healable:
                continue
            archive_there = record.repo_path in keys and record.repo_path not in self.altered
            under = set()
            for seat, machine in enumerate(self.machines):
                if not self._holds_verified(seat, version):
                    continue
                if path == f".models/{version.uuid}" and not (
                        archive_there or Path(machine.repo.root, record.repo_path).is_file()):
                    continue  # a record goes up again only beside an archive that the remote or the machine holds
                if form:
                    local = Path(machine.repo.root, path)
                    copy = self._keys_verifying("commit", version, local.read_bytes(), path) \
                        & self._verifying(seat) if local.is_file() else frozenset()
                    if not copy or (key is not None and key not in copy):
                        continue  # no copy of that file verifying here
                    under |= copy if key is not None else self._verifying(seat) & set(KEYS)
                held[path] = "file"
            if under:
                self.held_under[path] = frozenset(under)
        return held

    def _check_synced(self, held=()):
        keys = self._remote_keys()
        self._check_healed(held)
        self.dirty.clear()
        # Versions whose record or commit signature the stranger changed where no machine held it (their folders
        # started afresh, say): nothing of the team can put it back.
        unheld = {a.uuid for path, a in self.altered.items() if path == f".models/{a.uuid}"
                  or (path.startswith(f".models/{a.uuid}.") and path.endswith(signing.SIGNATURE_SUFFIX))}
        for version in self.versions.values():
            if not version.withdrawals and not self._visible(version.uuid, keys) and version.uuid not in self.lost \
                    and version.uuid not in self.given_up \
                    and version.uuid not in unheld \
                    and not self._named_in_way(version.seat, version.uuid, keys) \
                    and not self._after_altered(version.uuid):
                raise Finding(f"after a sync {version.uuid} of `{version.name}`, saved on {SEATS[version.seat]} and "
                              "not withdrawn, is not on the remote")
        for name in NAMES:
            if self._of_name(name):
                self._check_name(name)
        for seat in range(len(self.machines)):
            self._fetch(seat)  # what the names' checks saved
            self._check_by_commit_id(seat)
        self._note("a sync checked")

    def _check_healed(self, held=()):
        """Every file of the team's versions that the stranger overwrote or removed and that a machine held as the
        team wrote it before the sync (``held``: see ``_held_files``) is as the team wrote it again, once every
        machine pushed."""
        for path, alteration in list(self.altered.items()):
            version = self.versions[alteration.uuid]
            data = self.world.store.get(path)
            if self._is_teams(path, version, alteration.original, data):
                del self.altered[path]
                if not self.world.keyed and path in (version.record.repo_path, f".models/{version.uuid}"):
                    self.stale.add(version.uuid)  # a machine without a key may hold what the stranger wrote
                continue
            if path not in held:
                continue  # no machine holds it as the team wrote it, under a key it has (its folder is gone, say)
            under = self.held_under.get(path)
            kind = "delete" if path.startswith(".deleted/") else "commit"
            if under and data is not None and print_of(path) is None \
                    and under & self._keys_verifying(kind, version, bytes(data), path):
                continue  # the one file of the earlier form verifies under a key a holder sets (it is not merged)
            if held[path] == "archive":
                raise Finding(f"after every machine pushed, the remote's archive {path} ({alteration.how} by the "
                              "stranger) is still not the team's, though a machine of the team held it as saved")
            raise Finding(f"after every machine pushed, the remote's {path} ({alteration.how} by the stranger) is "
                          "still not the team's, though a machine of the team held it verified")

    def _is_teams(self, path, version, original, data):
        """Whether ``data`` (None: no file) at ``path``, a file of ``version`` that held ``original`` before the
        stranger changed it, is the team's: one of ``_team_copies``, or, for a signature at the name of a team key,
        one that verifies under that key; for the one file of the earlier form, one that verifies under a team key
        the original verified under (or, where the original was none of the team's, under a key a team copy
        verifies under)."""
        if data is None:
            return False
        data = bytes(data)
        if data in self._team_copies(path, version, original):
            return True
        if not path.endswith(signing.SIGNATURE_SUFFIX) or not self.world.keyed:
            return False
        kind = "delete" if path.startswith(".deleted/") else "commit"
        key = team_key_of(path)
        if key is not None:
            return key in self._keys_verifying(kind, version, data, path)
        if print_of(path) is not None or original is None:
            return False
        before = self._keys_verifying(kind, version, bytes(original), path)
        if not before:  # what was there was none of the team's (the stranger's, say): what the team writes there
            before = frozenset().union(*(self._keys_verifying(kind, version, bytes(copy), path)
                                         for copy in self._team_copies(path, version, original) if copy))
        return bool(before & self._keys_verifying(kind, version, data, path))

    def _team_copies(self, path, version, original):
        """The contents of ``path`` (a file of ``version``) that are the team's: what it held before the stranger
        changed it, or what a machine of the team writes there (a delete signature under a key a machine withdrew
        it with, at that key's name; the version's record as a delete record)."""
        copies = {original}
        record = version.record
        key = team_key_of(path)
        if key is not None and path.startswith(".deleted/"):
            copies.add(signing.delete_signature_text(key.encode(), record.uuid))
        elif path == f".deleted/{record.uuid}":
            copies.add(Repository._record_text(record).encode())
        return copies

    def _check_name(self, name):
        """Each machine in turn loads ``name`` and saves it by name: on the version it loaded and on the version
        the machine before saved; its push then sends it. Without a key, a name whose records the stranger edited is
        not judged: nothing tells its edit from the team's (a parent link changed may close a ring, or start a
        second history on a machine that took the edit in)."""
        if not self.world.keyed and any(v.uuid in self._altered_ids() or v.uuid in self.dirty or v.uuid in self.stale
                                        for v in self._of_name(name)):
            self._note("after a sync, without a key, a name whose records the stranger edited is not judged")
            return
        previous = None
        for seat in range(len(self.machines)):
            value, error = self._judged_load(seat, name)
            if previous is not None and self._counts(previous, seat):
                if error is not None and any(self._excused(u) for u in self._names_in(str(error))):
                    self._note("after a sync a load by name refused, naming a version the stranger altered")
                elif error is not None and any(self._held_back_here(seat, u) for u in self._names_in(str(error))):
                    # Its own line, which its push held back (its way out blocked, given up, or waiting for the
                    # rotation to reach the machine), branches the name here: the refusal says to keep one line, as
                    # the push's does.
                    self._note("after a sync a load by name refused, naming the machine's own held-back line")
                elif error is not None:
                    raise Finding(f"after a sync {SEATS[seat]} does not load `{name}`, which "
                                  f"{SEATS[previous.seat]} saved just before: {type(error).__name__}: {error}")
                elif value != previous.value:
                    raise Finding(f"after a sync {SEATS[seat]} loads {value!r} as `{name}`, not {previous.value!r}, "
                                  f"which {SEATS[previous.seat]} saved just before")
            refused = next(iter(self._names_in(str(error))), None) if isinstance(error, signing.StoreRefusal) else None
            listed = self.machines[seat].listed
            record = self._save(seat, name)
            if self.machines[seat].listed != listed:
                # The save's refusal had the earlier key listed: what the load gave under the keys before says
                # nothing of where the save goes now.
                self._note("after a sync a save listed the earlier key, as its refusal says")
                value = error = refused = None
            if record is None:
                if previous is not None and not self._counts(previous, seat):
                    self._note("after a sync a machine that has not rotated is refused a save")
                    continue
                disturbed = self._disturbed(name, seat, save=True)
                if self._up_to_date(seat) and not disturbed:
                    raise Finding(f"after a sync {SEATS[seat]} cannot save `{name}` by name")
                if disturbed:
                    previous = None  # the way out of a history the stranger branched saves where it says
                continue
            parent = record.parent_uuid
            if parent is not None and not self._visible(parent, self._remote_keys()) and (
                    (previous is not None and not self._counts(previous, seat))
                    or (previous is None and self._beside_unlisted(seat, parent))):
                # Saved on its own line that a push holds back (beside versions under the new key): it stays so.
                self._note("after a sync a machine that has not rotated saves on its own held-back line")
                self._push(seat)
                continue
            if previous is not None and not self._counts(previous, seat):
                raise Finding(f"after a sync {SEATS[seat]} saved `{name}` on {parent}, though the version "
                              f"{previous.uuid} saved on {SEATS[previous.seat]} under a key not listed here follows "
                              "it on the remote")
            if previous is not None and parent != previous.uuid:
                raise Finding(f"after a sync {SEATS[seat]} saved `{name}` on {parent}, not on the version "
                              f"{previous.uuid} that {SEATS[previous.seat]} saved just before")
            if error is None and value is not None and not self._excused(parent):
                parents = {v.value for v in self.versions.values() if v.uuid == parent}
                parents |= {f"planted-{parent}"} if parent in self.planted else set()
                if value not in parents:
                    raise Finding(f"after a sync {SEATS[seat]} loads {value!r} as `{name}` but saves it on {parent}")
            elif refused is not None and refused != parent and refused not in self.planted:
                # (a record of someone without the key that the load names is withdrawn as the save's refusal says)
                raise Finding(f"after a sync {SEATS[seat]}'s load of `{name}` refuses {refused} but its save goes "
                              f"on {parent}")
            message = self._push(seat)
            if not self._visible(record.uuid, self._remote_keys()):
                if any(node in self.lost for node in self._line_of(record.uuid)):
                    previous = None  # it follows a version whose archive was lost before its push
                    continue
                if "confirmed=True" in message and not self._up_to_date(seat) and any(
                        str(node) in message for node in self._line_of(record.uuid)):
                    # Its line waits on a withdrawal signed again under the line's keys, which its user confirms
                    # once the fingerprints match: on the team's newest key, as the refusal says to set first.
                    self._note("after a sync a save waits on its line's countersign, the machine not rotated yet")
                    previous = None
                    continue
                raise Finding(f"after a sync {SEATS[seat]}'s push of `{name}` does not send {record.uuid}: "
                              f"{message}")
            previous = self.versions[record.uuid]
        self._note("a name checked after a sync")

    def _held_back_here(self, seat, commit_id):
        """Whether ``commit_id`` is of the machine's own work that its push held back and the remote does not show:
        the latest of a way out it holds, one of a line it gave up, or a version its last refusal names (a way
        out that waits, as for the rotation to reach the machine)."""
        version = self.versions.get(commit_id)
        if commit_id in self.pending.get(seat, {}):
            return True
        if version is None or version.seat != seat:
            return False
        keys = self._remote_keys()
        return commit_id in self.given_up or (self._named_in_way(seat, commit_id, keys)
                                              and not self._visible(commit_id, keys))

    def _withdrawal_waits(self, version, seat):
        """Whether the withdrawal of ``version`` counts for ``seat`` only in copies held by machines that do not
        verify them (an entry under a key that only a machine not listing it holds waits on that machine): the
        remote's copy verifies under none of the keys set on ``seat``, and no machine holds one that verifies
        under such a key there."""
        if not self.world.keyed:
            return False
        keys_here = self._verifying(seat)
        if self._remote_withdrawal_keys(version) & keys_here:
            return False
        for other, machine in enumerate(self.machines):
            if any(key in KEYS and self._held_keyed(machine.repo.root, ".deleted", version, key)
                   for key in keys_here & self._verifying(other)):
                return False
        self._note("after a sync a withdrawal waits on a machine that does not list its key")
        return True

    def _beside_unlisted(self, seat, commit_id):
        """Whether the unpushed line of ``commit_id`` (a version saved on ``seat``) starts beside a team version
        the remote shows on the same parent, signed under a key not listed there (a race with a teammate on the new
        key): a push holds the line back. Such a version on versions of the name that are withdrawn on ``seat``
        (or take no part there) stands on the version they follow, as ``Repository.beside`` says: a teammate on
        the new key who saved on a withdrawn latest continues that line."""
        keys, node = self._remote_keys(), commit_id
        while node in self.versions and self.versions[node].record.parent_uuid is not None \
                and not self._visible(self.versions[node].record.parent_uuid, keys):
            node = self.versions[node].record.parent_uuid
        if node not in self.versions or self._visible(node, keys):
            return False
        first = self.versions[node]
        on = first.record.parent_uuid

        def stands_on(version):
            place, passed = version.record.parent_uuid, set()
            while place != on and place in self.versions and place not in passed \
                    and self.versions[place].name == first.name and (
                        self._withdrawn_for(self.versions[place], seat)
                        or not self._counts(self.versions[place], seat)):
                passed.add(place)
                place = self.versions[place].record.parent_uuid
            return place
        return any(v.name == first.name and v.uuid != node and self._visible(v.uuid, keys)
                   and not self._counts(v, seat) and stands_on(v) == on for v in self.versions.values())

    def _check_by_commit_id(self, seat):
        """Every version of the team loads its own value by commit id on ``seat``, where the machine verifies
        its key; a version withdrawn under such a key is refused as withdrawn; the machine lists no version that
        is not the team's."""
        repo, keys = self._repo(seat), self._remote_keys()
        for version in list(self.versions.values()):
            commit_id = version.uuid
            if commit_id not in repo.commits:
                if self._visible(commit_id, keys) and not self._excused(commit_id):
                    raise Finding(f"after a sync {SEATS[seat]} does not hold {commit_id}, which the remote lists")
                continue
            value, error = self._checked_load(seat, commit_id, trusted=not self.world.keyed)
            excused = self._excused(commit_id)
            if self._withdrawn_for(version, seat) and not excused and not self._withdrawal_waits(version, seat):
                if error is None:
                    raise Finding(f"after a sync {SEATS[seat]} loads {commit_id}, which the team withdrew")
                if not (type(error) is ValueError and str(error) == "Model does not exist") \
                        and self._counts(version, seat):  # one it cannot verify may be refused as that
                    raise Finding(f"after a sync {SEATS[seat]} refuses {commit_id}, which the team withdrew, not as "
                                  f"withdrawn: {type(error).__name__}: {error}")
            elif error is not None and not excused and self._counts(version, seat):
                raise Finding(f"after a sync {commit_id} of `{version.name}` does not load on {SEATS[seat]}: "
                              f"{type(error).__name__}: {error}")
            elif error is None and value != version.value and not excused:
                raise Finding(f"after a sync {SEATS[seat]} loads {value!r} as {commit_id}, not {version.value!r}")
        if self.world.keyed:
            listing = self._call(seat, lambda: self.machines[seat].catalog.models(show_deleted=True))
            strangers = [r.uuid for history in listing.values() for r in history
                         if not (r.uuid in self.versions and self._counts(self.versions[r.uuid], seat))]
            if strangers:
                raise Finding(f"{SEATS[seat]} lists {strangers}, which are not the team's")

    # --- the stranger's rules -------------------------------------------------------------------------------

    def _target(self, pick, keys, live=None, newest=False):
        """A version of the team that the remote shows (``live``: only one the team did not withdraw; ``newest``:
        the one saved last, which some machines may not have fetched yet)."""
        candidates = [v for v in self.versions.values() if self._visible(v.uuid, keys)
                      and (live is None or not v.withdrawals)]
        if not candidates:
            return None
        return candidates[-1] if newest else candidates[pick % len(candidates)]

    def _stranger_commit(self, name, parent=None, key=STRANGER_KEY, commit_id=None):
        """A commit the stranger makes with the library in a folder of its own (signed under ``key``, or unsigned
        when it is None), on ``parent`` (a record); returns it and its files: {remote path: bytes}."""
        folder = Path(tempfile.mkdtemp(dir=self.folder / "stranger"))
        (folder / ".models").mkdir()
        if parent is not None:
            (folder / ".models" / str(parent.uuid)).write_text(Repository._record_text(parent))
        commit_id = commit_id or self.world.new_id()
        value = f"planted-{commit_id}"
        with environment({signing.KEY_VARIABLE: key, signing.OLD_KEYS_VARIABLE: None}):
            repo = Repository(str(folder), NoOpRemote())
            self.world.next_id_is(commit_id)
            record = repo.commit(TeamBlock(Tripwire(str(self.trip / value), value)), name, LANGUAGES,
                                 parent=None if parent is None else repo.commits[parent.uuid])
        files = {}
        for name in sorted(os.listdir(folder / ".models")):
            if name.startswith(str(commit_id)):
                files[f".models/{name}"] = (folder / ".models" / name).read_bytes()
        for path in (record.repo_path, record.repo_path + signing.SIGNATURE_SUFFIX):
            if (folder / path).exists():
                files[path] = (folder / path).read_bytes()
        shutil.rmtree(folder, ignore_errors=True)
        return record, files

    def _put_planted(self, record, files, signed):
        for path, data in files.items():
            self.world.store.put(path, data)
        self.planted[record.uuid] = Planted(record.uuid, record.name, record.parent_uuid, signed)
        return record

    def _write(self, path, data, parts=0):
        """The stranger writes ``data`` at ``path`` of the remote: in one PUT, or (``parts``) by a multipart
        upload of that many parts, whose ETag is no MD5."""
        if parts:
            self.parted.add(path)
            self.world.store.put_in_parts(path, data, parts)
            self._note(f"the stranger uploaded in {'one part' if parts == 1 else 'parts'}")
        else:
            self.world.store.put(path, data)

    def _alter(self, version, path, data, how, parts=0):
        """Write ``data`` at ``path`` of the remote (None: remove it), a file of ``version`` that the remote
        holds, in one PUT or in ``parts``; the model remembers what it held before."""
        store = self.world.store
        if path not in self.altered:
            healable = path.startswith(".models/") and (path.endswith(signing.SIGNATURE_SUFFIX) or how == "removed") \
                or path.startswith(".deleted/")
            self.altered[path] = Alteration(version.uuid, store.get(path), healable, how)
        if data is None:
            store.remove(path)
        else:
            self._write(path, data, parts)
        self._watch_junk(path, data)
        self.dirty.add(version.uuid)
        self._note(f"altered: {path.split('/')[0] if path.startswith('.') else 'archive'} {how}")

    def _watch_junk(self, path, data):
        """Note whether the stranger's ``data`` at ``path`` is refused under any keys: a record file that does not
        read as the record of the commit it is named by, or a signature file that reads as none or is larger than a
        signature can be (``junk``: every machine downloads it at most once while it is unchanged)."""
        named = re.fullmatch(f"\\.(?:models|deleted)/({ID})", path)
        key = team_key_of(path)
        version = self.versions.get(UUID(path.split("/", 1)[1][:36])) if re.match(f"\\.(?:models|deleted)/{ID}",
                                                                                  path) else None
        if data is not None and named is not None and not self._reads_as_record(data, UUID(named.group(1))):
            self.junk[path] = "a record that does not read"
        elif data is not None and key is not None and version is not None and key not in self._keys_verifying(
                "delete" if path.startswith(".deleted/") else "commit", version, bytes(data), path):
            # At a key's name a file is refused under any keys when it does not verify under that key.
            self.junk[path] = "a signature at a team key's name that does not verify under it"
        elif data is not None and path.endswith(signing.SIGNATURE_SUFFIX) and not self._reads_as_signature(
                path, bytes(data)):
            self.junk[path] = "a signature that reads as none"
        else:
            self.junk.pop(path, None)

    @staticmethod
    def _reads_as_signature(path, data):
        """Whether ``data`` at ``path`` reads as a signature file with an entry, within the bound of such a file."""
        bound = signing.MAX_RECORD_SIGNATURE_BYTES if path.startswith(".models/") else signing.MAX_SIGNATURE_BYTES
        if len(data) > bound:
            return False
        try:
            content = json.loads(data.decode("ascii"))
        except (UnicodeDecodeError, ValueError, RecursionError):
            return False
        return isinstance(content, dict) and content.get("format") == signing.SIGNATURE_FORMAT and \
            bool(signing.signature_entries(content, sized="archive_size" in content))

    FILES = SIGNATURES + ("archive", "record", "delete record")
    CONTENTS = ("junk", "junk of its size", "cut", "another version's", "its own", "removed", "unchanged",
                "too large", "eight junk entries")
    PARTS = st.sampled_from((0, 0, 0, 1, 3))  # how the stranger uploads: one PUT, or in one part or three

    @rule(pick=PICK, file=st.sampled_from(FILES), content=st.sampled_from(CONTENTS), newest=st.booleans(),
          parts=PARTS)
    def overwrite(self, pick, file, content, newest=False, parts=0):
        """The stranger overwrites or removes a file of a team version that the remote holds (a signature: at the
        name of a team key that signed it, or the one file of the earlier form): with junk (of any size, or of the
        file's own size), a cut copy, a file larger than the store reads such a file to, the same file of another
        version, or one of its own (a signature under its own key, at the team key's name: of the very record, or
        of one it edited; a delete signature under its own key; an archive behind a tripwire; an edited record),
        eight junk entries over a signature (``_padded``), or uploads it again unchanged; in one PUT or in parts.
        A delete record or delete signature the remote lacks is added instead (a withdrawal the team never
        made)."""
        keys = self._remote_keys()
        target = self._target(pick, keys, newest=newest)
        if target is None:
            return
        withdrawn = [v for v in self.versions.values() if f".deleted/{v.uuid}" in keys
                     and any(seat is not None for seat, _ in v.withdrawals)]
        if file.startswith("delete") and withdrawn and pick % 4:
            target = withdrawn[pick % len(withdrawn)]  # mostly a withdrawal the team made
        record, store = target.record, self.world.store
        path = self._file_path(target, file, pick)
        if content == "unchanged":
            if path in keys:  # the same bytes, in parts (or in one PUT): a new object whose ETag may be no MD5
                self._write(path, bytes(store.get(path)), parts)
                self._note(f"the stranger uploaded a {file} again unchanged")
            return
        if path not in keys:
            if file.startswith("delete") and not target.withdrawals and content != "removed":
                self._forge_withdrawal(target, content, keys)
            return
        if file.startswith("delete") and not any(seat is not None for seat, _ in target.withdrawals):
            return  # a withdrawal the stranger forged: none of the team's files to change
        if content == "removed":
            self._alter(target, path, None, content)
            return
        original = store.get(path)
        if content == "junk":
            data = (b"junk", b"{}", b"")[pick % 3]
        elif content == "too large":  # larger than the store reads such a file to
            data = b"x" * (1 + {"commit signature": signing.MAX_RECORD_SIGNATURE_BYTES,
                                "commit signature, one file": signing.MAX_RECORD_SIGNATURE_BYTES,
                                "archive": self.bounds.get(record.repo_path, len(original)),
                                "record": MAX_RECORD_BYTES, "delete record": MAX_RECORD_BYTES}.get(
                file, signing.MAX_SIGNATURE_BYTES))
        elif content == "junk of its size":  # only a digest tells it apart; in parts, no MD5 in the listing
            data = bytes(byte ^ 0x5A for byte in original)
        elif content == "cut":
            data = original[:len(original) // 2]
        elif content == "eight junk entries":  # foreign entries first, then the team's, or (by a bit) none of them
            data = self._padded(target, "delete" if file.startswith("delete") else "commit", original,
                                (pick >> 10) % 2 == 1, random.Random(pick), path) if file in SIGNATURES else None
            if data is None:
                return
        elif content == "another version's":
            donors = [v for v in self.versions.values() if v.uuid != target.uuid and self._visible(v.uuid, keys)]
            if file == "archive":
                # An archive the team signed, of another version and no larger than this one's: within the size
                # its signature names, only the digest tells it apart.
                donors = [v for v in donors if len(store.get(v.record.repo_path) or b"x" * (len(original) + 1))
                          <= len(original)]
            if not donors:
                return
            donor = donors[pick % len(donors)].record
            data = store.get(path.replace(str(record.uuid), str(donor.uuid)).replace(record.repo_path,
                                                                                      donor.repo_path))
            if data is None:
                return
        else:
            data = self._own_file(target, file, pick)
            if data is None:
                return
        self._alter(target, path, data, content, parts)

    def _file_path(self, version, file, pick=0):
        """The remote path of the file ``file`` (as ``FILES`` names them) of ``version`` (a signature of a key's
        own: one at the name of a team key that the remote lists, the ``pick``-th by a few bits; else at the name of
        the version's signer)."""
        record = version.record if isinstance(version, Version) else version
        if file in ("commit signature", "delete signature"):
            folder = ".models" if file.startswith("commit") else ".deleted"
            keys = self._remote_keys()
            listed = [keyed_path(folder, record.uuid, key) for key in KEYS
                      if keyed_path(folder, record.uuid, key) in keys]
            if listed:
                return listed[(pick >> 4) % len(listed)]
            signer = getattr(version, "signer", None) or KEYS[0]
            return keyed_path(folder, record.uuid, signer if signer in KEYS else KEYS[0])
        return {"commit signature, one file": one_file(".models", record.uuid),
                "delete signature, one file": one_file(".deleted", record.uuid), "archive": record.repo_path,
                "record": f".models/{record.uuid}", "delete record": f".deleted/{record.uuid}"}[file]

    @rule(pick=PICK)
    def swap_archive(self, pick):
        """The stranger serves another version's archive under a version of the team (an earlier model under a
        later commit id, say), one no larger than the archive the version's signature names."""
        self.overwrite(pick=pick, file="archive", content="another version's")

    @rule(pick=PICK, content=st.sampled_from(("junk", "its own", "removed")))
    def undo_withdrawal(self, pick, content):
        """The stranger overwrites or removes the signature of a withdrawal the team made (mostly; or forges one)."""
        self.overwrite(pick=pick | 1, file="delete signature", content=content)

    def _own_file(self, target, file, pick):
        """The stranger's own content for a file of ``target``: signed under its own key where it is signed (the
        file its key writes, put at the team key's name or as the one file)."""
        record = target.record
        if file.startswith("delete signature"):
            return signing.delete_signature_text(STRANGER_KEY.encode(), record.uuid) if self.world.keyed else None
        if file == "delete record":
            return Repository._record_text(record).encode()
        parents = [None] + [v.record for v in self._of_name(record.name) if v.uuid != record.uuid]
        parent = self.versions[record.parent_uuid].record if (pick % 2 == 0 and record.parent_uuid in self.versions) \
            else parents[pick % len(parents)]  # the same parent (the very record, re-signed) or another
        key = STRANGER_KEY if self.world.keyed else None
        forged, files = self._stranger_commit(record.name, parent, key=key, commit_id=record.uuid)
        if file.startswith("commit signature") and key is None:
            return None
        return files.get({"commit signature": keyed_path(".models", record.uuid, STRANGER_KEY),
                          "commit signature, one file": one_file(".models", record.uuid), "archive": record.repo_path,
                          "record": f".models/{record.uuid}"}[file])

    def _forge_withdrawal(self, target, content, keys):
        """A withdrawal of a live team version that the team never made: a delete record and a signature of the
        stranger's (under its own key, at its key's name and as the one file; junk at a team key's name; or
        none)."""
        uuid_text, store = str(target.uuid), self.world.store
        store.put(f".deleted/{uuid_text}", Repository._record_text(target.record).encode())
        if content == "its own":
            text = signing.delete_signature_text(STRANGER_KEY.encode(), target.uuid)
            store.put(keyed_path(".deleted", target.uuid, STRANGER_KEY), text)
            store.put(one_file(".deleted", target.uuid), text)
        elif content != "cut":
            store.put(keyed_path(".deleted", target.uuid, target.signer or KEYS[0]), b"junk")
        if not self.world.keyed:
            # Without a key nothing shows whose withdrawal it is: it counts, as the team's would.
            target.withdrawals.append((None, None))
        self._note("planted: a withdrawal the team never made")

    PLANTS = ("a child", "a rival", "a new start", "a name of its own", "an unsigned child",
              "a child with a copied signature", "its own parent", "a cycle", "a child of another kind")

    @rule(shape=st.sampled_from(PLANTS), pick=PICK)
    def plant(self, shape, pick, lone=None):
        """The stranger adds records of its own beside the team's versions, each with an archive behind a tripwire:
        signed under its own key (with a key), unsigned, with a copied signature, or of an unsound shape.
        ``lone`` (with a key; by default drawn from a bit of ``pick``): it also puts a signature under a fresh
        commit id without a record (junk, or a copy of a team version's)."""
        keys = self._remote_keys()
        target = self._target(pick, keys)
        if target is None:
            return
        record = target.record
        own = STRANGER_KEY if self.world.keyed else None
        signed = "own" if own else None
        self._note(f"planted: {shape}")
        if lone is None:
            lone = self.world.keyed and (pick >> 14) % 2 == 1
        if lone:  # a signature under a fresh commit id, with no record beside it: junk, or a copy of the target's
            source = self._file_path(target, ("commit signature", "commit signature, one file")[(pick >> 13) % 2], pick)
            copied = self.world.store.get(source) if (pick >> 15) % 2 else None
            lone = source.replace(str(record.uuid), str(self.world.new_id()))
            self.world.store.put(lone, b"junk" if copied is None else bytes(copied))
            if copied is None:
                self.junk[lone] = "a signature that reads as none"
            self._note("planted: a signature without its record")
        if shape == "a child":
            self._put_planted(*self._stranger_commit(record.name, record, own), signed)
        elif shape == "a rival":
            parent = self.versions[record.parent_uuid].record if record.parent_uuid in self.versions else None
            self._put_planted(*self._stranger_commit(record.name, parent, own), signed)
        elif shape == "a new start":
            self._put_planted(*self._stranger_commit(record.name, None, own), signed)
        elif shape == "a name of its own":
            self._put_planted(*self._stranger_commit("q", None, own), signed)
        elif shape == "an unsigned child":
            self._put_planted(*self._stranger_commit(record.name, record, None), None)
        elif shape == "a child with a copied signature":
            child, files = self._stranger_commit(record.name, record, None)
            for source in [keyed_path(".models", record.uuid, key) for key in KEYS] + [
                    one_file(".models", record.uuid)]:
                data = self.world.store.get(source) if source in self._remote_keys() else None
                if data is not None:
                    files[source.replace(str(record.uuid), str(child.uuid)).replace(record.repo_path,
                                                                                    child.repo_path)] = data
            self._put_planted(child, files, "copied" if self.world.keyed else None)
        else:
            commit_id = self.world.new_id()
            if shape == "its own parent":
                planted = [(commit_id, commit_id, {})]
            elif shape == "a cycle":
                other = self.world.new_id()
                planted = [(commit_id, other, {}), (other, commit_id, {})]
            else:
                planted = [(commit_id, record.uuid, {"kind": "workflow",
                                                     "repo_path": f"workflows/x/y/{record.name}_@{commit_id}.zip"})]
            for uuid_value, parent_uuid, changes in planted:
                changes.setdefault("repo_path", record.repo_path.replace(str(record.uuid), str(uuid_value)))
                forged = forge(self.world.store, record, uuid=uuid_value, parent_uuid=parent_uuid, **changes)
                _, files = self._stranger_commit(record.name, None, None, commit_id=self.world.new_id())
                archive = next(data for path, data in files.items() if path.endswith(".zip"))
                self.world.store.put(forged.repo_path, archive)
                self.planted[uuid_value] = Planted(uuid_value, record.name, parent_uuid, None,
                                                   sound=shape == "a child of another kind")

    @precondition(lambda self: bool(self.altered))
    @rule(pick=PICK, parts=PARTS)
    def restore(self, pick, parts=0):
        """Someone puts a file the stranger changed back as it was (the team's copy, by hand; in one PUT or in
        parts)."""
        path = sorted(self.altered)[pick % len(self.altered)]
        alteration = self.altered.pop(path)
        if alteration.original is None:
            self.world.store.remove(path)
        else:
            self._write(path, bytes(alteration.original), parts)
        self.junk.pop(path, None)
        self.dirty.add(alteration.uuid)
        if not self.world.keyed and path in (self.versions[alteration.uuid].record.repo_path,
                                             f".models/{alteration.uuid}"):
            self.stale.add(alteration.uuid)
        self._note("a file put back as it was")

    # --- the stranger's objects in sub-folders, swaps at a download, junk records, full signature files --------

    STRAY_FOLDERS = ("records", "withdrawals", "archives")
    STRAYS = ("one byte", "a copy of a good file", "a copy, the file junked")

    @rule(pick=PICK, folder=st.sampled_from(STRAY_FOLDERS), content=st.sampled_from(STRAYS),
          flattened=st.booleans(), parts=PARTS)
    def stray(self, pick, folder, content, flattened=False, parts=0):
        """The stranger puts an object in a sub-folder of one of the store's folders, ``<folder>/0/<name>`` ("0/" is
        listed before every commit id and archive name): one byte (named by a fresh commit id, or by a bit of
        ``pick`` by the name of a file of the folder), or a copy of a good file of a team version (its record or
        commit signature, its delete record or delete signature, its archive), after which
        (``content``) it may overwrite that file with junk. ``flattened``: from now on every machine's listings
        name the keys below a folder by their base names too where a file of the folder has that name, as a store
        whose listing does not keep to the folder's own files does, so that such a name is listed twice. No stray
        object ends a fetch, push, save or load (``_call``), and a file junked beside a copy of it is repaired as
        any other (``_check_healed``)."""
        keys = self._remote_keys()
        if folder == "withdrawals":
            shown = [v for v in self.versions.values() if f".deleted/{v.uuid}" in keys
                     and any(seat is not None for seat, _ in v.withdrawals)]
        else:
            shown = [v for v in self.versions.values() if self._visible(v.uuid, keys)]
        if not shown:
            return
        version = shown[pick % len(shown)]
        record = version.record
        files = {"records": [f".models/{version.uuid}", one_file(".models", version.uuid)]
                 + [keyed_path(".models", version.uuid, key) for key in KEYS],
                 "withdrawals": [f".deleted/{version.uuid}", one_file(".deleted", version.uuid)]
                 + [keyed_path(".deleted", version.uuid, key) for key in KEYS],
                 "archives": [record.repo_path]}[folder]
        files = [path for path in files if path in keys]
        if not files:
            return
        path = files[(pick >> 8) % len(files)]
        top, name = path.rsplit("/", 1)
        if content == "one byte":
            data = b"x"
            if folder != "archives" and (pick >> 9) % 2 == 0:
                name = str(self.world.new_id())  # a record the listing names that the remote cannot give
        else:
            data = bytes(self.world.store.get(path))
        stray = f"{top}/0/{name}"
        self._write(stray, data, parts)
        self.strays[stray] = content
        if content == "a copy, the file junked":
            original = bytes(self.world.store.get(path))
            junk = bytes(byte ^ 0x5A for byte in original) if path == record.repo_path else \
                SIGNATURE_JUNK if path.endswith(".sig") else b"junk"
            self._alter(version, path, junk, "junked beside a copy in a sub-folder")
        if flattened and not self.flattened:
            self.flattened = True
            for machine in self.machines:
                machine.wire.flattened = True
                if machine.twin is not None:
                    machine.twin[1].flattened = True
            self._note("the listings name the keys below a folder by their base names")
        self._note(f"the stranger's object in a sub-folder: {content} ({folder})")

    @precondition(lambda self: self.world.keyed)
    @rule(machine=SEAT, pick=PICK, file=st.sampled_from(SIGNATURES + ("archive",)))
    def swapped_at_download(self, machine, pick, file):
        """The stranger junks a file of a team version (junk of its size for an archive, a signature that verifies
        under no key else), then, as a machine that holds the version verified pushes, puts the good bytes back
        just before the download that follows the push's listing and the junk back right after it (S3 gives the
        same bytes the same tag); the machine pushes again, and again in a new process. What the first push
        learned of the good bytes stands for them alone: no machine's memory of the remote says that the junk's
        tag stands for other bytes (``remembered_tags_stand_for_their_bytes``), and the next push mends the file."""
        keys = self._remote_keys()
        if file.startswith("delete signature"):
            candidates = [v for v in self.versions.values() if self._file_path(v, file, pick) in keys
                          and any(seat is not None for seat, _ in v.withdrawals)]
        else:
            candidates = [v for v in self.versions.values() if self._visible(v.uuid, keys)
                          and self._file_path(v, file, pick) in keys and v.digest is not None]
        if not candidates:
            return
        version = candidates[pick % len(candidates)]
        path = self._file_path(version, file, pick)
        holders = []
        for seat in self._right_seats():
            local = Path(self._repo(seat).root, path)
            if not self._holds_verified(seat, version) or not local.is_file():
                continue
            if file == "archive" and hashlib.sha256(local.read_bytes()).hexdigest() != version.digest:
                continue
            with self._environment(seat):
                if file != "archive" and not self._verifies(self._repo(seat).root, path, version,
                                                            "delete" if file.startswith("delete") else "commit"):
                    continue
            holders.append(seat)
        if not holders:
            return
        seat = holders[machine % len(holders)]
        store, original = self.world.store, bytes(self.world.store.get(path))
        junk = bytes(byte ^ 0x5A for byte in original) if file == "archive" else SIGNATURE_JUNK
        self._alter(version, path, junk, "swapped at a download")
        wire = self.machines[seat].wire
        wire.at_download[path] = (lambda: store.put(path, original), lambda: store.put(path, junk))
        self.swapped_now = {path}
        try:
            self._push(seat)
        finally:
            self.swapped_now = set()
        if wire.at_download.pop(path, None) is None:
            self._note("a story: a file swapped at the download of a push")
        self.remembered_tags_stand_for_their_bytes()
        self._push(seat)
        self.machines[seat].catalog = self._catalog(self.machines[seat])
        self._push(seat)

    @precondition(lambda self: self.world.keyed and 0 < len(self.machines) < MAX_TEAM)
    @rule(like=SEAT, pick=PICK, odd=st.booleans(), file=st.sampled_from(("commit signature", "record")))
    def junk_between_listing_and_download(self, like, pick, odd=False, file="commit signature"):
        """A fresh machine joins and fetches; just after its listing the stranger swaps a team version's file (its
        commit signature at the name of the key that signed it, or its record) for junk, and right after the
        download puts the very object back (the tag the listing gave). ``odd``: the store gives that object a tag
        of a form the library cannot work out (no digest, no size and time). What the fetch refused it refused
        for the junk's bytes alone: the next fetch takes the version in, and it takes part there."""
        keys, seat = self._remote_keys(), None
        candidates = [v for v in self.versions.values() if self._visible(v.uuid, keys) and not self._excused(v.uuid)
                      and f".models/{v.uuid}" in keys and self._file_path(v, file) in keys
                      and not self._after_altered(v.uuid)]
        if not candidates:
            return
        version = candidates[pick % len(candidates)]
        seat = self._join(self.machines[self._seat(like)])
        if not self._counts(version, seat):
            return
        path, store = self._file_path(version, file), self.world.store
        if odd and store.odd_tag(path):
            self._note("the store gives a tag of a form no digest tells")
        held = store.held(path)
        junk = SIGNATURE_JUNK if file == "commit signature" else b"junk"

        def before():
            store.put(path, junk)

        def after():
            store.put_back(path, held)
        self.machines[seat].wire.at_download[path] = (before, after)
        self._fetch(seat)
        swapped = self.machines[seat].wire.at_download.pop(path, None) is None
        self._fetch(seat)
        self._note("a story: junk between a listing and its download" + (" (an odd tag)" if odd else ""))
        with self._environment(seat):
            members = self._repo(seat).members()
        if swapped and version.uuid not in members and not self._withdrawn_for(version, seat):
            raise Finding(f"{SEATS[seat]}: {version.uuid} of `{version.name}` takes no part after a second fetch, "
                          f"though the stranger put {path} back as the listing showed it before the first fetch's "
                          "download (what it refused was the junk's bytes, not the listed ones)")

    @precondition(lambda self: self.world.keyed and len(self._right_seats()) > 1)
    @rule(machine=SEAT, pick=PICK, how=st.sampled_from(("a mistyped key", "the earlier keys not listed")))
    def keys_change_between_listings(self, machine, pick, how):
        """A machine lists the models while a record of the stranger's (signed under its own key; planted where
        none is) takes no part there, and its warnings name it; a new process of the machine then runs under other
        keys (mistyped, or the earlier keys not listed) and lists again: its warnings name that record again
        (what was said under some keys is said again under others); then its keys are right again."""
        seat = self._seat(machine)
        keys = self._remote_keys()
        theirs = [p for p in self.planted.values() if p.signed == "own" and p.sound and not p.withdrawals
                  and p.key is None and f".models/{p.uuid}" in keys]  # under the stranger's key: no machine's
        if not theirs:
            target = self._target(pick, keys, live=True)
            if target is None:
                return
            self._put_planted(*self._stranger_commit(target.name, target.record, STRANGER_KEY), "own")
            theirs = [list(self.planted.values())[-1]]
        planted = theirs[pick % len(theirs)]
        chosen = self.machines[seat]
        self._fetch(seat)
        if planted.uuid not in self._repo(seat).commits:
            return
        start = len(self.warned)
        self._call(seat, lambda: chosen.catalog.models(show_deleted=True))
        settings_before = (chosen.key, chosen.listed, chosen.wrong)
        if how == "the earlier keys not listed" and chosen.key == 0:
            self._rotate(seat, False, STYLES[0])
        elif how == "the earlier keys not listed":
            chosen.listed = False
        else:
            chosen.wrong = "mistyped"
        chosen.catalog = self._catalog(chosen)
        middle = len(self.warned)
        self._call(seat, lambda: chosen.catalog.models(show_deleted=True))

        def may_name(text):
            # (a warning names a few versions and counts the rest: one that counts more than it names may stand
            # for it, in what it says now as in what it said before)
            return str(planted.uuid) in text or (text.startswith("Left out") and re.search(r"… and \d+ more\n", text))
        again = [text for by, text in self.warned[middle:] if by == seat and may_name(text)]
        self._note("a story: the keys changed between two listings")
        settings_after = (chosen.key, chosen.listed, chosen.wrong)
        changed = settings_after != settings_before  # (a machine already so runs on)
        # A record withdrawn by a withdrawal that verifies under the keys set now takes no part as withdrawn: no
        # news (a machine whose key was mistyped may have withdrawn it under that very key, as a refusal said).
        changed = changed and not self._withdrawn_for(planted, seat)
        # A machine that said it under these keys before says it once while the file is unchanged.
        changed = changed and not any(
            by == seat and may_name(text) and under == settings_after
            for (by, text), under in zip(self.warned[:start], self.warned_under[:start]))
        chosen.wrong, chosen.listed = None, True
        chosen.catalog = self._catalog(chosen)
        if changed and not again and any(str(planted.uuid) in text for by, text in self.warned[start:middle]
                                         if by == seat):
            raise Finding(f"{SEATS[seat]}: after its keys changed ({how}) a listing does not warn again that "
                          f"{planted.uuid} takes no part, as it did under the keys before")

    @precondition(lambda self: self.world.keyed and len(self._right_seats()) > 1)
    @rule(pick=PICK, name=st.sampled_from(("m", "n")))
    def countersigned_then_pushed(self, pick, name):
        """A machine on the team's first key withdraws a version and pushes; another moves to a new key, listing the
        first, fetches that withdrawal, saves ``name`` under the new key, and signs the withdrawal again under the
        new key, confirmed (``repository.countersign_withdrawals(..., confirmed=True)``: the file held at the new
        key's name is written in place); later in the same process it pushes. The remote then holds the withdrawal
        at the new key's name, verifying (``_check_withdrawals_sent``)."""
        pair = self._rotated_pair(pick)
        if pair is None:
            return
        rotated, earlier = pair
        keys = self._remote_keys()
        candidates = [v for v in self.versions.values() if self._visible(v.uuid, keys) and not v.withdrawals
                      and v.signer == KEYS[self.machines[earlier].key] and v.uuid in self._live_here(earlier)
                      and v.uuid in self._repo(rotated).commits and not self._excused(v.uuid)]
        if not candidates or not self.machines[rotated].listed:
            return
        version = candidates[pick % len(candidates)]
        self._delete(earlier, 0, commit_id=version.uuid)
        self._push(earlier)
        self._fetch(rotated)
        line = self._save(rotated, name)
        repo = self._repo(rotated)
        record = repo.commits.get(version.uuid)
        if line is None or record is None or not record.deleted:
            return
        self._call(rotated, lambda: repo.countersign_withdrawals([record], [line], confirmed=True))
        self._withdrawn(rotated, version.uuid, signers=[self._signer(rotated)])
        self._note("a story: a withdrawal countersigned in place, then pushed by the same process")
        self._push(rotated)

    @precondition(lambda self: self.world.keyed and len(self._right_seats()) > 1)
    @rule(machine=SEAT, pick=PICK, name=st.sampled_from(("m", "n")))
    def mistyped_versions_removed_and_put_back(self, machine, pick, name):
        """A machine whose key is mistyped saves ``name`` (no version of the team's) on the name's latest and pushes;
        the stranger removes what it pushed from the remote, another machine fetches, the stranger puts the files
        back unchanged, and that machine fetches again: a save by name there must be refused (its latest is no
        free place: a record that does not verify stands on it)."""
        seat = self._seat(machine)
        others = [s for s in self._right_seats() if s != seat]
        if not others:
            return
        other = others[pick % len(others)]
        keys = self._remote_keys()
        latest = [v for v in self._of_name(name) if self._visible(v.uuid, keys) and not v.withdrawals
                  and v.uuid in self._live_here(seat) and not self._excused(v.uuid)
                  and not any(o.record.parent_uuid == v.uuid for o in self._of_name(name))]
        if not latest:
            return
        parent = latest[-1]
        chosen = self.machines[seat]
        chosen.wrong = "mistyped"
        chosen.catalog = self._catalog(chosen)
        before = set(self.planted)
        repo = chosen.repo
        if parent.uuid not in repo.commits:  # held as a note: a new process holds it once it looks it up
            self._call(seat, lambda: chosen.catalog.exists(parent.uuid))
        try:
            record = None if parent.uuid not in repo.commits else self._call(
                seat, lambda: repo.commit(TeamBlock(self._value(seat)), name, LANGUAGES,
                                          parent=repo.commits[parent.uuid]))
        except (ValueError, AssertionError):
            record = None
        if record is not None:
            self.planted[record.uuid] = Planted(record.uuid, name, record.parent_uuid, "own",
                                                key=mistyped(KEYS[chosen.key]))
        self._wrong_action(seat, "push", name, 0)
        chosen.wrong = None
        chosen.catalog = self._catalog(chosen)
        theirs = [u for u in self.planted if u not in before and self.planted[u].parent_uuid in self.versions]
        keys = self._remote_keys()
        paths = sorted(path for path in keys if any(str(u) in path for u in theirs))
        if not theirs or not any(f".models/{u}" in keys for u in theirs):
            return
        store = self.world.store
        held = {path: store.held(path) for path in paths}
        for path in paths:
            store.remove(path)
        self._fetch(other)
        for path, data in held.items():
            store.put_back(path, data)
        self._fetch(other)
        self._note("a story: a mistyped machine's versions removed and put back unchanged")
        planted = self.planted[theirs[0]]
        if self._withdrawn_for(planted, other) or planted.withdrawals:
            return
        parent = planted.parent_uuid
        commits = self._repo(other).commits
        catalog, value = self.machines[other].catalog, self._value(other)
        if parent not in commits or commits[parent].deleted or any(
                r.parent_uuid == parent and r.name == planted.name and r.uuid in self.versions and not r.deleted
                for r in commits.values()):
            return
        try:
            record = self._call(other, lambda: catalog.save(self._block(value), LANGUAGES, model_name=planted.name))
        except (ValueError, AssertionError):
            return
        self._saved(other, record, value)
        self._check_save(other, record)
        if record.parent_uuid == parent:
            raise Finding(f"{SEATS[other]} saved `{planted.name}` on {parent}, beside {planted.uuid} that a machine "
                          "with a mistyped key saved there and the stranger removed and put back unchanged")

    @precondition(lambda self: 0 < len(self.machines) < MAX_TEAM)
    @rule(like=SEAT, pick=PICK)
    def removed_at_download(self, like, pick):
        """A fresh machine joins (with the key settings of one of the team's) and fetches, while the stranger removes
        a record file or delete record its listing named (the ``pick``-th of its downloads of one) just before the
        download and puts it back right after: the fetch skips what it cannot have (nothing the remote lists and
        cannot give ends a fetch), and the next one takes it in."""
        seat = self._join(self.machines[self._seat(like)])
        store, wire, armed = self.world.store, self.machines[seat].wire, []
        paths = sorted(key for key in self._remote_keys() if re.fullmatch(f"\\.(?:models|deleted)/{ID}", key))
        if not paths:
            return
        count = [pick % (2 * len(paths))]

        def act(path):
            def before():
                if count[0] > 0 or armed:
                    count[0] -= 1
                    return
                armed.append((path, bytes(store.get(path))))
                store.remove(path)

            def after():
                if armed and armed[0][0] == path:
                    store.put(path, armed[0][1])
            return before, after

        wire.at_download.update({path: act(path) for path in paths})
        try:
            self._fetch(seat)
        except FileNotFoundError as exc:
            raise Finding(f"{SEATS[seat]}'s fetch ended in {type(exc).__name__}: {exc}: a file its listing named was "
                          "gone at its download") from exc
        finally:
            for path in paths:
                wire.at_download.pop(path, None)
        if armed:
            self._note("a story: a record the listing named removed at its download")
        self._fetch(seat)

    JUNK = ("junk", "too large", "a signature holding its record", "a signature that reads as none")

    @rule(kind=st.sampled_from(JUNK), count=st.integers(1, 3), parts=PARTS)
    def plant_junk(self, kind, count, parts=0):
        """The stranger plants junk under fresh commit ids, which every machine meets in each of its processes:
        record files that do not read (bytes of no record, or more bytes than a record can hold), or, with a key,
        signatures without a record file that hold a record of their very commit id and verify under no key of the
        team (a fetch keeps one, to tell why that version takes no part), or that read as no signature at all. A
        machine downloads each at most once while it is unchanged, whatever process or keys it runs
        (``Wire.junk_seen``; so does it the junk the stranger writes over a team's file)."""
        for _ in range(count):
            commit_id = self.world.new_id()
            if kind == "a signature holding its record" and self.world.keyed:
                # The one file of the earlier form (read by the team: no file at a key of its own is there), and the
                # file at the stranger's key's name, which no machine of the team downloads.
                _, files = self._stranger_commit("junk", None, STRANGER_KEY, commit_id=commit_id)
                own = keyed_path(".models", commit_id, STRANGER_KEY)
                self._write(own, files[own], parts)
                path = one_file(".models", commit_id)
                data = files[path]
                self.planted[commit_id] = Planted(commit_id, "junk", None, "own")
            elif kind == "a signature that reads as none" and self.world.keyed:
                path, data = one_file(".models", commit_id), random.Random(str(commit_id)).randbytes(512).hex().encode()
            elif kind == "too large":
                path, data = f".models/{commit_id}", b"x" * (MAX_RECORD_BYTES + 1)
            else:
                path, data = f".models/{commit_id}", random.Random(str(commit_id)).randbytes(1024).hex().encode()
            self._write(path, data, parts)
            self.junk[path] = kind
        self._note(f"planted: junk ({kind})")

    def _padded(self, version, kind, data, full, draw, path=None):
        """The signature file ``data`` of ``version`` (``kind``: "commit" or "delete"; at ``path``) written over by
        the stranger with ``signing.MAX_ENTRIES`` entries: entries under key fingerprints no machine holds first,
        then, unless ``full``, the file's entries that verify under a key of the team (``draw``: a random
        generator): at a key's name none of them counts (only its top entry of that key would); in the one file of
        the earlier form the team's entries, read last, still verify. None where ``data`` does not read as a
        signature file."""
        try:
            content = json.loads(bytes(data).decode("ascii"))
        except (UnicodeDecodeError, ValueError, RecursionError):
            return None
        if not isinstance(content, dict) or content.get("format") != signing.SIGNATURE_FORMAT:
            return None
        sized = "archive_size" in content
        rest = {key: value for key, value in content.items()
                if key not in ("format", "algorithm", "hmac", "key", "size_hmac", "others")}

        def text(entries):
            return signing.signature_file_text(entries, sort_keys="record" in content, **rest).encode("ascii")

        entries = signing.signature_entries(content, sized=sized)
        if not entries:
            return None
        kept = [] if full else [entry for entry in entries if self._keys_verifying(kind, version, text([entry]))]
        kept = kept[:signing.MAX_ENTRIES - 1]
        foreign = [signing.Entry(draw.randbytes(32).hex(), draw.randbytes(8).hex(),
                                 draw.randbytes(32).hex() if sized else None)
                   for _ in range(signing.MAX_ENTRIES - len(kept))]
        return text(foreign + kept)

    # --- stories: steps of the rules above that meet rarely when drawn one by one --------------------------------

    @rule(pick=PICK, content=st.sampled_from(("junk", "too large", "a copy of the team's")),
          withdrawal=st.booleans(), parts=PARTS)
    def files_at_keys_nobody_holds(self, pick, content, withdrawal=False, parts=0):
        """The stranger writes signatures of a team version at the names of keys nobody on the team holds (junk, a
        file larger than any signature, a copy of the team's own): they cost nothing, no machine ever downloads
        them (``Wire.foreign``), and nothing of the version changes."""
        keys = self._remote_keys()
        target = self._target(pick, keys)
        if target is None:
            return
        folder = ".deleted" if withdrawal else ".models"
        source = self._file_path(target, "delete signature" if withdrawal else "commit signature", pick)
        copy = self.world.store.get(source) if source in keys else None
        for key in UNHELD_KEYS[:1 + pick % len(UNHELD_KEYS)]:
            data = {"junk": b"junk", "too large": b"x" * (signing.MAX_RECORD_SIGNATURE_BYTES + 1),
                    "a copy of the team's": b"junk" if copy is None else bytes(copy)}[content]
            self._write(keyed_path(folder, target.uuid, key), data, parts)
        self._note(f"the stranger's files at keys nobody holds: {content}")

    @precondition(lambda self: self.world.keyed)
    @rule(pick=PICK, count=st.sampled_from((1, 1, 2, 50)))
    def unsigned_under_a_new_name(self, pick, count):
        """The stranger plants unsigned versions (a line of ``count``, each archive behind a tripwire) under a name
        the team has not saved yet; a machine of the team fetches and saves that name. The save is refused
        (``UnsignedVersions``), naming the withdrawal of those versions first, before any code with trusted=True;
        the machine follows that way (it withdraws them under its key, then saves again), and the save goes
        through, on no parent. No pickle of the stranger's is read."""
        names = [name for name in NAMES if not self._of_name(name) and not self._planted_of(name)]
        seats = [seat for seat in self._right_seats() if self._signer(seat) is not None]
        if not names or not seats:
            return
        name, seat = names[pick % len(names)], seats[pick % len(seats)]
        parent = None
        for _ in range(count):
            record, files = self._stranger_commit(name, parent, None)
            parent = self._put_planted(record, files, None)
        self._note(f"planted: {count} unsigned version(s) under a new name")
        self._fetch(seat)
        catalog, value = self.machines[seat].catalog, self._value(seat)
        try:
            record = self._call(seat, lambda: catalog.save(self._block(value), LANGUAGES, model_name=name))
        except UnsignedVersions as exc:
            message = str(exc)
        else:
            raise Finding(f"{SEATS[seat]} saved `{name}` as {record.uuid} beside {count} unsigned version(s) of the "
                          "name (a machine without the key would see the name branch)")
        withdraw = message.find("withdraw them and save again: ")
        trusted = message.find("trusted=True")
        if withdraw < 0 or (0 <= trusted < withdraw):
            raise Finding(f"{SEATS[seat]}: the refusal of a save beside unsigned versions does not name their "
                          f"withdrawal first: {message}")
        code = code_after(message, "withdraw them and save again: ")
        self._call(seat, lambda: exec(code, {"repository": self._repo(seat), "catalog": catalog, "UUID": UUID}))
        for commit_id in re.findall(f"UUID\\('({ID})'\\)", code):
            self._withdrawn(seat, UUID(commit_id))
        record = self._save(seat, name, value)
        if record is None or record.parent_uuid is not None:
            raise Finding(f"{SEATS[seat]}: the save of `{name}` after withdrawing the unsigned versions the refusal "
                          f"names, as it says, is refused or goes on a parent: {record}")
        self._note("a save beside unsigned versions under a new name, after their withdrawal")

    @rule(pick=PICK, count=st.sampled_from((2, 5, 25)))
    def unsigned_chain_on_the_latest(self, pick, count):
        """The stranger plants a chain of ``count`` unsigned records (each on the one before, archives behind
        tripwires) on the latest version of a name the team saved; a machine fetches and tries a save of the name
        by name, then the stranger makes the chain twice as long and the machine tries again (with a key each save
        is refused beside the chain: nothing of it verifies), and the machine then saves as the model's saves do
        (following the withdrawal the refusal names). The work of a save grows with the chain, not with its square:
        the calls the second try makes are at most about twice the first's."""
        keys = self._remote_keys()
        latest = [v for v in self.versions.values() if self._visible(v.uuid, keys) and not v.withdrawals
                  and not self._excused(v.uuid) and not any(o.record.parent_uuid == v.uuid and o.name == v.name
                                                             for o in self.versions.values())]
        seats = self._right_seats()
        if not latest or not seats:
            return
        target, seat = latest[pick % len(latest)], seats[pick % len(seats)]
        parent, costs, chain = target.record, [], {target.uuid}
        for _ in range(2):
            for _ in range(count if not costs else count):
                record, files = self._stranger_commit(target.name, parent, None)
                parent = self._put_planted(record, files, None)
                chain.add(parent.uuid)
            self._fetch(seat)
            catalog, value = self.machines[seat].catalog, self._value(seat)
            calls = [0]

            def profile(frame, what, arg):
                if what in ("call", "c_call"):
                    calls[0] += 1
            try:
                sys.setprofile(profile)
                try:
                    record = self._call(seat, lambda: catalog.save(self._block(value), LANGUAGES,
                                                                   model_name=target.name))
                finally:
                    sys.setprofile(None)
            except (ValueError, AssertionError):
                record = None
            if record is not None:
                self._saved(seat, record, value)
                self._check_save(seat, record)
                # (Where the team's own saves branched the name, the machine's latest may be another line's: a
                # save there stands beside no record of the chain, and ``_check_save`` judges it.)
                if self.world.keyed and record.parent_uuid in chain:
                    raise Finding(f"{SEATS[seat]} saved `{target.name}` beside a chain of unsigned records")
                return  # without a key the chain takes part: the save goes on its last record
            costs.append(calls[0])
            # (the second chain is laid on the first: ``count`` more)
        self._note(f"a story: a chain of {2 * count} unsigned records on a team's latest")
        if costs[1] > 2.6 * costs[0] + 20_000:
            raise Finding(f"{SEATS[seat]}: a save beside a chain of {2 * count} unsigned records made {costs[1]} calls, "
                          f"beside one of {count} {costs[0]}: its work grows faster than the chain")
        self._save(seat, target.name)

    SHAPES = ("junk", "cut", "too large", "another version's", "its own", "eight junk entries", "removed")

    def _stranger_bytes(self, version, path, shape, pick):
        """What the stranger writes at ``path`` (a signature of ``version``, at a team key's name or the one file of
        the earlier form) in ``shape`` (see ``SHAPES``; None: it removes the file)."""
        store, withdrawal = self.world.store, path.startswith(".deleted/")
        original = store.get(path) if path in self._remote_keys() else None
        original = b'{"format": 1}' if original is None else bytes(original)
        if shape == "removed":
            return None
        if shape == "cut":
            return original[:len(original) // 2]
        if shape == "too large":
            return b"x" * (1 + (signing.MAX_SIGNATURE_BYTES if withdrawal else signing.MAX_RECORD_SIGNATURE_BYTES))
        if shape == "another version's":
            for donor in self.versions.values():
                other = path.replace(str(version.uuid), str(donor.uuid))
                if donor.uuid != version.uuid and other in self._remote_keys():
                    return bytes(store.get(other))
            return b"junk"
        if shape == "its own":
            if withdrawal:
                return signing.delete_signature_text(STRANGER_KEY.encode(), version.uuid)
            _, files = self._stranger_commit(version.name, None, STRANGER_KEY, commit_id=version.uuid)
            return files[keyed_path(".models", version.uuid, STRANGER_KEY) if print_of(path) else
                         one_file(".models", version.uuid)]
        if shape == "eight junk entries":
            padded = self._padded(version, "delete" if withdrawal else "commit", original, (pick >> 10) % 2 == 1,
                                  random.Random(pick), path)
            if padded is not None:
                return padded
        return b"junk"

    @precondition(lambda self: self.world.keyed)
    @rule(pick=PICK, shape=st.sampled_from(SHAPES), where=st.sampled_from(("both", "the key's file", "the one file")),
          withdrawal=st.booleans(), parts=PARTS)
    def junk_then_one_push(self, pick, shape, where, withdrawal=False, parts=0):
        """The stranger writes over a team version's signature (its commit's, or, ``withdrawal``, its withdrawal's)
        at the name of a team key, the one file of the earlier form, or both, in any ``shape``; then one machine that
        holds the version verified under that key (the withdrawal too, for a withdrawal's) pushes once. Right after
        that one push every file the stranger wrote verifies again for the team: at the key's name under that key,
        the one file under a team key it verified under (a push of any holder mends the files of its keys)."""
        keys, folder = self._remote_keys(), ".deleted" if withdrawal else ".models"
        kind = "delete" if withdrawal else "commit"
        candidates = []
        for version in self.versions.values():
            if not self._visible(version.uuid, keys) or self._excused(version.uuid) or self._after_altered(version.uuid):
                continue
            if withdrawal and f".deleted/{version.uuid}" not in keys:
                continue
            for seat in self._right_seats():
                repo = self._repo(seat)
                record = repo.commits.get(version.uuid)
                if record is None or not self._holds_verified(seat, version) or (withdrawal and not record.deleted):
                    continue
                for key in sorted(self._verifying(seat) & set(KEYS)):
                    if keyed_path(folder, version.uuid, key) in keys \
                            and self._held_keyed(repo.root, folder, version, key):
                        candidates.append((version, key, seat))
        if not candidates:
            return
        version, key, seat = candidates[pick % len(candidates)]
        paths = {"both": [keyed_path(folder, version.uuid, key), one_file(folder, version.uuid)],
                 "the key's file": [keyed_path(folder, version.uuid, key)],
                 "the one file": [one_file(folder, version.uuid)]}[where]
        originals = {}
        for path in paths:
            if path not in keys:
                continue
            originals[path] = bytes(self.world.store.get(path))
            data = self._stranger_bytes(version, path, shape, pick)
            self._alter(version, path, data, f"{shape} (then one push)", parts if data is not None else 0)
        if not originals:
            return
        self._note(f"a story: {shape} over {where} of a {kind} signature, then one push of a holder")
        self._push(seat)
        for path, original in originals.items():
            now = self.world.store.get(path)
            local = Path(self._repo(seat).root, *path.split("/"))
            if print_of(path) is None and not (local.is_file() and self._keys_verifying(
                    kind, version, local.read_bytes(), path) & self._verifying(seat)):
                # The one file of the earlier form is mended by a machine that holds a copy of it (the one that
                # wrote it); another holder's push leaves it as it is (a case of the replays, marked so).
                continue
            if not self._is_teams(path, version, original, now):
                raise Finding(f"one push of {SEATS[seat]}, which holds {version.uuid} of `{version.name}` verified "
                              f"under a team key, left {path} ({shape} by the stranger) not verifying for the team: "
                              + ("it is gone" if now is None else "it does not verify"))
            del self.altered[path]


    def _a_withdrawal_first(self, pick):
        """Where the team withdrew none of the versions the remote shows, a machine withdraws one and pushes."""
        keys = self._remote_keys()
        if not any(f".deleted/{v.uuid}" in keys and any(seat is not None for seat, _ in v.withdrawals)
                   for v in self.versions.values()):
            seat = pick % len(self.machines)
            self._delete(seat, pick)
            self._push(seat)

    @precondition(lambda self: self.world.keyed and len(self._right_seats()) > 1)
    @rule(machine=SEAT, pick=PICK, file=st.sampled_from(SIGNATURES + ("archive",)),
          content=st.sampled_from(("junk", "its own", "too large", "cut", "another version's")),
          how=st.sampled_from(WRONG), style=st.sampled_from(STYLES), run=WRONG_RUN, parts=PARTS)
    def stranger_then_wrong_keys(self, machine, pick, file, content, how, style, run, parts=0, holding=None,
                                 then_push=None):
        """The stranger overwrites a file of a team version (a withdrawal the team made, for a delete signature:
        one is made first where there is none); the machine fetches with its right keys (its last process before
        they went wrong), and then its keys go wrong (``keys_go_wrong``): it fetches first, then does what ``run``
        says. What it held verified under its right keys must survive. ``holding`` (by default drawn from a bit of
        ``pick``): the machine is one that holds the file the stranger changed, where one does. ``then_push`` (by
        default drawn from another bit of ``pick`` where the stranger's file is too large): the file is a
        withdrawal's delete signature, the machine holds it, its key is mistyped, and its run ends in a save and a
        push (in the process that refused the file)."""
        if then_push is None:
            then_push = content == "too large" and (pick >> 15) % 2 == 1
        if then_push:
            file, how, holding = "delete signature", "a mistyped key", True
        elif content != "too large" and (pick >> 14) % 2 and (pick >> 11) % 2:
            # By two more bits: a commit or delete signature that the machine holds, and keys that do not verify it.
            file, holding = ("commit signature", "delete signature")[(pick >> 10) % 2], True
            how = ("a mistyped key", "the earlier keys not listed")[(pick >> 9) % 2]
        if file.startswith("delete signature"):
            self._a_withdrawal_first(pick)
        paths = [self._file_path(v, file, pick) for v in self.versions.values()]
        store = self.world.store
        before = {path: store.get(path) for path in paths}
        self.overwrite(pick=pick | 1 if file.startswith("delete signature") else pick, file=file, content=content,
                       parts=parts)
        self._note("a story: the stranger, then a machine with wrong keys")
        changed = [path for path in paths if store.get(path) != before[path]]
        if holding is None:
            holding = (pick >> 13) % 2 == 1
        if changed and holding:
            holders = [seat for seat in self._right_seats() if Path(self._repo(seat).root, changed[0]).is_file()]
            if holders and self._seat(machine) not in holders:
                machine = holders[machine % len(holders)]
                self._note("a story: the stranger, then a machine holding the file with wrong keys")
        self._fetch(self._seat(machine))
        tail = [("save", ("m", "n")[pick % 2], pick), ("push", "m", 0)] if then_push else []
        self.keys_go_wrong(machine=machine, how=how, style=style, run=[("fetch", "m", 0)] + list(run) + tail)

    @rule(machine=SEAT, pick=PICK, file=st.sampled_from(SIGNATURES + ("record", "delete record")),
          content=st.sampled_from(("junk", "cut", "too large", "its own")), parts=PARTS,
          by=st.sampled_from(("its holder's push", "a hand")))
    def refused_then_put_back(self, machine, pick, file, content, parts=0, by="a hand"):
        """Another machine saves a version and pushes it (withdrawn too, for a delete file); the stranger changes
        one of its files before this machine fetched it, so this machine's fetch refuses it; the file is put back
        (by the holder's push, or by hand) and the team syncs: the machine, in the same process, reads it again."""
        seat = self._seat(machine)
        if not self.machines or self.machines[seat].wrong is not None:
            return
        other = (seat + 1) % len(self.machines)
        if other == seat or self.machines[other].wrong is not None:
            return
        record = self._save(other, ("m", "n")[pick % 2])
        if record is None:
            return
        if file.startswith("delete"):
            self._delete(other, self._live_here(other).index(record.uuid))
        self._push(other)
        keys = self._remote_keys()
        if f".models/{record.uuid}" not in keys or (file.startswith("delete") and f".deleted/{record.uuid}" not in keys):
            return
        self.overwrite(pick=(pick & ~3) if file.startswith("delete") else pick, file=file, content=content,
                       newest=True, parts=parts)
        self._fetch(seat)
        path = next((path for path, alteration in self.altered.items() if alteration.uuid == record.uuid), None)
        self._note(f"a story: a file refused, then put back by {by}")
        if path is None:
            return
        if by == "a hand":
            self.restore(pick=sorted(self.altered).index(path), parts=parts)
        self.sync(rotated=False)

    @rule(pick=PICK, content=st.sampled_from(("another version's", "junk", "too large", "cut", "its own")),
          parts=PARTS, again=st.booleans(), twice=st.booleans())
    def archive_changed_then_synced(self, pick, content, parts=0, again=False, twice=False, damaged=None):
        """The stranger uploads an archive of the team again unchanged (``again``: a new object whose tag may be no
        MD5; a push then checks it once), then replaces it (in one PUT or in parts), and the team syncs: every
        holder's push compares the archive whatever tag the store gives it, and puts the signed one back.
        ``twice``: the stranger then uploads the same bytes as before, in the same parts (the same tag), and the
        team syncs again; where ``content`` is junk, by a bit of ``pick`` junk of the archive's own size (only its
        digest tells it from the signed one, and the same tag serves it again). ``damaged`` (by default drawn from
        a bit of ``pick``): before the sync, a holder's own copy of the archive changes in place (its disk, a
        hand), and it pushes so; then its copy is as saved again."""
        if twice and content == "junk" and (pick >> 14) % 2 == 1:
            content = "junk of its size"
        if again:
            self.overwrite(pick=pick, file="archive", content="unchanged", parts=parts or 3)
            for seat in range(len(self.machines)):
                self._push(seat)
        keys = self._remote_keys()
        target = self._target(pick, keys)
        self.overwrite(pick=pick, file="archive", content=content, parts=parts)
        self._note("a story: an archive changed, then a sync")
        written = None if target is None else self.world.store.get(target.record.repo_path)
        if damaged is None:
            damaged = (pick >> 12) % 2 == 1
        if damaged and target is not None and written is not None:
            self._push_with_copy_damaged(target, pick)
        elif target is not None and written is not None and (pick >> 15) % 2 == 1:
            # By a bit of ``pick``: a holder's push is cut at the upload that would put the signed archive back, and
            # it pushes again.
            holders = [seat for seat in self._right_seats() if target.uuid in self._repo(seat).commits
                       and Path(self._repo(seat).root, target.record.repo_path).is_file()]
            if holders:
                seat = holders[pick % len(holders)]
                self._cut_push(seat, target.record.repo_path, "cut")
                self._note("a story: a push cut at the archive it puts back, then pushed again")
                self._push(seat)
        self.sync(rotated=False)
        if twice and written is not None and target.record.repo_path in self._remote_keys() and \
                self.world.store.get(target.record.repo_path) != written:
            self._alter(target, target.record.repo_path, written, content, parts)
            self._note("a story: the same archive changed again to the same bytes")
            self.sync(rotated=False)

    def _push_with_copy_damaged(self, target, pick):
        """A machine that holds the archive of ``target`` as saved (and has pushed since it did: it knows the
        copy's digest) finds its copy changed in place, cut to a part of it, and pushes: no upload puts those bytes
        up as the version's archive. Then its copy is as saved again."""
        path = target.record.repo_path
        saved = None
        for seat, machine in enumerate(self.machines):
            local = Path(machine.repo.root, path)
            if machine.wrong is None and target.uuid in machine.repo.commits and local.is_file():
                data = local.read_bytes()
                if self.world.keyed and hashlib.sha256(data).hexdigest() != target.digest:
                    continue
                saved = (seat, local, data)
                if seat == pick % len(self.machines):
                    break
        if saved is None or len(saved[2]) < 2:
            return
        seat, local, data = saved
        self._note("a story: a holder's copy of an archive changed in place, then its push")
        local.write_bytes(data[:len(data) // 2])  # another size: nothing tells it unchanged
        try:
            self._push(seat)
        finally:
            local.write_bytes(data)

    @precondition(lambda self: self.world.keyed and len(self.machines) > 1)
    @rule(machine=SEAT, name=NAME, content=st.sampled_from(("another version's", "junk", "too large", "removed")),
          parts=PARTS)
    def record_cut_then_archive_changed(self, machine, name, content, parts=0):
        """A machine saves ``name`` and its push is cut at the record (the remote lists the version by its
        signatures alone); the stranger changes its archive; another machine fetches (it takes the version in from
        its signature) and pushes, which pulls the archive and checks it before it sends the record; the team
        syncs."""
        seat = self._seat(machine)
        other = (seat + 1) % len(self.machines)
        if self.machines[seat].wrong is not None or self.machines[other].wrong is not None:
            return
        record = self._save(seat, name)
        if record is None or record.uuid not in self.versions:
            return
        self._cut_push(seat, f".models/{record.uuid}", "cut")
        keys = self._remote_keys()
        if f".models/{record.uuid}" in keys or not self._visible(record.uuid, keys):
            return
        self._note("a story: a push cut at its record, then its archive changed")
        self.overwrite(pick=0, file="archive", content=content, newest=True, parts=parts)
        self._fetch(other)
        self._push(other)
        self.sync(rotated=False)

    @precondition(lambda self: self.world.keyed and len(self.machines) > 2)
    @rule(pick=PICK, style=st.sampled_from(STYLES))
    def withdrawn_under_two_keys(self, pick, style, second_keys=None):
        """Two machines withdraw the same version, each before it fetched the other's withdrawal: one that has
        not rotated pushes first, then one that rotated (listing the earlier key), whose withdrawal is signed under
        the new key, or (``second_keys``) one whose key is mistyped, as a new process of it runs, and whose push
        keeps the team's entry first (by default drawn from a bit of ``pick``, which leaves the draws of every
        example as they were). A third machine, which has not rotated, must see the version withdrawn after the
        sync."""
        if second_keys is None:
            second_keys = ("rotated", "mistyped")[(pick >> 12) % 2]
        keys = self._remote_keys()
        candidates = [v for v in self.versions.values() if self._visible(v.uuid, keys) and not v.withdrawals]
        if not candidates:
            return
        version = candidates[pick % len(candidates)]
        seats = [seat for seat, machine in enumerate(self.machines) if machine.wrong is None
                 and self._counts(version, seat) and version.uuid in machine.repo.commits
                 and not machine.repo.commits[version.uuid].deleted]
        if len(seats) < 2:
            return
        first, second = seats[pick % len(seats)], seats[(pick + 1) % len(seats)]
        mistyped = second_keys == "mistyped"
        if not mistyped and (self.machines[first].key != 0 or self.machines[second].key != 0):
            return
        if mistyped:
            self.machines[second].wrong = "mistyped"
            self.machines[second].catalog = self._catalog(self.machines[second])
        else:
            self.rotate(machine=second, listed=True, style=style)
        for seat in (first, second):
            live = self._live_here(seat)
            if version.uuid not in live:
                return
            if self.machines[seat].wrong is not None:
                self._wrong_withdrawal(seat, version.uuid, lambda: self.machines[second].catalog.delete(version.uuid))
            else:
                self._delete(seat, live.index(version.uuid))
        self._note(f"a story: one version withdrawn under two keys ({second_keys})")
        self._push(first)
        if mistyped:
            self._wrong_action(second, "push", version.name, 0)
        else:
            self._push(second)
        self.sync(rotated=False)

    def _rotated_pair(self, pick, listed=True):
        """Two machines of the team whose keys are right, the first of which moves to a new key (listing the
        earlier ones, or, ``listed`` false, forgetting to) while the second stays; None where there are not two."""
        seats = self._right_seats()
        if len(seats) < 2 or self._newest() + 1 >= len(KEYS):
            return None
        first, second = seats[pick % len(seats)], seats[(pick + 1) % len(seats)]
        if self.machines[first].key != self._newest():
            first, second = second, first
        self._rotate(first, listed, STYLES[pick % len(STYLES)])
        return first, second

    @precondition(lambda self: self.world.keyed and len(self._right_seats()) > 1)
    @rule(pick=PICK, name=st.sampled_from(("m", "n")))
    def saves_on_a_withdrawn_latest(self, pick, name):
        """A machine withdraws the latest version of ``name`` and pushes; one machine moves to a new key (listing the
        earlier one) and saves the name, another that has not rotated saves it too, each pushing; the team syncs.
        By a bit of ``pick`` the new key's save comes before the withdrawal reaches the other machine."""
        pair = self._rotated_pair(pick)
        if pair is None:
            return
        rotated, earlier = pair
        keys = self._remote_keys()
        shown = [v for v in self._of_name(name) if self._visible(v.uuid, keys) and not v.withdrawals]
        if not shown:
            return
        latest = shown[-1]
        withdrawer = (rotated, earlier)[(pick >> 12) % 2]
        self._fetch(withdrawer)
        if latest.uuid not in self._live_here(withdrawer):
            return
        self._delete(withdrawer, 0, commit_id=latest.uuid)
        self._push(withdrawer)
        self._note("a story: saves on a withdrawn latest, under two keys")
        order = (rotated, earlier) if (pick >> 13) % 2 else (earlier, rotated)
        for seat in order:
            if (pick >> 14) % 2 == 0:
                self._fetch(seat)
            self._save(seat, name)
            self._push(seat)
        self.sync(rotated=False)

    @precondition(lambda self: self.world.keyed and len(self._right_seats()) > 1)
    @rule(pick=PICK, signed=st.booleans())
    def strangers_record_withdrawn_under_one_key(self, pick, signed):
        """One machine moves to a new key (listing the earlier one); the stranger plants a child of a name's latest
        version (under its own key, or unsigned); one of the two machines withdraws it (by a bit of ``pick``, the
        one on the new key) and pushes; the other saves the name beside it and pushes; the team syncs."""
        pair = self._rotated_pair(pick)
        if pair is None:
            return
        rotated, earlier = pair
        keys = self._remote_keys()
        target = self._target(pick, keys, live=True)
        if target is None:
            return
        latest = [v for v in self._of_name(target.name) if self._visible(v.uuid, keys) and not v.withdrawals][-1]
        planted = self._put_planted(*self._stranger_commit(latest.name, latest.record,
                                                           STRANGER_KEY if signed else None), "own" if signed else None)
        withdrawer, saver = (rotated, earlier) if (pick >> 12) % 2 else (earlier, rotated)
        self._fetch(withdrawer)
        if planted.uuid in self._live_here(withdrawer):
            self._delete(withdrawer, 0, commit_id=planted.uuid)
        self._push(withdrawer)
        self._note("a story: a stranger's record withdrawn under one key, a save beside it under another")
        self._fetch(saver)
        self._save(saver, latest.name)
        self._push(saver)
        self.sync(rotated=False)

    @precondition(lambda self: self.world.keyed and len(self._right_seats()) > 1)
    @rule(pick=PICK)
    def withdrawal_cut_then_mistyped(self, pick):
        """Two machines move to a new key, listing the earlier one; one withdraws a version signed under an earlier
        key (its withdrawal is signed under both) and pushes; the stranger cuts the remote's delete signature; the
        other, which has not fetched the withdrawal, runs with its key mistyped, withdraws the version too and
        pushes over the cut copy (its entries: the mistyped key's and the earlier key's); the team syncs."""
        pair = self._rotated_pair(pick)
        if pair is None:
            return
        withdrawer, other = pair
        self._rotate(other, True, STYLES[0])
        keys = self._remote_keys()
        candidates = [v for v in self.versions.values() if self._visible(v.uuid, keys) and not v.withdrawals
                      and v.signer in self._verifying(withdrawer) and v.signer != self._signer(withdrawer)
                      and v.uuid in self._live_here(withdrawer) and v.uuid in self._live_here(other)]
        if not candidates:
            return
        version = candidates[pick % len(candidates)]
        self._delete(withdrawer, 0, commit_id=version.uuid)
        self._push(withdrawer)
        # The file at the name of the version's key (which the mistyped machine signs under too), and the one file
        # of the earlier form.
        cut = False
        for path in (keyed_path(".deleted", version.uuid, version.signer), one_file(".deleted", version.uuid)):
            data = self.world.store.get(path) if path in self._remote_keys() else None
            if data is not None:
                self._alter(version, path, bytes(data)[:len(data) // 2], "cut")
                cut = True
        if not cut:
            return
        chosen = self.machines[other]
        chosen.wrong = "mistyped"
        chosen.catalog = self._catalog(chosen)
        self._note("a story: a withdrawal cut, then made again under a mistyped key")
        if version.uuid in self._live_here(other):
            self._wrong_withdrawal(other, version.uuid, lambda: chosen.catalog.delete(version.uuid))
        self._wrong_action(other, "push", version.name, 0)
        self.sync(rotated=False)

    @precondition(lambda self: self.world.keyed and len(self._right_seats()) > 1)
    @rule(pick=PICK, name=NAME)
    def mistyped_beside_a_teammates_version(self, pick, name):
        """A machine saves ``name`` (not pushed) and moves to a new key, listing the earlier one; another, on the
        earlier key, saves the name on the same parent and pushes that version alone; the first runs with its key
        mistyped and pushes (withdrawing what its refusal names, as written); the team syncs. By a bit of ``pick``
        the first machine instead forgets to list the earlier key, under which its version is signed, and pushes."""
        seats = self._right_seats()
        first, second = seats[pick % len(seats)], seats[(pick + 1) % len(seats)]
        if self._newest() + 1 >= len(KEYS) or self.machines[first].key != self.machines[second].key:
            return
        mine = self._save(first, name)
        if mine is None:
            return
        forgot = (pick >> 12) % 2 == 1
        self._rotate(first, not forgot, STYLES[pick % len(STYLES)])
        self._fetch(second)
        theirs = self._save(second, name)
        if theirs is None:
            return
        self._push_one(second, theirs.uuid, parent_first=True, depth=0)
        self._note("a story: a machine with a mistyped key beside a teammate's version")
        if forgot:
            self._push(first)
        else:
            self.keys_go_wrong(machine=self._right_seats().index(first), how="a mistyped key", style=STYLES[0],
                               run=[("push", name, 0)])
        self.sync(rotated=False)

    @precondition(lambda self: self.world.keyed and len(self._right_seats()) > 1)
    @rule(pick=PICK, content=st.sampled_from(("junk", "cut", "removed")))
    def withdrawal_replaced_under_the_new_key_alone(self, pick, content):
        """A machine holds a withdrawal the team made and pushed; the stranger junks (or cuts, or removes) the
        remote's delete signature; another machine moves to a new key, forgetting to list the earlier one, withdraws
        the version (where it holds it live) and pushes, so the remote's copy verifies under the new key alone;
        then the first machine moves to the new key, forgetting the earlier one too, and fetches."""
        # (by a bit of ``pick`` the other machine saved a version under the earlier key just before it rotated)
        self._a_withdrawal_first(pick)
        keys, seats = self._remote_keys(), self._right_seats()
        withdrawn = [v for v in self.versions.values() if f".deleted/{v.uuid}" in keys and v.withdrawals
                     and v.signer is not None and keyed_path(".deleted", v.uuid, v.signer) in keys]
        if not withdrawn or self._newest() + 1 >= len(KEYS):
            return
        version = withdrawn[pick % len(withdrawn)]
        path = keyed_path(".deleted", version.uuid, version.signer)
        holders = [seat for seat in seats if Path(self._repo(seat).root, *path.split("/")).is_file()]
        if not holders:
            return
        holder = holders[pick % len(holders)]
        others = [seat for seat in seats if seat != holder]
        if not others:
            return
        other = others[pick % len(others)]
        for path in (path, one_file(".deleted", version.uuid)):
            if path not in self._remote_keys():
                continue
            original = bytes(self.world.store.get(path))
            self._alter(version, path, None if content == "removed" else
                        (b"junk" if content == "junk" else original[:len(original) // 2]), content)
        if (pick >> 13) % 2:
            self._save(other, NAMES[pick % 2])  # by a bit of ``pick``: work of its own under the earlier key, unpushed
        self._rotate(other, False, STYLES[0])
        self._fetch(other)
        if version.uuid in self._live_here(other):
            self._delete(other, 0, commit_id=version.uuid)
        self._push(other)
        self._note("a story: a withdrawal replaced under the new key alone, then fetched by a holder")
        self._rotate(holder, False, STYLES[0])
        self._fetch(holder)

    def _live_here(self, seat):
        commits = self._repo(seat).commits
        return [u for u in list(self.versions) + list(self.planted) if u in commits and not commits[u].deleted]

    # --- what holds after every step ------------------------------------------------------------------------

    @invariant()
    def held_back_work_loads(self):
        """The work of a held-back version loads on its machine: by the version's commit id, or by the commit
        that saved it again."""
        for seat, works in self.pending.items():
            if self.machines[seat].wrong is not None:
                continue  # judged once its keys are right again
            repo = self._repo(seat)
            for latest, value in works.items():
                candidates = [latest] + [v.uuid for v in self.versions.values()
                                         if v.seat == seat and v.value == value and v.uuid != latest]
                loaded = []
                for commit_id in candidates:
                    if commit_id in repo.commits and not repo.commits[commit_id].deleted:
                        got, error = self._checked_load(seat, commit_id, trusted=not self.world.keyed)
                        machine = self.machines[seat]
                        if error is not None and not machine.listed and signing.OLD_KEYS_VARIABLE in str(error):
                            # Signed under an earlier key the machine forgot to list: it loads once that is listed,
                            # as the refusal says.
                            machine.listed = True
                            try:
                                got, error = self._checked_load(seat, commit_id, trusted=False)
                            finally:
                                machine.listed = False
                        if error is None and got == value:
                            self._note("held-back work loaded")
                            break
                        if error is not None and self._excused(commit_id):
                            break
                        loaded.append(f"{commit_id}: {error or got}")
                else:
                    raise Finding(f"{SEATS[seat]}: the held-back work of {latest} does not load: {loaded}")

    @invariant()
    def remote_holds_one_line_of_the_team(self):
        """What the remote shows of the team's versions: each with its archive, its signature (with a key) and its
        parent; a version withdrawn before it was pushed never without its withdrawal; and, once the withdrawn
        versions that none continues are left out, round by round, no two live versions of a name on one parent
        and no two live starts, under every key the team used (forks of altered versions excepted)."""
        keys = self._remote_keys()
        if self.killed:
            sent = [key for key in keys if any(UUID(text) in self.killed for text in re.findall(ID, key))]
            if sent:
                raise Finding(f"the remote holds files of saves killed before their record: {sent}")
        altered = self.dirty | self._altered_ids() | self.stale
        by_name = collections.defaultdict(dict)
        for version in self.versions.values():
            commit_id = version.uuid
            if not self._visible(commit_id, keys):
                continue
            by_name[version.name][commit_id] = version
            if commit_id in altered:
                continue
            record = version.record
            if record.repo_path not in keys:
                raise Finding(f"the remote shows {commit_id} of `{version.name}` without its archive")
            if version.signer is not None and f".models/{commit_id}" in keys \
                    and keyed_path(".models", commit_id, version.signer) not in keys:
                raise Finding(f"the remote lists {commit_id} of `{version.name}` without its signature at the name of "
                              "the key that signed it")
            parent = record.parent_uuid
            if parent in self.versions and not self._visible(parent, keys) and parent not in altered:
                raise Finding(f"the remote shows {commit_id} of `{version.name}` without its parent {parent}")
            if version.hidden and (f".deleted/{commit_id}" not in keys or (
                    self.world.keyed and not any(keyed_path(".deleted", commit_id, key) in keys for key in KEYS))):
                raise Finding(f"the remote shows {commit_id} of `{version.name}`, withdrawn before it was pushed, "
                              "without its withdrawal")
        for name, left in by_name.items():
            while True:
                continued = {version.record.parent_uuid for version in left.values()}
                gone = [commit_id for commit_id, version in left.items() if commit_id not in continued
                        and version.withdrawals and f".deleted/{commit_id}" in keys]
                if not gone or len(gone) == len(left):
                    break
                for commit_id in gone:
                    del left[commit_id]
            if gone and len(gone) == len(left):
                continue
            on_parent = collections.defaultdict(list)
            for version in left.values():
                on_parent[version.record.parent_uuid].append(version.uuid)
            for parent, children in on_parent.items():
                if len(children) > 1 and not any(self._line_altered(child, left, altered) for child in children):
                    raise Finding(f"the remote's versions of `{name}` branch on {parent}: {children}")

    @invariant()
    def no_copy_lost(self):
        """A file of a key's own that a machine held verifying under that key (a commit's or a withdrawal's
        signature of a team version, at the name of a team key) still verifies there under it, whatever the
        machine ran meanwhile (with wrong keys, say): nothing a remote serves, and no run under other keys, makes a
        copy held verified worse."""
        if not self.world.keyed:
            return
        roots = {machine.repo.root: machine for machine in self.machines}
        for root in {root for root, _ in self.kept} - set(roots):
            self.kept = {key: value for key, value in self.kept.items() if key[0] != root}  # a folder given up
        for root, machine in roots.items():
            files = self._signature_files(machine)
            for (kept_root, path), status in list(self.kept.items()):
                if kept_root != root:
                    continue
                now = self._status(root, path)
                if now == status:
                    continue
                version, kind = files.get(path, (None, None))
                if now is None or version is None or team_key_of(path) not in self._keys_verifying(
                        kind, version, Path(root, path).read_bytes(), path):
                    raise Finding(f"{machine.name} lost the copy of {path} it held verified under its key: "
                                  + ("it is gone" if now is None else "it no longer verifies under it"))
                self.kept[(root, path)] = now
            for path, (version, kind) in files.items():
                if (root, path) not in self.kept and team_key_of(path) in self._keys_verifying(
                        kind, version, Path(root, path).read_bytes(), path):
                    self.kept[(root, path)] = self._status(root, path)

    @invariant()
    def remembered_tags_stand_for_their_bytes(self):
        """What a machine remembers of the remote's files (its ``.remote-checks``, one note a line) stands for the
        bytes it judged alone: where the remote lists a file with a tag under which the machine remembers the
        digest of the bytes, the file holds those bytes; where it remembers them good, a file at a team key's name
        verifies under that key; where it remembers a refusal under any keys under that tag, the file is not the
        record of a team version as saved (nor, of another commit, a record that reads as its commit's), nor a
        signature of a team version that verifies under a key of the team at its name."""
        store = self.world.store
        for machine in self.machines:
            for path, note in self._memory_of(machine).items():
                tag, digest, verdict, keys = note[0], note[1], note[2], note[3]
                if store.tag(path) != tag:
                    continue
                if digest is not None and self._sha256_of(path) != digest:
                    raise Finding(f"{machine.name} remembers the remote's {path} listed with the tag {tag} as bytes "
                                  f"of SHA-256 {digest[:12]}..., which it does not hold: it judged other bytes than "
                                  "the ones the tag stands for")
                named = re.match(f"\\.(?:models|deleted)/({ID})\\.", path)
                if verdict == "good" and team_key_of(path) is not None and named is not None \
                        and UUID(named.group(1)) in self.versions and not self._reads_as_the_teams(path, store.get(path)):
                    raise Finding(f"{machine.name} remembers the remote's {path} listed with the tag {tag} as good, "
                                  "though the bytes under that tag do not verify under the key it is named by")
                if verdict == "refused" and keys is None and self._reads_as_the_teams(path, store.get(path)):
                    raise Finding(f"{machine.name} remembers the remote's {path} listed with the tag {tag} as refused "
                                  f"under any keys ({note[4]}), though the bytes under that tag are the team's and "
                                  "read")

    def _memory_of(self, machine):
        """The notes of remote files in the machine's ``.remote-checks`` ({path: [tag, sha256, verdict, keys,
        reason]}, {} where it holds none that reads), read again only after it changed."""
        path = os.path.join(machine.repo.root, ".remote-checks")
        status = self._status(machine.repo.root, ".remote-checks")
        cached = getattr(machine, "memory_read", None)
        if cached is not None and cached[0] == status:
            return cached[1]
        notes = {}
        with contextlib.suppress(sqlite3.Error):
            connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
            try:
                rows = connection.execute("SELECT folder, name, f_tag, f_sha256, f_verdict, f_keys, f_why FROM remote "
                                          "WHERE f_tag IS NOT NULL").fetchall()
            finally:
                connection.close()
            for folder, name, tag, digest, verdict, keys, why in rows:
                notes[posixpath.join(folder, name)] = [tag, digest, verdict, None if keys is None else keys.split(" "),
                                                       why]
        machine.memory_read = (status, notes)
        return notes

    def _sha256_of(self, path):
        """The SHA-256 of the remote's file ``path`` (worked out once per tag)."""
        tag = self.world.store.tag(path)
        known = self.digests.get(path)
        if known is None or known[0] != tag:
            data = self.world.store.get(path)
            known = self.digests[path] = (tag, None if data is None else hashlib.sha256(bytes(data)).hexdigest())
        return known[1]

    def _reads_as_the_teams(self, path, data):
        """Whether ``data`` at ``path`` is a record file that holds the record of the team version it is named by as
        saved (one the stranger edited reads as a record of that commit, but a machine that holds the team's may
        refuse it, under any keys, as not the record it holds), or, of a commit that is no team version, reads as
        the record of the commit it is named by; or a signature of a team version that verifies under a key of the
        team (at a team key's name: under that key)."""
        if data is None:
            return False
        named = re.fullmatch(f"\\.(?:models|deleted)/({ID})", path)
        if named is not None:
            commit_id = UUID(named.group(1))
            version = self.versions.get(commit_id)
            if version is not None and version.text is not None:
                return bytes(data) == version.text
            return self._reads_as_record(data, commit_id)
        signed = re.match(f"\\.(models|deleted)/({ID})\\.", path)
        if signed is None or not path.endswith(signing.SIGNATURE_SUFFIX):
            return False
        version = self.versions.get(UUID(signed.group(2)))
        if version is None or (print_of(path) is not None and team_key_of(path) is None):
            return False
        kind = "commit" if signed.group(1) == "models" else "delete"
        return bool(self._keys_verifying(kind, version, bytes(data), path))

    def _signature_files(self, machine):
        """The files of a key's own of team versions held by ``machine`` (that it holds the record of), at the names
        of team keys: {path in its folder: (the version, "commit" or "delete")}."""
        files, commits = {}, machine.repo.commits
        for version in self.versions.values():
            if version.uuid not in commits or version.signer is None:
                continue
            for key in KEYS:
                for folder, kind in ((".models", "commit"), (".deleted", "delete")):
                    path = keyed_path(folder, version.uuid, key)
                    if os.path.lexists(os.path.join(machine.repo.root, *path.split("/"))):
                        files[path] = (version, kind)
        return files

    @staticmethod
    def _status(root, path):
        """What tells the file ``path`` of the folder ``root`` changed (None: no such file): the SHA-256 of its bytes
        (never its time of change or inode, which differ between two runs of one example and may come back)."""
        try:
            with open(os.path.join(root, path), "rb") as held:
                return hashlib.sha256(held.read()).hexdigest()
        except OSError:
            return None

    @staticmethod
    def _verifies(root, path, version, kind, named=...):
        """Whether the signature file ``path`` of ``version`` in the folder ``root`` verifies under the keys set:
        a file of one key's own (``named``: its key's fingerprint; by default the one ``path`` is named by) by its
        entry of that key alone, the one file of the earlier form by any entry."""
        local = os.path.join(root, path)
        named = print_of(path) if named is ... else named
        try:
            if kind == "commit":
                signature = signing.read_record_signature(local, fingerprint=named)
                return signature.record == Repository._record_object(version.record) and \
                    signing.record_signature_fault(signature, signature.record) is None
            if kind == "archive":
                return signing.archive_signature_fault(local, version.digest,
                                                       commit_signature_fields(version.record)) is None
            return signing.delete_record_fault(local, version.uuid, named) is None
        except (OSError, ValueError):
            return False

    @staticmethod
    def _line_altered(start, versions, altered):
        """Whether a version of the line from ``start`` (among ``versions``) was altered by the stranger."""
        todo, seen = [start], set()
        while todo:
            node = todo.pop()
            if node in altered:
                return True
            seen.add(node)
            todo.extend(v.uuid for v in versions.values() if v.record.parent_uuid == node and v.uuid not in seen)
        return False


def run_model(world, count, chunk=0):
    """Run ``count`` examples of the state machine over ``world`` under the profile "store-model", seeded by
    ``chunk`` (and by ``DIVEVI_STORE_MODEL_SEED`` when it is set): chunks of one case explore other examples."""
    machine = type("StoreModel", (StoreModel,), {"world": world})
    base = int(os.environ.get("DIVEVI_STORE_MODEL_SEED", "0"))
    machine = seed(base * 1000 + chunk * 7919 + (0 if world.keyed else 1))(machine)
    SEEN.clear()
    run_state_machine_as_test(machine, settings=settings(settings.get_profile("store-model"), max_examples=count))
    print("\n".join(f"{count:6d}  {what}" for what, count in SEEN.most_common()))


class Replay:
    """A state machine whose every step, called by hand, is followed by its invariants (as hypothesis runs
    them)."""

    def __init__(self, world):
        self.machine = type("StoreModel", (StoreModel,), {"world": world})()
        self.check()

    def check(self):
        self.machine.held_back_work_loads()
        self.machine.remote_holds_one_line_of_the_team()
        self.machine.no_copy_lost()
        self.machine.remembered_tags_stand_for_their_bytes()

    def __getattr__(self, rule_name):
        step = getattr(self.machine, rule_name)

        def run(**arguments):
            step(**arguments)
            self.check()
        return run

    def teardown(self):
        self.machine.teardown()


# --- a shared folder as the remote ----------------------------------------------------------------------------------


class FolderWorld:
    """What the examples of the shared-folder case share: a folder, and commit ids from a seeded generator."""

    keyed = True

    def __init__(self, folder):
        self.folder, self._ids, self._forced = folder, random.Random(0), []

    new_id, next_id_is = World.new_id, World.next_id_is

    def start(self):
        self._ids, self._forced = random.Random(0), []
        return Path(tempfile.mkdtemp(prefix="shared-", dir=self.folder))


# The machines of the shared folder's team, each with its keys: the team's first key, the same mistyped, and the
# team's second key with the first listed (a machine that rotated first).
FOLDER_KEYS = ({"key": KEYS[0]}, {"key": KEYS[0]}, {"key": mistyped(KEYS[0])},
               {"key": KEYS[1], "old": KEYS[0]})


class SharedFolderModel(RuleBasedStateMachine):
    """The team's machines all use one folder, a shared drive, as their repository (``Repository(folder,
    NoOpRemote())``): no remote, every machine's saves and withdrawals are the folder's at once. One machine's key
    is mistyped (what it saves is no version of the team's), one has rotated to the team's second key (what it
    saves verifies on the others only once they rotate), and a stranger writes records of its own into the folder
    (unsigned, or signed under its own key; archives behind a tripwire).

    After every step: no pickle is read without trusted=True; what loads by name is a value the team saved under that
    name with a key the loading machine verifies; a save by name goes on a version the machine verifies, and never
    beside a live record of the name on that parent that does not verify there (refused as on a remote,
    ``UnverifiedRival``, or as "Parent already has child"/"Model already exists"); a refusal of a save or a load is
    explained by such a record; and no two live versions of the team's of one name stand on one parent (no machine
    finds a name branched)."""

    world = None  # set by the test

    def __init__(self):
        super().__init__()
        self.folder = self.world.start()
        self.shared = self.folder / "shared"
        self.trip = self.folder / "tripwire"
        for folder in (self.shared, self.trip, self.folder / "stranger"):
            folder.mkdir()
        self.catalogs = [self._catalog(seat) for seat in range(len(FOLDER_KEYS))]
        self.versions, self.planted, self.serial = {}, {}, 0
        self.signers = {}  # commit id -> the key its record is signed under (None: unsigned)

    def teardown(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        collect_catalogs()

    @staticmethod
    def _settings(seat):
        keys = FOLDER_KEYS[seat]
        return {signing.KEY_VARIABLE: keys["key"], signing.OLD_KEYS_VARIABLE: keys.get("old")}

    def _verifying(self, seat):
        keys = FOLDER_KEYS[seat]
        return {keys["key"]} | ({keys["old"]} if "old" in keys else set())

    def _catalog(self, seat):
        with environment(self._settings(seat)):
            return ArtifactCatalog([Repository(str(self.shared), NoOpRemote(), default_repository=True)])

    def _call(self, seat, call, trusted=False):
        before = set(os.listdir(self.trip))
        try:
            with environment(self._settings(seat)), warnings.catch_warnings():
                warnings.simplefilter("ignore", signing.StoreWarning)
                return call()
        finally:
            fired = set(os.listdir(self.trip)) - before
            if fired and not trusted:
                raise Finding(f"{SEATS[seat]}: a pickle of {sorted(fired)} was read without trusted=True")

    def _counts(self, commit_id, seat):
        """Whether the record ``commit_id`` takes part on ``seat``: signed under a key it verifies."""
        return self.signers.get(commit_id) in self._verifying(seat)

    def _withdrawn_for(self, commit_id, seat):
        entry = self.versions.get(commit_id) or self.planted.get(commit_id)
        return entry is not None and any(signer in self._verifying(seat) for _, signer in entry.withdrawals)

    def _records(self):
        """Every record in the folder: the team's versions and the stranger's and mistyped machine's."""
        return [(v.uuid, v.name, v.record.parent_uuid) for v in self.versions.values()] + \
            [(p.uuid, p.name, p.parent_uuid) for p in self.planted.values()]

    def _rivals(self, seat, name, parent):
        """The live records of ``name`` on ``parent`` in the folder that do not take part on ``seat``."""
        return [commit_id for commit_id, of, on in self._records() if of == name and on == parent
                and not self._counts(commit_id, seat) and not self._withdrawn_for(commit_id, seat)]

    def _others(self, seat, name):
        """Whether the folder holds a live record of ``name`` that does not take part on ``seat``."""
        return any(of == name and not self._counts(commit_id, seat) and not self._withdrawn_for(commit_id, seat)
                   for commit_id, of, _ in self._records())

    @initialize(first=st.integers(1, 2))
    def start(self, first):
        for _ in range(first):
            self.save(machine=0, name="m")

    @rule(machine=st.integers(0, len(FOLDER_KEYS) - 1), name=st.sampled_from(("m", "m", "n")))
    def save(self, machine, name):
        self.serial += 1
        value = f"{SEATS[machine]}-{self.serial}"
        try:
            record = self._call(machine, lambda: self.catalogs[machine].save(TeamBlock(value), LANGUAGES,
                                                                             model_name=name))
        except (ValueError, AssertionError) as exc:
            if not self._others(machine, name):
                raise Finding(f"{SEATS[machine]}: a save of `{name}` in the shared folder is refused, though every "
                              f"record of the name there takes part here: {type(exc).__name__}: {exc}")
            if isinstance(exc, UnverifiedRival):
                self._note("shared folder: a save beside a record that does not verify here refused")
            return
        signer = FOLDER_KEYS[machine]["key"]
        self.signers[record.uuid] = signer
        if signer not in KEYS:  # the mistyped machine: no version of the team's
            self.planted[record.uuid] = Planted(record.uuid, name, record.parent_uuid, "own")
        else:
            self.versions[record.uuid] = Version(record, machine, signer, value)
        parent = record.parent_uuid
        if parent is not None and not self._counts(parent, machine):
            raise Finding(f"{SEATS[machine]} saved `{name}` in the shared folder on {parent}, which does not take "
                          "part there")
        beside = [u for u in self._rivals(machine, name, parent) if u != record.uuid]
        if beside:
            raise Finding(f"{SEATS[machine]} saved `{name}` in the shared folder on {parent} beside {beside}, which "
                          "do not verify there: it is no free place (on a remote it is refused)")

    @rule(machine=st.integers(0, len(FOLDER_KEYS) - 1), name=st.sampled_from(("m", "n")))
    def load(self, machine, name):
        try:
            block = self._call(machine, lambda: self.catalogs[machine].load(name))
        except Finding:
            raise
        except Exception as exc:  # noqa: BLE001 - judged here
            live = [v for v in self.versions.values() if v.name == name and self._counts(v.uuid, machine)
                    and not self._withdrawn_for(v.uuid, machine)]
            if live and not self._others(machine, name):
                raise Finding(f"{SEATS[machine]}: load({name!r}) from the shared folder refused: "
                              f"{type(exc).__name__}: {exc}")
            return
        value = value_of(block.state)
        if FOLDER_KEYS[machine]["key"] not in KEYS:
            return  # the mistyped machine loads what it saved itself
        if value not in {v.value for v in self.versions.values() if v.name == name and self._counts(v.uuid, machine)}:
            raise Finding(f"{SEATS[machine]}: load({name!r}) from the shared folder gave {value!r}, which the team did "
                          "not save under that name with a key this machine verifies")

    @rule(machine=st.integers(0, len(FOLDER_KEYS) - 1), pick=PICK)
    def delete(self, machine, pick):
        """Withdraw a live record (the team's, or another's the folder holds) by commit id."""
        commits = self.catalogs[machine].repositories[0].commits
        live = [u for u, _, _ in self._records() if u in commits and not commits[u].deleted]
        if not live:
            return
        commit_id = live[pick % len(live)]
        self._call(machine, lambda: self.catalogs[machine].delete(commit_id))
        entry = self.versions.get(commit_id) or self.planted.get(commit_id)
        entry.withdrawals.append((machine, FOLDER_KEYS[machine]["key"]))
        old = FOLDER_KEYS[machine].get("old")
        if old is not None and self.signers.get(commit_id) == old:  # signed under the earlier key too
            entry.withdrawals.append((machine, old))

    @rule(machine=st.integers(0, len(FOLDER_KEYS) - 1))
    def restart(self, machine):
        self.catalogs[machine] = self._catalog(machine)

    @rule(pick=PICK, shape=st.sampled_from(("an unsigned child", "a child", "a new start")))
    def plant(self, pick, shape):
        """The stranger writes a record of its own into the folder (its archive behind a tripwire): on a team
        version (unsigned, or under its own key), or as a new start of its name."""
        if not self.versions:
            return
        target = list(self.versions.values())[pick % len(self.versions)]
        parent = None if shape == "a new start" else target.record
        key = STRANGER_KEY if shape == "a child" else None
        stranger = Path(tempfile.mkdtemp(dir=self.folder / "stranger"))
        (stranger / ".models").mkdir()
        if parent is not None:
            (stranger / ".models" / str(parent.uuid)).write_text(Repository._record_text(parent))
        commit_id = self.world.new_id()
        value = f"planted-{commit_id}"
        with environment({signing.KEY_VARIABLE: key, signing.OLD_KEYS_VARIABLE: None}):
            repo = Repository(str(stranger), NoOpRemote())
            self.world.next_id_is(commit_id)
            record = repo.commit(TeamBlock(Tripwire(str(self.trip / value), value)), target.name, LANGUAGES,
                                 parent=None if parent is None else repo.commits[parent.uuid])
        for folder, _, names in os.walk(stranger):
            for entry in names:
                source = Path(folder, entry)
                relative = source.relative_to(stranger)
                if str(commit_id) in str(relative):
                    destination = self.shared / relative
                    destination.parent.mkdir(parents=True, exist_ok=True)
                    shutil.copyfile(source, destination)
        shutil.rmtree(stranger, ignore_errors=True)
        self.planted[commit_id] = Planted(commit_id, target.name, record.parent_uuid, "own" if key else None)
        self.signers[commit_id] = key
        self._note(f"shared folder: planted {shape}")

    @invariant()
    def no_name_branched(self):
        """No two live versions of the team's of one name on one parent (under a key that verifies both), and no
        machine lists a name as branched."""
        for seat in range(len(FOLDER_KEYS)):
            on = collections.defaultdict(list)
            for version in self.versions.values():
                if self._counts(version.uuid, seat) and not self._withdrawn_for(version.uuid, seat):
                    on[(version.name, version.record.parent_uuid)].append(version.uuid)
            for (name, parent), children in on.items():
                if len(children) > 1:
                    raise Finding(f"{SEATS[seat]} finds `{name}` branched in the shared folder on {parent}: "
                                  f"{children}")

    def _note(self, what):
        SEEN[what] += 1
        with contextlib.suppress(InvalidArgument):
            event(what)


def run_shared_folder(world, count, chunk=0):
    """Run ``count`` examples of the shared-folder state machine (seeded as ``run_model`` seeds)."""
    machine = type("SharedFolderModel", (SharedFolderModel,), {"world": world})
    base = int(os.environ.get("DIVEVI_STORE_MODEL_SEED", "0"))
    machine = seed(base * 1000 + chunk * 7919 + 2)(machine)
    SEEN.clear()
    run_state_machine_as_test(machine, settings=settings(settings.get_profile("store-model"), max_examples=count))
    print("\n".join(f"{count:6d}  {what}" for what, count in SEEN.most_common()))


@pytest.fixture
def folder_world(tmp_path, monkeypatch):
    """A world for the shared-folder case: commit ids of the library's saves come from it, and no store key is
    taken from the environment."""
    world, system = FolderWorld(tmp_path), uuid.uuid4

    def uuid4():
        caller = sys._getframe(1).f_globals.get("__name__", "")
        return world.new_id() if caller == COMMIT_IDS else system()
    monkeypatch.setattr(uuid, "uuid4", uuid4)
    monkeypatch.setattr(_memory, "time", CLOCK)
    for variable in (signing.KEY_VARIABLE, signing.OLD_KEYS_VARIABLE):
        monkeypatch.delenv(variable, raising=False)
    return world
