"""What a repository says when it refuses a save, a load by name or a push: the texts, each with the way on as code.

Each opens with one sentence that says what happened and the first step to take; a few short lines follow, one
for each other likely case with its step; its last line names the section of docs/store.md that discusses it (the
code of a push's way out, on lines of its own, comes after that). Where what is refused was signed under a key not
set here, a key mistyped here is the likely case: comparing fingerprints comes first. Every way out is code that
runs as written (``repository`` naming the repository, or the expression the catalog gives), for teammates too, and
keeps the user's work reachable at every step: a save comes before the withdrawals it makes possible. The way that
loads nothing comes first, and no refusal gives code that loads what did not verify without saying first that it
runs the archive's code (``signing.RUNS_CODE``).
"""
import itertools
import re

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog._histories import WayOut

# Versions named one by one in the code of a way out; past that, the code finds them.
SHOWN = 3
COMPARE_KEYS = signing.COMPARE_KEYS
# Said where a version that does not authenticate takes no part and other machines push to the store: nothing here
# tells it from a version of the team whose files were altered or removed in the store, which such a push restores.
LOOKS_ALTERED = "A teammate's machine holds it signed: its push restores what was removed or cut."


shown = signing.shown


def short_reason(fault):
    """Why a version (or a withdrawal) does not verify here (``fault``) in a few words, for a message that names
    several: unsigned, signed under a key not set here (its fingerprints are given on a line of their own), or a
    signature that does not verify here."""
    if fault in (signing.UNSIGNED_RECORD, signing.UNSIGNED_DELETE):
        return "unsigned"
    if signing.OTHER_KEY in fault:
        return "signed under a key not set here"
    return "its signature does not verify here"


def why_not(repository, record):
    """A few words on why ``record`` (held by ``repository``) does not authenticate here: unsigned, signed under a
    key not set here (naming it), or a signature that does not verify (altered)."""
    fault = repository.record_fault(record.uuid)
    if fault is None:
        return "it verifies here"
    if fault == signing.UNSIGNED_RECORD:
        return "unsigned"
    others = signing.other_keys(repository._signers([record]))
    if others:
        return f"signed under the key {signing.named_fingerprints(others)}"
    return "its signature does not verify here"


def named(records, reasons=None, most=SHOWN):
    """The ids of ``records`` (records, or their ids; each with its reason from ``reasons``, where given), at most
    ``most`` of them."""
    reasons = reasons or [None] * len(records)
    listed = ", ".join(str(getattr(record, "uuid", record)) + ("" if why is None else f" ({why})")
                       for record, why in list(zip(records, reasons))[:most])
    return listed + (f" and {len(records) - most} more" if len(records) > most else "")


def withdraw_code(expression, records, finder=None, most=SHOWN):
    """The code that withdraws ``records`` from the repository ``expression`` names: ``catalog.delete`` by commit id
    where that is one of the catalog's repositories; past ``most`` of them, a loop over ``finder`` (the expression
    that gives them), where given."""
    if len(records) > most and finder is not None:
        return f"for version in {finder}: {expression}.delete(version)"
    if expression.startswith("catalog"):
        return "; ".join(f"catalog.delete(UUID('{record.uuid}'))" for record in records)
    return "; ".join(f"{expression}.delete({expression}.commits[UUID('{record.uuid}')])" for record in records)


def commit_code(expression, name, parent):
    """The code that saves the user's model of ``name`` on the version ``parent`` (a name longer than a message
    shows stands as a placeholder, as the model and its languages do)."""
    named = repr(name) if shown(name) == name else "<its name>"
    return f"{expression}.commit(<your model>, {named}, <its languages>, parent={expression}.commits[UUID('{parent}')])"


def naming_note(expression):
    """The line that says what ``repository`` names in code, where the code names it so."""
    return "`repository` is this repository." if expression == "repository" else None


def maybe_the_teams(fingerprints, again="save again"):
    """The lines to give before offering to withdraw versions signed under a key not listed here, whose entries name
    the key ``fingerprints``: they may be the team's under the right key (then set it, and ``again``)."""
    return signing.key_lines(signing.other_keys(fingerprints), again)


