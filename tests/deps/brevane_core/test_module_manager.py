"""The module manager: loading saved modules from folders, archives and bytes, and its singleton cache."""
import errno
import io
import os
import re
import shutil
import sys
import tempfile
import zipfile

import numpy as np
import pytest
import yaml

import divevi_ro_zera.deps.brevane_core as brevane_core
from divevi_ro_zera.deps.brevane_core import ModelManager, ModuleBase, block, bosvex, get_valid_module_ids, module
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_code_of

LOADS = []


@block("test.echo", "Echo block", "0.0.1")
class EchoBlock(ModuleBase):
    def __init__(self, text, extra=None):
        self.text, self.extra = text, extra

    @classmethod
    def load(cls, path, *args, **kwargs):
        LOADS.append((path, args, kwargs))
        with open(os.path.join(path, "text.txt")) as fh:
            return cls(fh.read(), kwargs.get("extra"))


@pytest.fixture(autouse=True)
def fresh_loads():
    LOADS.clear()


def saved(folder, text="hi", module_id="test.echo", **config):
    os.makedirs(folder, exist_ok=True)
    yaml.safe_dump({"module_id": module_id, **config}, open(os.path.join(folder, "config.yml"), "w"))
    open(os.path.join(folder, "text.txt"), "w").write(text)
    return str(folder)


