"""Peer libraries for side-by-side benchmarks.

The peers (stumpy, tsfresh, tslearn, statsforecast) are public libraries that do
parts of this library's job. They are not dependencies: a benchmark imports one
through :func:`peer`, which looks for its source tree in the folder named by the
environment variable ``DIVEVI_PEERS``, else in ``../shared/peers`` beside the
work tree (or one level further up), and returns None, saying why, when the peer
or a package it needs is missing; the benchmark then skips that comparison.
"""
import importlib
import os
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Import name -> source tree, and the trees it needs on the path besides its own.
TREES = {
    "stumpy": ("stumpy-1.11.1", ()),
    "tsfresh": ("tsfresh-0.20.1", ("stumpy-1.11.1",)),
    "tslearn": ("tslearn-0.6.3", ()),
    "statsforecast": ("statsforecast-1.4.0", ()),
}


def peers_folder():
    """The folder holding the peers' source trees, or None."""
    candidates = [os.environ.get("DIVEVI_PEERS")] if os.environ.get("DIVEVI_PEERS") else []
    candidates += [ROOT.parent / "shared" / "peers", ROOT.parent.parent / "shared" / "peers"]
    for candidate in candidates:
        path = pathlib.Path(candidate)
        if path.is_dir():
            return path
    return None


def peer(name):
    """The peer's top-level module, or None (with a line saying why the comparison is skipped)."""
    folder = peers_folder()
    if folder is None:
        print(f"  [skipped] {name}: no peers folder (set DIVEVI_PEERS or put them in ../shared/peers)")
        return None
    tree, needs = TREES[name]
    for part in (tree, *needs):
        path = str(folder / part)
        if (folder / part).is_dir() and path not in sys.path:
            sys.path.insert(0, path)
    try:
        return importlib.import_module(name)
    except Exception as error:  # noqa: BLE001 - any failure to import skips the comparison
        print(f"  [skipped] {name}: cannot import it here ({type(error).__name__}: {error}); "
              "see the peers' README for the Debian packages they need")
        return None
