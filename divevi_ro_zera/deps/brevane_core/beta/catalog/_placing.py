"""Files put in a repository's folder, and the journal that makes a take-in whole or nothing.

The rules of this room:

- A file is put in place whole: written under a hidden temporary name beside its path and renamed when complete
  (``placed``, ``write_bytes``), so a file at a final path is always whole.
- A take-in (a fetch, a lookup by commit id taking in one version's files, the signatures a load reads, a record
  read again), and a withdrawal written here (its signatures, its mark and its delete record), is whole or
  nothing (``Journal``): before it puts a file in place it writes the file's path to the root's journal
  (``.take-in``), and keeps a link to the file it replaces; the journal goes once the take-in is whole. A take-in
  that stops part way (an exception, a warning made an error, a failed listing or download, the process killed) is
  undone: by itself where it raises, else by the next process that looks at the folder, which removes every file
  the journal names and puts back what they replaced. The folder is then as it was before the take-in, never
  between.
- One take-in of a root at a time, across the machine's processes (the root's take-in lock); a look at the folder
  while a journal stands waits for the take-in that holds it, or undoes it where none does.
- ``step`` marks each step of a take-in (a listing, a download, a file put in place, the take-in whole): the hook
  ``Journal.on_step`` of a test may stop the take-in there, and ``Journal.kill`` leaves what it wrote as a killed
  process leaves it.
"""
import contextlib
import json
import os
import shutil
import threading
import weakref

from divevi_ro_zera.deps.brevane_core.toolkit import fileio

# The take-in journal of the thread's take-in under way, if any.
_current = threading.local()


