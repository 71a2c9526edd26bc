"""What a repository says when it refuses a save or holds back a push: the texts, each with the way on as code.

Every way out is code that runs as written (``repository`` naming the repository, or the expression the catalog
gives), and keeps the user's work reachable at every step: a save comes before the withdrawals it makes
possible. No refusal of content that does not verify advises loading it.
"""
from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog._histories import WayOut

# Said where a version that does not authenticate takes no part: nothing here tells it from a version of the team
# whose files were altered or removed in the store, which a push from a machine holding it restores.
LOOKS_ALTERED = ("A version of your team whose signature was altered or removed in the store, or that was signed "
                 "under a key this machine does not list, looks the same: a push from a machine of your team that "
                 "holds it signed restores it, and it takes part again after the next fetch.")


def key_advice():
    """What to check when a version does not verify and a key rotation may be why."""
    return (f"If your team rotated its key, {signing.KEY_VARIABLE} must hold the current key on every machine and "
            f"{signing.OLD_KEYS_VARIABLE} list the earlier ones, separated by commas "
            f"({signing.earlier_keys_read()} here).")


def _fingerprints_here():
    keys = signing.verifying_keys()
    return ", ".join(signing.key_fingerprint(key) for key in keys) or "none"


def maybe_the_teams(fingerprints, again="save again"):
    """What to say before offering to withdraw versions signed under a key not listed here, whose entries name
    the key ``fingerprints``: they may be the team's under the right key (then set it, and ``again``)."""
    named = f" (signed under the key fingerprint(s) {', '.join(fingerprints)}; " if fingerprints else " ("
    return (f"They may be your team's, signed under the right key: a key mistyped here, or an earlier key of your "
            f"team not listed in {signing.OLD_KEYS_VARIABLE}, looks exactly the same{named}the keys set here have "
            "the fingerprint(s) "
            f"{_fingerprints_here()}). Compare signing.key_fingerprint() with a teammate's first: if yours differs, "
            f"set the team's key in {signing.KEY_VARIABLE} and {again}.")


class SignedUnderAnotherKey(ValueError):
    """A commit that would start a history of a name whose live versions in the repository are signed under a
    key that is not listed: once it is, the name's history would branch. The message names those versions and
    the ways on, as code naming the repository by the Python expression ``repository``; before it offers to
    withdraw them, it says that they may be the team's under the right key (a mistyped key looks the same)."""

    def __init__(self, repository_name, name, versions, repository="repository", fingerprints=()):
        self.repository_name, self.name, self.versions = repository_name, name, list(versions)
        self.fingerprints = list(fingerprints)
        super().__init__(self._text(repository))

    def naming(self, repository):
        """The same refusal, its code naming the repository by the expression ``repository``."""
        return SignedUnderAnotherKey(self.repository_name, self.name, self.versions, repository, self.fingerprints)

    def _text(self, repository):
        name, versions = self.name, self.versions
        parents = {record.parent_uuid for record in versions}
        tips = [record for record in versions if record.uuid not in parents]
        text = (f"Model already exists: the repository `{self.repository_name}` holds {len(versions)} version(s) of "
                f"`{name}` ({', '.join(str(record.uuid) for record in versions)}) whose signature verifies under "
                f"neither the key in {signing.KEY_VARIABLE} nor an earlier key listed in "
                f"{signing.OLD_KEYS_VARIABLE}, and a new history of `{name}` would branch the name once their key "
                f"is listed. {maybe_the_teams(self.fingerprints)} If your team rotated its key, list the earlier key "
                f"in {signing.OLD_KEYS_VARIABLE} and save again: the model then follows the name's latest version.")
        where = " (`repository` being this repository)" if repository == "repository" else ""
        if len(tips) == 1:
            text += (f" Mind what saving on them under the key set here does to every machine whose key verifies "
                     f"them: a version saved so does not verify there, so once it is pushed each save of `{name}` "
                     f"on {tips[0].uuid} there (this machine's too, once its key is the team's) is refused "
                     "(\"Parent already has child with this name\") until someone withdraws that version."
                     f" To save it on the latest of them, {tips[0].uuid}, without that key: {repository}.commit("
                     f"<your model>, {name!r}, <its languages>, parent={repository}.commits[UUID('{tips[0].uuid}')])"
                     f"{where}.")
            where = ""
        withdraw = "; ".join(f"{repository}.delete({repository}.commits[UUID('{record.uuid}')])"
                             for record in versions)
        return text + (f" Only if you know they are none of your team's, withdraw them ({withdraw}){where} and save "
                       "again.")


