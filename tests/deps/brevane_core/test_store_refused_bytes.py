"""What a process holds of the files a fetch refuses does not grow with the bytes a stranger wrote: a refusal is
held as the tag, a short reason and the digest of the bytes, never the bytes, whatever their size and whether
they sit at the team key's own name or in the one file earlier versions read; what is held of files the store no
longer lists goes at the next listing; the bytes of small files are kept only where they were not refused, and
within a bound for all. A fetch that stops part way (an error that ends the process, or the process killed)
keeps the notes it made: the machine's next process downloads only what the stopped one had not judged. Machines
are repository folders over the Artifactory loopback and our loopback S3 store."""
import json
import os
import subprocess
import sqlite3
import sys
import textwrap
import uuid

import pytest
from artifactory_server import API_KEY, REPO, USERNAME
from store_paths import fingerprint
from test_store_histories import again
from test_store_key_files import Wire
from test_store_memory import team  # noqa: F401 - fixture: the Artifactory loopback or our loopback S3 store
from test_store_repairs import ArtifactoryBucket, Team, remote_for, scaler
from test_store_signatures import KEY, ROOT, key, saved_and_pushed  # noqa: F401 - fixtures

from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository, _remote_files

MEMORY = _remote_files.Memory.NAME


def junk_signature(size):
    """``size`` bytes that read as the start of a signature file and verify for no one."""
    head = b'{"format": 1, "hmac": "' + b"0" * 64 + b'", "pad": "'
    return head.ljust(size - 2, b"x") + b'"}'


def planted_signatures(team, count, size, form):
    """``count`` junk signatures of ``size`` bytes of new commit ids, at the team key's own name ("key's name") or
    in the one file earlier versions read ("one file"); their paths."""
    paths = []
    for _ in range(count):
        commit_id = uuid.uuid4()
        path = f".models/{commit_id}.{fingerprint(KEY)}.sig" if form == "key's name" else f".models/{commit_id}.sig"
        team.bucket.put(path, junk_signature(size))
        paths.append(path)
    return paths


def files_of(catalog):
    return catalog.repositories[0]._sync.files


def held_characters(files, paths):
    """What ``files`` (a machine's ``RemoteFiles``) holds of ``paths``, in characters: its refusals' fields and the
    bytes it keeps."""
    held = 0
    for path in paths:
        refusal = files.refused.get(path)
        if refusal is not None:
            held += sum(len(field) for field in refusal if isinstance(field, (str, bytes)))
        seen = files._seen.get(path)
        if seen is not None:
            held += len(seen[1])
    return held


# --- refusals held as notes ------------------------------------------------------------------------------------


@pytest.mark.parametrize("form", ["key's name", "one file"])
@pytest.mark.parametrize("size", [2 * 1024, 200 * 1024])
def test_a_fetch_holds_of_each_signature_it_refuses_a_short_note_whatever_its_size(key, team, form, size):
    """The stranger writes 12 junk signatures of 2 KiB or 200 KiB of new commit ids, at the team key's name or in
    the one file earlier versions read. A new machine's fetch downloads and refuses each once, and holds of them a
    refusal each (its tag, a short reason and the digest of the bytes it refused), none of their bytes: what it
    holds is the same for 2 KiB as for 200 KiB. Once the store no longer lists them, the next listing drops
    what the machine held of them."""
    saved_and_pushed(team.machine(), scaler(1), "m")
    junk = planted_signatures(team, 12, size, form)
    wire = Wire(remote_for(team.bucket))
    bob = team.machine(wire)
    assert sorted(bob.models()) == ["m"]
    assert set(junk) <= set(wire.gets)
    files = files_of(bob)
    assert set(junk) <= set(files.refused)
    for path in junk:
        refusal = files.refused[path]
        assert refusal.sha256 == _remote_files.sha256_of_bytes(team.bucket.get(path))
        assert len(refusal.why) <= 1000 and path not in files._seen
    assert held_characters(files, junk) <= 12 * 1500  # 2.4 MB of junk at 200 KiB
    for path in junk:
        team.bucket.remove(path)
    bob.models()
    assert not set(junk) & set(files.refused) and held_characters(files, junk) == 0


