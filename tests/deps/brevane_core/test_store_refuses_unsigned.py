"""An unsigned archive served by a store is refused at load, with the store key set and without it, before
any of its pickle is read.

Each case is a block archive whose model file holds an object that runs code, crashes, hangs or starts
processes at its first use once loaded: the kind of model a list of admitted classes with checked states
let through. Every pickle starts with a tripwire that creates a file when it is unpickled, so a refusal
that came after unpickling shows. The loads run in a capped child process: should a refusal not hold, the
child uses the block as a user would and reports, instead of taking pytest down with it.
"""
import io
import json
import os
import pickle
import subprocess
import sys
import textwrap
import uuid
import zipfile

import numpy as np
import pytest
import yaml
from artifactory_server import API_KEY, REPO, USERNAME

from divevi_ro_zera._safe_pickle import restricted_loads
from divevi_ro_zera.deps.brevane_core import signing
from divevi_ro_zera.deps.brevane_core.beta.catalog import ModelCommitMetadata, Repository

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, os.pardir))
SCALER_BLOCK = "7c633854-a064-4099-9590-ea8e2f565901"  # TSStandardScaler: any estimator as its model
GREBOU_BLOCK = "99f002b3-9a6d-4fbf-b89f-be236d2364bf"
PLASNAS_BLOCK = "99f002b3-9a6d-4fbf-b89f-be276d2364be"
JITTER_BLOCK = "d31a1082-f9b4-42c9-9367-d9b4d76224d2"
KEY = "the team's store key"

# The data the child uses a wrongly loaded block on (the same in the child's code below).
_T = np.arange(80, dtype=float)
SERIES = (10 + 0.1 * _T + np.sin(_T / 2)).reshape(-1, 1)
SERIES2 = np.column_stack([SERIES[:, 0], 5 + np.cos(_T / 3)])
X = np.random.default_rng(0).normal(size=(60, 4))
DATA = """
T = np.arange(80, dtype=float)
SERIES = (10 + 0.1 * T + np.sin(T / 2)).reshape(-1, 1)
SERIES2 = np.column_stack([SERIES[:, 0], 5 + np.cos(T / 3)])
X = np.random.default_rng(0).normal(size=(60, 4))
"""


# --- the models of the cases, each with the one edit that makes it harmful ---------------------------------------


def formula_runs_code(ran):
    """A pipeline whose statsmodels results hold a formula design as text: patsy evaluates it at predict."""
    from sklearn.pipeline import Pipeline
    from sklearn.preprocessing import StandardScaler
    from statsmodels.regression.linear_model import OLS, OLSResults
    ols = OLS.__new__(OLS)
    ols.__dict__.update(formula="y ~ x", design_info=f"I(__import__('os').system('touch {ran}'))")
    results = OLSResults.__new__(OLSResults)
    results.__dict__.update(model=ols)
    scaler = StandardScaler().fit(np.arange(6.0).reshape(3, 2)).set_output(transform="pandas")
    return Pipeline([("scale", scaler), ("model", results)])


def multiindex_codes(ran):
    """A forecaster whose feature columns are a MultiIndex with codes far outside its levels."""
    import pandas as pd
    from divevi_ro_zera.deps.drelm.time_series.models.Grebou import Grebou
    model = Grebou(lookback_win=4, pred_win=2).fit(SERIES[:60])
    index = pd.MultiIndex(levels=[["x", "y"], [f"l{i}" for i in range(200)]], codes=[[0, 1], [0, 1]])
    index._codes = (np.array([0, 1], np.int8), np.array([-32768, 32767], np.int16))
    model.feature_columns = index
    return model


def n_jobs_processes(ran):
    """A forecaster whose predict starts as many worker processes as its stored n_jobs says."""
    from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas
    model = Plasnas(target_columns=[0, 1], lookback_win=4, pred_win=2, n_jobs=2).fit(SERIES2)
    model.n_jobs = 100_000
    return model


def neighbours_n_jobs(ran):
    """A neighbours regressor whose predict loops 2**40 times over row slices."""
    from sklearn.neighbors import KNeighborsRegressor
    model = KNeighborsRegressor(n_neighbors=3).fit(X, X.sum(axis=1))
    model.n_jobs = 2 ** 40
    return model


def arima_horizon(ran):
    """An ARIMA model that forecasts 2**31 - 1 steps at predict."""
    from divevi_ro_zera.deps.drelm.time_series.models.arima import ARIMAModel
    model = ARIMAModel(pred_win=2).fit(SERIES)
    model.pred_win = 2 ** 31 - 1
    return model


