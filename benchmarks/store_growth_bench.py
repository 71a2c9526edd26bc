"""How what a model store operation costs grows with what the store holds: each operation at the larger size
against the same operation at the smaller one, as a ratio (the reference is the store at the smaller size; an
operation that costs what it touches keeps the ratio near 1, one that reads everything near the size ratio).

1. A folder of one's own, with the store key set and without, holding 100 versions and 1,000 (ten names of 10
   and of 100 versions). Three kinds of figure, each on lines of its own:
   - "repeated": a call in a catalog that has already looked at the folder (the median of several calls on a
     folder nothing wrote for a moment, as between a user's calls in one process); a save by name is timed so,
     each one after the last;
   - "first call": the first call of a fresh process, the catalog just made over the folder (the median over
     several child processes, their imports and the making of the catalog not counted);
   - "new process": the making of the catalog over the folder in a fresh process (``catalog = ArtifactCatalog(
     [Repository(root, NoOpRemote(), default_repository=True)])``, which reads the folder's records) and that
     first call: what every new process pays, once, before its first answer (imports aside).
   Each for a load by name, ``exists`` of a name and ``models()``; every call's answer is checked (the load gives
   the saved model, its forecast that of the model saved; ``exists`` is true; ``models()`` lists the ten names, the
   name's latest version last).
2. A stranger's chain of unsigned records planted on the team's latest version of a name, 1,000 and 4,000 long,
   over the project's loopback Artifactory-like server: a keyed machine's save of the name and its load by name,
   after its first fetch. Both must be refused as a user meets them (the save with ``UnverifiedRival``, the load
   with ``signing.AlteredArchiveError``): a call that goes through, or is refused otherwise, stops the benchmark,
   since its line would time something else than it says.
3. What a stranger's plant costs a later process: over the same server, the team's model and either nothing else
   or 2,000 records of new names a stranger planted (one request each, none verifying under the key), a keyed
   machine's new process, the making of its catalog and its first ``catalog.load("m")`` (its forecast checked):
   for a fresh machine (an empty folder, which downloads what the store holds) and for a later process of a
   machine that took the store in before (what it remembers of the store in place, whatever form that memory
   takes). Each figure is the median over child processes, beside the resident memory the process gains by the
   making of the catalog and the call.

Each line gives the call as a user writes it, its median time at each size (or store) and the ratio of the larger
to the smaller.

Run: .venv/bin/python benchmarks/store_growth_bench.py
"""
import contextlib
import json
import logging
import os
import pathlib
import statistics
import subprocess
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
SIZES = (100, 1000)
CHAIN_SIZES = (1000, 4000)
PLANT = 2000  # records a stranger plants beside the team's model (section 3)
FRESH_ROUNDS = 5  # child processes per first call and size
LOOKED_NAME = "name3"


def block():
    series = (10 + np.sin(np.arange(60) / 2)).reshape(-1, 1)
    return HWAdditive(samples_per_season=12, prediction_horizon=3).fit(series)


FORECAST = block().predict(None)  # what every model the benchmark saves forecasts (each is ``block()``)


def forecasts(answer):
    """Whether ``answer`` (a load's) is the model saved: a fitted forecaster whose forecast is the saved one's."""
    return isinstance(answer, HWAdditive) and np.allclose(answer.predict(None), FORECAST)


# The lookups, each as a user writes it, and the check of its answer (the catalog's saves of LOOKED_NAME, last
# the latest; the answer): a call whose answer is wrong stops the benchmark.
LOOKUPS = {
    f'catalog.load("{LOOKED_NAME}")': (lambda catalog: catalog.load(LOOKED_NAME),
                                       lambda latest, answer: forecasts(answer)),
    f'catalog.exists("{LOOKED_NAME}")': (lambda catalog: catalog.exists(LOOKED_NAME),
                                         lambda latest, answer: answer is True),
    "catalog.models()": (lambda catalog: catalog.models(),
                         lambda latest, answer: len(answer) == NAMES and answer[LOOKED_NAME][-1].uuid == latest),
}
LOAD = 'catalog.load("m")'  # the first call of section 3's processes, checked as the lookups are
CHECKS = {**LOOKUPS, LOAD: (lambda catalog: catalog.load("m"), lambda latest, answer: forecasts(answer))}
MADE = "ArtifactCatalog([...])"  # the catalog of ``catalog_over``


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


def checked(what, catalog, latest):
    """The lookup ``what`` on ``catalog``, as a call whose answer is checked."""
    lookup, good = CHECKS[what]

    def run():
        answer = lookup(catalog)
        if not good(latest, answer):
            raise SystemExit(f"{what} gave {answer!r}: the line would time something else than it says")
    return run


