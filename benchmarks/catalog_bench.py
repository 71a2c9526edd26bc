"""Listing a catalog of 2,000 versions in 3 repositories (a few hundred names, histories of up to 40
versions) against a naive history build that scans every record for each name and walks each
history pass by pass (quadratic in the records of a name and in the names of a repository).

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

        def reference():
            merged = {}
            for repo in repos:
                repo.fetch()
                merged.update(naive_histories(repo.commits))
            return merged

        ours_result, reference_result = catalog.models(), reference()
        agree = ({k: [r.uuid for r in v] for k, v in ours_result.items()}
                 == {k: [r.uuid for r in v] for k, v in reference_result.items()})
        report(f"models() over 2,000 versions, {len(ours_result)} names", best_of(catalog.models, repeat=3),
               best_of(reference, repeat=3), against="naive history walk",
               agreement="same histories" if agree else "DIFFERENT histories")


if __name__ == "__main__":
    main()
