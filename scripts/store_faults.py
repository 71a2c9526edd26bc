#!/usr/bin/env python3
"""How well the store's tests find faults: each fault below is seeded alone into a scratch copy of the package,
and a set of tests (a column) is run against that copy; a fault is caught when the run fails.

    .venv/bin/python scripts/store_faults.py run --column model        # the model-based test, `make test` settings
    .venv/bin/python scripts/store_faults.py run --column store        # every test of the store
    .venv/bin/python scripts/store_faults.py run --column store -f F02,F17
    .venv/bin/python scripts/store_faults.py table                     # the results, one column per run
    .venv/bin/python scripts/store_faults.py check                     # whether every fault applies

Every fault must apply to the code as it stands (exactly one place matches); a run first checks that the column
passes without a fault. A run tests the committed files, with what the build made (a file another hand is editing
in the working tree is taken as committed, one not committed yet is left out); ``check`` looks at them too.
Results go to build/store-faults/<column>.json. ``STORE_FAULT_WORKERS`` sets the pytest workers of each run
(default 4), ``--jobs`` the runs at once (default 3).
"""
import argparse
import contextlib
import json
import os
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CATALOG = "divevi_ro_zera/deps/brevane_core/beta/catalog/"
SYNC = CATALOG + "_sync.py"
REPOSITORY = CATALOG + "repository.py"
SIGNING = "divevi_ro_zera/deps/brevane_core/signing.py"
REMOTES = "divevi_ro_zera/deps/brevane_core/beta/remotes/base.py"
S3 = "divevi_ro_zera/deps/brevane_core/beta/remotes/s3.py"
OUT = os.path.join(ROOT, "build", "store-faults")

STORE_TESTS = "tests/deps/brevane_core"
COLUMNS = {
    "model": ["tests/deps/brevane_core/test_store_model.py"],
    "replays": ["tests/deps/brevane_core/test_store_model.py", "tests/deps/brevane_core/test_store_model_replays.py"],
    "store": [STORE_TESTS],
}

