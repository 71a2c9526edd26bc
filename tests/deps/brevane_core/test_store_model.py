"""The model store as a whole, run by hypothesis' rule-based state machine: machines with their own repository
folders over one remote, a team that follows every error's way out as it is written, and someone who writes the
remote's files directly without the key.

The actors: three machines of the team (with the team's store key, or, in the other mode, a team without one)
and a writer without the key (a member of the team who never set it). Their rules save, withdraw, push, push
one commit, fetch, load, restart, follow a refusal's way out (in full, or stopped after any of its lines, the
process ended there; a save or push refused for versions signed under an earlier key that is not listed: list
it, or save on those versions as the refusal's code says), rotate the key (listing the earlier keys, or
forgetting to) and sync; the stranger's
rules plant records of every shape beside the team's versions, plant signatures and delete records, edit
records and swap, junk or remove files that are there. Every archive that the team must never load without
``trusted=True`` (the stranger's, and the writer's in the mode with a key) holds a pickle that creates a file
when it is read: the tripwire. The remote is our loopback S3 store or s3rver.

The model keeps every version the team saved (by whom, under which key, the value its block holds, who
withdrew it), what the stranger planted or altered, and each machine's last refusal of a push with its way
out. After every step:

- nothing that was not saved under a key the team verifies with loads without ``trusted=True``: the tripwire
  never fires in such a call, and what loads is a value the team saved under such a key (for a load by commit
  id: that commit's value);
- a version that push held back loads by its commit id (or its work by the commit that saved it again) on the
  machine that holds it, at every moment of its way out;
- right after a push, every version its machine saved is on the remote or named by the push's refusal or in
  the commits it returns (left out for a missing archive);
- the remote holds no branch of the team's signed versions and no such version without its parent, under
  every key the team used (a branch that listing a forgotten key would show is one).

After a sync (every machine pushes and follows each refusal's way out until its push returns, round after round
until nothing more reaches the remote, then fetches),
every name with a live version of the team loads by name on every machine of the team, the same value
everywhere, every listed version is the team's, and each machine in turn saves the name by name on the
version the previous one saved. Names whose files on the remote the stranger edited, junked or removed
(rather than added to) are not held to that: what the remote no longer serves cannot load; without a key
nothing shows that a delete record or an edited record is a stranger's either.

Runs: ``DIVEVI_STORE_MODEL_EXAMPLES`` sets the examples of each case (in CI 80 over the loopback store and 20
over s3rver, with and without a key: 200 repeatable examples, the file under two minutes on one worker),
``DIVEVI_STORE_MODEL_STEPS`` the steps of an example, and ``DIVEVI_STORE_MODEL_SEED`` explores other examples
than the repeatable CI ones.
"""
import collections
import contextlib
import operator
import os
import random
import re
import shutil
import tempfile
import uuid
from dataclasses import dataclass, field
from pathlib import Path
from uuid import UUID

import pytest
from catalog_blocks import TeamBlock
from hypothesis import HealthCheck, event, seed, settings, strategies as st
from hypothesis.errors import InvalidArgument
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule, run_state_machine_as_test
from test_s3_stores import LoopbackBucket, remote_of
from test_store_signatures import forge, unsigned_archive

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository

ACTORS = ("alice", "bob", "carol", "dana")
TEAM = (0, 1, 2)
WRITER = 3  # a member of the team without the key
NAMES = ("m", "n")
NAME = st.sampled_from(("m", "m", "m", "n"))  # mostly one name: its versions meet more often
LANGUAGES = ["en"]
KEYS = tuple(f"the team's {which} store key" for which in ("first", "second", "third", "fourth"))  # no commas
ID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
# The ways on from a save refused for versions signed under a key the team forgot to list.
ELSEWHERE_WAYS = ("list the earlier key", "save on their latest")
PICK = st.integers(0, 1 << 16)  # an index into a list the model makes, taken modulo its length

# The examples of each case: in CI 200 in all, most over the loopback store (s3rver answers slower);
# DIVEVI_STORE_MODEL_EXAMPLES sets every case's.
EXAMPLES = os.environ.get("DIVEVI_STORE_MODEL_EXAMPLES")
LOOPBACK_EXAMPLES, S3RVER_EXAMPLES = (int(EXAMPLES),) * 2 if EXAMPLES else (80, 20)
settings.register_profile(
    "store-model", max_examples=LOOPBACK_EXAMPLES,
    stateful_step_count=int(os.environ.get("DIVEVI_STORE_MODEL_STEPS", "30")), deadline=None, database=None,
    derandomize="DIVEVI_STORE_MODEL_SEED" not in os.environ, print_blob=False,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.filter_too_much, HealthCheck.data_too_large])


SEEN = collections.Counter()  # what the examples of this process met, for the run's report


def _set_environment(values):
    """Set each environment variable of ``values`` to its value, or unset it where the value is None."""
    for variable, value in values.items():
        if value is None:
            os.environ.pop(variable, None)
        else:
            os.environ[variable] = value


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


# --- the remote and the world of one test -------------------------------------------------------------------------


class LoopbackStore:
    """A bucket of our loopback S3 store, whose objects the stranger edits in place."""

    def __init__(self, s3_store):
        self.bucket = LoopbackBucket(s3_store)
        self.objects = s3_store.buckets[self.bucket.bucket]

    def remote(self):
        return remote_of(self.bucket)

    def put(self, key, data):
        self.bucket.put(key, data)

    def get(self, key):
        return self.objects.get(key)

    def remove(self, key):
        self.objects.pop(key, None)

    def keys(self):
        return set(self.objects)

    def clear(self):
        self.objects.clear()


class S3rverStore:
    """A bucket of s3rver, edited through its own S3 interface."""

    def __init__(self, bucket):
        self.bucket = bucket

    def remote(self):
        return remote_of(self.bucket)

    def put(self, key, data):
        self.bucket.put(key, data)

    def get(self, key):
        try:
            return self.bucket.client.get_object(Bucket=self.bucket.bucket, Key=key)["Body"].read()
        except self.bucket.client.exceptions.NoSuchKey:
            return None

    def remove(self, key):
        self.bucket.client.delete_object(Bucket=self.bucket.bucket, Key=key)

    def keys(self):
        return set(self.bucket.keys())

    def clear(self):
        keys = sorted(self.keys())
        for start in range(0, len(keys), 1000):
            self.bucket.client.delete_objects(Bucket=self.bucket.bucket, Delete={
                "Objects": [{"Key": key} for key in keys[start:start + 1000]]})


class World:
    """What the examples of one test share: the mode (a team with its key or without one), the store, one
    remote client per actor and a folder; each example starts with an empty bucket and fresh commit ids
    drawn from a seeded generator (the folders' listing order follows the ids, so a run repeats)."""

    def __init__(self, keyed, store, folder):
        self.keyed, self.store, self.folder = keyed, store, folder
        self.remotes = [store.remote() for _ in ACTORS]
        self._ids = random.Random(0)

    def new_id(self):
        return uuid.UUID(int=self._ids.getrandbits(128), version=4)

    def start(self):
        self._ids = random.Random(0)
        self.store.clear()
        return Path(tempfile.mkdtemp(prefix="example-", dir=self.folder))


