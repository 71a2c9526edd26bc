"""Every python block of the README runs as written, on the data it names, in a fresh namespace
and a scratch folder (a block may write files). Blocks that search pipelines take longest; each
block still runs. The batch runner's command runs on the file `make demo` writes. The blocks of the
store's page (docs/store.md) tell one team's story: they run in order, in one namespace, against the
S3 server its shell block starts, and what they print of each refusal is what the page says."""
import ast
import importlib.util
import json
import logging
import os
import pathlib
import re
import shlex
import shutil
import socket
import subprocess
import sys
import textwrap
import time
import warnings

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "platform_layers"))
import s3rver  # noqa: E402 - our loopback servers' helpers

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
STORE_PAGE = ROOT / "docs" / "store.md"
FENCE = re.compile(r"^( *)```python\n(.*?)^\1```", re.S | re.M)
SHELL = re.compile(r"^```sh\n(.*?)^```", re.S | re.M)


# The first line of a block that goes on from the block before it: the two run as one, in one namespace.
CONTINUES = "# continues the block above"


def python_blocks(path=README):
    text = path.read_text(encoding="utf-8")
    blocks = []
    for match in FENCE.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        code = textwrap.dedent(match.group(2))
        if code.startswith(CONTINUES) and blocks:
            code = blocks[-1].values[0] + code
        blocks.append(pytest.param(code, id=f"line{line}"))
    return blocks


BLOCKS = python_blocks()


def unset_until_the_end(monkeypatch, *names):
    """Unset each of ``names`` for the test and give it back as it was afterwards, whatever the test's code sets
    (``monkeypatch.delenv`` of a variable that is not set would leave what the code sets in place)."""
    for name in names:
        monkeypatch.setenv(name, "")
        monkeypatch.delenv(name)


def test_the_readme_has_its_blocks():
    assert len(BLOCKS) >= 5


