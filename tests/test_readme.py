"""Every python block of the README runs as written, on the data it names, in a fresh namespace
and a scratch folder (a block may write files). Blocks that search pipelines take longest; each
block still runs. The batch runner's command runs on the file `make demo` writes."""
import importlib.util
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import textwrap
import warnings

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
FENCE = re.compile(r"^( *)```python\n(.*?)^\1```", re.S | re.M)
SHELL = re.compile(r"^```sh\n(.*?)^```", re.S | re.M)


def python_blocks():
    text = README.read_text(encoding="utf-8")
    blocks = []
    for match in FENCE.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        blocks.append(pytest.param(textwrap.dedent(match.group(2)), id=f"line{line}"))
    return blocks


BLOCKS = python_blocks()


def test_the_readme_has_its_blocks():
    assert len(BLOCKS) >= 5


@pytest.mark.parametrize("code", BLOCKS)
def test_readme_block_runs(code, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("LOKY_MAX_CPU_COUNT", "2")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        exec(compile(code, str(README), "exec"), {"__name__": "readme_block"})
    assert os.getcwd() == str(tmp_path)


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