@pytest.fixture
def world_of(s3_store, tmp_path, monkeypatch):
    """``world_of(keyed)``: a world over a loopback S3 bucket (``store`` another store)."""
    worlds = []

    def make(keyed, store=None):
        world = World(keyed, store or LoopbackStore(s3_store), tmp_path)
        monkeypatch.setattr(uuid, "uuid4", world.new_id)
        worlds.append(world)
        return world

    for variable in (signing.KEY_VARIABLE, signing.OLD_KEYS_VARIABLE):
        monkeypatch.delenv(variable, raising=False)
    return make


# --- the model ----------------------------------------------------------------------------------------------------


@dataclass
class Version:
    """A version the team saved: by which actor, signed under which key (None: unsigned), holding which value,
    and the signers of its withdrawals (None: an unsigned one)."""

    record: object
    actor: int
    signer: object
    value: str
    withdrawals: list = field(default_factory=list)

    @property
    def uuid(self):
        return self.record.uuid

    @property
    def name(self):
        return self.record.name


@dataclass
class WayOut:
    """A push's refusal held by a machine, and how far its code has run (the first line saves the work again)."""

    message: str
    name: str = None
    latest: UUID = None
    lines: list = field(default_factory=list)
    done: int = 0


class StoreModel(RuleBasedStateMachine):
    world = None  # set by the test

    def __init__(self):
        super().__init__()
        self.folder = self.world.start()
        self.trip = self.folder / "tripwire"
        self.trip.mkdir()
        self.catalogs = [self._catalog(actor) for actor in range(len(ACTORS))]
        self.versions = {}  # commit id -> Version, in the order saved
        self.planted = {}  # commit id -> the name of a record the stranger planted
        self.excused = set()  # names whose files on the remote the stranger altered or removed
        self.edited = set()  # names of which the stranger edited a record
        self.keys = [KEYS[0]]
        self.listed = True  # the earlier keys are listed in DIVEVI_STORE_OLD_KEYS
        self.way = {}  # actor -> WayOut of its last push's refusal
        self.pending = {}  # actor -> {held-back latest version: its value}
        self.serial = 0

    def teardown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    # --- the actors ---------------------------------------------------------------------------------------------

    def _catalog(self, actor):
        root = str(self.folder / ACTORS[actor])
        return ArtifactCatalog([Repository(root, self.world.remotes[actor], default_repository=True)])

    def _repo(self, actor):
        return self.catalogs[actor].repositories[0]

    def _keyed(self, actor):
        return self.world.keyed and actor != WRITER

    def _signer(self, actor):
        return self.keys[-1] if self._keyed(actor) else None

    def _verifying(self):
        return set(self.keys) if self.listed else {self.keys[-1]}

    @contextlib.contextmanager
    def _environment(self, actor):
        values = {signing.KEY_VARIABLE: None, signing.OLD_KEYS_VARIABLE: None}
        if self._keyed(actor):
            values[signing.KEY_VARIABLE] = self.keys[-1]
            if self.listed and len(self.keys) > 1:
                values[signing.OLD_KEYS_VARIABLE] = ",".join(self.keys[:-1])
        saved = {variable: os.environ.get(variable) for variable in values}
        try:
            _set_environment(values)
            yield
        finally:
            _set_environment(saved)

    def _call(self, actor, call, trusted=False):
        """Run ``call`` as ``actor`` (its store key set or not); a pickle that a tripwire shows was read in a call
        without trusted=True is a finding."""
        before = set(os.listdir(self.trip))
        try:
            with self._environment(actor):
                return call()
        finally:
            fired = set(os.listdir(self.trip)) - before
            if fired:
                self._note("a tripwire fired in a call with trusted=True")
            if fired and not trusted:
                raise Finding(f"{ACTORS[actor]}: a pickle of {sorted(fired)} was read without trusted=True")

    def _note(self, what):
        """Count ``what`` for the run's report (printed with -s) and as a hypothesis event."""
        SEEN[what] += 1
        with contextlib.suppress(InvalidArgument):  # a step replayed outside hypothesis
            event(what)

    def _value(self, actor):
        self.serial += 1
        return f"{ACTORS[actor]}-{self.serial}"

    def _block(self, actor, value):
        """The block an actor saves: the writer's, where the team has a key, behind a tripwire."""
        if self.world.keyed and actor == WRITER:
            return TeamBlock(Tripwire(str(self.trip / value), value))
        return TeamBlock(value)

    def _saved(self, actor, record, value):
        self.versions[record.uuid] = Version(record, actor, self._signer(actor), value)
        return record

    def _withdrawn(self, actor, commit_id):
        version = self.versions.get(commit_id)
        if version is not None:
            version.withdrawals.append(self._signer(actor))

    def _counts(self, version, every_key=False):
        """Whether a version takes part for the team's machines: signed under a key they verify with (or, with
        ``every_key``, under any of the team's keys: it takes part once the team lists them all)."""
        if not self.world.keyed:
            return True
        return version.signer is not None if every_key else version.signer in self._verifying()

    def _live(self, version, every_key=False):
        if self.world.keyed:
            return not any(signer is not None if every_key else signer in self._verifying()
                           for signer in version.withdrawals)
        return not version.withdrawals

    def _team_values(self, name=None):
        return {v.value for v in self.versions.values() if self._counts(v) and name in (None, v.name)}

    def _remote_keys(self):
        return self.world.store.keys()

    def _on_remote(self, keys):
        return [v for v in self.versions.values() if f".models/{v.uuid}" in keys]

    # --- loads ---------------------------------------------------------------------------------------------------

    def _checked_load(self, actor, model, trusted):
        """Load ``model`` as ``actor``; returns (value, None) or (None, the error). A load without trusted=True
        that succeeds must give a value the team saved under a key it verifies with."""
        catalog = self.catalogs[actor]
        kwargs = {"trusted": True} if trusted else {}
        try:
            block = self._call(actor, lambda: catalog.load(model, **kwargs), trusted=trusted)
        except Finding:
            raise
        except Exception as exc:  # noqa: BLE001 - judged here and by the caller
            name = model if isinstance(model, str) else (
                self.versions[model].name if model in self.versions else self.planted.get(model))
            if not isinstance(exc, (ValueError, AssertionError)) and name not in self.excused:
                raise Finding(f"{ACTORS[actor]}: load({model!r}) failed: {type(exc).__name__}: {exc}") from exc
            self._note(f"a load {'with' if trusted else 'without'} trusted=True refused: {type(exc).__name__}")
            return None, exc
        self._note(f"a load {'with' if trusted else 'without'} trusted=True by {type(model).__name__}")
        value = block.state
        if not trusted:
            if not self._keyed(actor):
                raise Finding(f"{ACTORS[actor]} loaded {model} from a remote without a key nor trusted=True")
            if isinstance(model, UUID):
                version = self.versions.get(model)
                if version is None or not self._counts(version) or version.value != value:
                    raise Finding(f"{ACTORS[actor]}: load({model}) gave {value!r}, which is not that commit as the "
                                  "team saved it under a key it verifies with")
            elif value not in self._team_values(model):
                raise Finding(f"{ACTORS[actor]}: load({model!r}) gave {value!r}, which the team did not save under "
                              "that name with a key it verifies with")
        return value, None

    def _load_following(self, actor, model):
        """Load as the actor does (with trusted=True when it has no key), following each refusal's way out as it
        is written; returns (value, None) or (None, the last error)."""
        trusted = not self._keyed(actor)
        for _ in range(4):
            value, error = self._checked_load(actor, model, trusted)
            if error is None or not self._follow_refusal(actor, model, error):
                return value, error
        return value, error

    def _follow_refusal(self, actor, model, error):
        """Do what a refusal of a load says, where the team would; returns whether anything was done."""
        message = str(error)
        if isinstance(error, signing.AlteredArchiveError) and signing.OLD_KEYS_VARIABLE in message \
                and not self.listed:
            self._note("a refusal named the earlier keys: listed")
            self.listed = True  # "if your team rotated its key, list the earlier key in DIVEVI_STORE_OLD_KEYS"
            return True
        if isinstance(error, signing.UnsignedArchiveError) and "trusted=True and save it again" in message:
            # "If you trust where it came from, load it with trusted=True and save it again": the team trusts
            # what its own members saved, and nothing else.
            found = re.search(f"commit ({ID})", message)
            version = self.versions.get(UUID(found.group(1))) if found else None
            if version is None:
                return False
            code = re.search(f"catalog.load\\(UUID\\('({ID})'\\), trusted=True\\)", message)
            if code is None or UUID(code.group(1)) != version.uuid:
                raise Finding(f"{ACTORS[actor]}: the way out of `{message}` names no load by commit id")
            value, failed = self._checked_load(actor, version.uuid, trusted=True)
            if failed is not None and version.name in self.excused:
                self._note("a way out's load failed: the stranger removed or altered what it loads")
                return False
            if failed is not None:
                raise Finding(f"{ACTORS[actor]}: the way out of `{message}` does not load: {failed}")
            self._note("an unsigned version of the team loaded with trusted=True and saved again")
            self._save(actor, version.name, value)
            return True
        if isinstance(error, AssertionError):
            name = model if isinstance(model, str) else None
            return self._follow_branched(actor, name, message)
        return False

    # --- pushes and their ways out --------------------------------------------------------------------------------

    def _push(self, actor):
        """Push as ``actor``; returns the refusal's text ("" when it returned)."""
        repo = self._repo(actor)
        try:
            left_out, message = self._call(actor, repo.push), ""
        except ValueError as exc:
            left_out, message = [], str(exc)
        self._pushed(actor, left_out, message)
        return message

    def _pushed(self, actor, left_out, message, whole=True):
        """After a push: every version this actor saved is on the remote, named by the refusal, or left out;
        the refusal's way out is the actor's now (``whole``: false for a refusal of push_one)."""
        if not whole:
            self._hold(actor, message)
            return
        keys = self._remote_keys()
        left = {record.uuid for record in left_out}
        for version in self.versions.values():
            if version.actor == actor and f".models/{version.uuid}" not in keys and version.uuid not in left \
                    and str(version.uuid) not in message:
                raise Finding(f"{ACTORS[actor]}'s push returned, but its version {version.uuid} of "
                              f"`{version.name}` is not on the remote and not named: {message!r}")
        for latest, value in self.pending.pop(actor, {}).items():
            if str(latest) not in message and self.versions[latest].name not in self.excused and not any(
                    v.value == value and f".models/{v.uuid}" in keys for v in self.versions.values()):
                raise Finding(f"{ACTORS[actor]}: the held-back work of {latest} is no longer named and not on "
                              f"the remote")
        self.way.pop(actor, None)
        if message:
            self._hold(actor, message)

    def _hold(self, actor, message):
        way = self._way_out(message)
        self._note("a push held back" + (" (a way out as code)" if way.lines else " (no code)"))
        self.way[actor] = way
        held = self.versions.get(way.latest)
        if held is not None and held.actor == actor:  # its own work (another's: a record removed on the remote)
            self.pending.setdefault(actor, {})[way.latest] = held.value

    @staticmethod
    def _way_out(message):
        """The first refusal of ``message`` (refusals are joined by new lines, each starting "Cannot push
        commit") that gives code to run, else the first; its code, one statement per line."""
        parts = re.split(r"\n(?=Cannot push commit )", message)
        held = [p for p in parts if not p.endswith("; it was left out, and every other commit was pushed.")]
        part = next((p for p in parts if "skip the first line):\n" in p), (held or parts)[0])
        way = WayOut(part)
        named = re.match(r"Cannot push commit " + ID + r" of model `([^`]*)`", part)
        way.name = named.group(1) if named else None
        if "skip the first line):\n" in part:
            way.lines = part.split("skip the first line):\n", 1)[1].splitlines()
            way.latest = UUID(re.search(f"save your latest version ({ID})", part).group(1))
        return way

    def _run_line(self, actor, line):
        """Run one line of a way out as written, with the names the message gives them."""
        self._note("a way out's line run: " + ("push" if ".push()" in line else "save" if ".commit(" in line
                                               else "delete"))
        catalog, repo = self.catalogs[actor], self._repo(actor)
        scope = {"catalog": catalog, "repository": repo, "UUID": UUID}
        trusted = "trusted=True" in line
        if line.strip().endswith(".push()"):
            try:
                left_out, message = self._call(actor, lambda: eval(line, scope)), ""
            except ValueError as exc:
                left_out, message = [], str(exc)
            self._pushed(actor, left_out, message)
            return message
        if ".commit(" in line:
            source = UUID(re.search(f"catalog.load\\(UUID\\('({ID})'\\)", line).group(1))
            try:
                record = self._call(actor, lambda: eval(line, scope), trusted=trusted)
            except Finding:
                raise
            except Exception as exc:  # noqa: BLE001 - judged here
                if isinstance(exc, signing.AlteredArchiveError) and signing.OLD_KEYS_VARIABLE in str(exc) \
                        and not self.listed:
                    # What the line loads is signed under an earlier key the team forgot: list it, as the load's
                    # refusal says, and run the line again.
                    self._note("a way out's load named the earlier keys: listed")
                    self.listed = True
                    return self._run_line(actor, line)
                name = re.search(r"\), '([^']*)', \[", line).group(1)
                if name in self.excused or (name in self.edited and not self._keyed(actor)):
                    # What the line names was removed or altered on the remote (without a key nothing shows that a
                    # record was edited).
                    self._note("a way out's save failed: the stranger removed or altered what it loads")
                    way = self.way.pop(actor, None)
                    if way is not None:
                        self.pending.get(actor, {}).pop(way.latest, None)
                    return ""
                self._stale(actor, line, exc)
                return self._push(actor)  # the remote moved on since the refusal: push again for a fresh one
            self._saved(actor, record, self.versions[source].value)
            return None
        self._call(actor, lambda: exec(line, scope), trusted=trusted)
        for commit_id in re.findall(f"catalog.delete\\(UUID\\('({ID})'\\)\\)", line):
            self._withdrawn(actor, UUID(commit_id))
        return None

    def _stale(self, actor, line, error):
        """A save of a way out refused: sound only when the version it saves on has a live successor of that name
        here since (the remote moved on after the refusal)."""
        parent = UUID(re.search(f"commits\\[UUID\\('({ID})'\\)\\]", line).group(1))
        name = re.search(r"\), '([^']*)', \[", line).group(1)
        self._note("a way out's save refused: the remote moved on")
        if "Parent already has child" in str(error) and any(
                r.parent_uuid == parent and r.name == name and not r.deleted
                for r in self._repo(actor).members().values()):
            return
        raise Finding(f"{ACTORS[actor]}: the way out's line `{line}` is refused: {error}")

    def _follow(self, actor, stop=None):
        """Follow the way out of the actor's last refusal as written (``stop``: end the process after that many
        lines); returns the refusal of the push that ends it ("" when it returned), None when stopped."""
        way = self.way.get(actor)
        message = way.message
        rival = re.search(f"nothing shows who saved ({ID}): if it is not your team's, withdraw it instead", message)
        if rival is not None and UUID(rival.group(1)) not in self.versions:
            self._note("a stranger's rival withdrawn, as the refusal says")
            self._run_line(actor, f"catalog.delete(UUID('{rival.group(1)}'))")
            return self._push(actor)
        if f"list the earlier key in {signing.OLD_KEYS_VARIABLE} and push again" in message:
            if not self.listed:  # else listed since the refusal: push again (a refusal again ends no settling)
                self._note("a push held back a version under another key: the earlier keys listed")
                self.listed = True
            return self._push(actor)
        if way.lines:
            lines = way.lines
            if way.done == 0 and self._saved_again(actor, way):
                way.done = 1  # "if you saved it again already, skip the first line"
            while way.done < len(lines):
                if stop is not None and stop <= 0:
                    self._note("a way out stopped after a line")
                    self.catalogs[actor] = self._catalog(actor)  # the process ended between two lines
                    return None
                line = lines[way.done]
                way.done += 1
                outcome = self._run_line(actor, line)
                if outcome is not None:  # a push: its refusal is the actor's way out now
                    return outcome
                stop = None if stop is None else stop - 1
            return self._push(actor)
        broken = message.split("Mend the history first, as this says, then push again: ", 1)
        if len(broken) == 2 and self._follow_branched(actor, way.name, broken[1]):
            return self._push(actor)
        raise Finding(f"{ACTORS[actor]}: a refusal of push whose way out cannot be followed: {message}")

    def _saved_again(self, actor, way):
        held = self.versions.get(way.latest)
        return held is not None and any(
            v.actor == actor and v.value == held.value and v.uuid != held.uuid and self._live(v)
            and v.record.parent_uuid != held.record.parent_uuid for v in self.versions.values())

    def _settle(self, actor):
        """Push, and follow each refusal's way out until a push returns."""
        message = self._push(actor)
        for _ in range(8):
            if not message:
                return
            message = self._follow(actor)
        raise Finding(f"{ACTORS[actor]}: following the ways out does not end: {message}")

    def _follow_branched(self, actor, name, message):
        """Follow the way out of a history that branches, as it is written: keep one of the lines it names (the
        remote's, the team's), save the latest version of each other line that holds the team's work again on
        the kept line's latest, delete every version of the other lines by commit id, and push the repository.
        Returns whether it did."""
        if actor in self.way and self.way[actor].name == name and self.way[actor].lines:
            self._settle(actor)  # the concrete way out of this machine's own held-back line
            return True
        what = re.search(r"do not form one unbranched history: (.*?) \(saved on two machines", message)
        if what is None:
            return False
        fork = what.group(1).split("; ")[0]
        lines = [(UUID(start), int(after or 0), UUID(latest or start)) for start, after, latest in re.findall(
            f"({ID})(?: \\(and (\\d+) after it, the latest ({ID})\\))?", fork.rsplit(" all follow version ", 1)[0])]
        if len(lines) < 2:
            return False
        listed = message.rsplit("Versions: ", 1)[1]
        parents = {UUID(child): (None if parent == "None" else UUID(parent))
                   for child, parent in re.findall(f"({ID}) \\(parent ({ID}|None)\\)", listed)}

        def members(start, after):
            """The versions of the line from ``start``: ``start`` and the ``after`` versions that follow it."""
            found, todo = [], [start]
            while todo:
                found.append(todo.pop())
                todo.extend(child for child, parent in parents.items() if parent == found[-1])
            if len(found) != after + 1:
                raise Finding(f"{ACTORS[actor]}: the way out of a branched history names the line from {start} "
                              f"but not all of its {after + 1} versions: {message}")
            return found

        def good(commit_id):
            version = self.versions.get(commit_id)
            return version is not None and (self._counts(version) or not self._keyed(actor))

        keys = self._remote_keys()
        ranked = sorted(lines, key=lambda line: (f".models/{line[0]}" in keys and f".models/{line[2]}" in keys,
                                                 good(line[2]), line[1]), reverse=True)
        (_, _, tip), others = ranked[0], ranked[1:]
        if self._keyed(actor) and name not in self.excused and all(
                good(line[0]) and good(line[2]) and f".models/{line[0]}" in keys for line in lines):
            raise Finding(f"{ACTORS[actor]}: the team's own signed versions of `{name}` branch: {message}")
        template = re.search(r"first save it again on the latest version of the line you keep \((.*?)\), then "
                             r"delete every version", message)
        withdrawn = [members(start, after) for start, after, _ in others]
        self._note("a branched history's way out followed")
        for (_, _, latest), line in zip(others, withdrawn):
            if good(latest) and self._live(self.versions[latest]) and template is not None:
                self._run_line(actor, template.group(1).replace("<its commit id>", str(latest))
                               .replace("<its languages>", repr(LANGUAGES))
                               .replace("<the latest version you keep>", str(tip)))
        for line in withdrawn:
            self._run_line(actor, "; ".join(f"catalog.delete(UUID('{m}'))" for m in line))
        self._push(actor)
        return True

    # --- the team's rules ---------------------------------------------------------------------------------------

    @rule(actor=st.integers(0, len(ACTORS) - 1), name=NAME, way=st.sampled_from(ELSEWHERE_WAYS))
    def save(self, actor, name, way=ELSEWHERE_WAYS[0]):
        self._save(actor, name, self._value(actor), self._block, way)

    def _save(self, actor, name, value, block=lambda actor, value: TeamBlock(value), way=ELSEWHERE_WAYS[0]):
        catalog = self.catalogs[actor]
        try:
            record = self._call(actor, lambda: catalog.save(block(actor, value), LANGUAGES, model_name=name))
        except AssertionError as exc:
            if not self._follow_branched(actor, name, str(exc)):
                raise Finding(f"{ACTORS[actor]}: save of `{name}` refused with no way out: {exc}")
            return
        except ValueError as exc:
            if str(exc).startswith("Model already exists") and signing.OLD_KEYS_VARIABLE in str(exc):
                self._follow_signed_elsewhere(actor, name, value, block, str(exc), way)
                return
            # Without a key nothing shows that a record was edited: such a refusal is the stranger's doing.
            if name not in self.excused and not (name in self.edited and not self._keyed(actor)):
                raise Finding(f"{ACTORS[actor]}: save of `{name}` by name refused: {exc}")
            return
        self._saved(actor, record, value)

    def _follow_signed_elsewhere(self, actor, name, value, block, message, way):
        """Follow the way on of a save refused because the name's versions are signed under a key that is not
        listed: withdraw them when none is the team's; else list the earlier keys, or save on the latest of them
        as the refusal's code says (``way``)."""
        named = re.search(r"version\(s\) of `[^`]*` \((.*?)\) whose signature", message)
        ids = [UUID(text) for text in named.group(1).split(", ")] if named else []
        scope = {"catalog": self.catalogs[actor], "UUID": UUID}
        if not ids:
            raise Finding(f"{ACTORS[actor]}: a refusal of a save names no versions: {message}")
        if not any(commit_id in self.versions for commit_id in ids):
            code = re.search(r"withdraw them \((.*?)\)(?: \(`repository` [^)]*\))? and save again\.$", message)
            self._note("a save refused for versions under another key: the stranger's withdrawn")
            self._call(actor, lambda: exec(code.group(1), scope))
            for commit_id in ids:
                self._withdrawn(actor, commit_id)
        elif way == ELSEWHERE_WAYS[0] or "without that key: " not in message:
            if self.listed:
                raise Finding(f"{ACTORS[actor]}: a save is refused for the team's versions, whose keys are all "
                              f"listed: {message}")
            self._note("a save refused for versions under another key: the earlier keys listed")
            self.listed = True
        else:
            code = re.search(r"without that key: (.*?)\. If they are none", message).group(1)
            code = code.replace("<your model>", "block").replace("<its languages>", repr(LANGUAGES))
            self._note("a save refused for versions under another key: saved on their latest")
            scope["block"] = block(actor, value)
            self._saved(actor, self._call(actor, lambda: eval(code, scope)), value)
            return
        self._save(actor, name, value, block)

    @rule(actor=st.integers(0, len(ACTORS) - 1), pick=PICK)
    def delete(self, actor, pick):
        """Withdraw a live version this machine holds, by commit id: the team's, or a record of the stranger's."""
        commits = self._repo(actor).commits
        candidates = [u for u in list(self.versions) + list(self.planted) if u in commits and not commits[u].deleted]
        if not candidates:
            return
        commit_id = candidates[pick % len(candidates)]
        self._call(actor, lambda: self.catalogs[actor].delete(commit_id))
        self._withdrawn(actor, commit_id)
        works = self.pending.get(actor, {})
        given_up = self.versions[commit_id].value if commit_id in self.versions else None
        for latest in [latest for latest, value in works.items() if latest == commit_id or value == given_up]:
            del works[latest]  # the user gives up the work of a held-back version (or of its copy saved again)
        way = self.way.get(actor)
        if way is not None and way.latest == commit_id and way.done == 0:
            self.way.pop(actor)  # and the way out that would save it again: the next push says what is left

    @rule(actor=st.integers(0, len(ACTORS) - 1))
    def push(self, actor):
        self._push(actor)

    @rule(actor=st.integers(0, len(ACTORS) - 1), pick=PICK, parent_first=st.booleans())
    def push_one(self, actor, pick, parent_first):
        repo, keys = self._repo(actor), self._remote_keys()
        candidates = [u for u in self.versions if u in repo.commits and f".models/{u}" not in keys]
        if candidates:
            self._push_one(actor, candidates[pick % len(candidates)], parent_first, depth=0)

    def _push_one(self, actor, commit_id, parent_first, depth):
        repo = self._repo(actor)
        try:
            self._call(actor, lambda: repo.push_one(repo.commits[commit_id]))
        except FileNotFoundError:
            return
        except ValueError as exc:
            message = str(exc)
            alone = re.search(r"Push the repository \(repository.push\(\)\), or its parent first "
                              f"\\(repository.push_one\\(repository.commits\\[UUID\\('({ID})'\\)\\]\\)\\)", message)
            if alone is None:  # held back: the refusal names its way out as code
                self._pushed(actor, [], message, whole=False)
                return
            if not parent_first or depth > 3:
                self._push(actor)
                return
            self._push_one(actor, UUID(alone.group(1)), parent_first, depth + 1)
            self._push_one(actor, commit_id, parent_first, depth + 1)

    @rule(actor=st.integers(0, len(ACTORS) - 1))
    def fetch(self, actor):
        repo = self._repo(actor)
        self._call(actor, repo.fetch)

    @rule(actor=st.integers(0, len(ACTORS) - 1))
    def restart(self, actor):
        self.catalogs[actor] = self._catalog(actor)

    @rule(actor=st.integers(0, len(ACTORS) - 1), name=NAME)
    def load_by_name(self, actor, name):
        self._load_following(actor, name)

    @rule(actor=st.integers(0, len(ACTORS) - 1), pick=PICK, trusted=st.booleans())
    def load_by_commit_id(self, actor, pick, trusted):
        """Load a version by its commit id: the team's or a stranger's, as a machine with the key does (without
        trusted=True), or as one without it (with trusted=True, or without: then it must be refused)."""
        candidates = list(self.versions) + list(self.planted)
        if candidates:
            model = candidates[pick % len(candidates)]
            if self._keyed(actor) or not trusted:
                self._checked_load(actor, model, trusted=False)
            else:
                self._checked_load(actor, model, trusted=True)

    @precondition(lambda self: bool(self.way))
    @rule(pick=PICK, stop=st.sampled_from([None, 0, 1, 2]))
    def follow_way_out(self, pick, stop):
        """Follow the way out of a machine's last refused push, in full or ended after ``stop`` lines."""
        actors = sorted(self.way)
        self._follow(actors[pick % len(actors)], stop)

    @precondition(lambda self: self.world.keyed and len(self.keys) < len(KEYS))
    @rule(listed=st.booleans())
    def rotate_key(self, listed):
        """A new key for the team: the earlier ones listed in DIVEVI_STORE_OLD_KEYS, or forgotten."""
        self.keys.append(KEYS[len(self.keys)])
        self.listed = listed

    @rule()
    def sync(self):
        """Every machine pushes and follows each refusal's way out, round after round until no machine holds a way
        out and a round added nothing to the remote (a version one push left out may go, or be held back, once
        another machine's push is in); then every machine fetches and the names are checked."""
        for _ in range(6):
            before = self._remote_keys()
            for actor in range(len(ACTORS)):
                self._settle(actor)
            if not self.way and self._remote_keys() == before:
                break
        for actor in range(len(ACTORS)):
            self.fetch(actor)
        self._check_synced()

    def _synced_actors(self):
        return TEAM if self.world.keyed else tuple(range(len(ACTORS)))

    def _check_synced(self):
        keys = self._remote_keys()
        names = sorted({v.name for v in self._on_remote(keys) if self._counts(v) and self._live(v)} - self.excused)
        planted_values = {f"planted-{commit_id}" for commit_id in self.planted}
        for name in names:
            loaded = {}
            for actor in self._synced_actors():
                value, error = self._load_following(actor, name)
                if error is not None:
                    raise Finding(f"after a sync `{name}` does not load on {ACTORS[actor]}: "
                                  f"{type(error).__name__}: {error}")
                if value not in self._team_values(name) and (self.world.keyed or value not in planted_values):
                    raise Finding(f"after a sync `{name}` loads {value!r} on {ACTORS[actor]}")
                loaded[ACTORS[actor]] = value
                listing = self._call(actor, lambda: self.catalogs[actor].models(show_deleted=True))
                strangers = [r.uuid for r in listing.get(name, ()) if self._keyed(actor) and not (
                    r.uuid in self.versions and self._counts(self.versions[r.uuid]))]
                if strangers:
                    raise Finding(f"{ACTORS[actor]} lists {strangers} as versions of `{name}`")
            self._note("a name checked after a sync")
            if len(set(loaded.values())) > 1:
                raise Finding(f"after a sync the machines load different versions of `{name}`: {loaded}")
            previous = None
            for actor in self._synced_actors():
                value = self._value(actor)
                try:
                    record = self._call(actor, lambda: self.catalogs[actor].save(
                        self._block(actor, value), LANGUAGES, model_name=name))
                except (ValueError, AssertionError) as exc:
                    raise Finding(f"after a sync {ACTORS[actor]} cannot save `{name}` by name: "
                                  f"{type(exc).__name__}: {exc}")
                self._saved(actor, record, value)
                if previous is not None and record.parent_uuid != previous.uuid:
                    raise Finding(f"after a sync {ACTORS[actor]} saved `{name}` on {record.parent_uuid}, not on "
                                  f"the version {previous.uuid} saved just before")
                message = self._push(actor)
                others = set(re.findall(r"Cannot push commit \S+ of model `([^`]*)`", message))
                if message and not (others <= self.excused and f".models/{record.uuid}" in self._remote_keys()):
                    # (a refusal for names whose remote files the stranger altered may never end: they are excused)
                    raise Finding(f"after a sync {ACTORS[actor]}'s push of `{name}` is refused: {message}")
                previous = record

    # --- the stranger's rules -------------------------------------------------------------------------------

    def _target(self, pick, keys, **criteria):
        """A version of the team whose record is on the remote (``criteria``: its attributes)."""
        candidates = [v for v in self._on_remote(keys)
                      if all(getattr(v, attribute) == wanted for attribute, wanted in criteria.items())]
        return candidates[pick % len(candidates)] if candidates else None

    def _trap(self, commit_id):
        """The bytes of an archive whose pickle trips when read."""
        value = f"planted-{commit_id}"
        return unsigned_archive(Tripwire(str(self.trip / value), value), self.folder)

    def _plant(self, record, **changes):
        """A record put on the remote beside ``record``, with an archive behind a tripwire."""
        commit_id = changes.pop("uuid", None) or self.world.new_id()
        changes.setdefault("repo_path", record.repo_path.replace(str(record.uuid), str(commit_id)))
        planted = forge(self.world.store, record, uuid=commit_id, **changes)
        self.world.store.put(planted.repo_path, self._trap(commit_id))
        self.planted[commit_id] = planted.name
        return planted

    def _copy(self, source, target):
        data = self.world.store.get(source)
        if data is not None:
            self.world.store.put(target, data)

    PLANTS = ("its own parent", "a cycle", "a child of another kind", "a rival with copied signatures",
              "a child", "a child with a copied signature", "a new start", "an edited record",
              "a delete signature beforehand", "a delete record", "a signature for an unsigned version")

    @rule(shape=st.sampled_from(PLANTS), pick=PICK)
    def plant(self, shape, pick):
        """Add files to the remote without the key (an edited record rewrites one in the keyed mode, where the
        record's signature holds the record)."""
        keys = self._remote_keys()
        target = self._target(pick, keys)
        if target is None:
            return
        self._note(f"planted: {shape}")
        record, store = target.record, self.world.store
        if shape == "its own parent":
            commit_id = self.world.new_id()
            self._plant(record, uuid=commit_id, parent_uuid=commit_id)
        elif shape == "a cycle":
            x, y = self.world.new_id(), self.world.new_id()
            self._plant(record, uuid=x, parent_uuid=y)
            self._plant(record, uuid=y, parent_uuid=x)
        elif shape == "a child of another kind":
            commit_id = self.world.new_id()
            self._plant(record, uuid=commit_id, parent_uuid=record.uuid, kind="workflow",
                        repo_path=f"workflows/x/y/{record.name}_@{commit_id}.zip")
        elif shape == "a rival with copied signatures":
            rival = self._plant(record, parent_uuid=record.parent_uuid)
            self._copy(record.repo_path, rival.repo_path)
            self._copy(record.repo_path + ".sig", rival.repo_path + ".sig")
            self._copy(f".models/{record.uuid}.sig", f".models/{rival.uuid}.sig")
        elif shape in ("a child", "a child with a copied signature"):
            child = self._plant(record, parent_uuid=record.uuid)
            if shape == "a child with a copied signature":
                self._copy(f".models/{record.uuid}.sig", f".models/{child.uuid}.sig")
                self._copy(record.repo_path + ".sig", child.repo_path + ".sig")
        elif shape == "a new start":
            self._plant(record, parent_uuid=None)
        elif shape == "an edited record":
            forge(store, record, kind="resource", feature="evil", algorithm="evil", languages=["cobol"],
                  module_id="00000000-0000-0000-0000-000000000000", library_version="99",
                  parent_uuid=self.world.new_id())
            self.edited.add(record.name)
            if not self.world.keyed:
                self.excused.add(record.name)
        elif shape == "a delete signature beforehand":
            if f".deleted/{record.uuid}.sig" in keys:
                self.excused.add(record.name)  # a signature there replaced
            store.put(f".deleted/{record.uuid}.sig", b"junk")
        elif shape == "a delete record":
            if f".deleted/{record.uuid}" not in keys:
                store.put(f".deleted/{record.uuid}", Repository._record_text(record).encode())
                if not self.world.keyed:
                    self.excused.add(record.name)  # without a key nothing shows whose withdrawal it is
        else:
            unsigned = self._target(pick, keys, signer=None)
            donor = self._target(pick + 1, keys)
            if unsigned is not None and f".models/{unsigned.uuid}.sig" not in keys and donor is not unsigned:
                self._copy(f".models/{donor.uuid}.sig", f".models/{unsigned.uuid}.sig")
                self._copy(donor.record.repo_path + ".sig", unsigned.record.repo_path + ".sig")

    ALTERATIONS = ("swap the archive", "junk the record's signature", "remove the record", "remove the archive",
                   "remove the record's signature", "remove the delete record", "remove the delete signature")

    @rule(how=st.sampled_from(ALTERATIONS), pick=PICK)
    def alter(self, how, pick):
        """Edit or remove a file of a version of the team that the remote holds."""
        keys = self._remote_keys()
        target = self._target(pick, keys)
        if target is None:
            return
        record, store = target.record, self.world.store
        path = {"swap the archive": record.repo_path, "junk the record's signature": f".models/{record.uuid}.sig",
                "remove the record": f".models/{record.uuid}", "remove the archive": record.repo_path,
                "remove the record's signature": f".models/{record.uuid}.sig",
                "remove the delete record": f".deleted/{record.uuid}",
                "remove the delete signature": f".deleted/{record.uuid}.sig"}[how]
        if path not in keys:
            return
        self._note(f"altered: {how}")
        self.excused.add(record.name)
        if how == "swap the archive":
            store.put(path, self._trap(record.uuid))
        elif how.startswith("junk"):
            store.put(path, b"junk")
        else:
            store.remove(path)

    # --- what holds after every step ------------------------------------------------------------------------

    @invariant()
    def held_back_work_loads(self):
        """The work of a held-back version loads on its machine: by the version's commit id, or by the commit
        that saved it again."""
        for actor, works in self.pending.items():
            for latest, value in works.items():
                candidates = [latest] + [v.uuid for v in self.versions.values()
                                         if v.actor == actor and v.value == value and v.uuid != latest]
                loaded = []
                for commit_id in candidates:
                    if commit_id in self._repo(actor).commits and not self._repo(actor).commits[commit_id].deleted:
                        got, error = self._checked_load(actor, commit_id, trusted=not self._keyed(actor))
                        if isinstance(error, signing.AlteredArchiveError) and not self.listed \
                                and signing.OLD_KEYS_VARIABLE in str(error):
                            # Signed under an earlier key the team forgot to list: it loads once that is listed,
                            # as the refusal says.
                            self.listed = True
                            try:
                                got, error = self._checked_load(actor, commit_id, trusted=False)
                            finally:
                                self.listed = False
                        if error is None and got == value:
                            self._note("held-back work loaded")
                            break
                        loaded.append(f"{commit_id}: {error or got}")
                else:
                    raise Finding(f"{ACTORS[actor]}: the held-back work of {latest} does not load: {loaded}")

    @invariant()
    def remote_holds_one_line_of_the_team(self):
        """The team's versions as the remote holds them, under every key the team used (what takes part once it
        lists them all): no parent missing, and once the withdrawn versions that none continues are left out,
        round by round, no two versions of a name on one parent and no two starts (unless only withdrawn starts
        are left: the name has no live version)."""
        keys = self._remote_keys()
        by_name = collections.defaultdict(dict)
        for version in self._on_remote(keys):
            if not self._counts(version, every_key=True) or version.name in self.excused:
                continue
            parent = version.record.parent_uuid
            if parent is not None and parent in self.versions and f".models/{parent}" not in keys \
                    and self.versions[parent].name not in self.excused:
                raise Finding(f"the remote holds {version.uuid} of `{version.name}` without its parent {parent}")
            by_name[version.name][version.uuid] = version
        for name, left in by_name.items():
            while True:
                continued = {version.record.parent_uuid for version in left.values()}
                gone = [commit_id for commit_id, version in left.items() if commit_id not in continued
                        and not self._live(version, every_key=True) and f".deleted/{commit_id}" in keys]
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
                if len(children) > 1:
                    raise Finding(f"the remote's versions of `{name}` branch on {parent}: {children}")


