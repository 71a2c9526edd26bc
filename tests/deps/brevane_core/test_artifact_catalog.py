"""The artifact catalog: construction, histories, filters, save/load/cache, existence, deletion and the tree."""
import logging
import os
import subprocess
import sys
import tempfile
import uuid
import zipfile

import pytest

from catalog_blocks import ArimaBlock, EtsBlock

import divevi_ro_zera.deps.brevane_core as brevane_core
from divevi_ro_zera.deps.brevane_core import bosvex
from divevi_ro_zera.deps.brevane_core.beta import catalog as catalog_package
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, ModelCommitMetadata, Repository
from divevi_ro_zera.deps.brevane_core.beta.catalog import leizin
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote

GREEN, RED, RESET = "\x1b[32m", "\x1b[31m", "\x1b[0m"


class CountingRemote(NoOpRemote):
    """A remote that holds nothing and counts its listings (one fetch lists twice)."""

    def __init__(self):
        self.lists = 0

    def list(self, *args, **kwargs):
        self.lists += 1
        return []


class FailingRemote(NoOpRemote):
    def list(self, *args, **kwargs):
        raise ConnectionError("remote unreachable")


def repo_at(path, default=False, read_only=False, nickname="", remote=None):
    return Repository(str(path), remote if remote is not None else NoOpRemote(), nickname, read_only, default)


def record(name="m", parent=None, kind="block", feature="forecasting", algorithm="arima", languages=("en",),
           deleted=False):
    commit_id = uuid.uuid4()
    commit = ModelCommitMetadata(repo_path=f"blocks/{feature}/{algorithm}/{name}_@{commit_id}.zip", name=name,
                                 kind=kind, feature=feature, algorithm=algorithm, module_id="test.catalog.arima",
                                 languages=list(languages), library_version="0.1.0", uuid=commit_id,
                                 parent_uuid=parent.uuid if isinstance(parent, ModelCommitMetadata) else parent)
    commit.set_deleted(deleted)
    return commit


def hold(repo, *records):
    """Place records in the repository's table and its folders, as if they had been read from there (a record
    marked deleted with its delete record, which every rebuild of the table reads again)."""
    for commit in records:
        repo._persist_commit(commit)
        if commit.deleted:
            repo._persist_delete(commit)
        repo.commits[commit.uuid] = commit
    return records


@pytest.fixture
def two(tmp_path):
    """A catalog over a writable default repository and a second one, each counting its fetches."""
    first = repo_at(tmp_path / "first", default=True, nickname="main", remote=CountingRemote())
    second = repo_at(tmp_path / "second", nickname="other", remote=CountingRemote())
    return ArtifactCatalog([first, second]), first, second


# --- construction and lookup by id --------------------------------------------------------------------------


def test_package_offers_the_catalog():
    assert catalog_package.ArtifactCatalog is leizin.ArtifactCatalog
    assert "ArtifactCatalog" in catalog_package.__all__


@pytest.mark.parametrize("defaults", [[], [False, False], [True, True], "same twice"])
def test_construction_needs_exactly_one_default(tmp_path, defaults):
    if defaults == "same twice":
        repo = repo_at(tmp_path / "r", default=True)
        repos = [repo, repo]
    else:
        repos = [repo_at(tmp_path / str(i), default=flag) for i, flag in enumerate(defaults)]
    with pytest.raises(ValueError, match="^No default repo$"):
        ArtifactCatalog(repos)


def test_default_repository_and_shared_list(tmp_path):
    repos = [repo_at(tmp_path / "a"), repo_at(tmp_path / "b", default=True), repo_at(tmp_path / "c")]
    catalog = ArtifactCatalog(repos)
    assert catalog.repositories is repos and catalog._default_repo() is repos[1]
    repos.append(repo_at(tmp_path / "d", default=True))  # the rule is not applied again
    assert catalog._default_repo() is repos[1]
    repos.clear()
    with pytest.raises(IndexError):
        catalog._default_repo()


def test_find_by_uuid_takes_the_first_holder_and_fetches_nothing(two):
    catalog, first, second = two
    shared, gone = record(), record(deleted=True)
    hold(second, shared, gone)
    hold(first, shared)
    assert catalog._find_by_uuid(shared.uuid) == (shared, first)
    assert catalog._find_by_uuid(gone.uuid)[0].deleted is True
    assert catalog._find_by_uuid(uuid.uuid4()) == (None, None)
    assert first._remote_client.lists == second._remote_client.lists == 0


