"""Every module of the package imports in a fresh interpreter, whichever is imported first (as any tool
that walks the package does)."""
import subprocess
import sys

import pytest


def _fresh(code):
    # A walk of every module may take minutes on a busy machine; the limit only stops a hang.
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)


@pytest.mark.parametrize("module, name", [
    ("_flatten_variants", "NormalizedFlatten"), ("_window_features", "SummaryStatistics"),
    ("_tensor", "Flatten"),
])
def test_private_window_modules_import_first(module, name):
    done = _fresh(f"import divevi_ro_zera.deps.drelm.preprocessing.{module} as m; "
                  f"from divevi_ro_zera.deps.drelm.preprocessing import drazou; "
                  f"assert getattr(drazou, {name!r}) is getattr(m, {name!r}); print(getattr(m, {name!r}).__module__)")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "divevi_ro_zera.deps.drelm.preprocessing.drazou"  # what pickles record


# Programs whose work is their import: loading one reads the process's command line and runs.
PROGRAMS = ("divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline.praefrer",)


# Modules over an optional library, with what their import error names when that library is absent.
_BLOCKS = "divevi_ro_zera.deps.brevane_ts.blocks."
OPTIONAL = {_BLOCKS + "forecasting." + name: "zunda" for name in ("glazen", "misnur", "naezaen", "somim", "toboum")}
OPTIONAL[_BLOCKS + "augmentors.mougok"] = "Noise"


def test_walking_the_package_imports_every_module():
    done = _fresh("import importlib, pkgutil, divevi_ro_zera\n"
                  "for m in pkgutil.walk_packages(divevi_ro_zera.__path__, 'divevi_ro_zera.'):\n"
                  f"    if m.name not in {PROGRAMS!r}:\n"
                  "        try:\n"
                  "            importlib.import_module(m.name)\n"
                  "        except ImportError as e:\n"
                  f"            if {OPTIONAL!r}.get(m.name, '<none>') not in str(e):\n"
                  "                raise\n")
    assert done.returncode == 0, done.stderr