def run_model(world, examples=LOOPBACK_EXAMPLES):
    """Run ``examples`` examples of the state machine over ``world`` under the profile "store-model" (seeded by
    ``DIVEVI_STORE_MODEL_SEED`` when it is set)."""
    machine = type("StoreModel", (StoreModel,), {"world": world})
    if "DIVEVI_STORE_MODEL_SEED" in os.environ:
        machine = seed(int(os.environ["DIVEVI_STORE_MODEL_SEED"]))(machine)
    SEEN.clear()
    run_state_machine_as_test(machine, settings=settings(settings.get_profile("store-model"), max_examples=examples))
    print("\n".join(f"{count:6d}  {what}" for what, count in SEEN.most_common()))


@pytest.mark.parametrize("keyed", [True, False], ids=["key", "no key"])
def test_the_store_keeps_its_rules_over_any_sequence_of_steps(world_of, keyed):
    run_model(world_of(keyed))


@pytest.mark.parametrize("keyed", [True, False], ids=["key", "no key"])
def test_the_store_keeps_its_rules_over_s3rver(world_of, s3rver, keyed):
    run_model(world_of(keyed, S3rverStore(s3rver)), S3RVER_EXAMPLES)


# --- sequences the machine found, replayed step by step ---------------------------------------------------------


