"""The store's warnings about what a load or a listing gives are seen without any logging set up, and a warnings
filter silences them."""
import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, os.pardir, os.pardir, os.pardir))

# A user's script: no logging configured, the catalog over the user's own folder.
SCRIPT = textwrap.dedent("""
    import sys, tempfile, warnings
    sys.path.insert(0, {here!r})
    from catalog_blocks import ArimaBlock
    from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository, StoreWarning
    from divevi_ro_zera.deps.brevane_core.beta.remotes import NoOpRemote
    if {silence!r}:
        warnings.filterwarnings("ignore", category=StoreWarning)
    root = tempfile.mkdtemp()
    catalog = ArtifactCatalog([Repository(root, NoOpRemote(), default_repository=True)])
    {steps}
""")

CASES = {
    "a withdrawn latest version loaded by name": (
        """
        catalog.save(ArimaBlock([1]), ["python"], model_name="m")
        latest = catalog.save(ArimaBlock([2]), ["python"], model_name="m")
        catalog.delete(latest.uuid)
        print(catalog.load("m").weights)
        """, "[2]", ["StoreWarning", "marked deleted", "by its commit id"]),
    "a listing under another key": (
        """
        import os
        os.environ["DIVEVI_STORE_KEY"] = "the team's key"
        catalog.save(ArimaBlock([1]), ["python"], model_name="m")
        os.environ["DIVEVI_STORE_KEY"] = "a key mistyped"
        again = ArtifactCatalog([Repository(root, NoOpRemote(), default_repository=True)])
        print(again.models())
        """, "{}", ["StoreWarning", "Left out 1 commit record(s)", "do not verify here", "fingerprint"]),
}


def run(steps, silence):
    script = SCRIPT.format(here=HERE, silence=silence, steps=textwrap.dedent(steps).strip())
    environment = {k: v for k, v in os.environ.items() if not k.startswith("DIVEVI_STORE")}
    environment["PYTHONPATH"] = ROOT
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=environment,
                          cwd=ROOT, timeout=300)


@pytest.mark.parametrize("case", CASES)
def test_a_store_warning_shows_without_logging_and_a_filter_silences_it(case):
    steps, printed, shown = CASES[case]
    seen = run(steps, silence=False)
    assert seen.returncode == 0, seen.stderr
    assert seen.stdout.strip().splitlines()[-1] == printed
    for text in shown:
        assert text in seen.stderr, seen.stderr
    quiet = run(steps, silence=True)
    assert quiet.returncode == 0 and quiet.stdout == seen.stdout
    assert "StoreWarning" not in quiet.stderr, quiet.stderr