def _placed(own_folder, repository_name):
    return f"the folder of repository `{repository_name}`" if own_folder else \
        f"the remote of repository `{repository_name}`"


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
        save_on = None
        if len(tips) == 1:
            tip = tips[0].uuid
            save_on = ("To save on their latest (pushed, it blocks each teammate's save on it until withdrawn), "
                       "without that key: "
                       f"{commit_code(repository, name, tip)}")
        finder = f"{repository}.signed_under_another_key({name!r})"
        return signing.first_fitting(lambda most: signing.lines(  # (by commit id, else a loop over the finder)
            f"Model already exists: the repository `{self.repository_name}` holds {len(versions)} version(s) of "
            f"`{shown(name)}` signed under a key not set here; {COMPARE_KEYS}.",
            None if save_on else f"They are {named(versions)}.",
            *maybe_the_teams(self.fingerprints, "save again"),
            save_on,
            f"None of your team's: withdraw them and save again: {withdraw_code(repository, versions, finder, most)}",
            naming_note(repository), section=signing.WRONG_KEY_SECTION), (SHOWN, 0))


class UnsignedVersions(ValueError):
    """A commit, with a store key set, that would start a history of a name whose live versions in the
    repository are unsigned: they take no part here, but a machine without the key sees them and the new
    version, and the name's history branches there. The message begins as the refusal of a save beside a
    version that takes part does ("Model already exists"), names those versions, and gives the way a team
    adopts its key for the name: load the latest of them with trusted=True and save it again on itself (signed),
    then save. ``sign_again``: the function that gives that code for a version and the repository's expression
    (``Repository.sign_again``). ``elsewhere``: other machines push to the repository's store (it has a remote),
    so a machine of the team may hold them signed."""

    def __init__(self, repository_name, name, versions, sign_again, repository="repository", in_the_way=(),
                 elsewhere=True):
        self.repository_name, self.name, self.versions = repository_name, name, list(versions)
        self.sign_again, self.in_the_way, self.elsewhere = sign_again, list(in_the_way), elsewhere
        super().__init__(self._text(repository))

    def naming(self, repository):
        """The same refusal, its code naming the repository by the expression ``repository``."""
        return UnsignedVersions(self.repository_name, self.name, self.versions, self.sign_again, repository,
                                self.in_the_way, self.elsewhere)

    def _text(self, repository):
        name, versions = self.name, self.versions
        parents = {record.parent_uuid for record in versions}
        tips = [record for record in versions if record.uuid not in parents]
        finder = f"{repository}.unsigned_versions({name!r})"
        first_withdraw = adopt = None
        if len(tips) == 1:
            if self.in_the_way:
                first_withdraw = ("First withdraw under the key what stands on it without verifying here: "
                                  f"{withdraw_code(repository, self.in_the_way)}")
            adopt = (f"Saved by your team before the key: adopt it. {signing.RUNS_CODE} Only then, "
                     f"{self.sign_again(tips[0], repository)}; then save again")
        else:
            latest = "<its id>"  # (a machine without the key names the lines and their latest versions)
            adopt = (f"They form {len(tips)} lines: keep one as a machine without the key says. Saved by your team "
                     f"before the key: {signing.RUNS_CODE} Only then, adopt the key on its latest: "
                     f"{repository}.commit(catalog.load(UUID('{latest}'), trusted=True), {name!r}, <its languages>, "
                     f"parent={repository}.commits[UUID('{latest}')]); then save again")
        return signing.lines(
            f"Model already exists: the repository `{self.repository_name}` holds {len(versions)} unsigned "
            f"version(s) of `{shown(name)}`, which machines without the key still see; withdraw or adopt them, then "
            "save again.",
            f"None of your team's: withdraw them and save again: {withdraw_code(repository, versions, finder)}",
            signing.LOOKS_UNSIGNED if self.elsewhere else signing.UNSIGNED_HERE,
            first_withdraw, adopt, naming_note(repository), section=signing.BEFORE_KEY_SECTION)