# --- histories and listings -------------------------------------------------------------------------------------


def test_history_follows_parent_links_from_any_stored_order():
    a = record()
    b = record(parent=a)
    c = record(parent=b)
    histories = ArtifactCatalog._build_model_histories({r.uuid: r for r in (c, a, b)})
    assert histories == {"m": [a, b, c]}


def test_history_starts_at_dangling_or_foreign_parent():
    other = record(name="base")
    dangling = record(name="lonely", parent=uuid.uuid4())
    first = record(parent=other)
    second = record(parent=first)
    histories = ArtifactCatalog._build_model_histories({r.uuid: r for r in (second, dangling, first, other)})
    assert histories == {"base": [other], "lonely": [dangling], "m": [first, second]}


def broken_shapes():
    a = record()
    yield "two children", [a, record(parent=a), record(parent=a)]
    yield "two starts", [record(), record()]
    yield "two outside parents", [record(parent=uuid.uuid4()), record(parent=uuid.uuid4())]


def with_parent(commit, parent_uuid):
    return ModelCommitMetadata(**{**vars_of(commit), "parent_uuid": parent_uuid})


def unsound_shapes():
    """(shape, the records left out): records whose parent links no commit can make, beside a sound version."""
    a = record()
    yield "its own parent", [with_parent(a, a.uuid)]
    x, y = record(), record()
    yield "a cycle of two", [with_parent(x, y.uuid), with_parent(y, x.uuid)]
    loop_a, loop_b = record(), record()
    loop_a, loop_b = with_parent(loop_a, loop_b.uuid), with_parent(loop_b, loop_a.uuid)
    yield "a chain hanging on a cycle", [loop_a, loop_b, record(parent=loop_a)]


def vars_of(commit):
    return {f: getattr(commit, f) for f in ("repo_path", "name", "kind", "feature", "algorithm", "module_id",
                                             "languages", "library_version", "uuid", "parent_uuid")}


@pytest.mark.parametrize("shape, records", list(broken_shapes()), ids=[s for s, _ in broken_shapes()])
def test_a_branched_history_fails_its_own_name_only(two, caplog, shape, records):
    catalog, first, _ = two
    healthy = record(name="healthy")
    hold(first, healthy, *records)
    caplog.set_level(logging.WARNING)
    assert catalog.models() == {"healthy": [healthy]}
    assert catalog.models(kind="resource") == {}
    assert catalog.exists("healthy") and catalog._find_by_name("healthy") == ([healthy], first)
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert warnings and all("`m`" in w for w in warnings)
    for call in (lambda: catalog.exists("m"), lambda: catalog.load("m"), lambda: catalog.delete("m"),
                 lambda: catalog.save(ArimaBlock(), ["en"], model_name="m")):
        with pytest.raises(AssertionError) as info:
            call()
        assert "`m`" in str(info.value) and all(str(r.uuid) in str(info.value) for r in records)
        assert "keep one line" in str(info.value) and ".line_from('m', UUID(" in str(info.value)
        assert "catalog.repositories[0].commit(catalog.load(UUID(" in str(info.value)  # the first repository's
    with pytest.raises(AssertionError):
        ArtifactCatalog._build_model_histories({r.uuid: r for r in records})


@pytest.mark.parametrize("shape, unsound", list(unsound_shapes()), ids=[s for s, _ in unsound_shapes()])
def test_records_whose_parent_links_no_commit_makes_are_left_out_naming_them(two, caplog, shape, unsound):
    """A record that is its own parent, a cycle, or what hangs on one (put into the store by hand or by someone
    who writes it) is no version of its name: a warning names it, once, and the name keeps working."""
    catalog, first, _ = two
    v1 = catalog.save(ArimaBlock({"v": 1}), ["en"], model_name="m")
    hold(first, *[with_parent(r, r.parent_uuid) for r in unsound])
    caplog.set_level(logging.WARNING)
    for _ in range(2):
        assert catalog.models() == {"m": [v1]} and catalog.load("m").weights == {"v": 1}
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == len(unsound) and all(any(str(r.uuid) in w for w in warnings) for r in unsound)
    assert all("Left out the commit record" in w for w in warnings)
    v2 = catalog.save(ArimaBlock({"v": 2}), ["en"], model_name="m")
    assert v2.parent_uuid == v1.uuid and catalog.load("m").weights == {"v": 2}


