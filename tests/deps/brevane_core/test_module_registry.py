"""The module registry as loads need it: every block and workflow of the library registers when a load meets an id
not registered yet, so a saved library block loads in a process that imported only the catalog; an id that is
not the library's is refused naming it and the module to import, and nothing a saved module names is imported."""
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import yaml

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, os.pardir))


def in_child(code, *args, timeout=300, cwd=ROOT, pythonpath=(), keep_key=False):
    """Run ``code`` in a fresh interpreter under an address-space cap; its completed process. The store key
    of this process reaches it only with ``keep_key``."""
    prelude = """
        import resource, sys
        resource.setrlimit(resource.RLIMIT_AS, (8 << 30, 8 << 30))
        import warnings
        warnings.simplefilter("ignore")
    """
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", PYTHONPATH=os.pathsep.join([ROOT, *pythonpath]))
    if not keep_key:
        env.pop("DIVEVI_STORE_KEY", None)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(prelude) + textwrap.dedent(code), *args],
                          capture_output=True, text=True, timeout=timeout, env=env, cwd=cwd)


CATALOG = """
    import json
    import numpy as np
    from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
    from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote
    catalog = ArtifactCatalog([Repository(sys.argv[1], NoOpRemote(), default_repository=True)])
    X = (10 + 0.1 * np.arange(60) + np.sin(2 * np.pi * np.arange(60) / 6)).reshape(-1, 1)

    def outputs(hw, anomaly):
        return json.dumps([type(hw).__name__, type(anomaly).__name__,
                           np.asarray(hw.predict(X)).ravel()[-5:].tolist(),
                           np.asarray(anomaly.predict(X)).ravel()[:10].tolist()])
"""


def test_library_blocks_saved_to_the_catalog_load_in_a_process_that_imported_only_the_catalog(tmp_path):
    save = textwrap.dedent(CATALOG) + textwrap.dedent("""
        from sklearn.ensemble import IsolationForest
        from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.plaepra import GeneralizedAnomalyModel
        from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.skivam import HWAdditive
        hw = HWAdditive(prediction_horizon=3).fit(X)
        anomaly = GeneralizedAnomalyModel(base_learner=IsolationForest(random_state=0),
                                          predict_function="decision_function", score_sign=-1).fit(X)
        catalog.save(hw, ["en"], model_name="hw")
        catalog.save(anomaly, ["en"], model_name="iforest")
        print(outputs(hw, anomaly))
    """)
    load = textwrap.dedent(CATALOG) + textwrap.dedent("""
        print(outputs(catalog.load("hw"), catalog.load("iforest")))
    """)
    saved = in_child(save, str(tmp_path))
    assert saved.returncode == 0, saved.stderr[-3000:]
    loaded = in_child(load, str(tmp_path))
    assert loaded.returncode == 0, loaded.stderr[-3000:]
    before, after = json.loads(saved.stdout.splitlines()[-1]), json.loads(loaded.stdout.splitlines()[0])
    assert after[:2] == before[:2] == ["HWAdditive", "GeneralizedAnomalyModel"]
    for got, expected in zip(after[2:], before[2:]):  # the loaded blocks predict as the saved ones did
        np.testing.assert_allclose(got, expected, rtol=1e-10, atol=1e-12)


def test_an_id_that_is_not_the_librarys_names_the_module_to_import_and_imports_nothing(tmp_path):
    # A saved module naming a class of a module that would leave a mark if it were ever imported.
    package = tmp_path / "site" / "teampkg"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text(f"open({str(tmp_path / 'imported')!r}, 'w').close()\n")
    (package / "models.py").write_text(f"open({str(tmp_path / 'imported')!r}, 'w').close()\n")
    folder = tmp_path / "saved"
    folder.mkdir()
    (folder / "config.yml").write_text(yaml.safe_dump({"module_id": "0d9e1c2a-team-block",
                                                       "module_class": "teampkg.models.TeamBlock"}))
    code = """
        from divevi_ro_zera.deps.brevane_core import load, MODULE_REGISTRY
        from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_code_of
        try:
            load(sys.argv[1])
        except ValueError as refusal:
            print(error_code_of(refusal))
            print(refusal)
        print(len(MODULE_REGISTRY), "teampkg" in sys.modules)
    """
    result = in_child(code, str(folder), pythonpath=[str(tmp_path / "site")])
    assert result.returncode == 0, result.stderr[-3000:]
    code, message, (registered, imported) = (result.stdout.splitlines()[0], result.stdout.splitlines()[1],
                                             result.stdout.split("\n")[2].split())
    assert code == "<COR50207494E>"
    assert message.startswith("could not find class with MODULE_ID of `0d9e1c2a-team-block`: no block or workflow "
                              "of the library has this id")
    assert "import `teampkg.models`" in message
    assert imported == "False" and not (tmp_path / "imported").exists() and int(registered) > 40


def test_the_registration_list_holds_every_registered_class_of_the_library(tmp_path):
    """Walk the whole library, importing every module, and compare the classes registered with those that the
    registration on a load's first unknown id gives."""
    code = """
        import importlib, pkgutil
        import divevi_ro_zera
        from divevi_ro_zera.deps.brevane_core import MODULE_REGISTRY, bosvex

        def registered():
            return sorted(f"{cls.__module__}.{cls.__qualname__}" for cls in MODULE_REGISTRY.values()
                          if cls.__module__.startswith("divevi_ro_zera."))

        assert registered() == []
        assert bosvex._register_library_modules() is None
        listed = registered()
        for info in pkgutil.walk_packages(divevi_ro_zera.__path__, "divevi_ro_zera.", onerror=lambda name: None):
            try:
                importlib.import_module(info.name)
            except BaseException:  # an optional dependency missing, a script's argument parser
                pass
        print(json.dumps([listed, registered()]))
    """
    result = in_child("import json\n" + textwrap.dedent(code), cwd=str(tmp_path), timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    listed, walked = json.loads(result.stdout.splitlines()[-1])
    assert len(listed) > 40 and any(".anomaly_detection." in name for name in listed)
    assert sorted(set(walked) - set(listed)) == []