class UnverifiedRival(ValueError):
    """A commit that would stand beside versions of its name that the store holds and that do not authenticate
    here (see ``Repository.beside``): once they verify (a teammate's push restores what the store lost, or the
    key they are signed under is listed) the name would branch. The message begins as the refusal of a save
    beside a version that takes part does ("Parent already has child with this name", or for a new start
    "Model already exists"), names those versions and why, and the ways on, as code naming the repository by
    the Python expression ``repository``: under a key not set here, the fingerprints first (a key mistyped here
    is the likely case); else the withdrawal, the push of a teammate's machine that holds them signed (where
    other machines push to the store) and, for one unsigned version (a keyless teammate's save), the save on it
    that signs the new version."""

    def __init__(self, repository, name, parent_uuid, versions, expression="repository"):
        self.repository_name, self.name, self.parent_uuid = repository.name, name, parent_uuid
        self.versions = list(versions)
        self.faults = [repository.record_fault(record.uuid) for record in self.versions]
        self.reasons = [why_not(repository, record) for record in self.versions]
        self.own_folder = repository.own_folder
        self.signers = signing.other_keys(repository._signers(self.versions))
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
            prefix, on, where = "Parent already has child with this name", "on that parent", f"on {self.parent_uuid}"
        else:
            prefix, on, where = "Model already exists", "that start the name", "starting it"
        place = _placed(self.own_folder, self.repository_name)
        listed = f"In {place}, {where}: {named(versions, self.reasons)}."
        finder = f"{repository}.beside({name!r}, " + \
            ("None)" if self.parent_uuid is None else f"UUID('{self.parent_uuid}'))")
        withdraw = (f"None of them your team's: withdraw them and save again: "
                    f"{withdraw_code(repository, versions, finder)}")
        single = versions[0].uuid if len(versions) == 1 else None
        if self.signers:
            save_on = None if single is None else (
                "Or save on it, which blocks each teammate's save on it until yours is withdrawn: "
                f"{commit_code(repository, name, single)}")
            return signing.lines(
                f"{prefix}: the store holds {len(versions)} version(s) of `{shown(name)}` {on} signed under a key not "
                f"set here; {COMPARE_KEYS}.", *maybe_the_teams(self.signers), withdraw, save_on,
                naming_note(repository), section=signing.WRONG_KEY_SECTION)
        unsigned = all(reason == "unsigned" for reason in self.reasons)
        save_on = None
        if single is not None and unsigned:
            save_on = ("A teammate saved it without the key: save on it, which signs your version: "
                       f"{commit_code(repository, name, single)}")
        elif single is not None and self.own_folder:
            save_on = ("Your team's, its signature altered (nothing in a shared folder puts it back): save on it: "
                       f"{commit_code(repository, name, single)}")
        return signing.lines(
            f"{prefix}: the store holds {len(versions)} version(s) of `{shown(name)}` {on} that do not verify here; "
            "withdraw them if none is your team's, and save again.",
            listed, withdraw, None if self.own_folder else LOOKS_ALTERED, save_on, naming_note(repository),
            section=signing.SHARED_FOLDER_SECTION if self.own_folder else signing.STRANGER_SECTION)


def not_by_name(repository, commit, followers, holder):
    """The refusal of a load by name of ``commit``, the latest version of its name that authenticates in
    ``repository`` (the expression ``holder`` names it), which the versions ``followers`` follow without
    authenticating here: under a key not set here, the fingerprints first; else the withdrawal and, for unsigned
    followers of one line (a keyless teammate's saves), adopting their latest."""
    name = commit.name
    reasons = [why_not(repository, record) for record in followers]
    signers = signing.other_keys(repository._signers(followers))
    shown_reasons = None if signers else reasons  # (under other keys, the fingerprints' line names them)
    detail = (f"After its latest version that verifies, {commit.uuid} (withdrawn): {named(followers, shown_reasons)}."
              if commit.deleted else f"After it: {named(followers, shown_reasons)}.")
    finder = f"{holder}.beside({name!r}, UUID('{commit.uuid}'))"
    # (its way to adopt them names their latest in code too: past two of them, the withdrawal finds them)
    withdraw = f"None of them your team's: withdraw them: {withdraw_code(holder, followers, finder, most=2)}"
    that_one = None if commit.deleted else f"Load that version: catalog.load(UUID('{commit.uuid}'))"
    if signers:
        return signing.lines(
            f"Model `{shown(name)}` is not loaded by name: {len(followers)} version(s) signed under a key not set here "
            f"follow its latest version that verifies; {COMPARE_KEYS}.",
            detail, *maybe_the_teams(signers, "load again"), withdraw, that_one,
            section=signing.WRONG_KEY_SECTION)
    parents = {record.parent_uuid for record in followers}
    tips = [record for record in followers if record.uuid not in parents]
    adopt = None
    if len(tips) == 1 and all(reason == "unsigned" for reason in reasons):
        adopt = (f"A teammate saved it without the key: {signing.RUNS_CODE} Only then, "
                 f"{repository.sign_again(tips[0], holder)}")
        if len(followers) > 1:
            # (the way to adopt them names their latest, the withdrawal finds them all: the count says the rest)
            detail = f"Its latest version that verifies, {commit.uuid}, is withdrawn." if commit.deleted else None
    return signing.lines(
        f"Model `{shown(name)}` is not loaded by name: {len(followers)} version(s) that do not verify here follow its "
        "latest version that does; withdraw them if none is your team's.",
        detail, that_one, withdraw, signing.UNSIGNED_HERE if repository.own_folder else LOOKS_ALTERED, adopt,
        section=signing.SHARED_FOLDER_SECTION if repository.own_folder else signing.STRANGER_SECTION)