class Replay:
    """A state machine whose every step, called by hand, is followed by its invariants (as hypothesis runs
    them)."""

    def __init__(self, world):
        self.machine = type("StoreModel", (StoreModel,), {"world": world})()
        self.check()

    def check(self):
        self.machine.held_back_work_loads()
        self.machine.remote_holds_one_line_of_the_team()

    def __getattr__(self, rule):
        step = getattr(self.machine, rule)

        def run(**arguments):
            step(**arguments)
            self.check()
        return run

    def teardown(self):
        self.machine.teardown()


@pytest.mark.parametrize("way", ELSEWHERE_WAYS)
def test_a_save_while_the_earlier_key_is_not_listed_leaves_one_history_once_it_is(world_of, way):
    """The team rotates its key and forgets to list the earlier one. A save of a name whose versions were all
    signed under it is refused ("Model already exists") instead of starting a second history, which would branch
    the name once the earlier key is listed; both ways on that the refusal names keep one history."""
    state = Replay(world_of(True))
    state.save(actor=0, name="n")
    state.rotate_key(listed=False)
    state.save(actor=0, name="n", way=way)
    first, second = state.machine.versions.values()
    assert second.record.parent_uuid == first.uuid
    state.sync()
    state.rotate_key(listed=True)
    state.sync()
    state.teardown()


