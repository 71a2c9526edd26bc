"""Every python block of the README runs as written, on the data it names, in a fresh namespace
and a scratch folder (a block may write files). Blocks that search pipelines take longest; each
block still runs."""
import os
import pathlib
import re
import textwrap
import warnings

import pytest

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
FENCE = re.compile(r"^( *)```python\n(.*?)^\1```", re.S | re.M)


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