def none_verifies(repository, name, latest, which, holder):
    """The refusal of a load by name of ``name``, none of whose versions authenticates, ``latest`` being its latest
    version not withdrawn (``which`` says which: "latest version" or "latest version not withdrawn") in
    ``repository`` (the expression ``holder`` names it): unsigned, the ways of an unsigned version; signed under a
    key not set here, the fingerprints first; else an altered copy."""
    fault = repository.record_fault(latest.uuid)
    what = f"Model `{shown(name)}` is not loaded: none of its versions authenticates here"
    where = f"In repository `{repository.name}`, its {which}, commit {latest.uuid}, is"
    if fault == signing.UNSIGNED_RECORD:
        return signing.UnsignedArchiveError(signing.lines(
            f"{what}, and its {which} is unsigned; withdraw it if it is none of your team's.", f"{where} unsigned.",
            *signing.unsigned_way_out(repository.sign_again(latest, holder), f"catalog.delete(UUID('{latest.uuid}'))",
                                      elsewhere=not repository.own_folder),
            section=signing.SHARED_FOLDER_SECTION if repository.own_folder else signing.BEFORE_KEY_SECTION))
    signers = signing.other_keys(repository._signers([latest]))
    if signers:
        return signing.AlteredArchiveError(signing.lines(
            f"{what}: they are signed under a key not set here; {COMPARE_KEYS}.",
            f"{where} refused: {fault}.", *maybe_the_teams(signers, "load again"),
            section=signing.WRONG_KEY_SECTION))
    return signing.AlteredArchiveError(signing.lines(
        f"{what}: its {which} does not verify, so it was altered in the store.", f"{where} refused: {fault}.",
        None if repository.own_folder else LOOKS_ALTERED, section=signing.STRANGER_SECTION))


# --- what a load by commit id refuses, and the warnings of what takes no part -----------------------------------


def not_verified(repository, what, commit, fault):
    """The refusal of ``what`` (the version ``commit`` of ``repository``), whose record does not authenticate
    (``fault``): signed under a key not set here, the fingerprints first; else an altered copy."""
    return signing.not_verified_refusal(
        what, fault, repository._signers([commit]),
        None if repository.own_folder else "A machine of your team that holds it signed restores it with a push.")


def altered_archive(repository, what):
    """The refusal of ``what``, whose archive is not the one its verified signature names."""
    kept = ("It is kept: this repository has no remote to download it from again." if repository.own_folder else
            "The copy is not kept: the next load downloads it again, and loads it once the store holds the signed "
            "archive again.")
    return signing.lines(f"{what} is not loaded: its archive is not the one its signature names, so it was altered "
                         "after it was signed.", kept,
                         None if repository.own_folder else "A machine of your team that holds it signed restores it "
                                                            "with a push.", section=signing.STRANGER_SECTION)


def unsigned_load(repository, what, commit, holder):
    """The refusal of ``what`` (the unsigned version ``commit`` of ``repository``, which the expression ``holder``
    names)."""
    return signing.lines(
        f"{what} is not loaded: it is unsigned, and with {signing.KEY_VARIABLE} set only signed versions load; "
        "withdraw it if it is none of your team's.",
        *signing.unsigned_way_out(repository.sign_again(commit, holder), f"catalog.delete(UUID('{commit.uuid}'))",
                                  elsewhere=not repository.own_folder),
        section=signing.SHARED_FOLDER_SECTION if repository.own_folder else signing.BEFORE_KEY_SECTION)


def _withdrawal_ways(repository, commit_id, keyed=False):
    """The lines of a warning about withdrawals that do not count here, for a withdrawal the team made: under a key
    not set here (``keyed``), the keys to set; else put back by a push of a machine that holds it signed, or made
    again under the key (the only way in a shared folder, which holds no second copy to push from)."""
    if keyed:
        return [f"If a teammate's signing.key_fingerprint() differs from yours, set the team's key in "
                f"{signing.KEY_VARIABLE}; if your team rotated its key, list the earlier key in "
                f"{signing.OLD_KEYS_VARIABLE} ({signing.earlier_keys_read('it')} here)."]
    again = f"catalog.delete(UUID('{commit_id}'))"
    if repository.own_folder:
        return [f"Your team withdrew it: nothing in a shared folder puts a withdrawal back; withdraw it again under "
                f"the key: {again}"]
    return [f"Your team withdrew it: a push from a machine that holds the withdrawal signed puts it back; if none "
            f"does (it was made before the key was set, say), withdraw it again under the key and push: {again}"]