class UnsignedVersions(ValueError):
    """A commit, with a store key set, that would start a history of a name whose live versions in the
    repository are unsigned: they take no part here, but a machine without the key sees them and the new
    version, and the name's history branches there. The message begins as the refusal of a save beside a
    version that takes part does ("Model already exists"), names those versions, and gives the way a team
    adopts its key for the name: load the latest of them with trusted=True and save it again on itself (signed),
    then save. ``sign_again``: the function that gives that code for a version and the repository's expression
    (``Repository.sign_again``)."""

    def __init__(self, repository_name, name, versions, sign_again, repository="repository", in_the_way=()):
        self.repository_name, self.name, self.versions = repository_name, name, list(versions)
        self.sign_again, self.in_the_way = sign_again, list(in_the_way)
        super().__init__(self._text(repository))

    def naming(self, repository):
        """The same refusal, its code naming the repository by the expression ``repository``."""
        return UnsignedVersions(self.repository_name, self.name, self.versions, self.sign_again, repository,
                                self.in_the_way)

    def _text(self, repository):
        name, versions = self.name, self.versions
        parents = {record.parent_uuid for record in versions}
        tips = [record for record in versions if record.uuid not in parents]
        where = " (`repository` being this repository)" if repository == "repository" else ""
        withdraw = "; ".join(f"{repository}.delete({repository}.commits[UUID('{record.uuid}')])" for record in versions)
        text = (f"Model already exists: the repository `{self.repository_name}` holds {len(versions)} unsigned "
                f"version(s) of `{name}` ({', '.join(str(record.uuid) for record in versions)}). With "
                f"{signing.KEY_VARIABLE} set they take no part here, but wherever no key is set they do, and a new "
                f"history of `{name}` beside them would branch the name there. If they are none of your team's, "
                f"withdraw them and save again: {withdraw}{where}; that loads nothing. {signing.LOOKS_UNSIGNED} "
                f"{signing.RUNS_CODE}")
        where = ""
        if len(tips) == 1:
            first = ""
            if self.in_the_way:
                way = "; ".join(f"{repository}.delete({repository}.commits[UUID('{record.uuid}')])"
                                for record in self.in_the_way)
                first = (f" The version(s) {', '.join(str(record.uuid) for record in self.in_the_way)} stand on it "
                         "without verifying here (withdrawn without the key, say), and a save on it would stand "
                         f"beside them: withdraw them under the key first ({way}).")
            return text + (f" Only if you know they were saved without the key and trust where they came from, adopt "
                           f"the key for `{name}` with its latest version, {tips[0].uuid}"
                           f"{'.' + first + ' Then' if first else ''}: "
                           f"{self.sign_again(tips[0], repository)}; then save again: your model follows the "
                           "version signed. Withdrawing the unsigned versions after that "
                           f"({withdraw}) ends the warnings about them.")
        codes = "; ".join(f"for {record.uuid}: {self.sign_again(record, repository)}" for record in tips)
        return text + (f" They form {len(tips)} lines, whose latest versions are "
                       f"{', '.join(str(record.uuid) for record in tips)}: a machine without the key lists `{name}` "
                       "as branched and says how to keep one line. Once one is left, and only if you know its "
                       "versions were saved without the key and trust where they came from, adopt the key for "
                       f"`{name}` with the latest version of that line, {codes}; then save again.")


