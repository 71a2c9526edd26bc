"""Listing a catalog of 2,000 versions in 3 repositories (about a hundred names, histories of up to 40
versions) against what a user would write: one pass that groups the records by name in a dict, then
each history followed along a dict from parent to child. The naive build that scans every record for
each name and walks each history pass by pass (quadratic) is printed too, labelled.

Run: .venv/bin/python benchmarks/catalog_bench.py
"""
import pathlib
import random
import sys
import tempfile
import uuid

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from timing import best_of, report  # noqa: E402

from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, ModelCommitMetadata, Repository  # noqa: E402
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote  # noqa: E402


def one_pass_histories(model_uuid_map):
    by_name = {}
    for record in model_uuid_map.values():
        by_name.setdefault(record.name, []).append(record)
    histories = {}
    for name, records in by_name.items():
        if len(records) == 1:
            histories[name] = records
            continue
        uuids = {record.uuid for record in records}
        child_of = {record.parent_uuid: record for record in records}
        history = [next(record for record in records if record.parent_uuid not in uuids)]
        while history[-1].uuid in child_of:
            history.append(child_of[history[-1].uuid])
        histories[name] = history
    return histories


def naive_histories(model_uuid_map):
    histories = {}
    for name in {record.name for record in model_uuid_map.values()}:
        history = [record for record in model_uuid_map.values() if record.name == name]
        if len(history) == 1:
            histories[name] = history
            continue
        parent_uuids = {record.parent_uuid for record in history}
        newest_first = []
        while history:
            heads = [record for record in history if record.uuid not in parent_uuids]
            assert len(heads) == 1
            newest_first.append(heads[0])
            history.remove(heads[0])
            parent_uuids.remove(heads[0].parent_uuid)
        histories[name] = newest_first[::-1]
    return histories


def populate(repo, count, rng):
    made = 0
    while made < count:
        name, parent = f"model-{uuid.uuid4().hex[:8]}", None
        for _ in range(min(rng.randint(1, 40), count - made)):
            commit_id = uuid.uuid4()
            record = ModelCommitMetadata(repo_path=f"blocks/f/a/{name}_@{commit_id}.zip", name=name, kind="block",
                                         feature="f", algorithm="a", module_id="f.a", languages=["en"],
                                         library_version="0.1.0", uuid=commit_id, parent_uuid=parent)
            repo.commits[commit_id] = record
            parent, made = commit_id, made + 1


def main():
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as root:
        repos = [Repository(f"{root}/r{i}", NoOpRemote(), "", False, i == 0) for i in range(3)]
        for repo, count in zip(repos, (700, 700, 600)):
            populate(repo, count, rng)
        catalog = ArtifactCatalog(repos)

        def listing(build):
            def run():
                merged = {}
                for repo in repos:
                    repo.fetch()
                    merged.update(build(repo.commits))
                return merged
            return run

        def ids(listing_result):
            return {name: [record.uuid for record in history] for name, history in listing_result.items()}

        ours_result = ids(catalog.models())
        references = ((one_pass_histories, "one dict pass"),
                      (naive_histories, "old reference: naive history walk, quadratic"))
        # Rounds alternate between the library and the references, so that a busy machine slows all alike.
        ours, theirs = float("inf"), [float("inf")] * len(references)
        for _ in range(7):
            ours = min(ours, best_of(catalog.models, repeat=1))
            theirs = [min(t, best_of(listing(build), repeat=1)) for t, (build, _) in zip(theirs, references)]
        for (build, against), reference_time in zip(references, theirs):
            agree = ours_result == ids(listing(build)())
            report(f"models() over 2,000 versions, {len(ours_result)} names", ours, reference_time,
                   against=against, agreement="same histories" if agree else "DIFFERENT histories")

if __name__ == "__main__":
    main()