def _withdrawal_section(repository, faults):
    if under_other_keys(faults):
        return signing.WRONG_KEY_SECTION
    if repository.own_folder:
        return signing.SHARED_FOLDER_SECTION
    if all(fault == signing.UNSIGNED_DELETE for fault in faults):
        return signing.BEFORE_KEY_SECTION
    return signing.STRANGER_SECTION


def under_other_keys(faults):
    """Whether the withdrawals whose faults are ``faults`` are all signed under keys not set here."""
    return all(signing.OTHER_KEY in fault for fault in faults)


def ignored_withdrawal(repository, record, fault):
    """The warning about the delete record of ``record`` that does not count here (``fault``)."""
    keyed = under_other_keys([fault])
    step = f"{COMPARE_KEYS}." if keyed else "if nobody on your team withdrew it, ignore it."
    return signing.lines(
        f"Ignored the delete record of version {record.uuid} (model `{shown(record.name)}`): it does not verify "
        f"here, so the version stays live; {step}",
        f"Why: {fault}.", *_withdrawal_ways(repository, record.uuid, keyed),
        section=_withdrawal_section(repository, [fault]))


def _version_lines(items):
    """((the model's name as shown, the version's commit id), why) of each of ``items`` ((record, why)), for a warning
    that names them: why in full where it names one version, in a few words where it names several
    (``short_reason``), the first version of each full reason (a key's, say) first, so that a warning that names a
    few of them names one of each."""
    if len(items) == 1:
        return [((shown(record.name), record.uuid), fault) for record, fault in items]
    by_fault = {}
    for record, fault in items:
        by_fault.setdefault(fault, []).append(record)
    rounds = itertools.zip_longest(*by_fault.values())
    ordered = [(record, fault) for turn in rounds for record, fault in zip(turn, by_fault) if record is not None]
    return [((shown(record.name), record.uuid), short_reason(fault)) for record, fault in ordered]


def _fitting(message, grouped, lines):
    """``message`` (a function of the text naming the versions) with ``grouped``'s text of ``lines``: naming fewer
    versions where naming as many as ``grouped`` names by itself takes it past ``signing.MESSAGE_CHARS``."""
    text = message(grouped(lines))
    room = len(re.findall(r"[0-9a-f]{8}-[0-9a-f]{4}-", text))
    while len(text) > signing.MESSAGE_CHARS and room > 1:
        room -= 1
        text = message(grouped(lines, room))
    return text


def ignored_withdrawals(repository, items, grouped):
    """The warning about the delete records of the versions ``items`` ((record, why)) that do not count here; the
    lines naming them are ``grouped``'s (a line per version, each reason once, fewer where the warning would pass
    its bound)."""
    keyed = under_other_keys([fault for _, fault in items])
    step = f"{COMPARE_KEYS}." if keyed else "ignore those that nobody on your team withdrew."
    return _fitting(lambda listed: signing.lines(
        f"Ignored the delete record of each of {len(items)} versions of repository `{repository.name}`, which stay "
        f"live here; {step}" + listed,
        *_withdrawal_ways(repository, "<commit id>", keyed),
        section=_withdrawal_section(repository, [fault for _, fault in items])), grouped, _version_lines(items))


def branched_warning(name, error):
    """The warning of a listing that leaves out ``name``, whose lookup raises ``error`` (the text of the error of a
    branched history): where it branches and what it notes; the way out is the error's, which a lookup gives."""
    notes = [line.strip() for line in error.split("\n")[1:]
             if line.startswith("  ") and not line.startswith("  To keep ")]
    return signing.lines(f"Left model `{shown(name)}` out of the listing: its versions do not form one unbranched "
                         f"history; look it up (catalog.load({name!r})) for the way to mend it.", *notes,
                         section=PUSH_SECTION)