@pytest.mark.parametrize("code", BLOCKS)
def test_readme_block_runs(code, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("LOKY_MAX_CPU_COUNT", "2")
    unset_until_the_end(monkeypatch, "DIVEVI_STORE_KEY", "DIVEVI_STORE_OLD_KEYS")  # a block may set them
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        exec(compile(code, str(README), "exec"), {"__name__": "readme_block"})
    assert os.getcwd() == str(tmp_path)


def _catalog_block_and_its_step():
    """The README's catalog block and the step that continues it, each as the README shows it."""
    (code,) = [block.values[0] for block in BLOCKS if CONTINUES in block.values[0]]
    return code[:code.index(CONTINUES)], code[code.index(CONTINUES):]


def _says_what_the_page_quotes(step, printed):
    """Whether ``printed`` holds, in order, the parts of the refusal that the step's comment quotes."""
    at = 0
    for part in _quoted_parts(PRINTED.search(step).group(1)):
        if part not in printed[at:]:
            return False
        at = printed.index(part, at) + len(part)
    return True


# The team's key of the tests below: the one the README sets where the environment holds none.
TEAM_KEY = "team key: correct horse battery staple"


def test_the_readme_store_block_run_again_with_the_key_says_how_to_adopt_it_and_that_way_works(tmp_path, monkeypatch,
                                                                                               capsys):
    """The README's order in one session: the catalog block without a key, then the key set and the block run again
    (its save refused with UnsignedVersions, as the README says), then the step after it, run as written, which
    adopts the key on the version the first run saved."""
    first, step = _catalog_block_and_its_step()
    monkeypatch.chdir(tmp_path)
    unset_until_the_end(monkeypatch, "DIVEVI_STORE_KEY", "DIVEVI_STORE_OLD_KEYS")
    namespace = {"__name__": "readme_block"}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        exec(compile(first, str(README), "exec"), namespace)
        monkeypatch.setenv("DIVEVI_STORE_KEY", TEAM_KEY)
        refusal = None
        try:
            exec(compile(first.split("catalog.load(")[0], str(README), "exec"), dict(namespace))
        except Exception as exc:  # noqa: BLE001 - the block run again, as a user does, is refused
            refusal = exc
        assert type(refusal).__name__ == "UnsignedVersions"
        assert _says_what_the_page_quotes(step, str(refusal))
        capsys.readouterr()
        exec(compile(step, str(README), "exec"), namespace)
    assert _says_what_the_page_quotes(step, capsys.readouterr().out)
    history = namespace["catalog"].models()["co2-monthly"]
    assert len(history) == 2 and history[0].parent_uuid == namespace["version"].uuid
    assert history[1].parent_uuid == history[0].uuid
    assert os.environ["DIVEVI_STORE_KEY"] == TEAM_KEY


# Runs the README's catalog block in a process of its own, then (given a second file) the step after it, and
# prints what the folder's history of the name holds as the last line.
_SESSION = """
import json, sys
first, step = (open(name, encoding="utf-8").read() for name in sys.argv[1:3])
namespace, refused = {"__name__": "readme_block"}, None
try:
    exec(compile(first, "README.md", "exec"), namespace)
except Exception as exc:
    refused = type(exc).__name__
if sys.argv[3:] == ["step"]:
    exec(compile(step, "README.md", "exec"), namespace)
history = namespace["catalog"].models().get("co2-monthly", [])
saved = namespace.get("version")
print(json.dumps({"refused": refused, "saved": None if saved is None else str(saved.uuid),
                  "history": [[str(record.uuid), str(record.parent_uuid)] for record in history]}))
"""


def test_the_readme_store_step_runs_in_a_new_process_whose_environment_holds_the_key(tmp_path):
    """As a team runs it: the catalog block saved once without a key; later a new Python process whose environment
    holds the team's key runs the catalog block, whose save is refused with UnsignedVersions, and then the step
    after it, which finds the name's latest version in what the folder holds, adopts the key on it and saves."""
    first, step = _catalog_block_and_its_step()
    (tmp_path / "first.py").write_text(first, encoding="utf-8")
    (tmp_path / "step.py").write_text(step, encoding="utf-8")
    plain = {name: value for name, value in os.environ.items() if name not in ("DIVEVI_STORE_KEY",
                                                                                 "DIVEVI_STORE_OLD_KEYS")}
    plain["LOKY_MAX_CPU_COUNT"] = "2"

    def session(*args, **environment):
        done = subprocess.run([sys.executable, "-c", _SESSION, "first.py", "step.py", *args], cwd=tmp_path,
                              capture_output=True, text=True, timeout=300, env=dict(plain, **environment))
        assert done.returncode == 0, done.stderr[-3000:]
        return done.stdout, json.loads(done.stdout.strip().splitlines()[-1])

    _, before = session()
    assert before["refused"] is None and [record[0] for record in before["history"]] == [before["saved"]]
    printed, after = session("step", DIVEVI_STORE_KEY=TEAM_KEY)
    assert after["refused"] == "UnsignedVersions" and after["saved"] is None
    assert _says_what_the_page_quotes(step, printed)
    (adopted, adopted_parent), (latest, latest_parent) = after["history"]
    assert adopted_parent == before["saved"] and latest_parent == adopted


def anomaly_demo():
    spec = importlib.util.spec_from_file_location("_anomaly_demo", ROOT / "scripts" / "_anomaly_demo.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_batch_runner_command_flags_the_five_spikes_of_the_demo_file(tmp_path):
    demo = anomaly_demo()
    times = demo.hourly_csv(tmp_path / demo.DATA)
    (block,) = [block for block in SHELL.findall(README.read_text(encoding="utf-8")) if demo.MODULE in block]
    args = shlex.split(block.replace("\\\n", " "))
    assert args[:3] == [".venv/bin/python", "-m", demo.MODULE] and args[3:] == demo.WINDOW_RUN
    done = subprocess.run([sys.executable] + args[1:], cwd=tmp_path, capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, PYTHONWARNINGS="ignore"))
    assert done.returncode == 0, done.stderr[-2000:]
    record = json.loads((tmp_path / args[args.index("-output_df") + 1]).read_text())
    spikes = [times[i] for i in demo.SPIKES]
    assert demo.flags(record) == spikes and demo.found(demo.flags(record), spikes) == (5, 0)


# Where the store's page names where s3rver is installed in the work tree.
S3RVER_BIN = ROOT / ".tools" / "npm" / "node_modules" / ".bin"
# A refusal the page prints, and the comment that quotes it: the parts between ellipses are its text.
PRINTED = re.compile(r"^\s*print\(refusal\)\s*# (.*)$", re.M)
# A push the page says warns, and the comment that quotes the warning.
WARNS = re.compile(r"# warns: \"(.*)\"$", re.M)


# An expression whose comment begins with the value the page says it has ("# False: …").
CLAIM = re.compile(r"#\s*(True|False|None|\{\}|\[\])(?=[\s:;,.]|$)")


def with_claims_checked(code, filename):
    """``code`` compiled with each top-level expression that the page says has a value (a comment beginning with
    True, False, None, {} or []; calls of print aside) made an assertion of it."""
    tree, lines = ast.parse(code), code.splitlines()
    for index, node in enumerate(tree.body):
        claim = CLAIM.search(lines[node.end_lineno - 1]) if isinstance(node, ast.Expr) else None
        if claim is None or (isinstance(node.value, ast.Call) and getattr(node.value.func, "id", None) == "print"):
            continue
        said = ast.parse(claim.group(1), mode="eval").body
        check = ast.Assert(test=ast.Compare(left=node.value, ops=[ast.Eq()], comparators=[said]),
                           msg=ast.Constant(f"the page says {lines[node.end_lineno - 1].strip()!r}"))
        tree.body[index] = ast.copy_location(check, node)
    return compile(ast.fix_missing_locations(tree), filename, "exec")


def _quoted_parts(comment):
    return [part.strip() for part in comment.split("\u2026") if part.strip()]


def _unavailable_server():
    if shutil.which("node") is None and shutil.which("nodejs") is None:
        return "node is not installed (scripts/bootstrap installs it)"
    if not (S3RVER_BIN / "s3rver").exists() and shutil.which("s3rver") is None:
        return f"s3rver is not installed in {S3RVER_BIN} (scripts/bootstrap installs it)"
    return None


def _port_taken(address, port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as a server binds: closed connections aside
        try:
            probe.bind((address, port))
        except OSError:
            return True
    return False


def _await_server(server, address, port, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if server.poll() is not None:
            raise RuntimeError("s3rver ended: " + server.stdout.read()[-2000:])
        with socket.socket() as probe:
            if probe.connect_ex((address, port)) == 0:
                return
        time.sleep(0.1)
    raise RuntimeError(f"s3rver did not listen on {address}:{port} within {seconds} s")


def test_the_store_page_runs_as_one_teams_story(tmp_path, monkeypatch, capsys):
    text = STORE_PAGE.read_text(encoding="utf-8")
    (command,) = [block for block in SHELL.findall(text) if "s3rver" in block]
    args = shlex.split(command)
    address, port = args[args.index("-a") + 1], int(args[args.index("-p") + 1])
    reason = _unavailable_server()
    if reason is not None:
        if os.environ.get("CI") == "true":
            pytest.fail(reason)
        pytest.skip(reason)
    if _port_taken(address, port):
        pytest.skip(f"the page's S3 server needs port {port} of {address}, which another program holds")
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("NO_PROXY", "127.0.0.1,localhost")
    # The blocks set the store's variables themselves; these are given back as they were afterwards.
    unset_until_the_end(monkeypatch, "DIVEVI_STORE_KEY", "DIVEVI_STORE_OLD_KEYS", "AWS_ACCESS_KEY_ID",
                        "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_DEFAULT_REGION", "AWS_REGION",
                        "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy")
    monkeypatch.setenv("AWS_CONFIG_FILE", "/nonexistent/aws-config")
    monkeypatch.setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/aws-credentials")
    environment = dict(os.environ, PATH=f"{S3RVER_BIN}{os.pathsep}{os.environ.get('PATH', '')}")
    server = subprocess.Popen(args, cwd=tmp_path, env=environment, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, start_new_session=True)
    channel = logging.getLogger("divevi_ro_zera.channel")
    level = channel.level
    namespace = {"__name__": "store_page"}
    try:
        _await_server(server, address, port)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            for block in python_blocks(STORE_PAGE):
                (code,) = block.values
                exec(with_claims_checked(code, f"{STORE_PAGE}:{block.id}"), namespace)
    finally:
        channel.setLevel(level)
        s3rver.stop(server)
    printed = capsys.readouterr().out
    for comment in PRINTED.findall(text):
        at = 0
        for part in _quoted_parts(comment):
            assert part in printed[at:], f"the page quotes {part!r}, which the refusal it prints does not say"
            at = printed.index(part, at) + len(part)
    said = [str(warning.message) for warning in caught]
    for comment in WARNS.findall(text):
        assert any(all(part in message for part in _quoted_parts(comment)) for message in said), comment
    assert os.getcwd() == str(tmp_path)