def test_a_reason_a_stranger_lengthens_is_held_short(key, team):
    """A refusal's reason may quote what was refused; whatever it quotes, a machine holds at most 1,000
    characters of it."""
    saved_and_pushed(team.machine(), scaler(1), "m")
    files = files_of(team.machine())
    files.list(".models")
    files.refuse(".models/x", "a tag", "it does not read: " + "y" * 100_000, data=b"y" * 100_000)
    refusal = files.refused[".models/x"]
    assert len(refusal.why) <= 1000 and refusal.why.startswith("it does not read: yyy")
    assert refusal.sha256 == _remote_files.sha256_of_bytes(b"y" * 100_000)


def test_the_bytes_of_small_files_kept_to_know_them_again_stay_within_a_bound_for_all(tmp_path, monkeypatch):
    """A machine keeps the bytes of small files it downloaded to know them again without a download: none larger
    than a small file's bound, and past the bound for all of them the oldest are forgotten first."""
    monkeypatch.setattr(_remote_files, "_SEEN_TOTAL", 10 * 1024)
    kept = _remote_files._KeptBytes()
    kept["large"] = ("t", b"x" * (_remote_files._SEEN_BYTES + 1))
    assert "large" not in kept and kept.size == 0
    for i in range(30):
        kept[f"f{i}"] = ("t", bytes(1024))
    assert kept.size <= 10 * 1024 and list(kept) == [f"f{i}" for i in range(20, 30)]
    kept["f25"] = ("u", bytes(10))
    assert kept.size == 9 * 1024 + 10 and kept.pop("f25") == ("u", bytes(10)) and kept.size == 9 * 1024


# --- a fetch stopped part way ------------------------------------------------------------------------------------


STOPPED = textwrap.dedent("""
    import json, os, sys
    from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository, _remote_files
    from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote

    root, url, repo, user, api_key, junk_file, stop, how = sys.argv[1:]
    junk, stop = set(json.load(open(junk_file))), int(stop)
    _remote_files.Memory.CHECKPOINT_NOTES = 6
    _remote_files.Memory.CHECKPOINT_SECONDS = 3600.0

    class Stopping(ArtifactoryRemote):
        judged = []

        def download_tagged(self, source, target, limit):
            if source in junk:
                if len(self.judged) == stop:
                    print(json.dumps(self.judged), flush=True)
                    if how == "killed":
                        os._exit(3)
                    raise MemoryError("the machine ran out of memory")
                self.judged.append(source)
            return super().download_tagged(source, target, limit)

    ArtifactCatalog([Repository(root, Stopping(url, repo, user, api_key), default_repository=True)]).models()
""")


@pytest.mark.parametrize("how", ["an error ends it", "killed"])
def test_a_fetch_stopped_part_way_keeps_the_notes_it_made(key, artifactory_server, tmp_path, how):
    """Bob's fetch stops after judging 20 of 40 junk records: an error it does not catch ends the process, or the
    process is killed (no code of it runs at its end). His next process downloads none of the junk the first
    judged (killed, at most the few it judged since the memory's last write) and all the rest once; the
    memory it leaves holds a note of each."""
    team = Team(ArtifactoryBucket(artifactory_server), tmp_path)
    saved_and_pushed(team.machine(), scaler(1), "m")
    junk = [f".models/{uuid.uuid4()}" for _ in range(40)]
    for path in junk:
        team.bucket.put(path, os.urandom(16).hex().encode())
    folder, listed = tmp_path / "bob", tmp_path / "junk.json"
    listed.write_text(json.dumps(junk))
    child = subprocess.run(
        [sys.executable, "-c", STOPPED, str(folder), artifactory_server.url, REPO, USERNAME, API_KEY, str(listed),
         "20", "killed" if how == "killed" else "error"], cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert child.returncode == (3 if how == "killed" else 1), child.stderr[-2000:]
    judged = json.loads(child.stdout.splitlines()[-1])
    assert len(judged) == 20
    wire = Wire(remote_for(team.bucket))
    later = ArtifactCatalog([Repository(str(folder), wire, default_repository=True)])
    assert sorted(later.models()) == ["m"]
    again_downloaded = set(wire.gets) & set(judged)
    assert len(again_downloaded) <= (3 if how == "killed" else 0)
    assert set(junk) - set(judged) <= set(wire.gets)
    with sqlite3.connect(os.path.join(str(folder), MEMORY)) as memory:
        noted = {f"{folder_name}/{name}" for folder_name, name in
                 memory.execute("SELECT folder, name FROM remote WHERE f_tag IS NOT NULL")}
    assert set(junk) <= noted
    wire.clear()
    again(later).models()
    assert not set(wire.gets) & set(junk)