def test_a_history_whose_kind_changes_lists_whole_and_is_filtered_by_its_oldest_version(two, caplog):
    """Records someone put into the repository on a parent of another kind (no commit makes them) take part like
    any other: a history is judged by its oldest version, and a save on such a parent is refused anyway."""
    catalog, first, _ = two
    oldest = record(kind="block", deleted=True)
    newer = record(parent=oldest, kind="workflow")
    latest = record(parent=newer, kind="workflow")
    hold(first, oldest, newer, latest)
    caplog.set_level(logging.WARNING)
    assert catalog.models(kind="block") == {"m": [newer, latest]}
    assert catalog.models(kind="block", show_deleted=True) == {"m": [oldest, newer, latest]}
    assert catalog.models(kind="workflow") == {}
    assert not [r for r in caplog.records if r.levelno == logging.WARNING]  # nothing is left out
    with pytest.raises(ValueError, match="Cannot have parent of different model type"):
        catalog.save(ArimaBlock({"v": 2}), ["en"], model_name="m")


def branches():
    """(shape, the line kept, the versions of the line dropped): the dropped versions are deleted."""
    a = record()
    yield "two versions on one parent", [a, record(parent=a)], [record(parent=a)]
    a = record()
    yield "two starts", [a, record(parent=a)], [record()]
    a = record()
    b = record(parent=a)
    dropped = record(parent=a)
    yield "a dropped line of two versions", [a, b, record(parent=b)], [dropped, record(parent=dropped)]
    a = record()
    yield "a line deleted before", [a, record(parent=a)], [record(parent=a, deleted=True)]


@pytest.mark.parametrize("shape, kept, dropped", list(branches()), ids=[s for s, _, _ in branches()])
def test_deleting_the_versions_of_one_line_mends_a_branched_history(two, shape, kept, dropped):
    catalog, first, _ = two
    hold(first, *dropped[::-1], *kept[::-1])
    if not all(r.deleted for r in dropped):
        with pytest.raises(AssertionError) as info:
            catalog.exists("m")
        assert all(str(r.uuid) in str(info.value) for r in kept + dropped)
        for commit in dropped[:-1]:  # a line is dropped only once all of its versions are deleted
            catalog.delete(commit.uuid)
        if len(dropped) > 1:
            with pytest.raises(AssertionError, match="and 1 after it"):
                catalog.exists("m")
        catalog.delete(dropped[-1].uuid)
    assert catalog.models(show_deleted=True) == {"m": kept} and catalog.exists("m")
    assert catalog.save(ArimaBlock(), ["en"], model_name="m").parent_uuid == kept[-1].uuid  # the kept line goes on
    assert len(catalog.models()["m"]) == len(kept) + 1
    # An unbranched history keeps its deleted versions, its deleted latest version included.
    assert ArtifactCatalog._build_model_histories({r.uuid: r for r in kept}) == {"m": kept}


def test_a_later_repository_history_replaces_a_broken_one(two):
    catalog, first, second = two
    hold(first, record(), record())
    good = record()
    hold(second, good)
    assert catalog.models() == {"m": [good]} and catalog.exists("m")
    hold(first, record(name="n"))
    hold(second, record(name="n"), record(name="n"))
    with pytest.raises(AssertionError, match="`n`"):
        catalog.exists("n")


def test_same_name_in_two_repositories(two):
    catalog, first, second = two
    a = record(name="shared")
    b = record(name="shared", parent=a)
    hold(second, b, a)
    hold(first, a)  # the oldest version is held by both: the lookup names the first holder
    assert catalog.models() == {"shared": [a, b]}
    assert catalog._find_by_name("shared") == ([a, b], first)


def test_listing_fetches_every_repository_each_time(two):
    catalog, first, second = two
    hold(first, record())
    catalog.models()
    catalog._find_by_name("m")
    assert first._remote_client.lists == second._remote_client.lists == 4


def test_failing_fetch_reaches_the_caller(tmp_path):
    good = repo_at(tmp_path / "good", default=True, remote=CountingRemote())
    catalog = ArtifactCatalog([good, repo_at(tmp_path / "bad", remote=FailingRemote()),
                               repo_at(tmp_path / "late", remote=CountingRemote())])
    with pytest.raises(ConnectionError):
        catalog.models()
    assert good._remote_client.lists == 2 and catalog.repositories[2]._remote_client.lists == 0


