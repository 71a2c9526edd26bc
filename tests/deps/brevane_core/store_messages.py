"""Every message of the model store that a user meets, measured against the bounds of a store message: the
refusals (the exceptions that come out of a public method of the catalog, its repositories or the module manager,
called from outside them) and the store warnings, each warning with the machine whose call gave it (a catalog
stands for one process of one machine; a repository used alone, for its own). A refusal or a warning holds at most
about 1,000 characters and opens with a sentence of at most about 200; one machine's warnings hold at most about
2,000 in all. ``heard`` collects them while a test runs; the fixture ``store_messages`` holds every store test
(a module ``test_store_*``) to the bounds."""
import functools
import inspect
import os
import re
import sys
import threading
import warnings
import weakref

import pytest

from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import factory
from divevi_ro_zera.deps.brevane_core.beta.catalog.leizin import ArtifactCatalog
from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import Repository
from divevi_ro_zera.deps.brevane_core.bosvex import ModelManager

FIRST, MESSAGE, PROCESS = 200, 1000, 2000
# A push that holds back several lines of versions says so in one error, a message for each line, each of which is
# held to the bounds.
_PUSH_PARTS = re.compile(r"\n(?=Cannot push commit )")
# The model-based test's machines each live through a whole example of many steps in one catalog (a stranger's many
# writes, keys changing), where a user's process meets one scenario: their messages are held to the bounds one by one.
_LONG_LIVED = ("test_store_model", "test_store_model_replays")


def first_sentence(text):
    """A message's first sentence: its first line, up to a full stop that ends a sentence."""
    return re.split(r"(?<=\.)\s+(?=[A-Z])", text.split("\n", 1)[0], maxsplit=1)[0]


# Where the factory, the catalog and a repository give again a warning they held (while the catalog was built, or a
# take-in ran): it was heard when it was first given.
_AGAIN = {factory._give.__code__, ArtifactCatalog._give_held_warnings.__code__,
          Repository._give_held_warnings.__code__}


def _given_again():
    frame = sys._getframe(2)
    while frame is not None:
        if frame.f_code in _AGAIN:
            return True
        frame = frame.f_back
    return False


_LIBRARY = os.path.dirname(os.path.abspath(signing.__file__)) + os.sep


def _in_the_library(frame):
    return os.path.abspath(frame.f_code.co_filename).startswith(_LIBRARY)


class Heard:
    """The store messages met while it listens (``listen``): ``refusals`` and ``warnings``, each a
    (text, what it is, the token of the object whose call gave it, or None: see ``token``)."""

    def __init__(self):
        self.refusals, self.warnings = [], []
        self._local = threading.local()
        self._catalog_of = {}  # a repository's token -> the token of the catalog that holds it
        self._tokens = {}  # id(object) -> (a weak reference to it, its token): none is kept alive by listening
        self._count = 0
        self.checked = False  # whether the test measured them itself

    def listen(self, monkeypatch):
        for cls in (ArtifactCatalog, Repository, ModelManager):
            for name in ["__init__"] + [name for name in dir(cls) if not name.startswith("_")]:
                attribute = inspect.getattr_static(cls, name)
                if inspect.isfunction(attribute):
                    monkeypatch.setattr(cls, name, self._heard(attribute))
        monkeypatch.setattr(warnings, "warn", self._warn(warnings.warn))
        return self

    def _heard(self, function):
        heard = self

        @functools.wraps(function)
        def call(self, *args, **kwargs):
            local = heard._local  # (a call the library makes of itself is none that a user meets)
            outer = getattr(local, "caller", None) is None and not _in_the_library(sys._getframe(1))
            if outer:
                local.caller = self
            try:
                return function(self, *args, **kwargs)
            except Exception as exc:
                if outer:
                    heard.refusals.append((str(exc), type(exc).__name__, heard.token(self)))
                raise
            finally:
                if outer:
                    local.caller = None
                if function.__name__ == "__init__" and isinstance(self, ArtifactCatalog):
                    for repository in getattr(self, "_repositories", ()):
                        heard._catalog_of[heard.token(repository)] = heard.token(self)
        return call

    def _warn(self, real):
        heard = self

        def warn(message, category=None, stacklevel=1, *args, **kwargs):
            kind = type(message) if isinstance(message, Warning) else category
            if isinstance(kind, type) and issubclass(kind, signing.StoreWarning) and not _given_again():
                heard.warnings.append((str(message), kind.__name__, heard.token(getattr(heard._local, "caller", None))))
            return real(message, category, stacklevel + 1, *args, **kwargs)
        return warn

    def token(self, named):
        """A number that stands for the object ``named`` (None for None) while it lives, and for no other object:
        the messages heard name their callers so, holding none of them (a long test makes thousands)."""
        if named is None:
            return None
        known = self._tokens.get(id(named))
        if known is not None and known[0]() is named:
            return known[1]
        try:
            reference = weakref.ref(named)
        except TypeError:  # (an object without weak references is held)
            reference = lambda named=named: named  # noqa: E731
        self._count += 1
        self._tokens[id(named)] = (reference, self._count)
        return self._count

    def machine(self, caller):
        """The machine a call of the caller ``caller`` (its token) stands for: its catalog's (a repository's, where
        a catalog holds it)."""
        return self._catalog_of.get(caller, caller)

    def broken(self, per_machine=True):
        """Why each message met breaks the bounds, and each machine whose warnings do in all (``per_machine``)."""
        self.checked, faults = True, []
        for whole, kind, _ in self.refusals + self.warnings:
            for text in _PUSH_PARTS.split(whole):
                if len(text) > MESSAGE or len(first_sentence(text)) > FIRST:
                    faults.append(f"{kind} of {len(text)} characters (its first sentence "
                                  f"{len(first_sentence(text))}):\n{text}")
        by_machine = {}
        for text, _, caller in self.warnings if per_machine else ():
            by_machine.setdefault(self.machine(caller), []).append(text)
        for texts in by_machine.values():
            if sum(map(len, texts)) > PROCESS:
                faults.append(f"one machine's {len(texts)} warnings hold {sum(map(len, texts))} characters:\n" +
                              "\n--\n".join(texts))
        return faults


@pytest.fixture(autouse=True)
def store_messages(request, monkeypatch):
    """Every store test meets only store messages within their bounds."""
    module = request.module.__name__.rsplit(".", 1)[-1]
    if not module.startswith("test_store_"):
        yield None
        return
    heard = Heard().listen(monkeypatch)
    yield heard
    if heard.checked:
        return
    broken = heard.broken(per_machine=module not in _LONG_LIVED)
    assert not broken, "store messages past their bounds:\n\n" + "\n\n".join(broken)
