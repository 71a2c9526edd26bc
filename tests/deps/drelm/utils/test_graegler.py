"""The Spark check: this environment has no pyspark, so the check fails with
the notice; stand-in modules show the other paths."""

import sys
import types

import pytest

from divevi_ro_zera.deps.drelm.utils.graegler import check_pyspark_version

NOTICE = "please install 3.0<=pyspark<3.1\n"


def test_missing_pyspark(capsys):
    assert "pyspark" not in sys.modules
    with pytest.raises(ModuleNotFoundError) as info:
        check_pyspark_version()
    assert info.value.args == ("No module named 'pyspark'",)
    assert info.value.name == "pyspark"
    assert capsys.readouterr().out == NOTICE


@pytest.mark.parametrize("version", ["2.4.8", "3.0.3", "3.3.1"])
def test_any_importable_pyspark_passes(monkeypatch, capsys, version):
    monkeypatch.setitem(sys.modules, "pyspark", types.SimpleNamespace(__version__=version))
    assert check_pyspark_version() is None
    assert check_pyspark_version() is None
    assert capsys.readouterr().out == ""


class Finder:
    """Makes ``import pyspark`` raise the given error."""

    def __init__(self, error):
        self.error = error

    def find_spec(self, name, path=None, target=None):
        if name == "pyspark":
            raise self.error
        return None


@pytest.mark.parametrize("error, notice", [
    (ImportError("No module named 'py4j'"), NOTICE),
    (RuntimeError("broken installation"), ""),
])
def test_errors_of_the_import(monkeypatch, capsys, error, notice):
    monkeypatch.setattr(sys, "meta_path", [Finder(error)] + sys.meta_path)
    with pytest.raises(type(error)) as info:
        check_pyspark_version()
    assert info.value is error
    assert capsys.readouterr().out == notice


def test_arguments_are_refused_before_importing(capsys):
    with pytest.raises(TypeError):
        check_pyspark_version(1)
    with pytest.raises(TypeError):
        check_pyspark_version(version="3.0")
    assert capsys.readouterr().out == ""


def test_loading_the_module_imports_nothing_of_spark():
    import subprocess
    run = subprocess.run([sys.executable, "-c",
                          "import sys, divevi_ro_zera.deps.drelm.utils.graegler; "
                          "print('pyspark' in sys.modules)"], capture_output=True, text=True, check=True)
    assert run.stdout == "False\n"
