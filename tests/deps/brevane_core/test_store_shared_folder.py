"""A folder several machines share as their repository (remote type "local", each naming the same "path", as on a
network drive) is checked as a store is: a save beside a version of the name that does not verify here is refused
(``UnverifiedRival``), whether the version is a teammate's under a key mistyped here or one saved before the key was
set; so no machine, with a key or without, finds a name branched. A warning about a version in the folder is given
once for the folder (per keys set), not by every process. Each machine is a process of its own, with its own
environment, built from a configuration by ``build_catalog_from_config``."""
import json
import os
import subprocess
import sys
import textwrap

import pytest
from test_store_signatures import ROOT

from divevi_ro_zera.deps.brevane_core import signing

K1 = "the team's key: correct horse battery staple"
K2 = "the team's next key: tr0ub4dor&3"
K2_MISTYPED = "the team's next key: tr0ub4dor&4"

MACHINE = textwrap.dedent("""
    import json, logging, sys, warnings
    from types import SimpleNamespace
    sys.path.insert(0, sys.argv[1])
    from catalog_blocks import ArimaBlock
    from divevi_ro_zera.deps.brevane_core.beta.catalog.factory import build_catalog_from_config

    folder, action, name, value = sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
    told = []

    class Told(logging.Handler):
        def emit(self, record):
            told.append(record.getMessage())

    logging.getLogger().addHandler(Told(logging.WARNING))
    entry = {"path": folder, "nickname": "team", "readonly": False, "default": True, "remote": {"type": "local"}}
    config = SimpleNamespace(beta=SimpleNamespace(catalog=SimpleNamespace(repos=[entry])))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        catalog = build_catalog_from_config(config)
        try:
            if action == "save":
                seen = {"saved": str(catalog.save(ArimaBlock([int(value[0])]), ["en"], model_name=name).uuid)}
            elif action == "load":
                seen = {"loaded": catalog.load(name).weights}
            else:
                seen = {"listed": {n: [str(r.uuid) for r in h] for n, h in catalog.models().items()}}
        except Exception as error:
            seen = {"refused": type(error).__name__, "text": str(error)}
    seen["warnings"] = told + [str(w.message) for w in caught]
    print(json.dumps(seen))
""")


class SharedFolder:
    """One folder that every machine configures as its repository; ``run`` is one process of a machine."""

    def __init__(self, root):
        self.root, self.seen = str(root), []

    def run(self, keys, action, name, *value):
        env = {k: v for k, v in os.environ.items() if k not in (signing.KEY_VARIABLE, signing.OLD_KEYS_VARIABLE)}
        env.update(keys)
        done = subprocess.run([sys.executable, "-c", MACHINE, os.path.dirname(os.path.abspath(__file__)), self.root,
                               action, name, *value], capture_output=True, text=True, env=env, cwd=ROOT,
                              timeout=240)
        assert done.returncode == 0, done.stderr
        seen = json.loads(done.stdout.strip().splitlines()[-1])
        self.seen.append((tuple(sorted(keys.items())), seen))
        return seen


def key(current, *earlier):
    keys = {signing.KEY_VARIABLE: current}
    if earlier:
        keys[signing.OLD_KEYS_VARIABLE] = ",".join(earlier)
    return keys


ALICE, ALICE_ROTATED, BOB = key(K1), key(K2, K1), key(K2_MISTYPED, K1)
NO_KEY = {}


@pytest.fixture
def folder(tmp_path):
    return SharedFolder(tmp_path / "shared")


def test_a_save_beside_a_version_that_does_not_verify_here_is_refused_and_no_name_branches(folder):
    """(a) Alice saves `m` under the team's key, rotates (the new key, the earlier listed) and saves `m` again. Bob,
    whose new key is mistyped (the earlier listed), saves `m`: refused, naming Alice's newer version. (b) Alice saves
    `n`; Dan, who has not set the key yet, saves `n` on it; Alice saves `n` by name: refused, naming Dan's. A
    machine without a key then lists each name as one line and loads its latest version."""
    m1 = folder.run(ALICE, "save", "m", "1")["saved"]
    m2 = folder.run(ALICE_ROTATED, "save", "m", "2")["saved"]
    bob = folder.run(BOB, "save", "m", "3")
    assert bob["refused"] == "UnverifiedRival" and m2 in bob["text"], bob
    assert bob["text"].startswith("Parent already has child with this name")
    n1 = folder.run(ALICE, "save", "n", "1")["saved"]
    dan = folder.run(NO_KEY, "save", "n", "2")["saved"]
    alice = folder.run(ALICE, "save", "n", "3")
    assert alice["refused"] == "UnverifiedRival" and dan in alice["text"], alice

    carol = folder.run(NO_KEY, "list", "*")
    assert carol["listed"] == {"m": [m1, m2], "n": [n1, dan]}
    for name, weights in (("m", [2]), ("n", [2])):
        loaded = folder.run(NO_KEY, "load", name)
        assert loaded.get("loaded") == weights, loaded
    assert not [seen for _, seen in folder.seen if "unbranched" in seen.get("text", "")]
    assert folder.run(ALICE_ROTATED, "load", "m")["loaded"] == [2]


def test_a_warning_about_a_version_in_the_folder_is_given_once_for_the_folder(folder):
    """Alice's rotated version of `m` does not verify for Bob (his new key mistyped) nor for Erin (the earlier key
    alone); Dan's unsigned version of `n` verifies for no one. Each is warned about by the first process under
    each keys that meets it, and by none of the later ones (a process of another machine included)."""
    folder.run(ALICE, "save", "m", "1")
    m2 = folder.run(ALICE_ROTATED, "save", "m", "2")["saved"]
    folder.run(ALICE, "save", "n", "1")
    dan = folder.run(NO_KEY, "save", "n", "2")["saved"]
    erin = key(K1)
    start = len(folder.seen)
    for keys in (BOB, BOB, erin, erin, ALICE, BOB, erin):
        folder.run(keys, "list", "*")
    later = folder.seen[start:]
    for version, keyed in ((m2, [BOB, erin]), (dan, [BOB, erin])):
        for keys in keyed:
            warned = [seen for who, seen in later if who == tuple(sorted(keys.items()))
                      and any(version in text for text in seen["warnings"])]
            assert len(warned) <= 1, (version, keys, warned)
    # Warned at all: the first of Bob's processes tells of both versions he cannot verify.
    first_of_bob = later[0][1]
    assert all(any(version in text for text in first_of_bob["warnings"]) for version in (m2, dan))
