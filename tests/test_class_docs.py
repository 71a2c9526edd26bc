"""Every public estimator, pipeline and block class says what it is in ``help()``: a docstring of
its own, not one inherited from scikit-learn or the block framework."""
import json
import subprocess
import sys

from divevi_ro_zera.transforms.imputers import IMPUTER_DISPLAY_NAMES

# Walks the public modules in a fresh interpreter and prints the public estimator, pipeline and
# block classes defined there (re-exports counted once, at the module they name) that have no
# docstring of their own. Modules over an absent optional library, and programs whose import runs
# them, are left to the import tests.
_UNDOCUMENTED = """
import importlib, inspect, json, pkgutil, warnings
warnings.simplefilter("ignore")
import divevi_ro_zera
from sklearn.base import BaseEstimator
from divevi_ro_zera.deps.brevane_core import ModuleBase

found, checked = set(), 0
for info in pkgutil.walk_packages(divevi_ro_zera.__path__, "divevi_ro_zera."):
    if any(part.startswith("_") for part in info.name.split(".")):
        continue
    try:
        module = importlib.import_module(info.name)
    except (ImportError, SystemExit):
        continue
    for name, cls in vars(module).items():
        if (inspect.isclass(cls) and not name.startswith("_") and cls.__name__ == name
                and cls.__module__ == module.__name__ and issubclass(cls, (BaseEstimator, ModuleBase))):
            checked += 1
            if not cls.__dict__.get("__doc__"):
                found.add(cls.__module__ + "." + cls.__qualname__)
print(json.dumps({"checked": checked, "undocumented": sorted(found)}))
"""

# Classes kept in the bare form they were designed with: no text of their own, so help() shows
# their base's. The catalogue's imputers are named subclasses of documented imputers.
BARE = {"divevi_ro_zera.drelm.imputers.siglaer.ExtendedIterativeImputer",
        "divevi_ro_zera.sklearn.gagum.QuenloTSPipeline",
        "divevi_ro_zera.sklearn.miplin.QuenloWindowedWrappedRegressor"}
BARE |= {"divevi_ro_zera.transforms.imputers." + name for name in IMPUTER_DISPLAY_NAMES}


def test_public_estimator_pipeline_and_block_classes_have_their_own_docstring():
    done = subprocess.run([sys.executable, "-c", _UNDOCUMENTED], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout.strip().splitlines()[-1])
    assert report["checked"] > 200  # the walk reached the estimators and blocks
    assert sorted(set(report["undocumented"]) - BARE) == []