def catalog_over(root, url=None):
    """The catalog of a folder of one's own at ``root``, or with ``url``, of a machine of the loopback
    Artifactory-like server there."""
    if url is None:
        return ArtifactCatalog([Repository(root, NoOpRemote(), default_repository=True)])
    import artifactory_server as art
    remote = ArtifactoryRemote(url, art.REPO, art.USERNAME, art.API_KEY)
    return ArtifactCatalog([Repository(root, remote, default_repository=True)])


def in_child(*arguments):
    """What this script prints as a child process given ``arguments``: (seconds of making the catalog, of its first
    call, the resident memory in MB that the process holds after the call beyond what it held before the catalog
    was made)."""
    reply = subprocess.run([sys.executable, str(pathlib.Path(__file__).resolve()), *arguments], capture_output=True,
                           text=True, env=dict(os.environ))
    if reply.returncode != 0:
        raise SystemExit(f"the child process {arguments} failed:\n{reply.stderr}")
    return json.loads(reply.stdout.strip().splitlines()[-1])


def first_call(root, what, latest):
    """In a child process (this script, ``--first-call``): the seconds of making the catalog over ``root`` and
    of its first call ``what``, that call's answer checked (``latest``: the commit id of the looked-up name's
    latest version)."""
    return in_child("--first-call", root, what, str(latest))[:2]


def child(root, what, latest, url=None):
    """The body of a child process: time the making of the catalog (of a folder of one's own at ``root``, or of a
    machine of the server at ``url``) and its first call ``what``, its answer checked; print the times and the
    resident memory the process gained meanwhile."""
    quiet()
    held = resident_mb()
    start = time.perf_counter()
    catalog = catalog_over(root, url)
    made = time.perf_counter() - start
    run = checked(what, catalog, None if latest == "-" else uuid.UUID(latest))
    start = time.perf_counter()
    run()
    call = time.perf_counter() - start
    print(json.dumps([made, call, resident_mb() - held]))


def resident_mb():
    """The resident memory of this process, in MB."""
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2 ** 20


def folder_costs(versions, model):
    """The median times in a folder of one's own holding ``versions`` versions over ``NAMES`` names: a save by
    name and each lookup repeated in a catalog that has looked, the making of a catalog and each lookup as the
    first call of a fresh process. {(kind, what): seconds}."""
    with tempfile.TemporaryDirectory() as root:
        catalog = catalog_over(root)
        for i in range(versions):
            catalog.save(model, ["python"], model_name=f"name{i % NAMES}")
        counter = iter(range(10 ** 6))
        costs = {("repeated", f'catalog.save(model, ["python"], model_name="name<i>")'): median_time(
            lambda: catalog.save(model, ["python"], model_name=f"name{next(counter) % NAMES}"))}
        latest = catalog.models()[LOOKED_NAME][-1].uuid
        # A look right after a write lists the folder again (a file may have arrived with the same time of change);
        # the lookups below are timed on a folder that nothing wrote for a moment, as between a user's calls.
        time.sleep(0.2)
        for what in LOOKUPS:
            costs[("repeated", what)] = median_time(checked(what, catalog, latest),
                                                    rounds=5 if what == "catalog.models()" else 15)
        first = {what: [] for what in LOOKUPS}
        for _ in range(FRESH_ROUNDS):
            for what in LOOKUPS:
                first[what].append(first_call(root, what, latest))
        for what, times in first.items():
            costs[("first call", what)] = statistics.median(call for _, call in times)
        for what, times in first.items():
            costs[("new process", f"catalog = {MADE}; {what}")] = statistics.median(made + call for made, call in times)
        return costs


def chain_costs(length, model):
    """The times of a keyed machine's save and load by name of a name on whose latest version a stranger planted
    a chain of ``length`` unsigned records, over the loopback Artifactory-like server; each call must be refused
    as such a chain is."""
    import artifactory_server as art
    from divevi_ro_zera.deps.brevane_core.beta.catalog.repository import UnverifiedRival
    with art.serve() as server, tempfile.TemporaryDirectory() as scratch:
        def machine(name):
            remote = ArtifactoryRemote(server.url, art.REPO, art.USERNAME, art.API_KEY)
            return ArtifactCatalog([Repository(os.path.join(scratch, name), remote, default_repository=True)])
        alice = machine("alice")
        v1 = alice.save(model, ["python"], model_name="m")
        alice.repositories[0].push()
        parent = v1.uuid
        for _ in range(length):
            parent = plant(server, v1, parent=parent).uuid
        bob = machine("bob")
        bob.models()  # the first fetch

        def refused(what, call, kind):
            start = time.perf_counter()
            try:
                call()
            except kind:
                return time.perf_counter() - start
            except Exception as exc:  # noqa: BLE001 - named below: the line would time another refusal
                raise SystemExit(f"{what} was refused otherwise than as a chain beside the latest: "
                                 f"{type(exc).__name__}: {exc}") from exc
            raise SystemExit(f"{what} went through beside a chain of unsigned records: the line would time a call "
                             "that is not refused")
        save = 'catalog.save(model, ["python"], model_name="m")'
        load = 'catalog.load("m")'
        return {
            ("refused", save): statistics.median(
                refused(save, lambda: bob.save(model, ["python"], model_name="m"), UnverifiedRival)
                for _ in range(3)),
            ("refused", load): statistics.median(
                refused(load, lambda: bob.load("m"), signing.AlteredArchiveError) for _ in range(3))}