class UnverifiedRival(ValueError):
    """A commit that would stand beside versions of its name that the remote lists and that do not authenticate
    here (see ``Repository.beside``): once they verify (a teammate's push restores what the store lost, or the
    key they are signed under is listed) the name would branch. The message begins as the refusal of a save
    beside a version that takes part does ("Parent already has child with this name", or for a new start
    "Model already exists"), names those versions and why, and the ways on, as code naming the repository by
    the Python expression ``repository``."""

    def __init__(self, repository, name, parent_uuid, versions, expression="repository"):
        self.repository_name, self.name, self.parent_uuid = repository.name, name, parent_uuid
        self.versions = list(versions)
        self.faults = [repository.record_fault(record.uuid) for record in self.versions]
        super().__init__(self._text(expression))

    def naming(self, expression):
        """The same refusal, its code naming the repository by the expression ``expression``."""
        refusal = UnverifiedRival.__new__(UnverifiedRival)
        refusal.__dict__.update(self.__dict__)
        ValueError.__init__(refusal, refusal._text(expression))
        return refusal

    def _text(self, repository):
        name, versions = self.name, self.versions
        if self.parent_uuid is not None:
            prefix, on = "Parent already has child with this name", f"on the same parent {self.parent_uuid}"
        else:
            prefix, on = "Model already exists", "that start the name, as a new version without a parent would"
        named = "; ".join(f"{record.uuid}: {fault}" for record, fault in zip(versions, self.faults))
        withdraw = "; ".join(f"{repository}.delete({repository}.commits[UUID('{record.uuid}')])" for record in versions)
        where = " (`repository` being this repository)" if repository == "repository" else ""
        text = (f"{prefix}: the remote of repository `{self.repository_name}` holds {len(versions)} version(s) of "
                f"`{name}` {on} that do not authenticate here ({named}). They take no part here, but they are no "
                "free place: a version saved beside one would branch the name for every machine where it "
                f"verifies. {LOOKS_ALTERED} {key_advice()} Save again once it verifies here (a save fetches "
                f"first). If none of them is your team's, withdraw them and save again: {withdraw}{where}.")
        if len(versions) == 1:
            text += (f" Mind what saving on it does where the key set here is not the team's (compare "
                     f"signing.key_fingerprint() with a teammate's first): a version saved so verifies only under "
                     f"this machine's key, so once it is pushed each save of `{name}` on {versions[0].uuid} on a "
                     "machine whose key verifies that version (this machine's too, once its key is the team's) is "
                     "refused (\"Parent already has child with this name\") until someone withdraws it."
                     f" If you know it is your team's and want to go on now, save on it: {repository}.commit("
                     f"<your model>, {name!r}, <its languages>, parent={repository}.commits[UUID('{versions[0].uuid}')"
                     "]).")
        return text


def not_pushed(others, how):
    """What a push (``how``: "push" or "push_one") that held back a version did, ``others`` being the ids of
    the versions held back with it."""
    if how != "push":
        return "Nothing was pushed."
    return ("It was not pushed" + (f", nor the {len(others)} version(s) that follow it here "
                                   f"({', '.join(others)})" if others else "") + "; every other commit was pushed.")


def keep_work(live, name, tip):
    """The way out of a push that held back the live versions ``live`` (oldest first) of ``name``: save the
    latest of them again on ``tip``, withdraw them, push; as code whose every step leaves the work reachable."""
    keyed = signing.store_key() is not None
    latest = live[-1]
    way_out = WayOut("repository", "" if keyed else ", trusted=True")
    withdraw = "; ".join(f"catalog.delete(UUID('{member.uuid}'))" for member in live)
    return (f"To keep your work, save your latest version {latest.uuid} again on the remote's latest version "
            f"{tip} first, then withdraw the version(s) held back, and push; as code (`catalog` being your "
            f"catalog and `repository` this repository; if you saved it again already, skip the first line"
            + ("" if keyed else "; without a store key its load takes trusted=True, which runs whatever code the "
               "archive names: here your own version, saved on this machine") + "):\n"
            f"{way_out.save_again(latest.uuid, name, repr(latest.languages), tip)}\n"
            f"{withdraw}\n"
            f"repository.push()")