class Journal:
    """The journal of the take-ins of one root, one object per root in the process (``of``): ``taking_in`` is a
    take-in, re-entrant in the thread that holds it; ``lock`` (a function giving a context that holds the root's
    take-in lock) keeps take-ins of the root one at a time across processes.

    ``on_step``: None, or a function of a step (see ``step``) called at each step of a take-in; it may raise to stop
    the take-in there, after ``kill`` where it stands for a killed process (what was written stays, for the next
    process to undo)."""

    NAME = ".take-in"
    _known = weakref.WeakValueDictionary()  # real path of a root -> its journal, while a repository holds it
    _known_guard = threading.Lock()

    def __init__(self, root, lock):
        self.root, self._lock = root, lock
        self.path = os.path.join(root, self.NAME)
        self.backups = self.path + ".d"
        self.owner = None  # the thread whose take-in is under way
        self.on_step = None
        self._depth, self._noted, self._descriptor, self._killed = 0, set(), None, False

    @classmethod
    def of(cls, root, lock):
        key = os.path.realpath(root)
        with cls._known_guard:
            journal = cls._known.get(key)
            if journal is None:
                journal = cls._known[key] = cls(root, lock)
            return journal

    @contextlib.contextmanager
    def taking_in(self):
        """A take-in: whole once the block ends, undone where it raises. Gives whether it is the outermost one of
        the thread (an inner one is part of it)."""
        me = threading.get_ident()
        if self.owner == me:
            self._depth += 1
            try:
                yield False
            finally:
                self._depth -= 1
            return
        with self._lock():
            self._undo()  # a journal left by a take-in that did not end
            self.owner, self._depth, self._killed, outer = me, 1, False, getattr(_current, "journal", None)
            _current.journal = self
            try:
                yield True
                self.step(("whole", None))
            except BaseException:
                if not self._killed:
                    self._undo()
                raise
            else:
                self._commit()
            finally:
                self._close()
                self.owner, self._depth, self._noted = None, 0, set()
                _current.journal = outer

    def settle(self):
        """Undo a journal that a take-in left (a process killed part way): a look at the folder never reads what
        such a take-in wrote. Where another process's take-in holds it, wait for that take-in to end."""
        if self.owner == threading.get_ident() or not os.path.lexists(self.path):
            return
        with self._lock():
            if self.owner is None:
                self._undo()

    def kill(self):
        """Leave what this take-in wrote as a killed process leaves it (for the next look to undo)."""
        self._killed = True
        self._close()

    def step(self, what):
        if self.on_step is not None and self.owner == threading.get_ident():
            self.on_step(what)

    def note(self, path):
        """Note, before a file is put in place at ``path``, that this take-in puts it there (keeping a link to the
        file it replaces, where one is there)."""
        if path in self._noted or self._killed:
            return
        self.step(("place", path))
        backup = None
        if os.path.lexists(path):
            os.makedirs(self.backups, exist_ok=True)
            backup = os.path.join(self.backups, str(len(self._noted)))
            with contextlib.suppress(FileNotFoundError):
                os.remove(backup)
            try:
                os.link(path, backup, follow_symlinks=False)
            except OSError:
                shutil.copy2(path, backup, follow_symlinks=False)
        if self._descriptor is None:
            self._descriptor = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_NOFOLLOW, 0o644)
        line = (json.dumps([os.path.relpath(path, self.root), None if backup is None else os.path.basename(backup)])
                + "\n").encode("utf-8", "surrogateescape")
        view = memoryview(line)
        while view:
            view = view[os.write(self._descriptor, view):]
        self._noted.add(path)

    def _close(self):
        if self._descriptor is not None:
            os.close(self._descriptor)
            self._descriptor = None

    def _commit(self):
        self._close()
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.path)
        shutil.rmtree(self.backups, ignore_errors=True)

    def _undo(self):
        """Remove every file the journal names and put back what each replaced, the last first; then the journal
        goes. Done again from the start where it is stopped."""
        self._close()
        try:
            with open(self.path, "rb") as source:
                raw = source.read()
        except FileNotFoundError:
            shutil.rmtree(self.backups, ignore_errors=True)
            return
        except OSError:  # (not a plain file: a folder, say) nothing written by a take-in is named there
            raw = b""
        entries = []
        for line in raw.split(b"\n"):
            try:
                relative, backup = json.loads(line.decode("utf-8", "surrogateescape"))
            except (ValueError, TypeError):
                continue  # the line a kill cut short: its file was not put in place yet
            path = os.path.normpath(os.path.join(self.root, relative))
            if os.path.commonpath([os.path.abspath(self.root), os.path.abspath(path)]) == os.path.abspath(self.root):
                entries.append((path, None if backup is None else os.path.join(self.backups, os.path.basename(backup))))
        for path, backup in reversed(entries):
            if backup is not None and os.path.lexists(backup):
                os.replace(backup, path)
            elif backup is None:
                with contextlib.suppress(FileNotFoundError):
                    os.remove(path)
        with contextlib.suppress(FileNotFoundError, IsADirectoryError, PermissionError):
            os.remove(self.path)
        if os.path.isdir(self.path) and not os.path.islink(self.path):
            shutil.rmtree(self.path, ignore_errors=True)
        shutil.rmtree(self.backups, ignore_errors=True)


def step(what):
    """Mark a step of the thread's take-in under way, if any (see ``Journal.on_step``)."""
    journal = getattr(_current, "journal", None)
    if journal is not None:
        journal.step(what)


@contextlib.contextmanager
def placed(path):
    """A temporary path beside ``path`` to write; ``path`` gets the file only when the block succeeds (see
    ``fileio.completed``), noted in the journal of the thread's take-in under way, if any, first."""
    journal = getattr(_current, "journal", None)
    with fileio.completed(path) as partial:
        yield partial
        if journal is not None and os.path.lexists(partial):
            journal.note(path)


def write_bytes(path, data):
    """Write ``data`` at ``path`` whole (under a temporary name, renamed when complete), unless it holds them."""
    if isinstance(data, str):
        data = data.encode("ascii")
    with contextlib.suppress(OSError):
        with open(path, "rb") as source:
            if source.read(len(data) + 1) == data:
                return
    with placed(path) as partial:
        with open(partial, "wb") as sink:
            sink.write(data)