def left_out_versions(repository, items, grouped):
    """The warning about the versions ``items`` ((record, why)) of ``repository`` left out of what takes part, since
    they do not authenticate here; the lines naming them are ``grouped``'s. Under a key not set here, the
    fingerprints first; else the withdrawal, and for unsigned ones adopting them."""
    records = [record for record, _ in items]
    signers = signing.other_keys(repository._signers(records))
    lines = _version_lines(items)
    if signers:  # (the fingerprints' line names the keys: the reasons need not)
        lines = [(version, re.sub(r" \(key fingerprint\(s\) [^()]*\)", "", fault)) for version, fault in lines]
    start = f"Left out {len(items)} commit record(s) of repository `{repository.name}` that do not verify here"
    if signers:
        return _fitting(lambda listed: signing.lines(
            f"{start}, signed under a key not set here: they take no part; {COMPARE_KEYS}.{listed}",
            *maybe_the_teams(signers, "look again"), section=signing.WRONG_KEY_SECTION), grouped, lines)
    unsigned = any(fault == signing.UNSIGNED_RECORD for _, fault in items)
    adopt = None if not unsigned else (
        f"An unsigned one your team saved before the key: adopt it (see the section below). {signing.RUNS_CODE}")
    return _fitting(lambda listed: signing.lines(
        f"{start}: they take no part; withdraw those that are none of your team's.{listed}",
        "None of your team's: withdraw it, which also ends this warning: catalog.delete(UUID('<commit id>'))",
        None if repository.own_folder else LOOKS_ALTERED, adopt,
        section=signing.BEFORE_KEY_SECTION if unsigned else
        signing.SHARED_FOLDER_SECTION if repository.own_folder else signing.STRANGER_SECTION), grouped, lines)


def named_by_keep_work(line):
    """The ids of the versions of ``line`` that ``keep_work``'s code names: each live one, or past ``SHOWN`` of them
    the latest alone (its loop finds the others)."""
    live = [str(member.uuid) for member in line if not member.deleted]
    return live if len(live) <= SHOWN else live[-1:]


def not_pushed(others, how, named_below=(), counted=False):
    """What a push (``how``: "push" or "push_one") that held back a version did, ``others`` being the ids of
    the versions held back with it (those of ``named_below`` are named by the code below: counted alone; all of
    them, ``counted``, where the way on takes no step of theirs)."""
    if how != "push":
        return "Nothing was pushed."
    unnamed = [] if counted else [other for other in others if other not in set(named_below)]
    return ("It was not pushed" + (f", nor the {len(others)} version(s) that follow it here" if others else "")
            + (f" ({named(unnamed, most=1)})" if unnamed else "") + "; every other commit was.")


def keep_work(live, name, tip, lead="To keep your work"):
    """The way out of a push that held back the live versions ``live`` (oldest first) of ``name``: save the
    latest of them again on ``tip``, withdraw them (past ``SHOWN`` of them, a loop over the line from the first
    finds them), push; as code whose every step leaves the work reachable, on lines of their own at the end of the
    message (``lead``: the words before it)."""
    keyed = signing.store_key() is not None
    latest = live[-1]
    way_out = WayOut("repository", "" if keyed else ", trusted=True")
    withdraw = (f"catalog.delete(UUID('{latest.uuid}'))" if len(live) == 1 else
                "for commit_id in [" + ", ".join(f"'{member.uuid}'" for member in live)
                + "]: catalog.delete(UUID(commit_id))" if len(live) <= SHOWN else
                f"for version in repository.line_from({name!r}, UUID('{live[0].uuid}')): repository.delete(version)")
    return (f"{lead}, save your latest version again (skip the first line if done"
            + ("" if keyed else "; a load with trusted=True runs whatever code the archive names")
            + "):\n"
            f"{way_out.save_again(latest.uuid, name, repr(latest.languages), tip)}\n"
            f"{withdraw}\n"
            f"repository.push()")


PUSH_SECTION = "Pushing and fetching"
ROTATION_SECTION = "Rotating the key"


def _pushed_lines(first, *others, section=PUSH_SECTION, code=None):
    """A push's refusal: its lines (see ``signing.lines``), then the code of its way out (``code``), whose lines
    end the message."""
    text = signing.lines(first, *others, section=section)
    return text if code is None else f"{text}\n{code}"