def held_back_message(repository, line, competing, how, held_back):
    """The error of a push (``how``: "push" or "push_one") of ``repository`` that held back the versions ``line``
    (oldest first) of a model for ``competing`` (see ``Sync.competing``; or, with its last item true, the versions
    of the remote that do not authenticate here which the line would stand beside)."""
    rivals, tip, broken, unverified = competing
    first, name = line[0], line[0].name
    on = (f"on the same parent {first.parent_uuid}" if first.parent_uuid is not None
          else "without a parent (as a new model of the same name)")
    line_ids = {member.uuid for member in line}
    followers = [str(u) for u in repository.commits if u in held_back and u not in line_ids]
    tail = not_pushed([str(member.uuid) for member in line[1:]] + followers, how)
    if unverified == "withdrawn":
        return withdrawn_beside_message(repository, line, rivals, on, tail)
    if unverified:
        return unverified_message(repository, line, rivals, on, tail)
    if broken is not None:
        return (f"Cannot push commit {first.uuid} of model `{name}`: the remote's versions of `{name}` do not "
                f"form one history, so no version of it is pushed until they do. {tail} Mend the history "
                f"first, as this says, then push again: {broken}")
    keyed = signing.store_key() is not None
    if rivals:
        ids = ", ".join(str(record.uuid) for record in rivals)
        why = (f"the remote already holds the version {ids} of `{name}` {on}, saved on another machine before "
               "this one saw it, and a second version on one parent would branch the model's history")
    else:
        why = f"it would branch the history of `{name}` that the remote holds"
    doubt = "" if keyed or not rivals else (
        f" No store key is set, so nothing shows who saved {rivals[0].uuid}: if it is not your team's, "
        f"withdraw it instead (catalog.delete(UUID('{rivals[0].uuid}'))) and push again.")
    live = [member for member in line if not member.deleted]
    if not live or tip is None:  # nothing to keep, or no remote version to follow
        return f"Cannot push commit {first.uuid} of model `{name}`: {why}. {tail}{doubt}"
    return (f"Cannot push commit {first.uuid} of model `{name}`: {why}. {tail}{doubt} The remote's records are "
            f"fetched now. " + keep_work(live, name, tip.uuid))


def unverified_message(repository, line, beside, on, tail):
    """The error of a push that held back the versions ``line`` (oldest first) of a model beside the versions
    ``beside`` of the remote, which do not authenticate here."""
    first, name = line[0], line[0].name
    ids = ", ".join(f"{record.uuid} ({repository.record_fault(record.uuid)})" for record in beside)
    text = (f"Cannot push commit {first.uuid} of model `{name}`: the remote holds the version(s) {ids} of "
            f"`{name}` {on}, which do not authenticate here, and a version beside one would branch the name for "
            f"every machine where it verifies. {tail} {LOOKS_ALTERED} {key_advice()} Push again once it "
            "verifies here (fetch first). If it is none of your team's, withdraw it and push again ("
            + "; ".join(f"repository.delete(repository.commits[UUID('{record.uuid}')])" for record in beside)
            + "; repository.push()).")
    live = [member for member in line if not member.deleted]
    if len(beside) == 1 and live:
        text += (" If you know it is your team's and want to go on now, save your work on it instead; "
                 + keep_work(live, name, beside[0].uuid))
    return text