def test_filters_judge_the_oldest_version_and_drop_deleted(two):
    catalog, first, _ = two
    old_block = record(name="mixed", languages=("de",), deleted=True)
    newer = record(name="mixed", languages=("en",), parent=old_block)
    a = record(name="chain", languages=("en", "de"))
    b = record(name="chain", parent=a, deleted=True)
    c = record(name="chain", parent=b)
    gone = record(name="gone", deleted=True)
    french = record(name="french", languages=("fr",), feature="sales", algorithm="ets")
    hold(first, old_block, newer, a, b, c, gone, french)
    everything = {"mixed": [newer], "chain": [a, c], "french": [french]}
    assert catalog.models() == everything
    assert catalog.models(kind="", language="") == everything
    assert catalog.models(kind="block") == {"mixed": [newer], "chain": [a, c], "french": [french]}
    assert catalog.models(kind="workflow") == {}
    assert catalog.models(language="de") == {"mixed": [newer], "chain": [a, c]}  # judged by the oldest version
    assert catalog.models(language="en") == {"chain": [a, c]}
    assert catalog.models(language="EN") == {}
    assert catalog.models(feature="sales", algorithm="ets") == {"french": [french]}
    assert catalog.models(show_deleted=True) == {"mixed": [old_block, newer], "chain": [a, b, c],
                                                 "gone": [gone], "french": [french]}
    assert catalog.models(latest_only=True) == everything
    assert catalog._find_by_name("gone") == ([gone], first)


@pytest.mark.parametrize("call", [lambda c: c.models(kind=1), lambda c: c.models(None, None, None, ["en"]),
                                  lambda c: c._find_by_name(5),
                                  lambda c: ArtifactCatalog._filter_models({}, feature=b"x")])
def test_criteria_must_be_text_and_nothing_is_fetched(two, call):
    catalog, first, _ = two
    with pytest.raises(TypeError):
        call(catalog)
    assert first._remote_client.lists == 0


def test_empty_catalog(two):
    catalog, _, _ = two
    assert catalog.models() == {}
    assert catalog._find_by_name("anything") == ([], None)
    assert catalog._find_by_name(None) == ([], None)


# --- saving, loading, caching ----------------------------------------------------------------------------------


@pytest.mark.parametrize("kwargs", [{}, {"model_name": ""}])
def test_save_needs_a_name_or_parent_and_fetches_nothing(two, kwargs):
    catalog, first, _ = two
    with pytest.raises(ValueError, match="^Either model name or parent is required to catalog a model$"):
        catalog.save(ArimaBlock(), ["en"], **kwargs)
    assert first._remote_client.lists == 0


@pytest.mark.parametrize("name", [5, b"m", type("Text", (str,), {})("m")])
def test_save_refuses_a_name_that_is_not_exactly_text(two, name):
    catalog, first, _ = two
    with pytest.raises(TypeError):
        catalog.save(ArimaBlock(), ["en"], None, name)
    assert first._remote_client.lists == 0


def test_save_new_names_versions_and_parents(two):
    catalog, first, second = two
    v0 = catalog.save(ArimaBlock({"w": 0}), ["en"], model_name="sales")
    assert v0.parent_uuid is None and v0.uuid in first.commits and v0.languages == ["en"]
    v1 = catalog.save(ArimaBlock({"w": 1}), ["en"], model_name="sales")
    assert v1.parent_uuid == v0.uuid and v1.name == "sales"
    from_parent = catalog.save(ArimaBlock(), ["en"], parent=v0, model_name="sales_weekly")
    assert (from_parent.name, from_parent.parent_uuid) == ("sales_weekly", v0.uuid)
    with pytest.raises(ValueError, match="^Parent already has child with this name$"):
        catalog.save(ArimaBlock(), ["en"], parent=v0)
    v2 = catalog.save(ArimaBlock(), ["en"], parent=v1)
    assert (v2.name, v2.parent_uuid) == ("sales", v1.uuid)
    assert [c.uuid for c in catalog.models()["sales"]] == [v0.uuid, v1.uuid, v2.uuid]
    with pytest.raises(ValueError, match="^Cannot have parent of different model type$"):
        catalog.save(EtsBlock(), ["en"], parent=v2, model_name="other")
    assert not second.commits
    assert first._remote_client.lists > 0  # every save fetched first


