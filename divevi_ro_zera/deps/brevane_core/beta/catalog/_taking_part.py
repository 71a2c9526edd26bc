"""What takes part in a repository's histories, listings and saves, and where each version that does not verify
here stands beside them. ``TakingPart`` is a part of ``Repository``: its methods read the table and the signatures
held (``HeldSignatures``), and work out a view once per change of what is held and of the keys set.

The rules of this room: with a store key, a version takes part only where its signature verifies under a key set
now; without one (nothing can be checked), every version does; the trusted view takes the store's word for all of
them. A version that names itself as its parent, whose parents form a cycle, or that follows such a one takes no
part. A version that does not verify here is no free place for a save: it obstructs its name on its parent
(``beside``, ``obstructions``), also through withdrawn versions it stands on; a version withdrawn here but not
for a teammate is reported as such (``withdrawn_beside``). Nothing here writes a file.
"""
import uuid
from typing import Dict, List

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog._records import name_key
from divevi_ro_zera.deps.brevane_core.beta.catalog.tusos import ModelCommitMetadata


class _View:
    """What takes part in a repository, as worked out at one ``stamp`` (its generation and the keys): the ids
    of the ``members`` (a dict used as an ordered set, in table order), of the ``links`` and, by name (its
    ``name_key``: a note holds no more of a long name), of the members (``by_name``), the links
    (``links_by_name``), the ``obstructions`` and the ``withdrawn`` ones (see ``Repository.links``,
    ``Repository.obstructions`` and ``Repository.withdrawn_beside``)."""

    __slots__ = ("stamp", "members", "links", "obstructions", "withdrawn", "_by_name", "links_by_name", "_commits")

    def __init__(self, stamp, members, commits):
        self.stamp, self.members, self.links = stamp, members, set()
        self.obstructions, self.withdrawn, self.links_by_name = _Grouped(), _Grouped(), {}
        self._by_name, self._commits = None, commits

    @property
    def by_name(self):
        """The members by name, worked out at the first lookup by name (a view of every version a stranger
        planted, trusted, is seldom asked by name)."""
        if self._by_name is None:
            by_name, commits = {}, self._commits
            for commit_uuid in self.members:
                by_name.setdefault(name_key(commits[commit_uuid].name), []).append(commit_uuid)
            self._by_name = by_name
        return self._by_name


class _Grouped(dict):
    """Name key -> the ids of the versions of that name, in order: one id is held as itself, more as a list (a
    stranger's plants are mostly of a name each)."""

    __slots__ = ()

    def add(self, key, commit_uuid):
        held = dict.get(self, key)
        if held is None:
            self[key] = commit_uuid
        elif type(held) is list:
            held.append(commit_uuid)
        else:
            self[key] = [held, commit_uuid]

    def of(self, key):
        held = dict.get(self, key)
        return () if held is None else held if type(held) is list else (held,)


def _kind_of(record):
    return record.kind, record.feature, record.algorithm