def test_a_name_whose_only_version_was_withdrawn_does_not_exist_on_a_machine_with_the_key(world_of):
    """The writer without the key saves a name and a machine with the key withdraws that version: a load of the
    name is no refusal naming a way out (a load of that version with trusted=True, which would say the model does
    not exist), but "Model does not exist" itself."""
    state = Replay(world_of(True))
    state.save(actor=WRITER, name="n")
    state.sync()
    state.delete(actor=0, pick=0)
    state.load_by_name(actor=0, name="n")
    _, error = state.machine._checked_load(0, "n", trusted=False)
    assert type(error) is ValueError and str(error) == "Model does not exist"
    state.teardown()


def test_versions_saved_on_two_machines_before_a_forgotten_key_rotation_never_branch_the_remote(world_of):
    """Two machines save a new name, neither pushes, and the team rotates its key without listing the earlier one.
    The second push holds its version back (it is signed under a key that is not listed, so nothing shows that it
    branches the name) instead of sending a second start of the name, which would be there once the key is
    listed; listing it, as the refusal says, turns it into a hold-back whose way out keeps one history."""
    state = Replay(world_of(True))
    state.save(actor=0, name="m")
    state.save(actor=1, name="m")
    state.rotate_key(listed=False)
    state.sync()
    state.rotate_key(listed=True)
    state.sync()
    state.teardown()