def held_back_message(repository, line, competing, how, held_back):
    """The error of a push (``how``: "push" or "push_one") of ``repository`` that held back the versions ``line``
    (oldest first) of a model for ``competing`` (see ``Sync.competing``; or, with its last item true, the versions
    of the remote that do not authenticate here which the line would stand beside); ``held_back``: the ids of the
    line and of the versions here that follow it."""
    rivals, tip, broken, unverified = competing
    first, name = line[0], line[0].name
    on = (f"on the same parent {first.parent_uuid}" if first.parent_uuid is not None
          else "without a parent (as a new model of the same name)")
    line_ids = {member.uuid for member in line}
    followers = [str(u) for u in repository.commits if u in held_back and u not in line_ids]
    held = [str(member.uuid) for member in line[1:]] + followers

    def tail(coded=False):  # (the versions a way out's code withdraws are named there)
        return not_pushed(held, how, named_below=named_by_keep_work(line) if coded else ())
    if unverified == "withdrawn":
        return withdrawn_beside_message(repository, line, rivals, held, how)
    if unverified == "withdrawn without a key":
        return _pushed_lines(
            f"Cannot push commit {first.uuid} of model `{shown(name)}`: a version beside it is withdrawn here without "
            f"a key; set the team's key in {signing.KEY_VARIABLE} and push again.", tail(),
            f"That withdrawal ({named(rivals)}) counts for no machine that holds the key this commit is signed under: "
            "there the push would branch the name.",
            "With the key set, the push judges that version as the team's machines do, and says the way on.",
            section=PUSH_SECTION)
    if unverified:
        return unverified_message(repository, line, rivals, on, tail)
    if broken is not None:  # (its first sentence says what this one's says; once it is mended, a push sends them)
        return (f"Cannot push commit {first.uuid} of model `{shown(name)}`: the remote's versions of it branch; mend "
                f"them, then push.\n  {not_pushed(held, how, counted=True)}\n{broken.split(chr(10), 1)[-1]}")
    keyed = signing.store_key() is not None
    if rivals:
        why = f"another machine pushed {named(rivals)} on its parent first"
    else:
        why = f"it would branch the history of `{shown(name)}` that the remote holds"
    doubt = None if keyed or not rivals else (
        "Without a key nothing shows who saved it; none of your team's: "
        f"catalog.delete(UUID('{rivals[0].uuid}')); repository.push()")
    live = [member for member in line if not member.deleted]
    if not live or tip is None:  # nothing to keep, or no remote version to follow
        return _pushed_lines(f"Cannot push commit {first.uuid} of model `{shown(name)}`: {why}.", tail(), doubt,
                             section=PUSH_SECTION)
    return _pushed_lines(f"Cannot push commit {first.uuid} of model `{shown(name)}`: {why}; save your work on it, as "
                         "below.", tail(True), doubt, section=PUSH_SECTION, code=keep_work(live, name, tip.uuid))


def unverified_message(repository, line, beside, on, tail):
    """The error of a push that held back the versions ``line`` (oldest first) of a model beside the versions
    ``beside`` of the remote, which do not authenticate here: under a key not set here, the fingerprints first.
    ``tail(coded)``: the line that says what was not pushed (``coded``: where the message gives code after it)."""
    first, name = line[0], line[0].name
    reasons = [why_not(repository, record) for record in beside]
    signers = signing.other_keys(repository._signers(beside))
    start = f"Cannot push commit {first.uuid} of model `{shown(name)}`: {len(beside)} version(s) beside it"
    # (each is withdrawn by its commit id below, which names them; past a few, the code finds them)
    listed = None if len(beside) <= SHOWN else f"They stand {on}."
    live = [member for member in line if not member.deleted]
    keep = None  # (under a key not set here, the team's key is the way: the fingerprints say which)
    if len(beside) == 1 and live and not signers:
        keep = keep_work(live, name, beside[0].uuid, "If it is your team's, to go on now")
    if len(beside) <= SHOWN:
        withdraw = f"None of your team's: {withdraw_code('catalog', beside)}; repository.push()"
    else:
        parent = "None" if first.parent_uuid is None else f"UUID('{first.parent_uuid}')"
        withdraw, keep = "None of your team's: withdraw them and push again (`repository` being this repository):", (
            f"{withdraw_code('repository', beside, f'repository.beside({name!r}, {parent})')}\nrepository.push()")
    if signers:
        return _pushed_lines(
            f"{start} are signed under a key not set here; {COMPARE_KEYS}.", listed, tail(),
            *maybe_the_teams(signers, "push again"), withdraw, section=signing.WRONG_KEY_SECTION, code=keep)
    kinds = ", ".join(dict.fromkeys(reasons))
    return _pushed_lines(
        f"{start} do not verify here ({kinds}); withdraw them if none is your team's.",
        listed, tail(keep is not None), withdraw, section=signing.STRANGER_SECTION, code=keep)