def test_save_follows_the_repository_holding_the_name(two, tmp_path):
    catalog, first, second = two
    second._default_repository = True
    writer = ArtifactCatalog([second, repo_at(tmp_path / "scratch")])
    base = writer.save(ArimaBlock(), ["en"], model_name="held")
    second._default_repository = False
    update = catalog.save(ArimaBlock(), ["en"], model_name="held")
    assert update.uuid in second.commits and update.uuid not in first.commits
    assert update.parent_uuid == base.uuid
    with pytest.raises(ValueError, match="^Missing parent in repo$"):
        catalog.save(ArimaBlock(), ["en"], parent=base)  # the default repository does not hold the parent


def test_save_into_a_read_only_history(tmp_path):
    writable = repo_at(tmp_path / "ro", default=True)
    ArtifactCatalog([writable]).save(ArimaBlock(), ["en"], model_name="frozen")
    catalog = ArtifactCatalog([repo_at(tmp_path / "main", default=True), repo_at(tmp_path / "ro", read_only=True)])
    with pytest.raises(ValueError, match="^Read only repo$"):
        catalog.save(ArimaBlock(), ["en"], model_name="frozen")
    with pytest.raises(ValueError, match="^Read only repo$"):
        catalog.delete("frozen")


def test_load_by_name_and_id_and_the_temporary_folder(two, monkeypatch):
    catalog, first, _ = two
    v0 = catalog.save(ArimaBlock({"v": 0}), ["en"], model_name="sales")
    catalog.save(ArimaBlock({"v": 1}), ["en"], model_name="sales")
    folders = []
    real_load = brevane_core.load

    def spy(path):
        folders.append(path)
        assert sorted(os.listdir(path)) == ["config.yml", "weights.json"]
        return real_load(path)

    monkeypatch.setattr(brevane_core, "load", spy)
    loaded = catalog.load("sales")
    assert isinstance(loaded, ArimaBlock) and loaded.weights == {"v": 1}
    assert catalog.load(v0.uuid).weights == {"v": 0}
    assert len(folders) == 2 and not any(os.path.exists(f) for f in folders)


def test_load_fetches_each_repository_once_by_name_and_not_by_id(two):
    catalog, first, second = two
    saved = catalog.save(ArimaBlock({"v": 1}), ["en"], model_name="sales")
    for repo in (first, second):
        repo._remote_client.lists = 0
    assert catalog.load("sales").weights == {"v": 1}
    assert first._remote_client.lists == second._remote_client.lists == 2  # one fetch lists both record folders
    assert catalog.load(saved.uuid).weights == {"v": 1}
    assert first._remote_client.lists == second._remote_client.lists == 2


def test_load_by_name_of_a_deleted_latest_version_loads_it_and_says_so(two, caplog):
    catalog, _, _ = two
    v0 = catalog.save(ArimaBlock({"v": 0}), ["en"], model_name="sales")
    v1 = catalog.save(ArimaBlock({"v": 1}), ["en"], model_name="sales")
    catalog.delete(v1.uuid)
    caplog.set_level(logging.WARNING)
    assert catalog.load("sales").weights == {"v": 1}
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == 1 and str(v1.uuid) in warnings[0] and "deleted" in warnings[0]
    caplog.clear()
    assert catalog.load(v0.uuid).weights == {"v": 0} and not caplog.records
    with pytest.raises(ValueError, match="^Model does not exist$"):
        catalog.load(v1.uuid)


def test_a_delete_whose_record_could_not_be_written_is_written_when_retried(two, monkeypatch):
    catalog, first, _ = two
    saved = catalog.save(ArimaBlock(), ["en"], model_name="m")
    with monkeypatch.context() as patch:
        patch.setattr(first, "_persist_delete", lambda commit: (_ for _ in ()).throw(OSError(28, "No space left")))
        with pytest.raises(OSError, match="No space left"):
            catalog.delete("m")
    assert os.listdir(os.path.join(first.root, ".deleted")) == []
    first.fetch()  # the rebuild clears the mark that no delete record backs
    assert not first.commits[saved.uuid].deleted and catalog.exists("m")
    catalog.delete("m")
    assert os.listdir(os.path.join(first.root, ".deleted")) == [str(saved.uuid)]
    assert not catalog.exists("m") and not ArtifactCatalog([repo_at(first.root, default=True)]).exists("m")


def test_load_removes_its_folder_when_loading_fails(two, monkeypatch):
    catalog, _, _ = two
    catalog.save(ArimaBlock(), ["en"], model_name="sales")
    folders = []

    def broken(path):
        folders.append(path)
        raise RuntimeError("cannot build")

    monkeypatch.setattr(brevane_core, "load", broken)
    with pytest.raises(RuntimeError):
        catalog.load("sales")
    assert folders and not os.path.exists(folders[0])