# (id, path, where in the code, the text there, the text put in its place, what the fault does)
FAULTS = [
    # fetch: what a machine holds verified
    ("F01", "fetch", SYNC,
     "if held and (self.same_bytes(remote_path, listed, local_path) or fault_of(local_path) is None):",
     "if held and self.same_bytes(remote_path, listed, local_path):",
     "a fetch judges the remote's signature again though the held one verifies"),
    ("F02", "fetch", SYNC,
     "elif not held and (keep_first(data) if callable(keep_first) else keep_first):",
     "elif (keep_first(data) if callable(keep_first) else keep_first):",
     "a fetch replaces a held signature that does not verify here by the remote's junk"),
    ("F03", "fetch", SYNC,
     "text = merge(data, local_path) if held else data",
     "text = data",
     "a fetch that takes a verifying signature drops the held copy's entries of keys not set"),
    ("F04", "fetch", SYNC,
     "keep_first=True if commit_uuid in listed else lambda data, u=commit_uuid: _holds_record_of(data, u))",
     "keep_first=True)",
     "a signature the remote lists without its record is kept though it holds no record of that version"),
    ("F05", "fetch", SYNC,
     "if refused is not None and tag is not None and refused[0] == tag:\n            return",
     "if refused is not None:\n            return",
     "a record refused once is never read again, though the listing shows it changed"),
    ("F06", "re-read", SYNC,
     "if refused is not None and listed.tag is not None and refused[0] == listed.tag \\\n"
     "                and refused[1] in (keys_id, None):\n            return False  # this very copy",
     "if refused is not None and refused[1] in (keys_id, None):\n            return False  # this very copy",
     "a signature refused once is not read again after a teammate restored it"),
    ("F07", "re-read", SYNC,
     "if refused is not None and refused[3] is not None and listed_tag is not None and refused[0] == listed_tag:",
     "if refused is not None and refused[3] is not None and listed_tag is not None:",
     "the kept bytes of a refused copy stand for the remote file after its tag changed"),
    ("F08", "re-read", SYNC,
     "                and refused[1] in (keys_id, None):\n            return False, refused[3]",
     "                and True:\n            return False, refused[3]",
     "a push's verdict of refusal outlives a change of the keys set"),
    # what a machine remembers of the remote
    ("F09", "memory", SYNC,
     "entry = self._remote.get(path)\n        return entry[1] if entry is not None and entry[0] == tag else None",
     "entry = self._remote.get(path)\n        return entry[1] if entry is not None else None",
     "a remembered digest ignores a change of the listing's tag"),
    ("F10", "memory", SYNC,
     "return entry is not None and entry[0] == tag and keys_id in entry[2]",
     "return entry is not None and entry[0] == tag",
     "a verdict found under some keys counts under any keys"),
    ("F11", "memory", SYNC,
     "if entry is None or entry[0] != tag or (sha256 is not None and entry[1] not in (None, sha256)):",
     "if entry is None or (sha256 is not None and entry[1] not in (None, sha256)):",
     "a file seen with a new tag is remembered under its old one"),
    ("F12", "memory", SYNC,
     "if known is not None and known[:2] == [status.st_size, status.st_mtime_ns]:\n            return known[2]",
     "if known is not None:\n            return known[2]",
     "the digest of a local file is not worked out again after it changed"),
    ("F13", "memory", SYNC,
     "if remotes.local_tag(local, stored) != tag:",
     "if False:",
     "the tag an encrypting store gives an upload is not remembered"),
    # archives and their tags
    ("F14", "archive", SYNC,
     "if tag is not None and hmac.compare_digest(tag, listed.tag):\n                self.memory.remember",
     "if tag is None or hmac.compare_digest(tag, listed.tag):\n                self.memory.remember",
     "a listing without a usable digest is taken for the signed archive"),
    ("F15", "archive", REMOTES,
     "candidates = _default_part_sizes(size) if part_sizes is None else part_sizes",
     "candidates = _default_part_sizes(size)[:2] if part_sizes is None else part_sizes",
     "the tag of an upload in parts is worked out only for the library's own part size"),
    ("F16", "archive", SYNC,
     "limit = mine.archive_size if mine.archive_size is not None else MAX_ARCHIVE_BYTES",
     "limit = MAX_ARCHIVE_BYTES",
     "a push downloads a remote archive past its signed size to compare it"),
    ("F17", "archive", SYNC,
     "self.memory.remember(remote_path, tag, digest)\n        if not hmac",
     "self.memory.remember(remote_path, tag, mine.archive_sha256)\n        if not hmac",
     "an archive downloaded to compare it is remembered as the signed one whatever it held"),
    ("F18", "archive", SYNC,
     "signed = self.signed_size(commit) if keyed and not trusted else None",
     "signed = None",
     "a load downloads the archive past the size its signature names"),
    ("F19", "archive", SYNC,
     "if not zipfile.is_zipfile(partial) or (keyed and not hmac.compare_digest(",
     "if not zipfile.is_zipfile(partial) or (False and not hmac.compare_digest(",
     "a push sends the record of a version whose remote archive is not the signed one"),
    # what a push sends of the signatures
    ("F20", "push", SYNC,
     "self._hold_and_send(signature, self._merged_delete_signature_text(signature, commit.uuid, data),",
     "self._hold_and_send(signature, _read_at_most(signature, signing.MAX_SIGNATURE_BYTES + 1),",
     "a push replaces the remote's delete signature, a teammate's entries with it"),
    ("F21", "push", SIGNING,
     "if entry.key is not None and entry.key not in ours:\n            kept.append(entry)",
     "if False:\n            kept.append(entry)",
     "a signature written again drops the entries of keys this machine does not hold"),
    ("F22", "push", SIGNING,
     "if kept and kept[0] == first:",
     "if False:",
     "a signature written again no longer keeps the copy's first entry first"),
    ("F23", "push", SYNC,
     "self._merged_text(local, mine.entries, data, message, size_message, content)",
     "_read_at_most(local, signing.MAX_RECORD_SIGNATURE_BYTES + 1)",
     "a restored commit signature drops the entries of the remote's copy"),
    ("F24", "push", SYNC,
     "            if repo.record_fault(record.uuid) is not None:\n                continue  # nothing here verifies it",
     "            if False:\n                continue  # nothing here verifies it",
     "a push restores signatures of versions that do not verify here"),
    ("F25", "push", SYNC,
     "        expected = [signing.signature_text(key, None, fields, archive_digest=mine.archive_sha256)"
     ".encode(\"ascii\")\n                    for key in signing.verifying_keys()]",
     "        expected = []",
     "the archive signature a key would write is not known from the listing's tag"),
    # what a push holds back, and its order
    ("F26", "hold-back", SYNC,
     "(commit_uuid not in members and repo._signed_under_another_key(record))",
     "(False)",
     "a version signed under a key that is not listed goes up"),
    ("F27", "hold-back", SYNC,
     "                if record.parent_uuid in skipped:\n",
     "                if False:\n",
     "a version that follows one left out goes up"),
    ("F28", "hold-back", SYNC,
     "if parent in repo._commits and parent not in on_remote:",
     "if False:",
     "push_one sends a version whose parent is not on the remote"),
    ("F29", "hold-back", SYNC,
     "        if beside:\n            return beside, None, None, True",
     "        if False:\n            return beside, None, None, True",
     "a push or push_one sends a version beside one of the remote that does not verify here"),
    ("F30", "order", SYNC,
     "        self._send_unless_there(archive, commit.repo_path)\n        signature = signing.signature_path(archive)\n",
     "        signature = signing.signature_path(archive)\n",
     "a push sends a record without its archive"),
    ("F31", "order", SYNC,
     "            for record in list(repo._commits.values()):\n                if record.name == commit.name and "
     "record.uuid != commit.uuid and record.uuid in on_remote \\",
     "            for record in []:\n                if record.name == commit.name and "
     "record.uuid != commit.uuid and record.uuid in on_remote \\",
     "push_one does not send the withdrawals of its name first"),
    ("F32", "order", REPOSITORY,
     "            with open(self._unpushed_mark(commit.uuid), \"w\"):\n                pass",
     "            pass",
     "a withdrawal made here is not marked for the next push"),
    # withdrawals signed again for a line beside them, and entries put back
    ("F33", "hold-back", SYNC,
     "            self.repo.countersign_withdrawals(withdrawn, line)\n",
     "",
     "a withdrawal made here under other keys than a line's is never signed again for it"),
    ("F34", "hold-back", REPOSITORY,
     "if not signers or not missing or (not confirmed and signers == {signing.key_fingerprint(current)}\n"
     "                                              and self._signed_under_another_key(record)):",
     "if not signers or not missing:",
     "a withdrawal made under a key that may be mistyped, of a version that may be the team's, is signed under "
     "an earlier key"),
    ("F35", "push", SYNC,
     "                if passes:\n                    text = self._put_back_entries(",
     "                if False:\n                    text = self._put_back_entries(",
     "a push never puts back the entries a remote withdrawal that verifies here lost"),
    ("F36", "push", SYNC,
     "                        return True, data",
     "                        return True, None",
     "a remote withdrawal known from its tag is not judged with its bytes, so its lost entries stay lost"),
    # where a version that does not verify here stands
    ("F37", "hold-back", REPOSITORY,
     "            places.add(node.parent_uuid)",
     "            pass",
     "a save on a withdrawn latest does not stand beside what stands beside the withdrawn version"),
    ("F38", "hold-back", REPOSITORY,
     "        return [] if parent == record.parent_uuid else [parent]",
     "        return []",
     "a version whose record file the stranger moved stands only where the record file says"),
    ("F39", "re-read", SYNC,
     "        return listed is not None and listed.size is not None and listed.size > limit",
     "        return False",
     "a remote signature refused as too large is downloaded again though unchanged"),
    ("F40", "hold-back", REPOSITORY,
     "or (not confirmed and signers ==",
     "or (signers ==",
     "the countersign the user confirmed is refused as one made under a key that may be mistyped"),
    ("F41", "repair", SYNC,
     "    signers = signing.verifying_fingerprints(mine.entries, *mine.messages()) - set(present)",
     "    signers = set()",
     "a signature that verifies here (archive, or a withdrawal the team made) is not given the entries of the keys "
     "that signed the version"),
    ("F42", "repair", SYNC,
     "            if not made_under - {signing.key_fingerprint(signing.store_key())}:",
     "            if not made_under:",
     "a withdrawal that verifies under the current key alone (which may be mistyped) is signed under the version's"),
    ("F43", "repair", SYNC,
     "                    elif signing.earlier_keys():\n",
     "                    elif False:\n",
     "a withdrawal the remote holds as held here is not given the entries of the keys that signed its version"),
    ("F44", "fetch", SYNC,
     "            if keyed and commit_uuid not in listed:",
     "            if False:",
     "a version listed by its signature alone that does not verify here is no version here: a push goes beside it"),
    ("F45", "repair", SYNC,
     "                    if not self.same_bytes(remote_signature, listed, signature):\n",
     "                    if False:\n",
     "a withdrawal known to verify from a tag checked before is not read where it differs from the held copy, so "
     "the entries held here that it lacks are not given back"),
    ("F46", "push", SYNC,
     "        if os.path.isfile(signature) and signing.store_key() is None:",
     "        if False:",
     "a push without a key rewrites the withdrawal held here from the remote's copy"),
    ("F47", "push", SYNC,
     "            elif ours and not self.same_bytes(remote_signature, self.listed_file(remote_signature), signature):",
     "            elif False:",
     "a push without a key does not send a withdrawal made here where the remote holds another copy"),
    ("F48", "push", SYNC,
     "        altered = {entry.key for entry in theirs if entry.key in keys}",
     "        altered = set() and {entry.key for entry in theirs if entry.key in keys}",
     "a junk entry under a key set here is not mended where another entry of the copy verifies"),
    ("F49", "re-read", SYNC,
     "                and refused[1] in (keys_id, None):\n            return False, refused[3]",
     "                and refused[1] == keys_id:\n            return False, refused[3]",
     "a record a fetch refused is downloaded again by the push that follows, though unchanged"),
    # what a listing names: only the folder's own files, and a name listed twice is known by its bytes alone
    ("F50", "listing", S3,
     "return [item for relative, item in self._objects(prefix) if \"/\" not in relative]",
     "return [item for relative, item in self._objects(prefix)]",
     "the S3 remote's files of a folder include the keys of its sub-folders, by their base names"),
    ("F51", "listing", SYNC,
     "            if name in files:\n                twice.add(name)\n            files[name] = listed",
     "            if name in files:\n                continue\n            files[name] = listed",
     "a name listed twice is known by its first entry's tag and size"),
    ("F52", "listing", SYNC,
     "if not isinstance(name, str) or not name or \"/\" in name or name in (\".\", \"..\"):",
     "if not isinstance(name, str) or not name or name in (\".\", \"..\"):",
     "a name below a sub-folder that a listing gives is taken for a file of the folder"),
    ("F53", "listing", SYNC,
     "        except FileNotFoundError:\n            # Listed, but not there to be had",
     "        except ():\n            # Listed, but not there to be had",
     "a record the remote lists but cannot give ends the fetch"),
    # the tag a verdict is remembered under: that of the bytes judged
    ("F54", "tag", SYNC,
     "        form = remotes.RemoteFile(posixpath.basename(remote_path), claimed)\n",
     "        return claimed\n",
     "the bytes downloaded are given the listing's tag, whatever they are"),
    ("F55", "tag", SYNC,
     "            if served is not None and served == claimed:\n                return served",
     "            if served is not None:\n                return served",
     "the bytes downloaded are given the reply's tag where it is not the listed one"),
    ("F56", "tag", SYNC,
     "            return claimed if os.path.getsize(path) == int(timed.group(1)) else None",
     "            return claimed",
     "bytes downloaded under a tag of a size and a time are given it whatever their size"),
    ("F57", "tag", SYNC,
     "        self.memory.remember(remote_path, tag, digest)\n        if not hmac",
     "        self.memory.remember(remote_path, listed.tag, digest)\n        if not hmac",
     "an archive a push downloaded to compare it is remembered under the listing's tag, not that of its bytes"),
    ("F58", "tag", SYNC,
     "                        self._refuse_record(source, got, f\"it does not read",
     "                        self._refuse_record(source, tag, f\"it does not read",
     "a record that does not read is refused under the listing's tag, not that of the bytes read"),
    # refusals remembered across processes, and under which keys
    ("F59", "memory", SYNC,
     "        self.memory.remember_refusal(source, tag, why)",
     "        pass",
     "a record refused under any keys is not remembered for the machine's later processes"),
    ("F60", "memory", SYNC,
     "            any_keys = remote_path.endswith(signing.SIGNATURE_SUFFIX) and not _entries_of_bytes(data)",
     "            any_keys = True",
     "a signature refused under the keys set now is remembered as refused under any keys"),
    ("F61", "memory", SYNC,
     "        if self.memory.refusal(source, tag) is not None:\n            return  # refused by an earlier process",
     "        if False:\n            return  # refused by an earlier process",
     "a record an earlier process refused is downloaded again though unchanged"),
    ("F62", "memory", SYNC,
     "entry = self._refused.get(path)\n        return entry[1] if entry is not None and entry[0] == tag else None",
     "entry = self._refused.get(path)\n        return entry[1] if entry is not None else None",
     "a refusal remembered across processes stands after the file changed"),
    ("F63", "memory", SYNC,
     "            if isinstance(tag, str):  # known again by its tag",
     "            if False:  # known again by its tag",
     "a copy a fetch keeps though it does not verify is downloaded again by each process"),
    ("F64", "re-read", SYNC,
     "        if refused is not None and listed.tag is not None and refused[0] == listed.tag \\\n"
     "                and refused[1] in (keys_id, None):\n            return False  # this very copy",
     "        if refused is not None and listed.tag is not None and refused[0] == listed.tag \\\n"
     "                and True:\n            return False  # this very copy",
     "a fetch's refusal of a signature outlives a change of the keys set"),
    # full signature files: no entry of the remote's copy is left out for this machine's
    ("F65", "full", SIGNING,
     "        if entry in held or room > 0:",
     "        if True:",
     "a signature written again puts this machine's entries first and cuts the copy's at the bound"),
    ("F66", "full", SYNC,
     "        left = [entry for entry in held if entry not in new]\n        if not left:",
     "        left = [entry for entry in held if entry not in new]\n        if True:",
     "a full signature file is held here and sent without the entries this machine left out"),
    ("F67", "full", SYNC,
     "signing.signature_file_text(held[:signing.MAX_ENTRIES - len(added)] + added)",
     "signing.signature_file_text((held + added)[:signing.MAX_ENTRIES])",
     "a withdrawal a push without a key sends cuts the remote copy's entries to make room for the held ones"),
    # loads and keys
    ("F68", "load", SYNC,
     "            limit = MAX_ARCHIVE_BYTES if signed is None else signed",
     "            limit = 2 ** 62 if signed is None else signed",
     "a trusted load downloads an archive of any size"),
    ("F69", "load", REPOSITORY,
     "            if not self.own_folder:\n                signing.load_mode(what, None, {}, None)  # refused",
     "            if False:\n                signing.load_mode(what, None, {}, None)  # refused",
     "a load without a key from a remote downloads the archive before it refuses it"),
    ("F70", "keys", SIGNING,
     "    key = _encoded(value)\n    if key is None:\n        del value",
     "    key = value.encode(\"utf-8\")\n    if key is None:\n        del value",
     "a store key that is not UTF-8 text raises an error that holds the key"),
    ("F71", "warnings", SYNC,
     "        tag = self.listed_tag(remote_path)\n        if tag is not None:\n            fresh",
     "        tag = None\n        if tag is not None:\n            fresh",
     "a warning of a remote's file is given again by every process while the file is unchanged"),
    # what a stranger's edits of signatures cannot do
    ("F72", "fetch", REPOSITORY,
     "            if verified and signing.record_signature_fault(signature, signature.record) is not None:\n"
     "                return False",
     "            if False:\n                return False",
     "a record is taken in from a commit signature whose HMAC does not cover it"),
    ("F73", "history", REPOSITORY,
     "            while node in sound and node not in members and node not in links \\",
     "            if node in sound and node not in members and node not in links \\",
     "of two versions in a row that do not authenticate, only the later orders the history"),
    # what a push sends of a version the remote shows to no teammate, and what it sends again
    ("F74", "hold-back", SYNC,
     "        remote.holds = remote.holds - hidden",
     "        remote.holds = remote.holds",
     "a version the remote lists by a signature alone that does not verify here is put back as a repair, beside "
     "what a teammate saved on its parent since"),
    ("F75", "push", SYNC,
     "        if not self.same_bytes(remote_path, self.listed_file(remote_path), local):\n            self.send(local, "
     "remote_path)",
     "        if True:\n            self.send(local, remote_path)",
     "a push of a version sends again the files the remote holds as sent"),
    ("F76", "full", SIGNING,
     "        if entry in held or room > 0:",
     "        if room > 0:",
     "an entry of this machine's that the copy holds too is left out of a full signature file"),
    ("F77", "memory", SYNC,
     "            any_keys = remote_path.endswith(signing.SIGNATURE_SUFFIX) and not _entries_of_bytes(data)",
     "            any_keys = not _entries_of_bytes(data)",
     "a delete record refused as not the record held here is remembered as refused under any keys"),
    # junk met on the way to a merge, entries put back, full copies kept, saves on versions withdrawn elsewhere
    ("F78", "memory", SYNC,
     "            self.memory.remember_refusal(remote_path, tag if isinstance(tag, str) else None, _NOT_A_SIGNATURE)",
     "            pass",
     "a signature that reads as none, downloaded to merge with, is downloaded again by each process"),
    ("F79", "repair", SYNC,
     "            return (signing.held_entries(held) if held is not None else []) + [",
     "            return [",
     "an archive signature that verifies here is not given the entries of the copy held here that it lacks"),
    ("F80", "repair", SYNC,
     "            data = _read_at_most(local, signing.MAX_SIGNATURE_BYTES)  # the remote holds these very bytes",
     "            pass",
     "an archive signature the remote holds as held here is not given the entries of the version's signers"),
    ("F81", "full", SYNC,
     "            if text is None and self._kept_unverified(remote_path, local_path):",
     "            if False:",
     "a full signature a fetch kept without verifying it is never replaced by one that verifies"),
    ("F82", "hold-back", REPOSITORY,
     "                and (node.deleted or node.uuid in self._withdrawn_elsewhere) and node.parent_uuid not in places:",
     "                and node.deleted and node.parent_uuid not in places:",
     "a save on a version whose withdrawal does not verify here stands on that version alone"),
    ("F83", "hold-back", REPOSITORY,
     "        while node is not None and node.name == name and (node.uuid in members or node.uuid in linked) \\",
     "        while node is not None and node.name == name and node.uuid in members \\",
     "a save on a withdrawn latest stops at a withdrawn version that does not verify here"),
    ("F84", "hold-back", SYNC,
     "        return not signing.verifying_keys() and record.deleted and self.repo._holds_own_signature(record)",
     "        return False",
     "a push without a key sends a version signed under a key with the withdrawal it made without one"),
    ("F85", "push", SYNC,
     "            return None if self._same_record(copy, sent) else \"not this commit's record\"",
     "            return None if self._same_record(copy, commit) else \"not this commit's record\"",
     "a push judges the remote's delete record against the table's record, not the one it sends"),
    ("F86", "re-read", SYNC,
     "        if refused is not None and tag is not None and refused[0] == tag:\n            return  # (a name",
     "        if refused is not None and (tag is None or refused[0] == tag):\n            return  # (a name",
     "a refused record whose listing gives no tag is never read again by the process"),
    ("F87", "full", SYNC,
     "            self.memory.verified_copy(remote_path, _keys_id())",
     "            pass",
     "a full copy a fetch kept unverified, which verified here later, gives way to a copy under other keys"),
]