def withdrawn_beside_message(repository, line, withdrawn, held, how):
    """The error of a push (``how``) that held back the versions ``line`` (oldest first) of a model, and with them
    the versions ``held`` (ids), beside the versions ``withdrawn`` of the remote, which do not authenticate here and
    were withdrawn here under none of the keys that signed the line. Its code names a version of the line under
    each of those keys; the tail names the other versions held back, or counts them where naming them would take
    the message past ``signing.MESSAGE_CHARS`` (the way out takes no step of theirs)."""
    first, name = line[0], line[0].name
    signing_ones = signed_by_each_key(repository, line)
    parent = "None" if first.parent_uuid is None else f"UUID('{first.parent_uuid}')"
    finder = f"repository.withdrawn_beside({name!r}, {parent}, [" + ", ".join(
        f"repository.commits[UUID('{member.uuid}')]" for member in signing_ones) + "])"

    def message(counted):
        return _pushed_lines(
            f"Cannot push commit {first.uuid} of model `{shown(name)}`: a version beside it is withdrawn here under "
            f"none of its keys; {COMPARE_KEYS}.",
            not_pushed(held, how, named_below=[str(member.uuid) for member in signing_ones], counted=counted),
            maybe_the_teams(repository._signers(withdrawn), "push again")[0],
            f"Your key is the team's, not mistyped: sign the withdrawal under your version's keys too (`repository` "
            f"being this repository): {countersign_code(withdrawn, signing_ones, finder)}; repository.push()",
            section=ROTATION_SECTION)
    return signing.first_fitting(message, (False, True))


def signed_by_each_key(repository, line):
    """Versions of ``line`` (in its order, each naming a key the ones before do not) whose signatures name every key
    that signs one of it: a withdrawal signed again under their keys is signed under the line's."""
    chosen, keys = [], set()
    for record in line:
        named_here = set(repository._signers([record]))
        if not chosen or not named_here <= keys:
            chosen.append(record)
            keys |= named_here
    return chosen


def countersign_code(withdrawn, line, finder=None):
    """The code that signs the withdrawals of ``withdrawn`` again under the keys that signed ``line``, the user
    having checked that the key set here is the team's; past ``SHOWN`` of them, ``finder`` (the expression that
    gives them), where given, in place of their ids."""
    def listed(records):
        return "[" + ", ".join(f"UUID('{record.uuid}')" for record in records) + "]"
    found = finder if finder is not None and len(withdrawn) > SHOWN else listed(withdrawn)
    return f"repository.countersign_withdrawals({found}, {listed(line)}, confirmed=True)"


def elsewhere_message(repository, commit, held_back, how):
    """The error of a push (``how``) of ``repository`` that held back ``commit``, signed under a key that is not
    listed, and the other versions ``held_back`` that follow it here."""
    others = [str(u) for u in repository.commits if u in held_back and u != commit.uuid]
    return _pushed_lines(
        f"Cannot push commit {commit.uuid} of model `{commit.name}`: it is signed under a key not set here; list the "
        f"earlier key in {signing.OLD_KEYS_VARIABLE} and push again.",
        "Until that key is listed, nothing shows whether it would branch the name on the remote: its signature "
        f"verifies under neither the key in {signing.KEY_VARIABLE} nor an earlier key ({signing.earlier_keys_read()}).",
        not_pushed(others, how),
        f"It should not reach the remote: withdraw it and push again: "
        f"repository.delete(repository.commits[UUID('{commit.uuid}')]); repository.push()",
        "`repository` is this repository.", section=ROTATION_SECTION)


# Why a push leaves a withdrawn version here: signed under a key not listed, its withdrawal may not count either.
KEPT_HERE = ("it is withdrawn here but signed under a key not set here, so it stays here until this machine holds "
             "that key again. Its withdrawal may not count where that key verifies it (pushed, it could show live "
             "beside the team's versions); once the key is set or listed, the next push sends it withdrawn")


def kept_unsigned(record):
    """Why the version ``record``, signed under a key and withdrawn here without one, is not pushed, and the
    way on."""
    return (f"it is withdrawn here without a store key, though signed under one; set the key in "
            f"{signing.KEY_VARIABLE}, withdraw it again and push. Such a withdrawal counts for no machine that holds "
            f"the key; withdrawn again under it (catalog.delete(UUID('{record.uuid}'))), it goes up withdrawn")


def left_out_message(record, why):
    """The line of a push's error that names a commit it left out (``why``), since the caller of a push that
    raises gets no list of them."""
    return (f"Cannot push commit {record.uuid} of model `{shown(record.name)}`: {why}.\n  {LEFT_OUT}")


LEFT_OUT = "It was left out; every other commit was pushed."


class AlteredArchive(signing.AlteredArchiveError):
    """An archive that is not the one its verified signature names (altered since it was signed)."""


# The refusals are the repository's: they are raised, and named, from there.
for _refusal in (SignedUnderAnotherKey, UnsignedVersions, UnverifiedRival, AlteredArchive):
    _refusal.__module__ = "divevi_ro_zera.deps.brevane_core.beta.catalog.repository"
del _refusal