def onehot_count(ran):
    """A one-hot encoder whose private output counts are smaller than its categories: its dense output is
    written past its end."""
    from sklearn.preprocessing import OneHotEncoder
    encoder = OneHotEncoder(sparse_output=False, handle_unknown="ignore").fit(np.arange(2000.0).reshape(-1, 1))
    encoder._n_features_outs = [1]
    return encoder


def randomstate_position(ran):
    """A noise augmentor whose generator's position lies far outside its 624-word key."""
    from divevi_ro_zera.deps.drelm.time_series.augmentor._jitter import Jitter
    generator = np.random.RandomState(0)
    state = generator.get_state(legacy=False)
    state["state"]["pos"] = 100_000_000  # numpy's setter takes it as it is
    generator.set_state(state)
    return Jitter(feature_columns=[0], target_columns=[1], random_state=generator).fit(np.arange(20.0).reshape(10, 2))


# (name, the model, the block whose archive carries it, how a user would use the loaded block, the roads)
CASES = [
    ("formula", formula_runs_code, GREBOU_BLOCK, "block.predict(np.zeros((3, 2)))", ("catalog", "manager")),
    ("multiindex", multiindex_codes, GREBOU_BLOCK, "block.predict(SERIES[-10:])", ("catalog",)),
    ("n_jobs", n_jobs_processes, PLASNAS_BLOCK, "block._wrapped_model.predict_sliding_window(SERIES2[:10])",
     ("catalog",)),
    ("neighbours", neighbours_n_jobs, SCALER_BLOCK, "block._wrapped_model.predict(X[:5])", ("catalog",)),
    ("arima", arima_horizon, SCALER_BLOCK, "block._wrapped_model.predict(SERIES[-10:])", ("catalog",)),
    ("onehot", onehot_count, SCALER_BLOCK, "block.transform(np.full((4000, 1), 1999.0))", ("catalog",)),
    ("randomstate", randomstate_position, JITTER_BLOCK, "block.transform(np.arange(20.0).reshape(10, 2))",
     ("catalog",)),
]


def _text(value):
    data = value.encode()
    return b"X" + len(data).to_bytes(4, "little") + data


def with_tripwire(model, opened):
    """``model`` pickled, behind opcodes that create the file ``opened`` when the pickle is read."""
    body = pickle.dumps(model, protocol=4)
    return body[:2] + b"cbuiltins\nopen\n(" + _text(opened) + _text("w") + b"tR0" + body[2:]


def block_archive(module_id, model_pickle):
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("config.yml", yaml.safe_dump({"module_id": module_id, "model_binary": "artifacts/model.pkl"}))
        z.writestr("artifacts/model.pkl", model_pickle)
    return archive.getvalue()


def test_the_tripwire_fires_when_the_pickle_is_read(tmp_path):
    opened = str(tmp_path / "opened")
    assert pickle.loads(with_tripwire({"a": 1}, opened)) == {"a": 1} and os.path.exists(opened)


# --- serving the archives and loading them in a child ------------------------------------------------------------

MANAGER_NAME = "tagger_{}_v1-0-0_lang_en_news_2021-05-12-093000"


def serve(server, name, archive):
    """An unsigned commit of ``name`` in the catalog's store, and the same archive in the module store."""
    commit_id = uuid.uuid4()
    repo_path = f"blocks/transformers/tisveim/{name}_@{commit_id}.zip"
    record = ModelCommitMetadata(repo_path=repo_path, name=name, kind="block", feature="transformers",
                                 algorithm="tisveim", module_id="x", languages=["python"], library_version="0.0.1",
                                 uuid=commit_id)
    server.put(f".models/{commit_id}", Repository._record_text(record).encode())
    server.put(repo_path, archive)
    server.put("models/blocks/" + MANAGER_NAME.format(name) + ".zip", archive)


LOADS = {
    "catalog": """
        from divevi_ro_zera.deps.brevane_core.beta.catalog import ArtifactCatalog, Repository
        from divevi_ro_zera.deps.brevane_core.beta.remotes import ArtifactoryRemote
        remote = ArtifactoryRemote(URL, REPO, USERNAME, API_KEY)
        return ArtifactCatalog([Repository(FOLDER, remote, default_repository=True)]).load(NAME)
    """,
    "manager": """
        from divevi_ro_zera.deps.brevane_core import ModelManager
        from divevi_ro_zera.deps.brevane_core.config.catalog.model import ModelCatalog
        from divevi_ro_zera.deps.brevane_core.config.catalog.resource import ResourceCatalog
        from divevi_ro_zera.deps.brevane_core.config.catalog.workflow import WorkflowCatalog
        base = URL + "/artifactory/api/storage/" + REPO + "/models"
        catalogs = (ModelCatalog({}, "3.0.0", base), ResourceCatalog({}, "3.0.0", base),
                    WorkflowCatalog({}, "3.0.0", base))
        return ModelManager(base, *catalogs).download_and_load(MANAGER_NAME, USERNAME, API_KEY, FOLDER)
    """,
}