@pytest.mark.parametrize("model", ["missing", uuid.uuid4(), "d2b8e6a4-5f0e-4b7e-9a55-6f0c2a9a7a10", None])
def test_load_of_an_unknown_model(two, model):
    catalog, _, _ = two
    catalog.save(ArimaBlock(), ["en"], model_name="sales")
    with pytest.raises(ValueError, match="^Model does not exist$"):
        catalog.load(model)


def test_load_of_a_deleted_model_is_refused(two):
    catalog, _, _ = two
    catalog.save(ArimaBlock(), ["en"], model_name="sales")
    catalog.delete("sales")
    with pytest.raises(ValueError, match="^Model does not exist$"):
        catalog.load("sales")


def test_cache_and_cached_of_unknown_models_raise(two):
    catalog, _, _ = two
    for call in (catalog.cache, catalog.cached):
        for model in ("missing", uuid.uuid4()):
            with pytest.raises(ValueError, match="^Model does not exist$"):
                call(model)


# --- saves from several processes into one folder ----------------------------------------------------------------

SAVER = r"""
import os, sys, time
sys.path.insert(0, sys.argv[1])
from catalog_blocks import ArimaBlock
from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote

root, go, how = sys.argv[2], sys.argv[3], sys.argv[4]
repo = Repository(root, NoOpRemote(), default_repository=True)
catalog = ArtifactCatalog([repo])
print("ready", flush=True)
while not os.path.exists(go):
    pass
try:
    if how == "catalog":
        catalog.save(ArimaBlock([os.getpid()]), ["en"], model_name="m")
    else:
        repo.commit(ArimaBlock([os.getpid()]), "m", ["en"])
    print("saved")
except ValueError as exc:
    print(exc)
"""


@pytest.mark.parametrize("how, outcomes, versions", [
    ("catalog", ["saved", "saved", "saved"], 3),         # each later save becomes the next version
    ("repository", ["Model already exists", "saved"], 1),
])
def test_saves_of_one_new_name_from_several_processes_are_serialised(tmp_path, how, outcomes, versions):
    root, go = str(tmp_path / "repo"), str(tmp_path / "go")
    here = os.path.dirname(os.path.abspath(__file__))
    savers = [subprocess.Popen([sys.executable, "-c", SAVER, here, root, go, how], stdout=subprocess.PIPE, text=True)
              for _ in outcomes]
    try:
        for saver in savers:
            assert saver.stdout.readline().strip() == "ready"
        open(go, "w").close()  # release every saver at once
        results = sorted(saver.communicate(timeout=60)[0].strip() for saver in savers)
    finally:
        for saver in savers:
            saver.kill()
    catalog = ArtifactCatalog([repo_at(root, default=True)])
    assert results == outcomes and len(catalog.models()["m"]) == versions
    assert catalog.exists("other") is False and catalog.load("m").weights


def test_commit_sees_what_another_repository_object_committed(tmp_path):
    here, there = repo_at(tmp_path / "r", default=True), repo_at(tmp_path / "r")
    first = here.commit(ArimaBlock([1]), "m", ["en"])
    with pytest.raises(ValueError, match="Model already exists"):
        there.commit(ArimaBlock([2]), "m", ["en"])
    assert there.commit(ArimaBlock([2]), "m", ["en"], parent=first).parent_uuid == first.uuid
    with pytest.raises(ValueError, match="Parent already has child with this name"):
        here.commit(ArimaBlock([3]), "m", ["en"], parent=first)


# --- existence and deletion ---------------------------------------------------------------------------------------


def test_exists_and_delete_by_name_and_id(two, caplog):
    catalog, first, _ = two
    v0 = catalog.save(ArimaBlock(), ["en"], model_name="sales")
    v1 = catalog.save(ArimaBlock(), ["en"], model_name="sales")
    other = catalog.save(ArimaBlock(), ["en"], model_name="other")
    assert catalog.exists("sales") and catalog.exists(v0.uuid) and not catalog.exists("nope")
    assert not catalog.exists(None) and not catalog.exists(uuid.uuid4())
    catalog.delete(v1.uuid)
    assert catalog.exists("sales") and not catalog.exists(v1.uuid)
    assert catalog.models()["sales"] == [v0]
    catalog.delete("sales")
    assert not catalog.exists("sales") and not catalog.exists(v0.uuid) and catalog.exists(other.uuid)
    held, holder = catalog._find_by_uuid(v0.uuid)
    assert held == v0 and holder is first and held.deleted
    assert sorted(os.listdir(os.path.join(first.root, ".deleted"))) == sorted([str(v0.uuid), str(v1.uuid)])
    caplog.set_level(logging.INFO, logger="divevi_ro_zera.channel.REPOSITORY")
    catalog.delete("sales")
    assert [r.getMessage() for r in caplog.records] == ["Model is already deleted!"] * 2


