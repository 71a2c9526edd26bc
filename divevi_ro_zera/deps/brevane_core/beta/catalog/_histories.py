"""The history of a model name: its versions ordered along their parent links, and what to say when they branch.

The catalog orders what it lists and loads with these functions, and a repository's push asks them whether
the remote's versions of a name and the versions it would add still form one history.
"""
from operator import attrgetter

from divevi_ro_zera.deps.brevane_core import signing

# Lines named in the error of a branched history where it branches first (its way out finds each line's versions
# from the first one it names, so the lines' lengths do not lengthen it).
_NAMED_LINES = 2
_is_deleted = attrgetter("deleted")


def chain(records):
    """The records ordered along their parent links, oldest first, when they form one unbranched chain: no two
    share an id or a parent, exactly one has its parent outside the records, and the walk from it along the
    child links meets every record. None otherwise. One pass builds the links (keyed by the ids' integers,
    which hash without a call into Python), a second walks them."""
    ids, child_of = set(), {}
    for record in records:
        ids.add(record.uuid.int)
        parent = record.parent_uuid
        child_of[None if parent is None else parent.int] = record
    if len(ids) == len(child_of) == len(records):
        starts = [parent for parent in child_of if parent not in ids]
        if len(starts) == 1:
            ordered = [child_of[starts[0]]]
            for _ in range(len(records) - 1):
                child = child_of.get(ordered[-1].uuid.int)
                if child is None:
                    break
                ordered.append(child)
            if len(ordered) == len(records):
                return ordered
    return None


def ordered_history(name, records, withdrawn=_is_deleted, authenticated=None, way_out=None, links=(), notes=()):
    """``_ordered`` of the ``records`` of one name, where ``links`` (records of that name that do not take part,
    but that some of the records follow) order the records around them and are then left out of the history;
    ``notes`` are texts that the error of a branched history adds at its end."""
    if links:
        hidden = {record.uuid for record in links}
        ordered = _ordered(name, list(records) + list(links), withdrawn, authenticated, way_out, notes)
        shown = [record for record in ordered if record.uuid not in hidden]
        if shown:
            return shown
    return _ordered(name, records, withdrawn, authenticated, way_out, notes)


def _ordered(name, records, withdrawn, authenticated, way_out, notes):
    """The records of one name ordered along their parent links, oldest first.

    Records that form one unbranched chain are that history, withdrawn (deleted) versions included: the
    latest version may be a deleted one. Where they branch, a line withdrawn by deleting its versions is no
    part of the history: versions for which ``withdrawn`` holds and that no other version continues are
    left out, round by round, until the rest forms one chain. Where that would leave none (withdrawn lines
    only, from several starts: the name has no live version), the history is one of the starts the last round
    left, the same on every machine: one that authenticates where ``authenticated`` is given, and of those the
    one with the least commit id. Then, with ``authenticated`` (a test of the versions whose signature
    verifies; given where unauthenticated versions are shown too), versions that do not authenticate give way
    to those that do: only the authenticated versions and the versions they follow are kept. Anything else
    (two live versions on one parent, two starts) raises ``AssertionError`` naming the model, the competing
    versions and the way out (``way_out``: a ``WayOut``).
    """
    ordered = chain(records)
    if ordered is not None:
        return ordered
    remaining = records
    while True:
        continued = {record.parent_uuid.int for record in remaining if record.parent_uuid is not None}
        kept = [record for record in remaining if not (withdrawn(record) and record.uuid.int not in continued)]
        if not kept:
            # Every version left is withdrawn, continued by none, and starts a line of withdrawn versions.
            return [min(remaining, key=lambda record: (authenticated is not None and not authenticated(record),
                                                       record.uuid.int))]
        if len(kept) == len(remaining):
            break
        remaining = kept
        ordered = chain(remaining)
        if ordered is not None:
            return ordered
    if authenticated is not None:
        by_id = {record.uuid: record for record in remaining}
        keep = set()
        for record in remaining:
            if authenticated(record):
                while record is not None and record.uuid not in keep:
                    keep.add(record.uuid)
                    record = by_id.get(record.parent_uuid)
        if keep and len(keep) < len(remaining):
            remaining = [record for record in remaining if record.uuid in keep]
            ordered = chain(remaining)
            if ordered is not None:
                return ordered
    raise AssertionError(branched_message(name, remaining, way_out or WayOut(), notes))