CHILD = """
import json, logging, os, resource, sys, warnings
warnings.simplefilter("ignore")
logging.disable(logging.CRITICAL)
import numpy as np
import divevi_ro_zera.deps.brevane_ts.blocks  # noqa: F401 - registers the blocks
from divevi_ro_zera.deps.brevane_core import signing
from joblib.externals.loky import process_executor

URL, REPO, USERNAME, API_KEY, NAME, MANAGER_NAME, FOLDER = {args!r}
{data}

def load():
{load}

def no_pool(self, max_workers=None, *args, **kwargs):
    raise RuntimeError(f"a pool of {{max_workers}} worker processes was asked for")

process_executor.ProcessPoolExecutor.__init__ = no_pool
with open("/proc/self/status") as status:
    mapped = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (mapped + (2 << 30),) * 2)
resource.setrlimit(resource.RLIMIT_CPU, (60, 61))
try:
    block = load()
except signing.StoreRefusal as exc:
    print(json.dumps({{"refused": type(exc).__name__, "message": str(exc)}}))
    sys.exit(0)
print(json.dumps({{"loaded": type(block).__name__}}), flush=True)
# The refusal did not hold: use the block as a user would, within the caps above.
{use}
"""


def load_in_child(server, name, road, use, folder, key):
    env = {k: v for k, v in os.environ.items()
           if k not in (signing.KEY_VARIABLE, "ARTIFACTORY_USERNAME", "ARTIFACTORY_API_KEY")}
    env.update(PYTHONPATH=ROOT, OPENBLAS_NUM_THREADS="1")
    if key is not None:
        env[signing.KEY_VARIABLE] = key
    args = (server.url, REPO, USERNAME, API_KEY, name, MANAGER_NAME.format(name), folder)
    code = CHILD.format(args=args, data=DATA, load=textwrap.indent(textwrap.dedent(LOADS[road]).strip(), "    "),
                        use=use)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, cwd=ROOT,
                          env=env)


@pytest.mark.parametrize("key", [KEY, None], ids=["key set", "no key"])
@pytest.mark.parametrize("name, model, module_id, use, roads", CASES, ids=[case[0] for case in CASES])
def test_an_unsigned_archive_from_a_store_is_refused_before_its_pickle_is_read(
        artifactory_server, tmp_path, key, name, model, module_id, use, roads):
    opened, ran = str(tmp_path / "opened"), str(tmp_path / "CODE_RAN")
    serve(artifactory_server, name, block_archive(module_id, with_tripwire(model(ran), opened)))
    for road in roads:
        (tmp_path / road).mkdir()
        done = load_in_child(artifactory_server, name, road, use, str(tmp_path / road), key)
        lines = done.stdout.strip().splitlines()
        result = json.loads(lines[0]) if lines else {}
        assert result.get("refused") == "UnsignedArchiveError", \
            f"{road}: {result or 'no answer'}; the child ended with {done.returncode}: {done.stderr[-3000:]}"
        assert done.returncode == 0, done.stderr[-3000:]
        message = result["message"]
        assert name in message and "unsigned" in message and "trusted=True" in message, message
        if key is None:
            assert signing.KEY_VARIABLE + " to the team's key" in message, message
        else:  # the key is there: the way out is to re-sign, never to set it
            assert "save it again" in message and "to the team's key" not in message, message
        assert not os.path.exists(opened) and not os.path.exists(ran), road


@pytest.mark.parametrize("name, model, module_id, use, roads", CASES, ids=[case[0] for case in CASES])
def test_no_reader_of_data_files_reads_these_models(tmp_path, name, model, module_id, use, roads):
    opened, made = str(tmp_path / "opened"), model(str(tmp_path / "CODE_RAN"))
    for mode in ({}, {"numpy": True}, {"frames": True}):
        with pytest.raises(pickle.UnpicklingError, match="refusing to load builtins.open"):
            restricted_loads(with_tripwire(made, opened), **mode)
        with pytest.raises(pickle.UnpicklingError, match="refusing to load .*: only plain data"):
            restricted_loads(pickle.dumps(made, protocol=4), **mode)
    assert not os.path.exists(opened)
