"""How what a model store operation costs grows with what the store holds: each operation at the larger size
against the same operation at the smaller one, as a ratio (the reference is the store at the smaller size; an
operation that costs what it touches keeps the ratio near 1, a listing of everything near the size ratio).

1. A folder of one's own, with the store key set and without: a save by name (each one after the last), and, on a
   folder nothing wrote for a moment, a load by name, ``exists`` of a name and ``models()``, with 100 versions in
   the folder and with 1,000 (ten names of 10 and of 100 versions).
2. A stranger's chain of unsigned records planted on the team's latest version of a name, 1,000 and 4,000 long,
   over the project's loopback Artifactory-like server: a keyed machine's save of the name (refused, as it must
   be) and its load by name (refused too), after its first fetch.

Run: .venv/bin/python benchmarks/store_growth_bench.py
"""
import contextlib
import logging
import os
import pathlib
import statistics
import sys
import tempfile
import time
import uuid
import warnings

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "platform_layers"))

import numpy as np  # noqa: E402

from divevi_ro_zera.deps.brevane_core import signing  # noqa: E402
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, ModelCommitMetadata, Repository  # noqa: E402
from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote, NoOpRemote  # noqa: E402
from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.skivam import HWAdditive  # noqa: E402

KEY = "a benchmark's store key"
NAMES = 10


def block():
    series = (10 + np.sin(np.arange(60) / 2)).reshape(-1, 1)
    return HWAdditive(samples_per_season=12, prediction_horizon=3).fit(series)


@contextlib.contextmanager
def store_key(key):
    before = os.environ.get(signing.KEY_VARIABLE)
    if key is None:
        os.environ.pop(signing.KEY_VARIABLE, None)
    else:
        os.environ[signing.KEY_VARIABLE] = key
    try:
        yield
    finally:
        if before is None:
            os.environ.pop(signing.KEY_VARIABLE, None)
        else:
            os.environ[signing.KEY_VARIABLE] = before


def median_time(fn, rounds=15):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def folder_costs(versions, model):
    """The median times of a save by name, a load by name, ``exists`` and ``models()`` in a folder of one's own
    holding ``versions`` versions over ``NAMES`` names."""
    with tempfile.TemporaryDirectory() as root:
        catalog = ArtifactCatalog([Repository(root, NoOpRemote(), default_repository=True)])
        for i in range(versions):
            catalog.save(model, ["python"], model_name=f"name{i % NAMES}")
        counter = iter(range(10 ** 6))
        costs = {"save by name": median_time(
            lambda: catalog.save(model, ["python"], model_name=f"name{next(counter) % NAMES}"))}
        # A look right after a write lists the folder again (a file may have arrived with the same time of change);
        # the lookups below are timed on a folder that nothing wrote for a moment, as between a user's calls.
        time.sleep(0.2)
        costs.update({"load by name": median_time(lambda: catalog.load("name3")),
                      "exists": median_time(lambda: catalog.exists("name3")),
                      "models()": median_time(lambda: catalog.models(), rounds=5)})
        return costs


def chain_costs(length, model):
    """The times of a keyed machine's save and load by name of a name on whose latest version a stranger planted
    a chain of ``length`` unsigned records, over the loopback Artifactory-like server."""
    import artifactory_server as art
    with art.serve() as server, tempfile.TemporaryDirectory() as scratch:
        def machine(name):
            remote = ArtifactoryRemote(server.url, art.REPO, art.USERNAME, art.API_KEY)
            return ArtifactCatalog([Repository(os.path.join(scratch, name), remote, default_repository=True)])
        alice = machine("alice")
        v1 = alice.save(model, ["python"], model_name="m")
        alice.repositories[0].push()
        parent = v1.uuid
        for _ in range(length):
            planted = ModelCommitMetadata(**{**{f: getattr(v1, f) for f in (
                "repo_path", "name", "kind", "feature", "algorithm", "module_id", "languages", "library_version")},
                "uuid": uuid.uuid4(), "parent_uuid": parent})
            server.put(f".models/{planted.uuid}", Repository._record_text(planted).encode())
            parent = planted.uuid
        bob = machine("bob")
        bob.models()  # the first fetch

        def refused(call):
            start = time.perf_counter()
            with contextlib.suppress(ValueError):
                call()
            return time.perf_counter() - start
        return {"save by name (refused)": statistics.median(refused(lambda: bob.save(model, ["python"], model_name="m"))
                                                              for _ in range(3)),
                "load by name (refused)": statistics.median(refused(lambda: bob.load("m")) for _ in range(3))}


def line(label, small, large, sizes):
    print(f"{label:<44} {sizes[0]:>6}: {small * 1e3:9.2f} ms   {sizes[1]:>6}: {large * 1e3:9.2f} ms   "
          f"ratio {large / small:6.2f}x")


def main():
    logging.getLogger("divevi_ro_zera").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")
    model = block()
    for key in (None, KEY):
        with store_key(key):
            small, large = folder_costs(100, model), folder_costs(1000, model)
        for what in small:
            line(f"folder of one's own, {'key set' if key else 'no key'}: {what}", small[what], large[what],
                 (100, 1000))
    with store_key(KEY):
        small, large = chain_costs(1000, model), chain_costs(4000, model)
    for what in small:
        line(f"planted chain: {what}", small[what], large[what], (1000, 4000))


if __name__ == "__main__":
    main()