class WayOut:
    """How the code of a way out names things: the repository holding the name (``repository``, a Python
    expression) and the keywords a load by commit id needs (``load_keywords``: ", trusted=True" where the
    repository has a remote and no store key is set)."""

    def __init__(self, repository="catalog.repositories[0]", load_keywords=""):
        self.repository, self.load_keywords = repository, load_keywords

    def save_again(self, version, name, languages, parent):
        """The code that saves the version ``version`` of ``name`` (supporting the languages whose code is
        ``languages``) again on the version ``parent``."""
        return (f"{self.repository}.commit(catalog.load(UUID('{version}'){self.load_keywords}), {name!r}, "
                f"{languages}, parent={self.repository}.commits[UUID('{parent}')])")


def branched_message(name, records, way_out, notes=()):
    """What is wrong with the records of one name that form no one history, and how to go on (``notes``: lines it
    adds after its way out, each a text, or a tuple of texts each shorter than the one before, of which it adds the
    first that keeps the message within ``signing.MESSAGE_CHARS``, or none). It names the first place where they
    branch, and there at most ``_NAMED_LINES`` lines, each by its first version, its length and its latest: its code
    finds each line's versions from the first (``line_from``), so it is as long whatever the lines' lengths; the
    next error names the next place."""
    ids = {record.uuid for record in records}
    children = {}
    for record in records:
        children.setdefault(record.parent_uuid, []).append(record)

    def line(start):
        """The versions from ``start`` on along its successors, as text: its first, how many follow it, its latest."""
        seen, order, todo = set(), [], [start]
        while todo:
            record = todo.pop()
            if record.uuid in seen:
                continue
            seen.add(record.uuid)
            order.append(record)
            todo.extend(reversed(children.get(record.uuid, [])))
        if len(order) == 1:
            return f"{start.uuid}"
        return f"{start.uuid} (and {len(order) - 1} after it, the latest {order[-1].uuid})"

    def lines(successors):
        more = len(successors) - _NAMED_LINES
        return ", ".join(line(record) for record in successors[:_NAMED_LINES]) + (
            f" and {more} more" if more > 0 else "")

    forks = [(parent, successors) for parent, successors in children.items() if parent in ids and len(successors) > 1]
    starts = [record for record in records if record.parent_uuid not in ids]
    if forks:
        what = f"versions {lines(forks[0][1])} all follow version {forks[0][0]}"
    elif len(starts) > 1:
        what = f"versions {lines(starts)} each start it"
    else:
        what = "their parent links form no line"
    places = len(forks) + (len(starts) > 1)
    if places > 1:
        what += f" (and at {places - 1} more place(s))"
    repository = way_out.repository

    def message(form):
        return _branched_text(name, what, way_out, repository, [
            note if isinstance(note, str) else note[form] for note in notes
            if isinstance(note, str) or form < len(note)])
    forms = max((len(note) for note in notes if not isinstance(note, str)), default=0)
    return signing.first_fitting(message, range(forms + 1))


def _branched_text(name, what, way_out, repository, notes):
    return (f"The versions of model `{name}` do not form one unbranched history; keep one line, withdraw the "
            "others, and push.\n"
            f"  Where it branches: {what}.\n"
            "  To keep another line's latest"
            + (" (trusted=True runs whatever code the archive names: only for a version you saved)"
               if "trusted=True" in way_out.load_keywords else "")
            + ", save it on the kept line's latest ("
            + way_out.save_again("<its latest>", name, "<its languages>", "<the kept latest>")
            + f"); then withdraw each other line (for version in {repository}.line_from({name!r}, UUID('<its first "
            f"version>')): {repository}.delete(version)) and push.\n"
            + "".join(f"  {note}\n" for note in notes)
            + 'See docs/store.md, "Pushing and fetching".')
