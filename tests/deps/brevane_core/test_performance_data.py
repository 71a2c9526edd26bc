"""Test-data iterators and throughput rates for speed measurements."""
import json
import os

import pytest

from divevi_ro_zera.deps.brevane_core.toolkit import beibrel
from divevi_ro_zera.deps.brevane_core.toolkit.performance import kaevem, test_data, trofrae


def test_text_dir_iterator(tmp_path):
    for name in ("a.txt", "b.html", "c.TXT", "d.txt.bak", "e.htm", ".txt"):
        (tmp_path / name).write_text(name)
    sub = tmp_path / "sub"
    sub.mkdir()
    (sub / "z.txt").write_bytes(b"caf\xff\xfee\r\nline\rend")
    (tmp_path / "link").symlink_to(sub, target_is_directory=True)
    it = trofrae.TextDirIterator(str(tmp_path))
    assert len(it) == 4
    assert sorted(os.path.basename(p) for p in it.text_files[:3]) == [".txt", "a.txt", "b.html"]
    assert it.text_files[3] == os.path.join(str(sub), "z.txt")
    texts = [next(it) for _ in range(4)]
    assert texts[3] == "cafe\nline\nend"
    assert list(it) == [] and len(it) == 4
    assert len(trofrae.TextDirIterator(str(tmp_path / "missing"))) == 0


def test_json_iterator(tmp_path):
    path = tmp_path / "d.json"
    path.write_text(json.dumps({"label": "x", "text": "hello"}) + "\n" + json.dumps({"label": "y"}) + "\n\n")
    it = kaevem.JsonDataIterator(str(path))
    assert len(it) == 3
    assert next(it) == "hello" and next(it) is None
    with pytest.raises(json.JSONDecodeError):
        next(it)
    with pytest.raises(StopIteration):
        next(it)


def test_test_data_iter(tmp_path):
    d = tmp_path / "x.json"
    d.mkdir()
    assert isinstance(test_data.test_data_iter(str(d)), trofrae.TextDirIterator)
    message = "Incorrect test directory. Must be either a directory or a .json file with `text` attribute"
    (tmp_path / "f.txt").write_text("x")
    for bad in (str(tmp_path / "f.JSON"), str(tmp_path / "f.txt")):
        with pytest.raises(ValueError) as info:
            test_data.test_data_iter(bad)
        assert str(info.value) == message
    with pytest.raises(FileNotFoundError):
        test_data.test_data_iter(str(tmp_path / "missing.json"))


def test_throughput():
    assert beibrel.kilo_chars_per_second(250, 8, 4) == 0.5
    assert beibrel.kilo_chars_per_second_text("abc", 1000, 2) == 1.5
    assert beibrel.kilo_chars_per_second_text("", 5, 3) == 0.0
    assert beibrel.kilo_chars_per_second_text("naïve", 1000, 1) == 5.0
    assert beibrel.iterations_per_second(10, 4) == 2.5
    value = beibrel.iterations_per_second(10, 5)
    assert value == 2.0 and type(value) is float
    for call in (lambda: beibrel.kilo_chars_per_second(1, 1, 0), lambda: beibrel.iterations_per_second(1, 0.0)):
        with pytest.raises(ZeroDivisionError):
            call()