def test_two_machines_that_withdrew_their_first_versions_of_a_name_push_and_the_name_stays_savable(world_of):
    """Without a key, the writer and another machine each save a new name and withdraw it before pushing. The
    second push once held its withdrawn line back for good (the remote's withdrawn start and its own formed no
    one history, with no way out); withdrawn lines from several starts are the name's history by one of them."""
    state = Replay(world_of(False))
    state.save(actor=WRITER, name="m")
    state.save(actor=1, name="m")
    state.delete(actor=1, pick=0)
    state.delete(actor=WRITER, pick=0)
    state.sync()
    state.save(actor=0, name="m")
    state.sync()
    state.teardown()


def test_a_record_fetched_while_its_key_was_not_listed_gives_way_to_its_signed_record(world_of):
    """After a rotation that forgot the earlier key, a machine fetches a version whose record file someone without
    the key edited (a parent it never had): the signature does not verify yet, so the record file is what it
    holds. Once the earlier key is listed the signed record replaces it; until now the edited record stayed, and
    the version after it started a second history of the name."""
    state = Replay(world_of(True))
    state.save(actor=0, name="m")
    state.sync()
    state.rotate_key(listed=False)
    state.plant(pick=2, shape="an edited record")
    state.save(actor=0, name="m")
    state.sync()
    state.teardown()