def withdrawn_beside_message(repository, line, withdrawn, on, tail):
    """The error of a push that held back the versions ``line`` (oldest first) of a model beside the versions
    ``withdrawn`` of the remote, which do not authenticate here and were withdrawn here under none of the keys
    that signed the line."""
    first, name = line[0], line[0].name
    ids = ", ".join(str(record.uuid) for record in withdrawn)
    signers = ", ".join(repository._signers(line)) or "none"
    return (f"Cannot push commit {first.uuid} of model `{name}`: the remote holds the version(s) {ids} of `{name}` "
            f"{on}, which do not authenticate here and were withdrawn here, but under none of the keys that signed "
            f"{first.uuid} (key fingerprint(s) {signers}). Wherever {ids} verifies, under a key this machine does "
            f"not hold, the withdrawal may not count while {first.uuid} does, and the name would branch there. "
            f"{tail} {maybe_the_teams(repository._signers(withdrawn), 'push again')} The versions of the remote then "
            "take part here, and the push says how to go on. If yours is the same, the withdrawal made here under it "
            f"is your team's: sign it under the keys of {first.uuid} too, and push again (`repository` being this "
            f"repository): {countersign_code(withdrawn, line)}; repository.push(). Nothing is lost meanwhile: the "
            "version(s) held back stay here.")


def countersign_code(withdrawn, line):
    """The code that signs the withdrawals of ``withdrawn`` again under the keys that signed ``line``, the user
    having checked that the key set here is the team's."""
    def listed(records):
        return "[" + ", ".join(f"repository.commits[UUID('{record.uuid}')]" for record in records) + "]"
    return f"repository.countersign_withdrawals({listed(withdrawn)}, {listed(line)}, confirmed=True)"


def elsewhere_message(repository, commit, held_back, how):
    """The error of a push (``how``) of ``repository`` that held back ``commit``, signed under a key that is not
    listed, and the other versions ``held_back`` that follow it here."""
    others = [str(u) for u in repository.commits if u in held_back and u != commit.uuid]
    return (f"Cannot push commit {commit.uuid} of model `{commit.name}`: its signature verifies under neither "
            f"the key in {signing.KEY_VARIABLE} nor an earlier key listed in {signing.OLD_KEYS_VARIABLE} (it "
            "was signed under another key), so nothing shows whether it would branch the name's history on the "
            f"remote once that key is listed. {not_pushed(others, how)} If your team rotated its key, "
            f"list the earlier key in {signing.OLD_KEYS_VARIABLE} and push again. If the version should not "
            f"reach the remote, withdraw it (repository.delete(repository.commits[UUID('{commit.uuid}')]), "
            "`repository` being this repository) and push again.")


# Why a push leaves a withdrawn version here: signed under a key not listed, its withdrawal may not count either.
KEPT_HERE = (f"it is withdrawn here, but it was signed under a key that is neither the one in {signing.KEY_VARIABLE} "
             f"nor an earlier one listed in {signing.OLD_KEYS_VARIABLE}, and its withdrawal here may not count where "
             "that key verifies it: pushed, it could show live beside the team's versions. It stays here, not pushed, "
             "until this machine holds that key again (set or listed); the next push then sends it, withdrawn")


def kept_unsigned(record):
    """Why the version ``record``, signed under a key and withdrawn here without one, is not pushed, and the
    way on."""
    return (f"it is withdrawn here without a store key, but it was signed under one, and a withdrawal made without "
            f"the key counts for no machine that holds it: pushed, it could show live beside the team's versions. "
            f"It stays here, not pushed; with the store key set in {signing.KEY_VARIABLE}, withdraw it again "
            f"(catalog.delete(UUID('{record.uuid}'))) and push: it goes up withdrawn")


def left_out_message(record, why):
    """The line of a push's error that names a commit it left out (``why``), since the caller of a push that
    raises gets no list of them."""
    return (f"Cannot push commit {record.uuid} of model `{record.name}`: {why}; it was left out, and every other "
            "commit was pushed.")


class AlteredArchive(signing.AlteredArchiveError):
    """An archive that is not the one its verified signature names (altered since it was signed)."""


# The refusals are the repository's: they are raised, and named, from there.
for _refusal in (SignedUnderAnotherKey, UnsignedVersions, UnverifiedRival, AlteredArchive):
    _refusal.__module__ = "divevi_ro_zera.deps.brevane_core.beta.catalog.repository"
del _refusal