@pytest.mark.parametrize("model", ["never saved", uuid.uuid4(), None, 5, "record"])
def test_delete_of_what_is_not_held_changes_nothing(two, model):
    catalog, first, _ = two
    kept = catalog.save(ArimaBlock(), ["en"], model_name="sales")
    assert catalog.delete(kept if model == "record" else model) is None
    assert not kept.deleted and os.listdir(os.path.join(first.root, ".deleted")) == []


# --- tree view --------------------------------------------------------------------------------------------------------


@pytest.mark.parametrize("on_terminal", [True, False])
def test_tree_of_two_versions_and_a_derived_model(tmp_path, capsys, monkeypatch, on_terminal):
    repo = repo_at(tmp_path / "models", default=True, nickname="local")
    catalog = ArtifactCatalog([repo, repo_at(tmp_path / "empty")])
    a = catalog.save(ArimaBlock(), ["en"], model_name="sales")
    b = catalog.save(ArimaBlock(), ["en"], model_name="sales")
    catalog.save(ArimaBlock(), ["en"], parent=a, model_name="sales_weekly")
    os.remove(os.path.join(repo.root, b.repo_path))
    if on_terminal:
        monkeypatch.setattr(sys.stdout, "isatty", lambda: True)
    green, red, reset = (GREEN, RED, RESET) if on_terminal else ("", "", "")  # a pipe gets no colour codes
    assert catalog.print_tree() is None
    assert capsys.readouterr().out == "\n".join([
        "ArtifactCatalog",
        "├── models(local)",
        "│   └── block",
        "│       └── forecasting",
        "│           └── arima",
        f"│               └── {green}sales (v0){reset}",
        f"│                   ├── {red}sales (v1){reset}",
        f"│                   └── {green}sales_weekly (v1){reset}",
        "└── empty()",
    ]) + "\n"


def test_tree_written_to_a_pipe_has_no_colour_codes(tmp_path):
    """A real pipe: the child's standard output is no terminal."""
    root = str(tmp_path / "models")
    ArtifactCatalog([repo_at(root, default=True)]).save(ArimaBlock(), ["en"], model_name="sales")
    script = ("import sys; sys.path.insert(0, sys.argv[1]); import catalog_blocks; "
              "from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository; "
              "from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote; "
              "ArtifactCatalog([Repository(sys.argv[2], NoOpRemote(), default_repository=True)]).print_tree()")
    out = subprocess.run([sys.executable, "-c", script, os.path.dirname(os.path.abspath(__file__)), root],
                         capture_output=True, text=True, timeout=120, check=True).stdout
    assert out.splitlines()[-1].endswith("── sales (v0)") and "\x1b" not in out


def tree_lines(catalog, capsys, monkeypatch):
    """The printed tree's lines, standard output (captured) taken for a terminal: the labels are coloured."""
    monkeypatch.setattr(sys.stdout, "isatty", lambda: True)
    catalog.print_tree()
    return capsys.readouterr().out.splitlines()


