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
FILES = CATALOG + "_remote_files.py"
MEMORY = CATALOG + "_memory.py"
PLACING = CATALOG + "_placing.py"
TAKE_IN = CATALOG + "_take_in.py"
SEND = CATALOG + "_send.py"
REPOSITORY = CATALOG + "repository.py"
FOLDER_TABLE = CATALOG + "_folder_table.py"
TAKING_PART = CATALOG + "_taking_part.py"
WITHDRAWAL_SIGNING = CATALOG + "_withdrawal_signing.py"
LEFT_OUT = CATALOG + "_left_out.py"
HELD_SIGNATURES = CATALOG + "_held_signatures.py"
RECORDS = CATALOG + "_records.py"
CATALOG_MODULE = CATALOG + "leizin.py"
REFUSALS = CATALOG + "_refusals.py"
HISTORIES = CATALOG + "_histories.py"
SIGNING = "divevi_ro_zera/deps/brevane_core/signing.py"
ARTIFACTORY = "divevi_ro_zera/deps/brevane_core/beta/remotes/artifactory.py"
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
    # fetch: only what verifies under its key is held
    ("G01", "fetch", TAKE_IN,
     "        if fault is not None:\n            self.files.refuse(remote_path, tag, fault,",
     "        if False:\n            self.files.refuse(remote_path, tag, fault,",
     "a fetch holds a signature at a key's name that does not verify under that key"),
    ("G02", "fetch", TAKE_IN,
     "        if os.path.lexists(local) and fault_of(local) is None:\n            return False",
     "        if False:\n            return False",
     "a fetch downloads again a signature it holds verified"),
    ("G03", "fetch", TAKE_IN,
     "if commit_uuid in listing.legacy and repo._verified_signature(commit_uuid) is None:",
     "if commit_uuid in listing.legacy:",
     "a fetch reads the one file earlier versions wrote though a key's own file verifies the version here"),
    ("G04", "fetch", TAKE_IN,
     "if commit_uuid in listing.legacy and not repo._withdrawal_signers(commit_uuid):",
     "if False:",
     "a withdrawal an earlier version of the library signed is never taken in"),
    ("G05", "fetch", TAKE_IN,
     "            self._hold_unverified_record(commit_uuid, data)\n",
     "",
     "a version the remote lists by a signature alone that does not verify here stays unknown (a push branches "
     "beside it)"),
    ("G06", "fetch", SIGNING,
     "    return entry if entry is not None and entry.key == fingerprint else None",
     "    return entry",
     "a file at a key's name counts through an entry of another key"),
    # what a machine remembers of the remote
    ("G10", "memory", FILES,
     "        known = None if again else self.memory.refusal(remote_path, listed_tag, keys)\n        if known is not None:\n"
     "            return None, known",
     "        known = None",
     "junk an earlier process refused is downloaded again though unchanged"),
    ("G11", "memory", MEMORY,
     "        statement = (f\"INSERT INTO remote (folder, name, {', '.join(columns)}) VALUES (?, ?{', ?' * len(columns)}) \"\n"
     "                     f\"ON CONFLICT (folder, name) DO UPDATE SET \" +\n"
     "                     \", \".join(_HELD_STAYS if column == \"v_held\" else f\"{column} = excluded.{column}\"\n"
     "                               for column in columns))",
     "        statement = f\"INSERT OR REPLACE INTO remote (folder, name, {', '.join(columns)}) VALUES (?, ?{', ?' * len(columns)})\"",
     "a process's write of the memory drops what another process of the machine noted of the same file"),
    ("G12", "memory", MEMORY,
     "                if name not in names and posixpath.join(folder, name) not in set_now]",
     "                if posixpath.join(folder, name) not in set_now]",
     "a listing's write forgets the notes of every file of its folder, the ones it names too"),
    ("G13", "memory", FILES,
     "        return claimed if record or clock >= when[0] + when[1] else None",
     "        return claimed",
     "a tag of a size and a time stands for bytes read within the step of its time"),
    ("G14", "memory", MEMORY,
     "        return note is not None and note[2] == \"good\" and (note[3] is None or keys in note[3])",
     "        return note is not None and note[2] == \"good\"",
     "a verdict of good made under other keys stands under the keys set now"),
    ("G15", "memory", FILES,
     "                and refused[1] in (None, keys):\n            return refused[2]",
     "                and True:\n            return refused[2]",
     "a refusal made under other keys is taken for one under the keys set now"),
    ("G16", "memory", MEMORY,
     "        if known is not None and known[:2] == [status.st_size, status.st_mtime_ns]:",
     "        if known is not None and known[0] == status.st_size:",
     "a local file rewritten in place with the same size keeps the digest of its earlier bytes"),
    ("G17", "memory", FILES,
     "    return served if served is not None and served == claimed else None",
     "    return claimed",
     "an opaque listed tag is taken for the bytes downloaded, whatever they are"),
    # push: a holder's push undoes what a stranger wrote at its keys' names
    ("G20", "push", SEND,
     "            return theirs.same_content(mine) or (mine.archive_size is None and theirs.record == mine.record",
     "            return True or (mine.archive_size is None and theirs.record == mine.record",
     "a push leaves at its key's name a commit signature that verifies but names another archive size"),
    ("G21", "push", SEND,
     "                if not self.files.holds(remote_path, local, signing.MAX_SIGNATURE_BYTES, passes):\n"
     "                    self.files.send(local, remote_path)",
     "                if False:\n                    self.files.send(local, remote_path)",
     "a push never puts back a withdrawal's signature at its key's name"),
    ("G22", "push", SEND,
     "                if not self.files.holds(remote_path, local, signing.MAX_RECORD_SIGNATURE_BYTES,\n"
     "                                        self._commit_signature_passes(record, fingerprint, local)):\n"
     "                    self.files.send(local, remote_path)",
     "                if False:\n                    self.files.send(local, remote_path)",
     "a push never puts back a commit signature at its key's name"),
    ("G23", "push", SEND,
     "                if self.files.holds(remote_path, local, MAX_RECORD_BYTES,\n"
     "                                    lambda copy, r=record: repo._same_record(copy, r)):\n"
     "                    continue",
     "                if True:\n                    continue",
     "a push leaves a record file that does not read as its record"),
    ("G24", "push", SEND,
     "        if verifies(local) and not self.files.holds(remote_path, local, signing.MAX_RECORD_SIGNATURE_BYTES,",
     "        if False and not self.files.holds(remote_path, local, signing.MAX_RECORD_SIGNATURE_BYTES,",
     "a push never mends the one file earlier versions read"),
    ("G25", "push", SEND,
     "        if signing.store_key() is None or repo._verified_signature(commit.uuid) is None:",
     "        if signing.store_key() is None:",
     "a machine that does not verify a version replaces the one file earlier versions read of it"),
    ("G26", "push", SEND,
     "                elif self.files.listed_file(remote_path) is None:\n                    self.files.send(local, remote_path)",
     "                else:\n                    self.files.send(local, remote_path)",
     "a push without a key writes over the remote's signatures"),
    ("G27", "push", SEND,
     "            if not self._remote_commit_signature_good(record):\n                hidden.add(commit_uuid)",
     "            if False:\n                hidden.add(commit_uuid)",
     "a version the remote lists by a junk signature alone counts as on the remote"),
    ("G28", "push", WITHDRAWAL_SIGNING,
     "        if not (made_under if own else made_under - {signing.key_fingerprint()}):\n            return",
     "        if not own:\n            return",
     "a withdrawal the team made under an earlier key is not signed under its version's other keys"),
    ("G29", "push", FILES,
     "        if data == ours:",
     "        if True:",
     "a push takes any bytes at its key's name for its own copy"),
    # what takes part, and what a load or a save refuses
    ("G30", "folder", TAKING_PART,
     "        listed = self._commits if self.own_folder else self._sync.listed",
     "        listed = self._sync.listed",
     "a shared folder lets a save go beside a version that does not verify"),
    ("G31", "load", CATALOG_MODULE,
     "        followers = repo.beside(commit.name, commit.uuid)\n        if not followers:\n            return",
     "        return",
     "a load by name gives the latest version that verifies though versions that do not verify follow it"),
    ("G32", "load", CATALOG_MODULE,
     "        repo.refuse_unverified(what, commit, trusted, self._holder(repo))\n        repo.pull(commit, trusted=trusted)",
     "        repo.pull(commit, trusted=trusted)",
     "cache without a key downloads a remote's archive"),
    ("G33", "load", REPOSITORY,
     "        if fault is not None and not self.own_folder:\n            # A version taken in before",
     "        if False:\n            # A version taken in before",
     "a load by commit id after an earlier key is listed is refused though its signature of that key is there"),
    ("G34", "history", TAKING_PART,
     "        return bool(self._sync.claims.get(record.uuid)) or self._holds_own_signature(record)",
     "        return self._holds_own_signature(record)",
     "a version the store lists under another key's name is taken for an unsigned one"),
    ("G35", "history", TAKE_IN,
     "        if listed.holds != self.listed:\n            self.listed = listed.holds\n            repo._changed()",
     "        if listed.holds != self.listed:\n            self.listed = listed.holds",
     "a change in what the remote lists does not decide again which versions stand in the way"),
    ("G36", "history", REPOSITORY,
     "            if view.stamp != before or not (parent is None or parent in view.members or parent not in self._commits)",
     "            if view.stamp != before or not True",
     "a save on a version that takes no part is added as a member"),
    ("G37", "look", FOLDER_TABLE,
     "                judged.setdefault(keyed[0])\n                continue",
     "                continue",
     "a withdrawal's signature that arrives after its delete record is never judged"),
    ("G38", "look", FOLDER_TABLE,
     "            if state is None or _folder_state(folder) != state or started - state[2] < _settled_ns(state[2]):",
     "            if state is None or _folder_state(folder) != state:",
     "a listing made in the same step of the folder's time as a write is taken as settled"),
    ("G39", "look", REPOSITORY,
     "        self._unbacked.add(commit.uuid)",
     "        pass",
     "a delete mark that no delete record backs is never cleared"),
    ("G40", "keys", SIGNING,
     "    if _KEYS_READ[0] == values:",
     "    if _KEYS_READ[0] is not None:",
     "a key changed in the environment is not read again"),
    ("G41", "keys", LEFT_OUT,
     "        what = f\"left out under {self._keys_named()}\"",
     "        what = \"left out\"",
     "the warning of versions left out is not given again once the keys set change"),
    # what a refusal says
    ("G50", "refusal", REFUSALS,
     "            adopt = (f\"Saved by your team before the key: adopt it. {signing.RUNS_CODE} Only then, \"",
     "            adopt = (f\"Saved by your team before the key: adopt it. Only then, \"",
     "the refusal of unsigned versions gives code with trusted=True without saying it runs the archive's code"),
    ("G51", "refusal", REPOSITORY,
     "                in_the_way = self.beside(model_name, tips[0].uuid) if len(tips) == 1 else []",
     "                in_the_way = []",
     "the refusal's adopt code is refused beside a version withdrawn without the key"),
    ("G52", "names", REPOSITORY,
     "        _names.check_archive_path(metadata.repo_path, metadata.name)",
     "        pass",
     "a save accepts a name whose archive path no remote keeps as it stands"),
    ("G53", "names", ARTIFACTORY,
     "    return urllib.parse.quote(path, safe=_KEPT_IN_URL_PATH)",
     "    return path",
     "the Artifactory remote sends a path unescaped"),
    ("G54", "memory", FILES,
     "            self.refuse(remote_path, listed_tag, too_large(limit), \"large\")\n            return None, too_large(limit)",
     "            return None, too_large(limit)",
     "a signature listed larger than a signature can be is taken for none"),
    ("G55", "push", TAKE_IN,
     "signature = repo._verified_signature(commit.uuid) if keyed else self.held_signature(commit)",
     "signature = repo._verified_signature(commit.uuid) if keyed else None",
     "a push without a key pulls a missing archive unbounded by the signature held here, and keeps any archive"),
    ("G56", "push", SEND,
     "            repo._sign_withdrawal_for_signers(commit, own=True)\n",
     "            pass\n",
     "the first push of a version withdrawn here under a new key alone sends it signed under the earlier key, "
     "live there"),
    ("G57", "push", WITHDRAWAL_SIGNING,
     "        self._add_to_earlier_form_withdrawal(record.uuid, added)\n",
     "",
     "a withdrawal signed again under the version's keys is not so in the one file earlier versions read"),
    ("G58", "push", SEND,
     "            archive_there = self._restore_archive(record, signature)\n",
     "            archive_there = None\n",
     "a push's repairs leave the archive the stranger replaced as it is, its record put back beside it"),
    ("G59", "push", SEND,
     "                if archive_there or (archive_there is None and self.intake.pull_checked(record)):\n",
     "                if True:\n",
     "a push mends a version's record beside an archive that is not the one its signature names"),
    ("G60", "fetch", TAKE_IN,
     "            self.files.refuse(remote_path, tag, fault, \"altered\" if _reads_as_signature(data) else \"junk\", "
     "data=data)\n            return data, tag, fault\n",
     "            return data, tag, fault\n",
     "a signature copied at a key's name and refused (by a fetch or a load) is not remembered as refused"),
    ("G61", "fetch", TAKE_IN,
     "                self.signed_claims[commit_uuid] = claimed",
     "                pass",
     "the parent a refused signature names is forgotten once the signature is not downloaded again"),
    ("G63", "fetch", TAKE_IN,
     "        if folder == DELETED:  # a teammate's withdrawal under a key set here",
     "        if False:  # a teammate's withdrawal under a key set here",
     "a teammate's withdrawal taken in under a key set here is not so in the one file earlier versions read, held "
     "here"),
    ("G64", "memory", TAKE_IN,
     "        known = folder != COMMITS or self.files.memory.claimed(remote_path, listed_tag) is not None\n",
     "        known = True\n",
     "a refused commit signature whose claim the memory lost is taken as claiming nothing"),
    ("G62", "fetch", TAKE_IN,
     "            self._note_claim(commit_uuid, remote_path, tag, data)\n        self.files.refuse(",
     "        self.files.refuse(",
     "a version whose record file the stranger edited stands only where that file says"),
    ("G65", "memory", FILES,
     "        if not self.repo.own_folder:  # (a folder of one's own lists nothing: its notes are of its own files)\n"
     "            self.memory.listed(folder, files)",
     "        if False:\n            self.memory.listed(folder, files)",
     "the memory keeps the notes of files the store no longer lists, for good"),
    ("G66", "memory", MEMORY,
     "        return REASONS.get(note[4], REASONS[\"junk\"])",
     "        return REASONS.get({\"junk\": \"altered\", \"altered\": \"junk\"}.get(note[4], note[4]), "
     "REASONS[\"junk\"])",
     "a later process names a refusal it remembers by the other reason (altered for junk, junk for altered)"),
    ("G67", "history", TAKING_PART,
     "return node is not None and (node not in members or commits[node].deleted) and node in commits",
     "return node is not None and (node not in members or self._basis.get(node)) and node in commits",
     "a version on a version withdrawn in this process does not stand on the version that one follows (the "
     "withdrawal is judged as the last look at the folder found it)"),
    ("G68", "fetch", TAKE_IN,
     "        if os.path.lexists(local) and fault_of(local) is None:\n            return False  # held, and it verifies",
     "        if os.path.lexists(local):\n            return False  # held, and it verifies",
     "a fetch keeps a signature held here that no longer verifies (damaged on this machine) beside a remote's copy "
     "that does"),
    ("G69", "push", SEND,
     "        if not self.files.holds(remote_path, local, signing.MAX_SIGNATURE_BYTES, verifies, keys=keys_id()):",
     "        if self.files.listed_file(remote_path) is not None and \\\n"
     "                not self.files.holds(remote_path, local, signing.MAX_SIGNATURE_BYTES, verifies, keys=keys_id()):",
     "a push puts back an archive signature of the earliest form only where the remote still lists one"),
    ("G70", "memory", TAKE_IN,
     "        return not self.files.same_bytes(source, os.path.join(self.repo._commits_folder, str(commit_uuid)))",
     "        return self.files.memory.sha256(source, listed) is None",
     "a record held here that does not verify is taken as changed on the remote unless the memory knows its bytes "
     "(a machine whose memory was lost downloads it again)"),
    ("G71", "memory", FILES,
     "        key = (path, listed.tag)",
     "        key = (path, None)",
     "the tag worked out of a local file in the form of one listing is taken for its tag in another form"),
    ("G72", "memory", MEMORY,
     "        return note if note is not None and self._stands_for(path, tag, note) else None",
     "        return note if note is not None and note[0] == tag else None",
     "what a machine learned of a remote file's bytes holds only under the tag they were read with: junk refused "
     "while the store listed MD5 ETags is downloaded again once it lists SHA-256 checksums of the same bytes"),
    # records bounded to what a record needs, and the notes a keyed machine holds of records no key verifies
    ("H01", "records", RECORDS, "        if len(value) > bound:\n", "        if False:\n",
     "a record whose text field is past its bound reads as a record"),
    ("H02", "records", RECORDS, "    if len(languages) > MAX_LANGUAGES:\n", "    if False:\n",
     "a record naming more languages than its bound reads as a record"),
    ("H03", "records", REPOSITORY, "        fault = field_fault(metadata)\n", "        fault = None\n",
     "a save writes a record that no machine reads"),
    ("H04", "records", TAKE_IN,
     "            if keyed:\n                self._take_note_or_its_signature(commit_uuid, listing)\n",
     "            if False:\n                self._take_note_or_its_signature(commit_uuid, listing)\n",
     "a keyed fetch keeps whole, on disk and in every process, a record no key set here verifies"),
    ("H05", "records", TAKE_IN, "        repo._drop_notes(gone)\n", "        pass\n",
     "a note stays once the remote no longer lists its record (the junk removed from the store stays on the machine)"),
    ("H06", "records", TAKE_IN, "        noted = self.files.memory.version_noted(source, tag)\n        if noted is None:\n",
     "        noted = None\n        if noted is None:\n",
     "a noted record is downloaded again by a process that does not hold the note yet"),
    ("H07", "records", FOLDER_TABLE,
     "                record = self._sync.intake.remembered_note(commit_uuid)  # a version held as a note, withdrawn\n",
     "                record = None\n",
     "a new process takes the delete record of a version held as a note for one naming no version"),
    ("H08", "records", TAKE_IN, "            return held.source == source and held.tag != listed\n",
     "            return False\n", "a note stands though the remote's record file now holds another record"),
    ("H09", "records", TAKE_IN, "        if commit_uuid not in repo._commits and last is not None:\n", "        if False:\n",
     "a note leaves once junk is written over its record file (a save beside the version goes on)"),
    ("H10", "records", REPOSITORY, "        self._persist_delete(whole)\n", "        self._persist_delete(commit)\n",
     "a withdrawal of a version held as a note writes no delete record"),
    # a lookup by commit id judges a version under the keys set now
    ("H11", "lookups", TAKE_IN,
     "        under = self.version_keys.get(commit_uuid, self.taken_under)\n"
     "        return under is not None and set(signing.fingerprints()) <= set(under)",
     "        return True", "a lookup by commit id never takes in the files of a key listed since the last fetch"),
    ("H12", "lookups", TAKE_IN,
     "        if commit_uuid in deletes.order():\n            self._take_delete(commit_uuid, deletes, keyed, mine)\n",
     "", "a lookup by commit id takes in no withdrawal of a key listed since (a withdrawn version loads)"),
    ("H13", "lookups", LEFT_OUT, "        if self._reports_held:\n            return\n", "",
     "a lookup by commit id warns that a withdrawal does not count which counts once the version's files are in"),
    ("H14", "lookups", TAKE_IN,
     "        if is_note(record) or repo.record_fault(record.uuid) is not None:\n",
     "        if is_note(record):\n",
     "a later process's first lookup by commit id takes a version whose signature it refused as judged (the refusal "
     "it remembers, and a push that mended it since, are not known)"),
    # refusals that stay short, warnings that do not flood, withdrawals judged again where their files changed
    ("J01", "messages", SIGNING, "    return shown if rest <= 0 else", "    return \", \".join(named) if True else",
     "a refusal names every fingerprint that files in the store name (10,000 made-up ones make it 180 KB)"),
    ("J02", "messages", CATALOG + "_held_signatures.py", "            prints += _FINGERPRINT.findall(fault or \"\")\n",
     "", "a refusal names the fingerprints a listing gives before the one of the signature read"),
    ("J03", "messages", LEFT_OUT, "        if self._files_warned <= self.MOST_FILE_WARNINGS:\n",
     "        if True:\n", "a warning per junk file of the store, however many a stranger writes"),
    ("J04", "lookups", CATALOG_MODULE,
     "            history, repo = self._history_or_refusal(model, trusted, self._find_by_name(model))\n",
     "            history, repo = self._find_by_name(model)\n", "a cache by name of a name none of whose versions verifies says it does not exist"),
    ("J05", "withdrawals", TAKE_IN, "                repo._judge_withdrawal_again(commit_uuid)\n", "                pass\n",
     "a withdrawal taken again in place of a damaged copy counts only from the next process"),
    ("J06", "withdrawals", FOLDER_TABLE, "        if self.own_folder and self._withdrawn_elsewhere:\n",
     "        if False:\n", "in a shared folder a process that looked keeps a withdrawal made again live"),
    ("J07", "withdrawals", FOLDER_TABLE,
     "            if self.own_folder:\n                self._initialize_from_commits()  # costs",
     "            if False:\n                self._initialize_from_commits()  # costs",
     "in a shared folder a lookup by commit id does not see what another machine wrote there since"),
    ("J08", "withdrawals", SEND,
     "            repo._add_to_earlier_form_withdrawal(commit.uuid, [key for key in signing.verifying_keys()\n",
     "            repo._add_to_earlier_form_withdrawal(commit.uuid, [key for key in () and signing.verifying_keys()\n",
     "a push puts back the one file of a withdrawal without the keys whose files verify it here since it was written"),
    # a take-in whole or nothing; a memory a process reads by what its step touches
    ("K01", "take-in", PLACING, "        if journal is not None and os.path.lexists(partial):\n            journal.note(path)",
     "        if False:\n            journal.note(path)",
     "a take-in puts its files in place unjournaled: one killed part way leaves the records without their withdrawals"),
    ("K02", "take-in", PLACING, "            if backup is not None and os.path.lexists(backup):\n                os.replace(backup, path)",
     "            if False:\n                os.replace(backup, path)",
     "a take-in undone leaves the file it wrote over one the folder held"),
    ("K03", "take-in", TAKE_IN,
     "                with warnings.catch_warnings(record=True) as caught:\n"
     "                    warnings.simplefilter(\"always\", signing.StoreWarning)\n                    yield",
     "                yield",
     "a warning made an error stops the take-in part way: it is undone, and the fetch never takes anything in"),
    ("K04", "take-in", FOLDER_TABLE,
     "        self._sync.intake.journal.settle()  # what a take-in that did not end wrote is never read\n", "",
     "a later process reads what a killed take-in wrote: a withdrawn version loads by commit id"),
    ("K05", "memory", FILES,
     "        if when is None or (clock is None and not record):\n            return None\n"
     "        return claimed if record or clock >= when[0] + when[1] else None",
     "        if when is None or clock is None:\n            return None\n"
     "        return claimed if clock >= when[0] + when[1] else None",
     "records a stranger writes in a store's latest second (times without checksums) are downloaded by every process"),
    ("K06", "lookups", TAKE_IN,
     "        under = self._taken_under(record.uuid)\n        return under is not None and set(signing.fingerprints()) <= set(under)",
     "        return False",
     "after a stranger's delete record of a signed version, every process's lookup of it by commit id lists the store"),
    ("K07", "listings", S3, "    text = _NOT_XML.sub(\"\\ufffd\", body.decode(\"utf-8\", \"replace\"))",
     "    text = body.decode(\"utf-8\", \"replace\")",
     "one key that s3rver sends where XML cannot carry it stops every fetch and push"),
    ("K08", "records", RECORDS, "    return f\"{name[:_NAME_PREFIX]}\\u2026{digest}\"", "    return f\"{name[:_NAME_PREFIX]}\\u2026\"",
     "two long names of the same first characters are one name to a note: a plant of one stands in the other's way"),
    ("K09", "lookups", REPOSITORY, "        if fault == signing.UNSIGNED_RECORD and is_note(commit):",
     "        if is_note(commit):", "a refused load of a version held as a note downloads its record"),
    ("K10", "lookups", TAKE_IN,
     "        repo._changed(commit_uuid)  # judged again, with what was taken in and what the listing now shows\n", "",
     "a later process's first lookup by commit id calls a version whose signature it refused unsigned"),
    ("K11", "memory", MEMORY, "                if earlier:\n                    _write_earlier(connection, earlier)",
     "                if False:\n                    _write_earlier(connection, earlier)",
     "a machine upgrading downloads again every file its earlier memory had judged"),
    ("K12", "take-in", TAKE_IN, "            self._held(caught)\n            self._undone()\n",
     "            self._held(caught)\n",
     "a fetch that raised part way leaves its repository object holding what it had taken in"),
    ("K13", "memory", MEMORY,
     "                if name not in names and posixpath.join(folder, name) not in set_now]",
     "                if name not in names]",
     "a listing's write forgets what this process learned since of files the listing did not name"),
    # the team's records past a field's bound, withdrawals said as they count, and messages within their bounds
    ("L01", "records", HELD_SIGNATURES, "        return self._find_record_fault(record)[0] is not None\n",
     "        return False\n",
     "a record the team signed with more languages than the bound reads as no record: its version is lost by name"),
    ("L02", "records", REPOSITORY, "expected_uuid=name, bounded=False)", "expected_uuid=name)",
     "a record its signature verifies is taken in only within the bounds set against strangers"),
    ("L03", "warnings", LEFT_OUT,
     "        if not self.own_folder and signing.store_key() is not None:\n            intake = self._sync.intake",
     "        if False:\n            intake = self._sync.intake",
     "a withdrawal is said not to count before this process took in its files under a key listed since"),
    ("L04", "warnings", LEFT_OUT,
     "            if _refusals.under_other_keys([fault]) and self._left_out_under_other_keys(record):",
     "            if False:",
     "a withdrawal under a key not set here, of a version left out as so signed, is said to leave it live"),
    ("L05", "messages", LEFT_OUT,
     "                if named == most or (name not in by_name and len(by_name) == _WARNED_MODELS):",
     "                if False:", "a warning names every version a stranger planted"),
    ("L06", "messages", REFUSALS,
     "    return [((shown(record.name), record.uuid), short_reason(fault)) for record, fault in ordered]",
     "    return [((shown(record.name), record.uuid), fault) for record, fault in ordered]",
     "a warning naming several versions gives each key's whole reason again"),
    ("L07", "messages", SIGNING, "    return text if len(text) <= most else text[:most - 8] + \"\\u2026\"",
     "    return text", "a message shows a long name whole, in its first sentence and in every line naming it"),
    # messages within their bounds in the model test's long examples
    ("M01", "messages", LEFT_OUT,
     "            most = min(_WARNED_VERSIONS, max(1, room - (len(by_fault) - index - 1)))",
     "            most = _WARNED_VERSIONS", "a warning names five versions for each of its reasons"),
    ("M02", "messages", REFUSALS,
     "            detail = f\"Its latest version that verifies, {commit.uuid}, is withdrawn.\" if commit.deleted else None\n",
     "            pass\n",
     "a load by name refused beside a keyless teammate's line names its versions beside the code that adopts it"),
    ("M03", "messages", REFUSALS,
     "    signing_ones = signed_by_each_key(repository, line)\n", "    signing_ones = line\n",
     "a push held back beside a withdrawal under none of its keys names every version of its line in its code"),
    ("M04", "withdrawals", WITHDRAWAL_SIGNING,
     "        records, line = ([self.commits[item] if isinstance(item, UUID) else item for item in items]",
     "        records, line = ([item for item in items]",
     "signing a withdrawal again refuses the commit ids the push's way out gives"),
    ("M05", "messages", SEND, '"the remote lists only its signature, "',
     '"the remote lists its signature, not its record, and it sends neither its record nor the archive it signs; "',
     "a push's refusal of a signature listed alone opens with a sentence past its bound"),
    ("N01", "take-in", TAKE_IN, "        self._held(caught)\n        self._noted(noted)\n        repo._give_held_warnings()\n",
     "        self._held(caught)\n        repo._give_held_warnings()\n        self._noted(noted)\n",
     "a take-in gives its warnings before the memory holds what it noted"),
    ("N02", "withdrawals", REPOSITORY, "        with self._sync.intake.journal.taking_in():\n            key = signing.store_key()",
     "        with contextlib.nullcontext():\n            key = signing.store_key()",
     "a withdrawal's files are put in place one by one, none undone when it stops part way"),
    ("N03", "messages", REFUSALS, "    if len(beside) <= SHOWN:\n        withdraw = f\"None of your team's:",
     "    if True:\n        withdraw = f\"None of your team's:",
     "a push held back beside many versions that do not verify withdraws each by its commit id in its code"),
    ("N04", "messages", REFUSALS, "                \"for commit_id in [\" + \", \".join(f\"'{member.uuid}'\" for member in live)",
     "                \"for commit_id in [\" + \", \".join(f\"'{member.uuid}'\" for member in live[-1:])",
     "a push's way out withdraws the latest version of its held-back line only"),
    ("N05", "memory", MEMORY, "            if not self._take_ins:\n                return None\n            self._to_hold.add(path)",
     "            self._to_hold.add(path)",
     "a note that a take-in cut part way left is found by a later lookup by commit id"),
    ("N06", "memory", MEMORY, "        if not note[3]:\n            if not self._take_ins:\n                return None\n"
     "            self._to_hold.add(path)\n",
     "        if not note[3]:\n            if not self._take_ins:\n                return None\n",
     "a take-in that takes up a note an earlier cut take-in left never holds it"),
    ("N07", "memory", MEMORY, "        held = not self._take_ins or (last is not None and last[3])",
     "        held = not self._take_ins",
     "a version held as a note is no longer held while a take-in notes new bytes of its record"),
    ("N08", "messages", SEND, "            repo, line, competing, \"push\", self.with_followers({member.uuid for member in line}, on_remote))",
     "            repo, line, competing, \"push\", held_back)",
     "a push that holds back two lines counts the other line's versions among each line's followers"),
    ("N09", "take-in", REPOSITORY, "                _write_bytes(self._unpushed_mark(commit.uuid), b\"\")",
     "                with open(self._unpushed_mark(commit.uuid), \"w\"):\n                    pass",
     "a withdrawal's mark for the push is written outside the take-in's journal"),
    ("PC1", "take-in", TAKE_IN, "        journal = self.journal\n        caught = []\n",
     "        journal = self.journal\n        repo._give_held_warnings()\n        caught = []\n",
     "a take-in raises a warning an undone take-in held, made an error, before it takes anything in"),
    ("PB1", "push", SEND, "            or not os.path.isfile(repo._signature_file(COMMITS, commit.uuid)))",
     "            )",
     "a push leaves out, as its own, a teammate's version listed by its signature alone that it loaded"),
    ("PD1", "memory", MEMORY, "join(_HELD_STAYS if column == \"v_held\" else f\"{column} = excluded.{column}\"",
     "join(f\"{column} = excluded.{column}\"",
     "a process that wrote a note unheld (its take-in undone) takes back a version another process held since"),
    # messages within their bounds however long the lines
    ("PE1", "messages", HISTORIES,
     "        return f\"{start.uuid} (and {len(order) - 1} after it, the latest {order[-1].uuid})\"",
     "        return (f\"{start.uuid} (and {len(order) - 1} after it: {', '.join(str(r.uuid) for r in order[1:-1])}, \"\n"
     "                f\"the latest {order[-1].uuid})\")",
     "the error of a branched history names every version of the lines it names again"),
    ("PE3", "messages", HISTORIES,
     "    return signing.first_fitting(message, range(forms + 1))\n",
     "    return signing.first_fitting(message, range(1))\n",
     "the error of a branched history names the versions whose withdrawal does not verify however long it grows"),
    ("PE4", "messages", REFUSALS,
     "    while len(text) > signing.MESSAGE_CHARS and room > 1:\n",
     "    while False:\n",
     "a warning about versions left out names as many of them as it names however long it grows"),
    ("PE5", "messages", REFUSALS,
     "    return signing.first_fitting(message, (False, True))\n",
     "    return signing.first_fitting(message, (False,))\n",
     "the refusal of a push beside a withdrawal under none of its keys names the versions held back however long "
     "it grows"),
    ("PE6", "messages", REFUSALS,
     "            naming_note(repository), section=signing.WRONG_KEY_SECTION), (SHOWN, 0))\n",
     "            naming_note(repository), section=signing.WRONG_KEY_SECTION), (SHOWN,))\n",
     "a save refused beside versions under keys not set here withdraws them by commit id however long it grows"),
    ("PE2", "messages", REFUSALS,
     "withdraw them: {withdraw_code(holder, followers, finder, most=2)}\"",
     "withdraw them: {withdraw_code(holder, followers)}\"",
     "a load by name refused beside versions that do not verify withdraws every one of them by its commit id again"),
    ("PH1", "push", SEND, "        self._send_earlier_form(COMMITS, commit)\n        keyed = signing.store_key() is not None\n"
     "        for fingerprint, local in (repo._own_signature_files(COMMITS, commit) if keyed\n"
     "                                   else repo._held_signature_files(COMMITS, commit)):\n"
     "            self.files.send_unless_there(local, repo._relative_signature_file(COMMITS, commit.uuid, fingerprint))\n",
     "        keyed = signing.store_key() is not None\n"
     "        for fingerprint, local in (repo._own_signature_files(COMMITS, commit) if keyed\n"
     "                                   else repo._held_signature_files(COMMITS, commit)):\n"
     "            self.files.send_unless_there(local, repo._relative_signature_file(COMMITS, commit.uuid, fingerprint))\n"
     "        self._send_earlier_form(COMMITS, commit)\n",
     "a push sends a new version's one-file signature after its key's own, so a push cut between shows it to no "
     "machine without that key"),
    # pushes without a key
    ("PA1", "push", SEND, "        return (unsigned, None, None, \"withdrawn without a key\") if unsigned else None",
     "        return None",
     "a push without a key sends a line signed under one beside a version it withdrew without a key"),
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


# What a run copies: the package, its tests and what they read (the store's page, whose sections messages name).
ENTRIES = ("divevi_ro_zera", "tests", "platform_layers", "docs", "pyproject.toml")


def scratch_copy(name):
    target = os.path.join(OUT, "work", name)
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    for entry in ENTRIES:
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
    entries = list(ENTRIES)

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
