"""The anomaly-pipeline operator: schemas, forwarding to the pipeline and a real run."""
import json

import jsonschema
import numpy as np
import pytest
from sklearn.neighbors import LocalOutlierFactor
from sklearn.preprocessing import StandardScaler

import pivra.operators as ops
from divevi_ro_zera.anomaly_detection.estimators.api import base
from divevi_ro_zera.pivra import glevo
from operator_recording import wrap_with_recorder


@pytest.fixture
def recorder(monkeypatch):
    return wrap_with_recorder(monkeypatch, glevo)


def test_module_frame_and_schemas():
    assert glevo.model_to_be_wrapped is base.TSADPipeline
    assert isinstance(glevo.TSADPipeline, ops.TrainableIndividualOp)
    assert glevo.TSADPipeline.impl_class() is glevo._TSADPipelineImpl
    combined = glevo._combined_schemas
    jsonschema.Draft4Validator.check_schema(combined)
    assert combined["$schema"] == "http://json-schema.org/draft-04/schema#"
    assert list(json.loads(json.dumps(combined))) == ["$schema", "description", "documentation_url", "import_from",
                                                     "type", "tags", "properties"]
    props = combined["properties"]
    assert [props[k] for k in props] == [glevo._hyperparams_schema, glevo._input_fit_schema,
                                         glevo._input_predict_schema, glevo._output_predict_schema]
    assert all(props[k] is getattr(glevo, f"_{k}_schema") for k in ("hyperparams", "input_fit", "input_predict",
                                                                     "output_predict"))
    first, = glevo._hyperparams_schema["allOf"]
    assert first["additionalProperties"] is True and first["required"] == ["steps"]
    assert first["relevantToOptimizer"] == [] and list(first["properties"]) == ["steps"]
    assert combined["tags"] == {"pre": [], "op": ["classifer", "regressor", "estimator"], "post": []}
    assert combined["import_from"] == base.__name__
    assert combined["description"].split("\n")[0] == "Operator from `divevi_ro_zera`_."
    assert glevo.TSADPipeline.__doc__.startswith("Operator from")


@pytest.mark.parametrize("hyperparams, valid", [
    ({"steps": [("scale", None), ("model", "passthrough")], "memory": None}, True),
    ({"steps": []}, True),
    ({"memory": None}, False),
    ({"steps": [("only",)]}, False),
    ({"steps": [("a", None, None)]}, False),
    ({"steps": [(1, None)]}, False),
    ({"steps": [("a", "skip")]}, True),            # the step position admits any operator object
])
def test_hyperparameter_schema(hyperparams, valid):
    assert ops.HyperparamValidator(glevo._hyperparams_schema).is_valid(hyperparams) is valid


def test_input_schemas():
    fit, predict = ops.HyperparamValidator(glevo._input_fit_schema), ops.HyperparamValidator(glevo._input_predict_schema)
    assert fit.is_valid({"X": [[1, 2], [3, 4]], "y": None}) and fit.is_valid({"X": [1, 2]})
    assert not fit.is_valid({"y": [1]}) and not fit.is_valid({"X": [1], "sample_weight": [1]})
    assert predict.is_valid({"X": np.zeros((3, 2))}) and not predict.is_valid({"X": [1], "y": [1]})
    assert ops.HyperparamValidator(glevo._output_predict_schema).is_valid([1, -1, 1])


def test_implementation_forwards_to_one_wrapped_pipeline(recorder):
    impl = glevo._TSADPipelineImpl([("model", None)], memory="m", verbose=True)
    assert vars(impl) == {"_wrapped_model": impl._wrapped_model}
    assert recorder.calls == [("init", (), [("steps", [("model", None)]), ("memory", "m"), ("verbose", True)])]
    X, y = np.zeros((4, 1)), np.ones(4)
    assert impl.fit(X, y, model__sample_weight=y) is impl
    recorder.fit_result = impl._wrapped_model          # whatever the pipeline's fit returns
    assert impl.fit(X) is impl
    assert impl.predict() == "predictions"
    impl.predict(X, prediction_type="batch")
    assert recorder.calls[1:] == [("fit", (X, y), {"model__sample_weight": y}), ("fit", (X, None), {}),
                                  ("predict", (None,), {}), ("predict", (X,), {"prediction_type": "batch"})]


@pytest.mark.parametrize("call", [
    lambda: glevo._TSADPipelineImpl(),
    lambda: glevo._TSADPipelineImpl([], "extra"),
])
def test_wrong_construction_never_reaches_the_pipeline(recorder, call):
    with pytest.raises(TypeError):
        call()
    assert recorder.calls == []


def test_wrong_calls_raise_type_error(recorder):
    impl = glevo._TSADPipelineImpl([])
    for call in (impl.fit, lambda: impl.fit(1, 2, 3), lambda: impl.predict(1, 2)):
        with pytest.raises(TypeError):
            call()
    assert [c[0] for c in recorder.calls] == ["init"]


def test_operator_flags_a_planted_spike_with_an_operator_step():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(200, 2))
    X[150] = [8.0, 8.0]
    configured = glevo.TSADPipeline(steps=[("scale", ops.make_operator(StandardScaler)),
                                           ("lof", LocalOutlierFactor(n_neighbors=20, novelty=True,
                                                                      contamination=0.005))])
    labels = configured.fit(X).predict(X)
    assert labels[150] == -1 and (labels == -1).sum() <= 2
    with pytest.raises(ValueError, match="operator TSADPipeline.*'steps'"):
        glevo.TSADPipeline(steps=[("lof",)])