def archive(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as zf:
        for name, data in entries.items():
            zf.writestr(name, data)
    return buffer.getvalue()


def module_entries(prefix="", text="hi"):
    return {prefix + "config.yml": yaml.safe_dump({"module_id": "test.echo"}), prefix + "text.txt": text}


@pytest.fixture
def manager():
    return ModelManager("store/path", None, None, None)


def test_registration_and_ids():
    assert brevane_core.MODULE_REGISTRY["test.echo"] is EchoBlock and EchoBlock.MODULE_ID == "test.echo"
    assert EchoBlock.BLOCK_CLASS.endswith("test_module_manager.EchoBlock") and EchoBlock.MODULE_NAME == "Echo block"
    assert get_valid_module_ids()["test.echo"] == "EchoBlock"
    assert brevane_core.BLOCK_REGISTRY is bosvex.BLOCK_REGISTRY
    with pytest.raises(TypeError):
        ModelManager("only the path")


class TestLoadDispatch:
    def test_folder_paths_are_normalised(self, manager, tmp_path, monkeypatch):
        saved(tmp_path / "a" / "c")
        monkeypatch.chdir(tmp_path)
        assert manager.load("a/./b/../c/", extra=3).text == "hi"
        assert LOADS == [("a/c", (), {"extra": 3})]
        with pytest.raises(FileNotFoundError) as info:
            manager.load("a/./x/../missing/")
        assert error_code_of(info.value) == "<COR80419785E>"
        assert str(info.value) == "Module load path `a/missing` does not contain a `config.yml` file."

    def test_load_path_only_for_missing_paths(self, manager, tmp_path, monkeypatch):
        saved(tmp_path / "models" / "rel" / "dir", text="from load path")
        monkeypatch.chdir(tmp_path)
        monkeypatch.setattr(brevane_core.lib_config, "load_path", str(tmp_path / "models"))
        assert manager.load("rel/dir").text == "from load path"
        saved(tmp_path / "rel" / "dir", text="local")
        assert manager.load("rel/dir").text == "local"

    @pytest.mark.parametrize("bad", [12, None, ["x"]])
    def test_type_check(self, manager, bad):
        with pytest.raises(TypeError) as info:
            manager.load(bad)
        assert error_code_of(info.value) == "<COR98255419E>" and LOADS == []

    def test_folder_named_like_an_archive(self, manager, tmp_path):
        assert manager.load(saved(tmp_path / "x.zip")).text == "hi"

    def test_unregistered_and_wrong_classes(self, manager, tmp_path, monkeypatch):
        with pytest.raises(ValueError) as info:
            manager.load(saved(tmp_path / "u", module_id="nobody", module_class="team.models.Nobody"))
        assert str(info.value).startswith("could not find class with MODULE_ID of `nobody`: no block or workflow "
                                          "of the library has this id")
        assert str(info.value).endswith("names the class `team.models.Nobody`: import `team.models`)")
        assert error_code_of(info.value) == "<COR50207494E>" and "team" not in sys.modules
        monkeypatch.setitem(bosvex.MODULE_REGISTRY, "test.plain", dict)
        with pytest.raises(TypeError) as info:
            manager.load(saved(tmp_path / "p", module_id="test.plain"))
        assert str(info.value) == "class `dict` is not a valid module for module load"


class TestArchives:
    @pytest.mark.parametrize("entries", [
        module_entries(),
        module_entries("module/"),
        {**module_entries("module/"), "__MACOSX/x": "", "readme.txt": ""},
        {**module_entries("_private/")},
        {**module_entries(), **module_entries("inner/", text="inner")},
        {"../../escape/" + k: v for k, v in module_entries().items()},
    ])
    def test_accepted_layouts(self, manager, entries):
        data = archive(entries)
        for form in (data, io.BytesIO(data)):
            assert manager.load(form).text == "hi"

    def test_archive_file_and_cleanup(self, manager, tmp_path, monkeypatch):
        path = tmp_path / "m.zip"
        path.write_bytes(archive(module_entries("m/")))
        # A private temporary folder: other processes write to the shared one meanwhile.
        scratch = tmp_path / "scratch"
        scratch.mkdir()
        monkeypatch.setattr(tempfile, "tempdir", str(scratch))
        assert manager.load(str(path)).text == "hi"
        assert LOADS[0][0].startswith(str(scratch) + os.sep)
        assert os.listdir(scratch) == []

    @pytest.mark.parametrize("entries, code", [
        ({**module_entries("a/"), **module_entries("b/")}, "<COR06761097E>"),
        ({"just.txt": "x"}, "<COR06761097E>"),
        (module_entries("one/two/"), "<COR84410081E>"),
    ])
    def test_refused_layouts(self, manager, entries, code):
        with pytest.raises(FileNotFoundError) as info:
            manager.load(archive(entries))
        assert error_code_of(info.value) == code

    @pytest.mark.parametrize("form", [b"not a zip", io.BytesIO(b"not a zip"), b""])
    def test_bytes_that_are_no_archive(self, manager, form):
        with pytest.raises(ValueError, match="no zip archive: `load` takes the path of a module folder"):
            manager.load(form)
        assert LOADS == []

    def test_archive_bounds(self, manager, monkeypatch):
        monkeypatch.setattr(bosvex, "MAX_ARCHIVE_BYTES", 10)
        with pytest.raises(ValueError, match="unpacks to"):
            manager.load(archive(module_entries(text="x" * 100)))


def deflated(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as zf:
        for name, data in entries.items():
            zf.writestr(name, data)
    return buffer.getvalue()


MiB = 1024 ** 2


class TestUnpackBounds:
    """What an archive unpacks to is bounded by its members, its bytes in all and the free space it leaves, never by
    how well it compresses; a refused archive writes nothing."""

    # A thousand times and more: zeros, a mask, a one-hot table.
    WELL_COMPRESSED = {"zeros.bin": bytes(16 * MiB), "mask.bin": b"\1" * (2 * MiB),
                       "one_hot.bin": np.eye(512, dtype=np.uint8).tobytes()}

    def test_members_that_compress_far_beyond_a_ratio_unpack(self, manager, tmp_path):
        data = deflated({**module_entries(), **self.WELL_COMPRESSED, **{f"pad/{i}.bin": bytes(MiB) for i in range(20)}})
        assert manager.load(data).text == "hi"
        path = tmp_path / "m.zip"
        path.write_bytes(data)
        target = manager.extract(str(path), str(tmp_path / "m"))
        assert os.path.getsize(os.path.join(target, "zeros.bin")) == 16 * MiB
        with zipfile.ZipFile(str(path)) as zf:
            content = bosvex._extract_all(zf, str(tmp_path / "catalog"))  # the catalog's unpacking
        assert content.bytes == sum(len(v) for v in self.WELL_COMPRESSED.values()) + 20 * MiB + 2 + len(
            module_entries()["config.yml"]) > 900 * len(data)
        assert content.digest == bosvex._folder_content(str(tmp_path / "catalog")).digest == \
            bosvex._folder_content(target).digest

    @pytest.mark.parametrize("entries, bounds, refusal", [
        ({**module_entries(), "zeros.bin": bytes(2 * MiB)}, {"MAX_ARCHIVE_BYTES": MiB}, "more than the 1048576 allowed"),
        ({**module_entries(), **{f"f{i}": "" for i in range(5)}}, {"MAX_ARCHIVE_MEMBERS": 4}, "members, more than"),
    ])
    def test_refused_before_anything_is_written(self, manager, tmp_path, monkeypatch, entries, bounds, refusal):
        for name, value in bounds.items():
            monkeypatch.setattr(bosvex, name, value)
        data = deflated(entries)
        refusal = re.escape(refusal)
        with pytest.raises(ValueError, match=refusal):
            manager.load(data)
        path = tmp_path / "m.zip"
        path.write_bytes(data)
        with pytest.raises(ValueError, match=refusal):
            manager.extract(str(path), str(tmp_path / "m"))
        target = tmp_path / "catalog"
        with zipfile.ZipFile(str(path)) as zf, pytest.raises(ValueError, match=refusal):
            bosvex._extract_all(zf, str(target))
        assert sorted(os.listdir(tmp_path)) == ["m.zip"] and LOADS == []

    def test_the_free_space_is_measured_again_while_unpacking(self, manager, tmp_path, monkeypatch):
        # Another writer fills the disk once unpacking has begun: it stops with ENOSPC and keeps nothing.
        measured = []
        real = shutil.disk_usage

        def filling(path):
            usage = real(path)
            measured.append(path)
            free = 1 << 50 if len(measured) == 1 else bosvex.MIN_FREE_BYTES_LEFT + MiB
            return usage._replace(free=free)

        monkeypatch.setattr(shutil, "disk_usage", filling)
        monkeypatch.setattr(bosvex, "_SPACE_CHECK_BYTES", MiB)
        path = tmp_path / "m.zip"
        path.write_bytes(deflated({**module_entries(), **{f"pad/{i}.bin": bytes(MiB) for i in range(8)}}))
        with pytest.raises(OSError, match="would leave less than the") as info:
            manager.extract(str(path), str(tmp_path / "m"))
        assert info.value.errno == errno.ENOSPC and len(measured) == 2
        assert sorted(os.listdir(tmp_path)) == ["m.zip"]

    def test_the_reader_holds_each_member_to_its_recorded_size(self, tmp_path):
        # What the reader gives is counted as it is written, against the member's and the archive's sizes.
        data = deflated(module_entries(text="x" * 1000))
        with zipfile.ZipFile(io.BytesIO(data)) as zf:
            members = zf.infolist()
            members[1].file_size = 10  # a header that under-reports what it holds
            with pytest.raises((ValueError, zipfile.BadZipFile)):
                bosvex._unpack(zf, members, str(tmp_path / "t"))
        assert not (tmp_path / "t" / "text.txt").exists() or os.path.getsize(tmp_path / "t" / "text.txt") <= 10


@pytest.fixture
def unpacked(monkeypatch):
    """The archives that reached the unpacking: none may before its configuration is checked."""
    calls = []
    unpack = bosvex._unpack
    monkeypatch.setattr(bosvex, "_unpack", lambda *args: calls.append(args) or unpack(*args))
    return calls


class TestConfigurationFirst:
    BIG = {"payload.bin": b"x" * 5000}

    @pytest.mark.parametrize("entries, bounds, error", [
        ({"config.yml": "- a list\n", **BIG}, {}, ValueError),
        ({"config.yml": yaml.safe_dump({"module_id": "nobody"}), **BIG}, {}, ValueError),
        ({**module_entries(), **BIG}, {"MAX_CONFIG_BYTES": 10}, ValueError),
        ({"a/config.yml": "x: 1", "b/config.yml": "x: 1", **BIG}, {}, FileNotFoundError),
    ])
    def test_loads_refuse_before_writing(self, manager, unpacked, monkeypatch, entries, bounds, error):
        for name, value in bounds.items():
            monkeypatch.setattr(bosvex, name, value)
        with pytest.raises(error):
            manager.load(archive(entries))
        assert LOADS == [] and unpacked == []

    def test_the_free_space_left_names_the_bound(self, manager, monkeypatch):
        monkeypatch.setattr(bosvex, "MIN_FREE_BYTES_LEFT", 1 << 62)
        with pytest.raises(OSError, match=f"less than the {1 << 62} bytes free") as info:
            manager.load(archive(module_entries()))
        assert info.value.errno == errno.ENOSPC

    @pytest.mark.parametrize("entries, bounds, error", [
        ({"readme.txt": "no module", **BIG}, {}, FileNotFoundError),
        ({"config.yml": "- a list\n", **BIG}, {}, ValueError),
        ({**module_entries(), **BIG}, {"MAX_CONFIG_BYTES": 10}, ValueError),
        ({**module_entries(), **BIG}, {"MIN_FREE_BYTES_LEFT": 1 << 62}, OSError),
    ])
    def test_extract_writes_nothing_for_a_refused_archive(self, manager, tmp_path, monkeypatch, entries, bounds,
                                                          error):
        for name, value in bounds.items():
            monkeypatch.setattr(bosvex, name, value)
        path = tmp_path / "m.zip"
        path.write_bytes(archive(entries))
        with pytest.raises(error):
            manager.extract(str(path), str(tmp_path / "m"))
        assert not (tmp_path / "m").exists()

    def test_extract_unpacks_a_module_whose_configuration_passes(self, manager, tmp_path):
        path = tmp_path / "m.zip"
        path.write_bytes(archive({**module_entries("inner/"), **self.BIG}))
        target = manager.extract(str(path), str(tmp_path / "m"))
        assert sorted(os.listdir(target)) == ["inner", "payload.bin"]
        assert manager.load(os.path.join(target, "inner")).text == "hi"


class TestConfigurationText:
    """A configuration may come from elsewhere: anchors, aliases and merge keys (with which a kilobyte of text
    stands for millions of entries) are refused before anything is built of them; the library's own
    configurations hold none, also where an entry holds one object twice."""

    @pytest.mark.parametrize("text", [
        "a: &x [1]\nb: *x\n",
        "a: &x 1\n",  # an anchor that no alias names yet
        "a: {<<: {b: 1}, c: 2}\n",  # a merge key of a mapping written out, no alias at all
        "a: {!!merge m: {b: 1}}\n",  # a merge key by its tag
        "a: [&x {b: 1}, {<<: *x}]\n",
    ])
    def test_anchors_aliases_and_merge_keys_are_refused(self, manager, unpacked, text):
        refusal = "may not use anchors, aliases or merge keys"
        with pytest.raises(ValueError, match=refusal):
            brevane_core.ModuleConfig.parse(text.encode(), "config.yml")
        with pytest.raises(ValueError, match=f"(?s)`config.yml` of the archive .*{refusal}"):
            manager.load(archive({"config.yml": "module_id: test.echo\n" + text, "text.txt": "hi"}))
        assert unpacked == [] and LOADS == []

    def test_the_librarys_own_configurations_read_back(self, tmp_path):
        from divevi_ro_zera.deps.brevane_core.blocks import BlockSaver

        shared = {"lags": [1, 2, 3]}
        entries = {"first": shared, "second": shared, "nested": {"again": shared}}
        with BlockSaver(EchoBlock("hi"), model_path=str(tmp_path / "saved")) as saver:
            saver.update_config(entries)
        brevane_core.ModuleConfig(entries).save(str(tmp_path))
        for folder in (tmp_path / "saved", tmp_path):
            assert "&" not in (folder / "config.yml").read_text()
            config = brevane_core.ModuleConfig.load(str(folder))
            assert {name: config[name] for name in entries} == entries


# Python hashes an integer by its remainder modulo this prime: its multiples all hash alike.
HASH_MODULUS = (1 << 61) - 1


class TestConfigurationValues:
    """The scalars of a configuration: integers are decimal digits, as the library writes them; YAML 1.1's other
    forms of numbers (a sexagesimal integer of a megabyte took a minute to build) read as the texts they are, and
    what the library writes reads back as PyYAML's own loader reads it."""

    @pytest.mark.parametrize("scalar, value", [
        ("0", 0), ("-0", 0), ("-5", -5), ("+5", 5), ("12345678901234567890123", 12345678901234567890123),
        ("1:30", "1:30"), pytest.param("1" + ":1" * 1000, "1" + ":1" * 1000, id="sexagesimal of 1001 parts"),
        ("0x1f", "0x1f"), ("0755", "0755"),
        ("007", "007"), ("0b101", "0b101"), ("1_000", "1_000"), ("1:30.5", "1:30.5"),
        ("1.5", 1.5), ("-1.0e+05", -1e5), (".5", 0.5), ("1_0.5", 10.5), ("1e5", "1e5"), (".inf", float("inf")),
        ("-.inf", float("-inf")), ("true", True), ("~", None), ("2021-05-12", yaml.safe_load("2021-05-12")),
        ("!!int '12'", 12), ("!!float 2", 2.0),
    ])
    def test_numbers_are_decimal_and_other_forms_read_as_texts(self, scalar, value):
        config = brevane_core.ModuleConfig.parse(f"module_id: x\nv: {scalar}\nin_a_list: [{scalar}]\n".encode(),
                                                 "config.yml")
        assert config["v"] == value and config["in_a_list"] == [value]
        assert type(config["v"]) is type(value)

    @pytest.mark.parametrize("scalar, refusal", [
        ("!!int 0x1f", "the integer `0x1f` in a form other than decimal digits"),
        ("!!int 1:30", "the integer `1:30` in a form other than decimal digits"),
        ("!!float 1:30.5", "a sexagesimal float"),
        pytest.param("9" * 4301, "an integer of 4301 digits, more than the 4300", id="4301 digits"),
        pytest.param("-" + "9" * 4301, "an integer of 4301 digits", id="minus 4301 digits"),
    ])
    def test_explicit_tags_of_other_forms_and_long_integers_are_refused(self, manager, unpacked, scalar, refusal):
        with pytest.raises(ValueError, match=f"config.yml holds {refusal}"):
            brevane_core.ModuleConfig.parse(f"module_id: x\nv: {scalar}\n".encode(), "config.yml")
        with pytest.raises(ValueError, match=f"`config.yml` of the archive holds {refusal}"):
            manager.load(archive({"config.yml": f"module_id: test.echo\nv: {scalar}\n", "text.txt": "hi"}))
        assert unpacked == [] and LOADS == []
        longest = brevane_core.ModuleConfig.parse(("v: " + "9" * 4300).encode(), "config.yml")["v"]
        assert longest == 10 ** 4300 - 1

    @pytest.mark.parametrize("write", [module.dump_config, yaml.safe_dump], ids=["dump_config", "yaml.safe_dump"])
    def test_what_the_library_writes_reads_back_as_yaml_reads_it(self, write):
        import datetime

        looks_like_numbers = ["1:30", "1:30.5", "0x1f", "0755", "007", "0b101", "1_000", "5", "-5", "+5", "1.5",
                              "1e5", ".inf", ".nan", "yes", "off", "~", "null", "2021-05-12", ""]
        entries = {"module_id": "test.echo", "texts": looks_like_numbers, "ints": [0, -3, 2 ** 63, -(10 ** 40)],
                   "floats": [1.5, -1e-5, 1e300, 5e-324, float("inf"), float("-inf"), 0.1 + 0.2],
                   "others": [True, False, None, datetime.date(2021, 5, 12)], "nested": {"lags": [1, 2, 3], 7: "x"},
                   "1:30": "a key that looks like a number"}
        text = io.StringIO()
        write(entries, text)
        config = brevane_core.ModuleConfig.parse(text.getvalue().encode(), "config.yml")
        assert dict(config) == entries == yaml.safe_load(text.getvalue())

    @pytest.mark.parametrize("collection", ["mapping", "set"])
    def test_keys_that_hash_alike_are_refused_past_a_few_dozen(self, collection):
        def text(count, step=HASH_MODULUS):
            keys = [str(i * step) for i in range(1, count + 1)]
            body = ", ".join(keys if collection == "set" else (f"{key}: {i}" for i, key in enumerate(keys)))
            return f"module_id: x\nv: {'!!set ' if collection == 'set' else ''}{{{body}}}\n".encode()

        with pytest.raises(ValueError, match="config.yml holds a mapping or set of more than 64 keys that hash alike"):
            brevane_core.ModuleConfig.parse(text(65), "config.yml")
        keys = [i * HASH_MODULUS for i in range(1, 65)]
        assert len({hash(key) for key in keys}) == 1
        expected = set(keys) if collection == "set" else {key: i for i, key in enumerate(keys)}
        assert brevane_core.ModuleConfig.parse(text(64), "config.yml")["v"] == expected
        # Keys that do not hash alike are not counted, however many, large or small.
        assert len(brevane_core.ModuleConfig.parse(text(3000, HASH_MODULUS + 1), "config.yml")["v"]) == 3000
        assert len(brevane_core.ModuleConfig.parse(text(3000, 1), "config.yml")["v"]) == 3000


class TestSingletonCache:
    def test_one_object_per_hash_and_manager(self, tmp_path):
        folder = saved(tmp_path / "s")
        first, second = ModelManager("p", None, None, None), ModelManager("p", None, None, None)
        a = first.load(folder, load_singleton=True)
        assert first.load(folder, True) is a and len(LOADS) == 1
        assert second.load(folder, True) is not a
        assert first.load(folder) is not a and len(LOADS) == 3
        info = first.get_singleton_model_cache_info()
        assert list(info.values()) == [EchoBlock]
        first.clear_singleton_cache()
        assert first.get_singleton_model_cache_info() == {} and info != {}

    def test_the_key_is_the_loaded_content_never_the_configuration(self, tmp_path, manager):
        # A configuration naming another module's key takes nothing from the cache: the loader computes the key
        # over every file of the folder.
        a = manager.load(saved(tmp_path / "a"), True)
        claimed = next(iter(manager.get_singleton_model_cache_info()))
        b = manager.load(saved(tmp_path / "b", text="other", unique_hash=claimed), True)
        c = manager.load(saved(tmp_path / "c", text="other", unique_hash="same"), True)
        assert b is not a and b.text == "other" and c is not b
        # The same content in another folder, or as an archive, is the same module.
        shutil.copytree(tmp_path / "a", tmp_path / "copy")
        assert manager.load(str(tmp_path / "copy"), True) is a
        assert manager.load(archive(module_entries()), True) is a
        # A file of the module changed (not its configuration) is another module.
        (tmp_path / "copy" / "text.txt").write_text("changed")
        assert manager.load(str(tmp_path / "copy"), True).text == "changed"
        assert len(LOADS) == 4 and claimed not in ("same", None)

    def test_a_configuration_without_a_hash_is_never_cached(self, tmp_path, manager):
        none_hash = saved(tmp_path / "n", unique_hash=None)
        assert manager.load(none_hash, True) is not manager.load(none_hash, True)
        assert manager.get_singleton_model_cache_info() == {}

    def test_package_load(self, tmp_path):
        assert brevane_core.load(saved(tmp_path / "pkg", text="package")).text == "package"