def apply(fault, target):
    """Seed ``fault`` into the copy of the package at ``target``."""
    _id, _group, path, old, new, _what = fault
    full = os.path.join(target, path)
    with open(full, encoding="utf-8") as source:
        text = source.read()
    if text.count(old) != 1:
        raise SystemExit(f"{_id}: the text to change occurs {text.count(old)} times in {path}")
    with open(full, "w", encoding="utf-8") as sink:
        sink.write(text.replace(old, new))


def scratch_copy(name):
    target = os.path.join(OUT, "work", name)
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    for entry in ("divevi_ro_zera", "tests", "platform_layers", "pyproject.toml"):
        source = os.path.join(ROOT, entry)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(target, entry), symlinks=True,
                            ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy2(source, target)
    os.symlink(os.path.join(ROOT, ".tools"), os.path.join(target, ".tools"))  # s3rver, installed by bootstrap
    committed(target)
    return target


def committed(target):
    """Make the copy at ``target`` hold the committed files (and what the build made, which git ignores): a file
    that another hand is editing in the working tree, or a new one not committed yet, is not part of a run."""
    entries = ["divevi_ro_zera", "tests", "platform_layers", "pyproject.toml"]

    def git(*arguments):
        return subprocess.run(["git", "-C", ROOT, *arguments, "--", *entries], check=True, stdout=subprocess.PIPE
                              ).stdout.decode("utf-8").split("\0")

    for path in filter(None, git("ls-files", "-z", "--others", "--exclude-standard")):
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(target, path))
    for path in filter(None, git("diff", "-z", "--name-only", "HEAD")):
        shown = subprocess.run(["git", "-C", ROOT, "show", f"HEAD:{path}"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
        full = os.path.join(target, path)
        with contextlib.suppress(FileNotFoundError):
            os.remove(full)
        if shown.returncode == 0:  # else a file added and not committed
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as sink:
                sink.write(shown.stdout)


def run_tests(target, column, workers, deselect=()):
    env = dict(os.environ, PYTHONPATH=f"{target}:{target}/platform_layers", PYTHONDONTWRITEBYTECODE="1")
    env.pop("DIVEVI_STORE_MODEL_SEED", None)
    env.pop("DIVEVI_STORE_MODEL_EXAMPLES", None)
    command = [os.path.join(ROOT, ".venv", "bin", "python"), "-m", "pytest", "-q", "-x", "-n", str(workers),
               "-p", "no:cacheprovider", "-p", "no:benchmark", "-W", "ignore"] + COLUMNS[column]
    command += [f"--deselect={test}" for test in deselect]
    started = time.monotonic()
    result = subprocess.run(command, cwd=target, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    failed = [line.split(" ", 1)[1].split(" - ")[0] for line in result.stdout.splitlines()
              if line.startswith(("FAILED ", "ERROR "))]
    return result.returncode, time.monotonic() - started, failed, result.stdout[-4000:]


def copy_of(snapshot, name):
    """A copy of the scratch copy ``snapshot``, named ``name``."""
    target = os.path.join(OUT, "work", name)
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(snapshot, target, symlinks=True)
    return target


def run(column, ids, jobs, workers, deselect=()):
    os.makedirs(OUT, exist_ok=True)
    # One snapshot of the committed files for the whole run: a commit landing meanwhile changes none of its runs.
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE,
                            text=True).stdout.strip()
    snapshot = scratch_copy(f"{column}-snapshot")
    chosen = [fault for fault in FAULTS if not ids or fault[0] in ids]
    for fault in chosen:  # every fault applies before any run starts
        check = copy_of(snapshot, "check")
        apply(fault, check)
        shutil.rmtree(check, ignore_errors=True)
    base = copy_of(snapshot, f"{column}-base")
    status, seconds, failed, tail = run_tests(base, column, workers, deselect)
    print(f"baseline {column} at {commit}: status {status}, {seconds:.0f} s", flush=True)
    if status != 0:
        print(tail)
        raise SystemExit("the column fails without a fault")
    shutil.rmtree(base, ignore_errors=True)

    def one(fault):
        target = copy_of(snapshot, f"{column}-{fault[0]}")
        apply(fault, target)
        status, seconds, failed, tail = run_tests(target, column, workers, deselect)
        shutil.rmtree(target, ignore_errors=True)
        caught = status not in (0, 5)
        print(f"{fault[0]} {'caught' if caught else 'MISSED'} ({seconds:.0f} s) {failed[:2]}", flush=True)
        return fault[0], {"caught": caught, "status": status, "seconds": round(seconds), "failed": failed[:5],
                          "tail": "" if caught else tail[-1500:]}

    path = os.path.join(OUT, f"{column}.json")
    results = {}
    if os.path.isfile(path):
        with open(path, encoding="utf-8") as source:
            results = json.load(source)
    with ThreadPoolExecutor(jobs) as pool:
        for fault_id, result in pool.map(one, chosen):
            results[fault_id] = result
            with open(path, "w", encoding="utf-8") as sink:
                json.dump(results, sink, indent=1, sort_keys=True)
    shutil.rmtree(snapshot, ignore_errors=True)
    caught = sum(1 for fault in chosen if results[fault[0]]["caught"])
    print(f"{column} at {commit}: {caught} of {len(chosen)} caught")


def table():
    columns = [column for column in COLUMNS if os.path.isfile(os.path.join(OUT, f"{column}.json"))]
    results = {}
    for column in columns:
        with open(os.path.join(OUT, f"{column}.json"), encoding="utf-8") as source:
            results[column] = json.load(source)
    print("| fault | path | what it does | " + " | ".join(columns) + " |")
    print("|---|---|---|" + "---|" * len(columns))
    for fault_id, group, _path, _old, _new, what in FAULTS:
        marks = []
        for column in columns:
            result = results[column].get(fault_id)
            marks.append("–" if result is None else ("caught" if result["caught"] else "**missed**"))
        print(f"| {fault_id} | {group} | {what} | " + " | ".join(marks) + " |")
    for column in columns:
        done = [r for r in results[column].values()]
        print(f"\n{column}: {sum(r['caught'] for r in done)} of {len(done)} caught")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("action", choices=["run", "table", "check"])
    parser.add_argument("--column", choices=sorted(COLUMNS), default="store")
    parser.add_argument("-f", "--faults", default="")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--deselect", action="append", default=[],
                        help="a test left out of the runs (one that fails without a fault), as pytest names it")
    arguments = parser.parse_args()
    workers = int(os.environ.get("STORE_FAULT_WORKERS", "4"))
    ids = {text.strip() for text in arguments.faults.split(",") if text.strip()}
    if arguments.action == "run":
        run(arguments.column, ids, arguments.jobs, workers, arguments.deselect)
    elif arguments.action == "check":
        for fault in FAULTS:
            count = subprocess.run(["git", "-C", ROOT, "show", f"HEAD:{fault[2]}"], check=True,
                                   stdout=subprocess.PIPE).stdout.decode("utf-8").count(fault[3])
            print(f"{fault[0]}: {'ok' if count == 1 else f'matches {count} places'}")
    else:
        table()


if __name__ == "__main__":
    sys.exit(main())