def test_a_version_held_back_before_a_forgotten_key_rotation_loads_once_the_key_is_listed(world_of):
    """push_one holds back a version that would branch the name; then the team rotates its key and forgets the
    earlier one. The held-back version is refused saying to list the earlier key, and loads once it is."""
    state = Replay(world_of(True))
    state.save(actor=0, name="m")
    state.save(actor=1, name="m")
    state.push(actor=1)
    state.push_one(actor=0, parent_first=False, pick=0)
    state.rotate_key(listed=False)
    state.sync()
    state.teardown()


def test_the_writer_without_the_key_meets_a_record_edited_by_a_stranger_as_it_stands(world_of, s3rver):
    """The writer has no key, so a record someone edited in the store is, for it, the team's: a way out that
    saves on it is refused (another kind) and is no fault; the team's machines are not misled."""
    state = Replay(world_of(True, S3rverStore(s3rver)))
    state.save(actor=0, name="m")
    state.push(actor=0)
    state.save(actor=0, name="m")
    state.push(actor=0)
    state.plant(pick=35633, shape="an edited record")
    state.load_by_name(actor=WRITER, name="m")
    state.sync()
    state.teardown()


def test_held_back_work_whose_records_a_stranger_removed_from_the_remote_is_not_held_to_be_there(world_of, s3rver):
    """Without a key: a version saved again by a hold-back's way out, on a name whose records the stranger removed
    from the remote and beside which it planted a rival, is not required to be on the remote (the remote no longer
    serves what it removed)."""
    state = Replay(world_of(False, S3rverStore(s3rver)))
    state.save(actor=0, name="m")
    state.load_by_commit_id(actor=0, pick=1280, trusted=True)
    state.sync()
    state.save(actor=0, name="m")
    state.alter(how="remove the record", pick=57618)
    state.plant(pick=1947, shape="a child with a copied signature")
    state.sync()
    state.teardown()