class TakingPart:
    """What takes part in a ``Repository`` and where each unverified version stands."""

    def _changed(self, commit_uuid=None):
        """Note that what is held changed (the record or signatures of ``commit_uuid``, when given, whose fault
        is then judged again): what takes part is worked out again at its next use."""
        self._generation += 1
        if commit_uuid is not None:
            self._faults.pop(commit_uuid, None)

    def record_fault(self, commit_uuid):
        """Why the record of the commit ``commit_uuid`` (held here) does not authenticate under the store key,
        or None when it does, and always None without a key (nothing can be checked)."""
        keys = tuple(signing.verifying_keys())
        if not keys:
            return None
        return self._judged(commit_uuid, keys)[1]

    def _view(self, trusted=False):
        """What takes part (a ``_View``), worked out once per change of the records, delete records, signatures
        or keys held: with a store key set and not ``trusted``, the commits whose record authenticates, the
        commits they follow without authenticating, and the other live commits of the remote; else all."""
        self._follow_keys()
        keys = tuple(signing.verifying_keys())
        whole = bool(trusted) or not keys
        stamp = (self._generation, keys)
        cached = self._views.get(whole)
        if cached is not None and cached.stamp == stamp:
            return cached
        if whole:
            view = _View(stamp, self._sound(dict(self._commits)), self._commits)
        else:
            candidates, unauthenticated = {}, []
            for commit_uuid, record in self._commits.items():
                fault = self._judged(commit_uuid, keys)[1]
                if fault is None:
                    candidates[commit_uuid] = record
                else:
                    unauthenticated.append((record, fault))
            self._report_unauthenticated(unauthenticated)
            view = _View(stamp, self._sound(candidates), self._commits)
            self._place_the_others(view, self._view(trusted=True).members)
        self._views[whole] = view
        return view

    def _place_the_others(self, view, sound):
        """Fill in ``view`` the commits that do not authenticate: the links (a commit that a member follows,
        directly or through other such commits of its name) and the obstructions (every other live one of
        them that the remote listed at the last fetch; those withdrawn here apart), from ``sound``, the ids of
        every commit whose parent links are sound."""
        members, links = view.members, view.links
        # A folder of one's own is its own store: every version it holds is one the store lists (a shared folder
        # is checked as a remote is).
        listed = self._commits if self.own_folder else self._sync.listed
        for commit_uuid in members:
            record = self._commits[commit_uuid]
            node, key = record.parent_uuid, name_key(record.name)
            while node in sound and node not in members and node not in links \
                    and name_key(self._commits[node].name) == key:
                links.add(node)
                view.links_by_name.setdefault(key, []).append(node)
                node = self._commits[node].parent_uuid
        for commit_uuid in sound:
            record = self._commits[commit_uuid]
            if commit_uuid not in members and commit_uuid not in links and commit_uuid in listed:
                place = view.withdrawn if record.deleted else view.obstructions
                place.add(name_key(record.name), commit_uuid)

    def members(self, trusted=False) -> Dict[uuid.UUID, ModelCommitMetadata]:
        """The commits that take part in histories, listings, saves and push's checks, in table order, deleted
        ones included: with a store key set, those whose record authenticates under it; without a key, or
        with ``trusted`` (the caller's word for the store), all of them. Either way a commit that names itself
        as its parent, whose parent links form a cycle, or that follows such a commit, is left out. Each
        commit left out is named in a warning (see the module's notes for how often). Worked out once per change
        of what the repository holds."""
        return {commit_uuid: self._commits[commit_uuid] for commit_uuid in self._view(trusted).members}

    def links(self) -> Dict[uuid.UUID, ModelCommitMetadata]:
        """The commits that do not authenticate under the store key but that a member follows, directly or
        through other such commits of its name (a version whose signature was altered or removed in the store
        while a later version was saved on it): they order the members around them in a history, and are
        never listed, loaded or saved on by name. Empty without a key."""
        links = self._view().links
        return {commit_uuid: self._commits[commit_uuid] for commit_uuid in self._commits if commit_uuid in links}

    def members_of(self, name, trusted=False) -> List[ModelCommitMetadata]:
        """The ``members(trusted)`` of ``name``, in table order."""
        return [self._commits[commit_uuid] for commit_uuid in self._view(trusted).by_name.get(name_key(name), ())]

    def links_of(self, name) -> List[ModelCommitMetadata]:
        """The ``links()`` of ``name``, in table order."""
        links = self._view().links_by_name.get(name_key(name), ())
        order = {commit_uuid: None for commit_uuid in links}
        return [self._commits[commit_uuid] for commit_uuid in sorted(order, key=self._table_place)]

    def line_from(self, name, start_uuid) -> List[ModelCommitMetadata]:
        """The versions of ``name`` held here that take part, or are links, from the version ``start_uuid`` on
        along the versions that follow it (forks within included), that one first: a line of a branched history,
        which the history's error withdraws whole by its first version
        (``for version in repository.line_from(name, start): repository.delete(version)``). Empty where
        ``start_uuid`` is none of them."""
        records = self.members_of(name) + self.links_of(name)
        children = {}
        for record in records:
            children.setdefault(record.parent_uuid, []).append(record)
        found = [record for record in records if record.uuid == start_uuid][:1]
        seen = {start_uuid}
        for record in found:  # (grows as it walks)
            for child in children.get(record.uuid, ()):
                if child.uuid not in seen:
                    seen.add(child.uuid)
                    found.append(child)
        return found

    def _table_place(self, commit_uuid):
        """Where ``commit_uuid`` stands in the table (its order of insertion), worked out once per generation."""
        places = self._places
        if places is None or places[0] != self._generation:
            places = self._places = (self._generation, {u: i for i, u in enumerate(self._commits)})
        return places[1][commit_uuid]

    def obstructions(self, name) -> List[ModelCommitMetadata]:
        """The live commits of ``name`` that the remote listed at the last fetch, that do not authenticate
        under the store key and that no member follows: a version saved on another machine whose signature
        was altered or removed in the store, or signed under a key that is not listed here, looks like that.
        None of them takes part, but none is a free place either: a save beside one, and a push of a line
        beside one, would branch the name once it verifies (see ``beside``). Empty without a key."""
        return [self._commits[commit_uuid] for commit_uuid in self._view().obstructions.of(name_key(name))]

    def beside(self, name, parent_uuid, blocking=None):
        """The ``obstructions(name)`` that a new version of ``name`` on the parent ``parent_uuid`` (None: a new
        start) would stand beside: those on the same parent, and, for a version that starts the name (no
        parent, or one of another name), those that start it too. One that follows versions of the name held
        here that take no part or are withdrawn (withdrawn where they do not verify, say) stands on the version
        they follow: a history here leaves out a withdrawn version that no member continues. A new version on a
        withdrawn parent continues the withdrawn versions it follows, so it stands on each of them and on the
        version they follow too (a version that does not verify here but that a member follows among them); so
        does one on a version whose delete record is held here but does not verify (it may be withdrawn for a
        teammate who verifies it). ``blocking``: the versions to look among instead of
        the obstructions."""
        blocking = self.obstructions(name) if blocking is None else blocking
        if not blocking:
            return []
        view, key = self._view(), name_key(name)
        members, commits = view.members, self._commits
        of_name = set(view.by_name.get(key, ())) | set(view.links_by_name.get(key, ()))
        of_name.update(record.uuid for record in blocking)
        parent = self._commits.get(parent_uuid)
        starts = parent_uuid is None or parent is None or name_key(parent.name) != key

        signed_parents = {}

        def signed_parents_of(record):
            if record.uuid not in signed_parents:
                signed_parents[record.uuid] = self._signed_parents(record)
            return signed_parents[record.uuid]

        def passes(node):
            """Whether a version on ``node`` stands on what ``node`` stands on: a version of the name held here
            that takes no part, or is withdrawn, and is none of the places the new version stands on (a version
            that reaches one of those through withdrawn versions stands beside the new one)."""
            return node is not None and (node not in members or commits[node].deleted) and node in commits \
                and name_key(commits[node].name) == key and node not in places

        def above(node):
            """What ``node`` (that ``passes``) stands on: its record file's parent and, where it does not verify
            here, the parents its signatures name."""
            record = commits[node]
            return [record.parent_uuid] + (signed_parents_of(record) if node not in members else [])

        memo = {}

        def standing(node):
            """Where a version on ``node`` stands: the versions it reaches through versions of the name held here
            that take no part or are withdrawn, by their record files' parents and, where they do not verify
            here, by the parents their signatures name. Each version's answer is worked out once per call of
            ``beside``, so a chain of such versions costs its length."""
            if node in memo:
                return memo[node]
            stack, open_ = [(node, False)], set()
            while stack:
                current, expanded = stack.pop()
                if current in memo:
                    continue
                if not passes(current):
                    memo[current] = frozenset([current])
                    continue
                if not expanded:
                    if current in open_:
                        return walked(node)  # a ring of such versions: walked once, as a whole
                    open_.add(current)
                    stack.append((current, True))
                    stack.extend((parent_node, False) for parent_node in above(current) if parent_node not in memo)
                    continue
                open_.discard(current)
                memo[current] = frozenset().union(*(memo[parent_node] for parent_node in above(current)))
            return memo[node]

        def walked(node):
            reached, todo, seen = set(), [node], set()
            while todo:
                node = todo.pop()
                if passes(node) and node not in seen:
                    seen.add(node)
                    todo.extend(above(node))
                else:
                    reached.add(node)
            return reached

        places, node, linked = {parent_uuid}, parent, view.links
        while node is not None and name_key(node.name) == key and (node.uuid in members or node.uuid in linked) \
                and (node.deleted or node.uuid in self._withdrawn_elsewhere) and node.parent_uuid not in places:
            places.add(node.parent_uuid)
            node = self._commits.get(node.parent_uuid)
        found = []
        for record in blocking:
            for link in dict.fromkeys([record.parent_uuid, *signed_parents_of(record)]):
                reached = standing(link)
                if link in places or reached & places or (starts and link not in of_name and any(
                        on is None or on not in of_name for on in reached)):
                    found.append(record)
                    break
        return found

    def withdrawn_beside(self, name, parent_uuid, line):
        """The versions of ``name`` that the remote listed at the last fetch, that do not authenticate here and
        that were withdrawn here, which the versions ``line`` (the remote lacks them) on the parent
        ``parent_uuid`` would stand beside (see ``beside``), where the withdrawal is signed under none of the
        keys that signed one of ``line``. Nothing here shows under which key such a version verifies (a
        teammate's under a key mistyped here looks the same): a machine that verifies it and the line but not
        the withdrawal would see the name branch. Empty without a key."""
        withdrawn = [self._commits[commit_uuid] for commit_uuid in self._view().withdrawn.of(name_key(name))]
        if not withdrawn:
            return []
        signers = set(self._signers(line))
        return [record for record in self.beside(name, parent_uuid, withdrawn)
                if not signers <= self._withdrawal_signers(record)]

    def signed_under_another_key(self, name):
        """The live commits of ``name`` held here, in table order, whose signature holds their very record but
        verifies under none of the store's keys: signed under a key that is not listed (the earlier key of a
        rotation, say), or forged. Listing that key would make them take part again. Empty without a key."""
        return [record for record in self.members_of(name, trusted=True)
                if not record.deleted and self._signed_under_another_key(record)]

    def unsigned_versions(self, name):
        """The versions of ``name`` held here, in table order, that are unsigned (no commit signature here, and
        none refused on the remote) and that no delete record withdraws, signed or not: with a key set they take no
        part, but a machine without the key sees them live. Empty without a key."""
        if not signing.verifying_keys():
            return []
        return [record for record in self.members_of(name, trusted=True)
                if not record.deleted and record.uuid not in self._delete_records
                and self.record_fault(record.uuid) == signing.UNSIGNED_RECORD]

    def _signed_under_another_key(self, record):
        """Whether the commit ``record`` (held here) is signed under a key that is not set here: a signature held
        here holds its very record but does not verify under the store's keys, or the remote's listing names a
        signature of it at the name of a key not set here (always false without a key)."""
        if not signing.verifying_keys() or self.record_fault(record.uuid) is None:
            return False
        return bool(self._sync.claims.get(record.uuid)) or self._holds_own_signature(record)

    def withdrawn_test(self, trusted=False):
        """The test of a member for being withdrawn in the view ``members(trusted)`` gives: its delete record
        counts, or (trusted) it has a delete record at all."""
        if not trusted:
            return lambda record: record.deleted
        delete_records = self._delete_records
        return lambda record: record.deleted or record.uuid in delete_records

    def _sound(self, candidates):
        """The ids of ``candidates`` whose parent links are sound (see ``members``), in table order. The walks go
        over the ids' integers (which hash without a call into Python)."""
        parent_of = {}
        for commit_uuid, record in candidates.items():
            parent = record.parent_uuid
            parent_of[commit_uuid.int] = None if parent is None else parent.int
        status = {}  # commit id (its integer) -> None (sound) or why it is left out
        rings = {}  # commit id (its integer) -> the ring of parent links it stands in
        for start in parent_of:
            path, seen, node = [], set(), start
            while node in parent_of and node not in status and node not in seen:
                seen.add(node)
                path.append(node)
                node = parent_of[node]
            if node in seen:  # the walk came back to a commit of its own path: the ring from there on
                ring = path[path.index(node):]
                for member in ring:
                    status[member] = ("it names itself as its parent" if len(ring) == 1 else
                                      f"its parent links form a cycle of {len(ring)} versions")
                    rings[member] = ring
                path = path[:path.index(node)]
            for member in reversed(path):  # from the commit nearest the start of the line on
                parent_id = parent_of[member]
                if parent_id in parent_of and status.get(parent_id) is not None:
                    status[member] = f"it follows version {uuid.UUID(int=parent_id)}, which is left out"
                else:
                    status[member] = None
        sound = {}
        for commit_uuid, record in candidates.items():
            why = status[commit_uuid.int]
            if why is None:
                sound[commit_uuid] = None
            else:
                ring = rings.get(commit_uuid.int, ())
                cycle = "" if len(ring) < 2 else "\n  The cycle: " + " -> ".join(
                    str(uuid.UUID(int=n)) for n in ring[:3]) + (" -> \u2026" if len(ring) > 3 else "") + "."
                self._warn_once(("unsound", commit_uuid), "Left out the commit record %s of model `%s`: %s; it takes "
                                "no part in histories, listings or saves.%s\n%s", commit_uuid,
                                signing.shown(record.name), why, cycle, signing.see(signing.STRANGER_SECTION),
                                visible=True)
        return sound
