"""Every torch model of the library, fitted, is saved (with ``Score.save``, or as the workflow block
around its pipeline) and loaded again in a fresh interpreter, which must predict exactly what the
fitted object predicts here."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from divevi_ro_zera.deps.brevane_ts.workflows.anomaly_detection.roulum import RelationshipAD as RelationshipADWorkflow
from divevi_ro_zera.deps.brevane_ts.workflows.anomaly_detection.svouplaen import (
    ReconstructAD as ReconstructADWorkflow)
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.neural_network_nsa import NeuralNetworkNSA
from divevi_ro_zera.deps.drelm.time_series.utils._torch_models import MachineTranslation, TorchAutoEncoder
from divevi_ro_zera.deps.drelm.time_series.utils.reconstructad_pipeline_collection import (
    get_reconstructad_anomaly_estimator)
from divevi_ro_zera.deps.drelm.time_series.utils.relationshipad_pipeline_collection import (
    get_relationshipad_anomaly_estimator)
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.sru import SRU
from divevi_ro_zera.utils.score import Score

_RNG = np.random.default_rng(5)
ROWS = np.column_stack([np.sin(np.arange(60) / 4), np.cos(np.arange(60) / 4), np.arange(60) / 60]) \
    + _RNG.normal(0, 0.05, (60, 3))
WINDOWS = _RNG.normal(size=(30, 6, 2))

# What is asked of the loaded object; ``m`` the model, ``X`` the data, ``folder`` a scratch folder.
SCORE_ROWS = "m.anomaly_score(X[:20], prediction_type='sliding')"
SRU_DEVIATIONS = ("(m.save_models(folder), m.load_models(folder), "
                  "m.compute_prediction_deviations(torch.from_numpy(X)))[2]")


def _reconstruction(name):
    return get_reconstructad_anomaly_estimator([0, 1], name, lookback_win=4, target_columns=[0, 1]).fit(ROWS)


def _relationship():
    return get_relationshipad_anomaly_estimator([0, 1, 2], "MachineTranslation", lookback_win=3).fit(ROWS)


def _sru():
    return SRU(3, 1, dim_stats=4, A=[0.0, 0.5], max_iters=10, learning_rate=0.01,
               staggering_train_window=0).fit(ROWS, ["a", "b", "c"], "single_feature")


CASES = {
    "autoencoder dnn": (lambda: TorchAutoEncoder("dnn", epochs=3).fit(WINDOWS), WINDOWS, "m.predict(X)"),
    "autoencoder vae": (lambda: TorchAutoEncoder("vae", epochs=3).fit(WINDOWS), WINDOWS, "m.predict(X)"),
    "autoencoder seq2seq": (lambda: TorchAutoEncoder("seq2seq", epochs=3).fit(WINDOWS), WINDOWS, "m.predict(X)"),
    "autoencoder cnn": (lambda: TorchAutoEncoder("cnn", epochs=3).fit(WINDOWS), WINDOWS, "m.predict(X)"),
    "translation": (lambda: MachineTranslation(lookback_win=2, epochs=3).fit(ROWS), ROWS, "m.anomaly_score(X)"),
    "negative sampling network": (lambda: NeuralNetworkNSA(epochs=2, layer_width=8, random_state=0).fit(ROWS),
                                  ROWS, "m.anomaly_score(X)"),
    "recurrent causal units": (_sru, ROWS, SRU_DEVIATIONS),
    "reconstruction pipeline dnn": (lambda: _reconstruction("DNN_AutoEncoder"), ROWS, SCORE_ROWS),
    "reconstruction pipeline vae": (lambda: _reconstruction("DNN_VariationalAutoEncoder"), ROWS, SCORE_ROWS),
    "reconstruction pipeline seq2seq": (lambda: _reconstruction("Seq2seq_AutoEncoder"), ROWS, SCORE_ROWS),
    "reconstruction pipeline cnn": (lambda: _reconstruction("CNN_AutoEncoder"), ROWS, SCORE_ROWS),
    "relationship pipeline translation": (_relationship, ROWS, SCORE_ROWS),
}

WORKFLOWS = {
    "reconstruction workflow dnn": (lambda: _reconstruction("DNN_AutoEncoder"), ReconstructADWorkflow),
    "reconstruction workflow seq2seq": (lambda: _reconstruction("Seq2seq_AutoEncoder"), ReconstructADWorkflow),
    "relationship workflow translation": (_relationship, RelationshipADWorkflow),
}

# argv: saved file or folder, workflow class path ("" for a Score file), X, result file, scratch folder, call
_CHILD = textwrap.dedent("""
    import importlib
    import sys
    import numpy as np
    import torch
    from divevi_ro_zera.utils.score import Score
    if sys.argv[2]:
        module, name = sys.argv[2].rsplit(".", 1)
        m = getattr(importlib.import_module(module), name).load(sys.argv[1])._wrapped_model
    else:
        m = Score.load(sys.argv[1])
    X, folder = np.load(sys.argv[3]), sys.argv[5]
    np.save(sys.argv[4], np.asarray(eval(sys.argv[6]), dtype=float))
""")


def _ask(m, X, folder, call):
    import torch  # noqa: F401  (named by the calls)
    return np.asarray(eval(call), dtype=float)


def _load_in_a_fresh_interpreter(saved, workflow, X, call, tmp_path):
    np.save(tmp_path / "X.npy", X)
    done = subprocess.run([sys.executable, "-c", _CHILD, str(saved), workflow, str(tmp_path / "X.npy"),
                           str(tmp_path / "got.npy"), str(tmp_path / "there"), call],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    got = np.load(tmp_path / "got.npy")
    assert got.size and np.all(np.isfinite(got))
    return got


@pytest.mark.parametrize("case", list(CASES))
def test_fitted_torch_model_predicts_alike_after_loading_in_a_fresh_interpreter(case, tmp_path):
    make, X, call = CASES[case]
    model = make()
    saved = tmp_path / "model.gz"
    assert Score.save(model, str(saved)) is True
    expected = _ask(model, X, str(tmp_path / "here"), call)
    np.testing.assert_array_equal(_load_in_a_fresh_interpreter(saved, "", X, call, tmp_path), expected)


@pytest.mark.parametrize("case", list(WORKFLOWS))
def test_saved_workflow_block_keeps_its_fitted_torch_pipeline(case, tmp_path):
    make, workflow = WORKFLOWS[case]
    pipeline = make()
    folder = tmp_path / "block"
    folder.mkdir()
    workflow(model=pipeline).save(str(folder))
    assert (folder / "artifacts" / "model.pkl").is_file()
    expected = _ask(pipeline, ROWS, str(tmp_path / "here"), SCORE_ROWS)
    path = workflow.__module__ + "." + workflow.__name__
    np.testing.assert_array_equal(_load_in_a_fresh_interpreter(folder, path, ROWS, SCORE_ROWS, tmp_path), expected)


def test_reconstruction_builder_targets_the_features_when_no_targets_are_given():
    default = get_reconstructad_anomaly_estimator([0, 1], "DNN_AutoEncoder", lookback_win=4)
    assert default.target_columns == [0, 1]
    scores = np.asarray(default.fit(ROWS).anomaly_score(ROWS[:20], prediction_type="sliding"))
    explicit = np.asarray(_reconstruction("DNN_AutoEncoder").anomaly_score(ROWS[:20], prediction_type="sliding"))
    assert scores.shape == explicit.shape and np.isfinite(scores).all()