def test_a_version_left_out_for_a_parent_the_stranger_removed_is_settled_by_a_later_round_of_pushes(world_of):
    """Without a key: the stranger removes the record of a name's latest version from the remote; a machine that
    saved on it leaves its version out of its push (it holds the parent's record, not its archive), and the
    machine that saved the parent pushes it again beside a rival and follows its way out. The first machine's
    next push then holds its version back, and its way out settles the name before the names are checked."""
    state = Replay(world_of(False))
    state.save(actor=2, name="m")
    state.sync()
    state.sync()
    state.save(actor=1, name="m")
    state.alter(how="remove the record", pick=5651)
    state.save(actor=2, name="m")
    state.save(actor=0, name="n")
    state.sync()
    state.teardown()


def test_a_push_refused_for_a_key_not_listed_is_followed_after_the_team_listed_it(world_of):
    """A push holds back a version signed under a key the team forgot to list; the team then rotates again,
    listing every earlier key. Following the refusal afterwards is pushing again, which sends the version."""
    state = Replay(world_of(True))
    state.save(actor=2, name="m")
    state.rotate_key(listed=False)
    state.push(actor=2)
    assert state.machine.way[2].message.startswith("Cannot push commit")
    state.rotate_key(listed=True)
    state.follow_way_out(pick=0, stop=None)
    assert 2 not in state.machine.way and len(state.machine._on_remote(state.machine._remote_keys())) == 1
    state.teardown()


def test_a_held_back_version_its_machine_withdrew_is_pushed_as_a_withdrawal(world_of, s3rver):
    """The writer's version of a new name is held back by push_one (a machine with the key pushed a start of the
    name first); the writer then withdraws it instead of following the way out. Its next push sends the
    withdrawal, which branches nothing."""
    state = Replay(world_of(True, S3rverStore(s3rver)))
    state.save(actor=WRITER, name="m")
    state.save(actor=0, name="m")
    state.push_one(actor=0, parent_first=True, pick=7160)
    state.push_one(actor=WRITER, parent_first=True, pick=0)
    state.delete(actor=WRITER, pick=0)
    assert WRITER not in state.machine.way
    state.push(actor=WRITER)
    state.sync()
    state.teardown()


def test_a_push_that_holds_a_version_back_also_names_the_versions_it_left_out(world_of, s3rver):
    """Without a key: the stranger removes a name's record from the remote, so a machine holding that record
    (without its archive) leaves its own version saved on it out of its push, while the same push holds back a
    version of another name. The refusal names the version left out too (until now only a warning did)."""
    state = Replay(world_of(False, S3rverStore(s3rver)))
    state.save(actor=1, name="n")
    state.save(actor=1, name="m")
    state.save(actor=0, name="n")
    state.push(actor=1)
    state.save(actor=0, name="m")
    state.alter(how="remove the record", pick=1)
    message = state.machine._push(0)  # the push rule, its refusal at hand
    state.check()
    left_out = list(state.machine.versions)[-1]
    assert f"Cannot push commit {left_out} of model `m`: it follows the commit" in message
    state.teardown()


def test_a_version_on_the_remote_after_one_held_back_is_not_reported_left_out(world_of):
    """After a rotation that forgot the earlier key, the stranger removes the record of a name's first version
    from the remote; push holds that version back (signed under a key not listed), and the versions after it,
    which the remote holds, are neither reported as left out nor kept from sending what they lack there."""
    state = Replay(world_of(True))
    state.save(actor=0, name="m")
    state.sync()
    state.rotate_key(listed=False)
    state.alter(how="remove the record", pick=0)
    message = state.machine._push(0)
    state.check()
    assert message.count("Cannot push commit") == 1 and "left out" not in message
    state.sync()
    state.teardown()


def test_a_way_out_that_loads_a_version_signed_under_a_forgotten_key_works_once_the_key_is_listed(world_of):
    """A push is held back with a way out that loads the held version; the team rotates its key and forgets the
    earlier one before following it. The load in the way out is refused saying to list the earlier key; once it
    is, the way out works as written."""
    state = Replay(world_of(True))
    state.load_by_commit_id(actor=0, pick=0, trusted=True)
    state.save(actor=0, name="m")
    state.save(actor=1, name="m")
    state.push(actor=0)
    state.push(actor=1)
    state.rotate_key(listed=False)
    state.follow_way_out(pick=0, stop=None)
    state.sync()
    state.teardown()


def test_a_hold_back_on_a_name_a_stranger_edited_does_not_stop_another_name_without_a_key(world_of):
    """Without a key, a record that someone edited in the store is taken as it stands, so a machine's version of
    that name may stay held back; its pushes still send every version of the other names."""
    state = Replay(world_of(False))
    state.save(actor=1, name="m")
    state.save(actor=0, name="m")
    state.push(actor=0)
    state.plant(pick=0, shape="an edited record")
    state.save(actor=0, name="n")
    state.sync()
    state.teardown()


def test_withdrawing_the_copy_a_way_out_saved_gives_up_the_held_back_work(world_of, s3rver):
    """A machine follows a hold-back's way out as far as saving its version again and withdrawing the held one,
    and ends there; then the user withdraws the copy too. The work is given up on purpose: nothing is held to
    load."""
    state = Replay(world_of(True, S3rverStore(s3rver)))
    state.load_by_commit_id(actor=0, pick=22773, trusted=True)
    state.save(actor=0, name="m")
    state.save(actor=1, name="m", way="save on their latest")
    state.delete(actor=2, pick=24125)
    state.push_one(actor=0, parent_first=False, pick=52091)
    state.load_by_commit_id(actor=2, pick=30680, trusted=False)
    state.push_one(actor=1, parent_first=True, pick=9129)
    state.delete(actor=0, pick=40058)
    state.save(actor=WRITER, name="m", way="save on their latest")
    state.push(actor=WRITER)
    state.delete(actor=0, pick=1536)
    state.follow_way_out(pick=20674, stop=2)
    state.push_one(actor=WRITER, parent_first=False, pick=56541)
    state.delete(actor=1, pick=47565)
    state.sync()
    state.teardown()