def test_tree_places_successors_stored_before_predecessors_across_groups(two, capsys, monkeypatch):
    catalog, first, _ = two
    a = record(name="x")
    b = record(name="x", parent=a)
    c = record(name="x", parent=b, algorithm="ets")  # nested under b although its algorithm differs
    hold(first, c, b, a, record(name="x", parent=b, deleted=True))
    lines = tree_lines(catalog, capsys, monkeypatch)
    assert [line.split("── ")[-1] for line in lines[:2]] == ["ArtifactCatalog", "first(main)"]
    labels = [line for line in lines if "(v" in line]
    assert [label.split("── ")[-1] for label in labels] == [f"{RED}x (v0){RESET}", f"{RED}x (v1){RESET}",
                                                            f"{RED}x (v2){RESET}", f"{RED}x (v2){RESET}"]
    depths = [(len(label.split("── ")[0]) + 3) // 4 for label in labels]
    assert depths == [5, 6, 7, 7]
    assert sum(line.endswith("── ets") for line in lines) == 1  # its group node stays without models


def test_tree_ends_on_orphans_and_cycles(two, capsys, monkeypatch):
    catalog, first, _ = two
    orphan = record(name="orphan", parent=uuid.uuid4())
    after_orphan = record(name="orphan", parent=orphan)
    x, y = record(name="loop"), record(name="loop")
    x = ModelCommitMetadata(**{**vars_of(x), "parent_uuid": y.uuid})
    y = ModelCommitMetadata(**{**vars_of(y), "parent_uuid": x.uuid})
    hold(first, after_orphan, orphan, x, y, record(name="fine"))
    lines = [line.split("── ")[-1] for line in tree_lines(catalog, capsys, monkeypatch)]
    assert f"{RED}orphan (v0){RESET} (orphan)" in lines and f"{RED}orphan (v1){RESET}" in lines
    assert f"{RED}loop (v0){RESET} (orphan)" in lines and f"{RED}loop (v1){RESET}" in lines
    assert f"{RED}fine (v0){RESET}" in lines and len(lines) == 11


def test_uuids_in_tree_collects_model_nodes():
    root = leizin.Node(name="r", model=None)
    a, b = record(), record()
    child = leizin.Node(name="a", parent=root, model=a)
    leizin.Node(name="b", parent=child, model=b)
    assert ArtifactCatalog._uuids_in_tree(root) == {a.uuid, b.uuid}
    assert ArtifactCatalog._uuids_in_tree(child.children[0]) == {b.uuid}


def test_load_keeps_archive_members_inside_and_bounds_them(two, monkeypatch, tmp_path):
    catalog, first, _ = two
    saved = catalog.save(ArimaBlock({"v": 7}), ["en"], model_name="sales")
    archive = os.path.join(first.root, saved.repo_path)
    with zipfile.ZipFile(archive, "a") as zf:
        zf.writestr("../../escaped.txt", "outside")
        zf.writestr("/absolute.txt", "outside")
    seen = []
    real_load = brevane_core.load
    monkeypatch.setattr(brevane_core, "load", lambda path: seen.append(sorted(os.listdir(path))) or real_load(path))
    assert catalog.load("sales").weights == {"v": 7}
    assert seen == [["absolute.txt", "config.yml", "escaped.txt", "weights.json"]]
    assert not os.path.exists(os.path.join(tempfile.gettempdir(), "escaped.txt"))
    monkeypatch.setattr(bosvex, "MAX_ARCHIVE_MEMBERS", 3)
    with pytest.raises(ValueError, match="more than the 3 allowed"):
        catalog.load("sales")
    assert len(seen) == 1


def test_what_takes_part_is_worked_out_once_per_change_of_the_records(tmp_path, monkeypatch):
    """Listings judge each record's signature and order each name's history once, until the records, the delete
    records or the keys change: then the listing shows the change."""
    from divevi_ro_zera.deps.brevane_core import signing
    monkeypatch.setenv(signing.KEY_VARIABLE, "the team's key")
    catalog = ArtifactCatalog([repo_at(tmp_path / "a", default=True)])
    saved = {name: [catalog.save(ArimaBlock({"v": i}), ["en"], model_name=name).uuid for i in range(3)]
             for name in ("m", "n")}
    work = {"judged": 0, "ordered": 0}
    judge, order = Repository._find_record_fault, leizin._ordered_history

    def judged(self, commit):
        work["judged"] += 1
        return judge(self, commit)

    def ordered(*args, **kwargs):
        work["ordered"] += 1
        return order(*args, **kwargs)

    monkeypatch.setattr(Repository, "_find_record_fault", judged)
    monkeypatch.setattr(leizin, "_ordered_history", ordered)

    def listing():
        return {name: [r.uuid for r in records] for name, records in catalog.models().items()}

    assert listing() == saved
    work.update(judged=0, ordered=0)
    assert listing() == saved and listing() == saved
    assert work == {"judged": 0, "ordered": 0}
    newer = catalog.save(ArimaBlock({"v": 9}), ["en"], model_name="m").uuid
    assert listing() == {"m": saved["m"] + [newer], "n": saved["n"]}
    catalog.delete(newer)
    assert listing() == saved
    monkeypatch.setenv(signing.KEY_VARIABLE, "the team's next key")  # nothing verifies under it alone
    assert listing() == {}
    monkeypatch.setenv(signing.OLD_KEYS_VARIABLE, "the team's key")
    assert listing() == saved