def plant(server, record, name=None, parent=None):
    """Put into the server's store, as a stranger can (no key), a record like ``record`` of a fresh commit id, named
    ``name`` (default: its name) on ``parent``; returns it."""
    planted = ModelCommitMetadata(**{**{f: getattr(record, f) for f in (
        "repo_path", "name", "kind", "feature", "algorithm", "module_id", "languages", "library_version")},
        "name": name or record.name, "uuid": uuid.uuid4(), "parent_uuid": parent})
    server.put(f".models/{planted.uuid}", Repository._record_text(planted).encode())
    return planted



def later_costs(planted, model):
    """A keyed machine's new process over the loopback Artifactory-like server that holds the team's model `m` and
    ``planted`` records of new names a stranger put there: the making of its catalog and its first load by name,
    its forecast checked, for a fresh machine and for a later process of a machine that took the store in before.
    {kind: (seconds, resident MB gained)}, each the median over child processes."""
    import artifactory_server as art
    with art.serve() as server, tempfile.TemporaryDirectory() as scratch:
        alice = catalog_over(os.path.join(scratch, "alice"), server.url)
        v1 = alice.save(model, ["python"], model_name="m")
        alice.repositories[0].push()
        for index in range(planted):
            plant(server, v1, name=f"junk-{index}")
        fresh = [in_child("--load", os.path.join(scratch, f"fresh{i}"), server.url) for i in range(FRESH_ROUNDS)]
        machine = os.path.join(scratch, "bob")
        in_child("--load", machine, server.url)  # the machine's first process takes the store in
        later = [in_child("--load", machine, server.url) for _ in range(FRESH_ROUNDS)]
        return {kind: (statistics.median(made + call for made, call, _ in runs),
                       statistics.median(peak for _, _, peak in runs))
                for kind, runs in (("fresh machine", fresh), ("later process", later))}


def line(kind, what, small, large, sizes):
    labels = [size if isinstance(size, str) else f"{size:,}" for size in sizes]
    print(f"  {kind:<13}  {what:<60} {labels[0]:>5}: {small * 1e3:8.2f} ms  {labels[1]:>5}: {large * 1e3:8.2f} ms  "
          f"ratio {large / small:6.2f}x")


def quiet():
    logging.getLogger("divevi_ro_zera").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")


def main():
    quiet()
    model = block()
    print("ratio: the time at the larger size over the time at the smaller (1: flat; the size ratio: it reads "
          "everything). repeated: in a catalog that has already looked; first call: the first call of a fresh "
          "process, the catalog just made; new process: the making of the catalog and that first call")
    for key in (None, KEY):
        with store_key(key):
            small, large = folder_costs(SIZES[0], model), folder_costs(SIZES[1], model)
        print(f"a folder of one's own, {'the store key set' if key else 'no store key'}, "
              f"{SIZES[0]:,} versions against {SIZES[1]:,}")
        for kind, what in small:
            line(kind, what, small[kind, what], large[kind, what], SIZES)
    with store_key(KEY):
        small, large = chain_costs(CHAIN_SIZES[0], model), chain_costs(CHAIN_SIZES[1], model)
    print(f"a chain of unsigned records planted on the latest version, {CHAIN_SIZES[0]:,} records against "
          f"{CHAIN_SIZES[1]:,}, the store key set, after the machine's first fetch (each call checked refused)")
    for kind, what in small:
        line(kind, what, small[kind, what], large[kind, what], CHAIN_SIZES)
    with store_key(KEY):
        clean, planted = later_costs(0, model), later_costs(PLANT, model)
    print(f"a new process of a keyed machine, the store holding the team's model alone against it and {PLANT:,} "
          "records a stranger planted: its catalog made and its first load by name (the forecast checked)")
    for kind in clean:
        line(kind, f"catalog = {MADE}; {LOAD}", clean[kind][0], planted[kind][0], ("alone", f"+{PLANT:,}"))
        print(f"  {'':<13}  {'(resident memory gained by the making and the call)':<60} {'alone':>5}: "
              f"{clean[kind][1]:8.1f} MB  {f'+{PLANT:,}':>5}: {planted[kind][1]:8.1f} MB")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--first-call"]:
        child(*sys.argv[2:5])
    elif sys.argv[1:2] == ["--load"]:
        child(sys.argv[2], LOAD, "-", sys.argv[3])
    else:
        main()
