"""The point-wise bounded anomaly operator: schema, constraint, forwarding and a real run."""
import json

import jsonschema
import numpy as np
import pytest

import pivra.operators as ops
from divevi_ro_zera.anomaly_detection.estimators.morlix import kumoul as detectors
from divevi_ro_zera.pivra import besour, kumoul
from operator_recording import wrap_with_recorder

NAMES = ["confidence_interval", "algorithm", "algorithm_type", "ts_icol_loc", "log_transform", "lookback_win",
         "target_column_indices", "feature_column_indices", "error_history_length", "use_full_error_history",
         "error_horizon_length", "max_anomaly_count", "update_with_anomaly", "run_mode"]
DEFAULTS = [0.95, "hw", "additive", -1, False, 1, -1, -1, 2, False, 2, -1, True, "test"]
FIRST, CONSTRAINT = kumoul._hyperparams_schema["allOf"]


def with_defaults(**changes):
    return dict(zip(NAMES, DEFAULTS)) | changes


@pytest.fixture
def recorder(monkeypatch):
    return wrap_with_recorder(monkeypatch, kumoul, fit_result="ignored")


def test_module_frame_and_schema():
    assert kumoul.model_to_be_wrapped is detectors.PointwiseBoundedAnomalyDetector
    assert kumoul.PointwiseBoundedAnomalyDetector.impl_class() is kumoul._PointwiseBoundedAnomalyDetectorImpl
    assert kumoul.RUNMODE_TEST == "test" and kumoul.get_schema_lookback_win is besour.get_schema_lookback_win
    combined = kumoul._combined_schemas
    jsonschema.Draft4Validator.check_schema(combined)
    assert list(json.loads(json.dumps(combined))) == ["$schema", "description", "documentation_url", "import_from",
                                                     "type", "tags", "properties"]
    assert [combined["properties"][k] is getattr(kumoul, f"_{k}_schema")
            for k in ("hyperparams", "input_fit", "input_predict", "output_predict")] == [True] * 4
    assert combined["import_from"] == detectors.__name__
    assert FIRST["required"] == list(FIRST["properties"]) == NAMES and FIRST["relevantToOptimizer"] == []
    assert [FIRST["properties"][n]["default"] for n in NAMES] == DEFAULTS
    assert FIRST["properties"]["lookback_win"] == besour.get_schema_lookback_win(1)
    assert FIRST["properties"]["target_column_indices"] == besour.get_schema_target_columns(-1)
    assert FIRST["properties"]["feature_column_indices"] == besour.get_schema_feature_columns(-1)
    assert CONSTRAINT["description"] == "use_full_error_history can only be specified for arima or hw algorithms"


def test_long_descriptions():
    properties = FIRST["properties"]
    for name, length, lines, indent in [("algorithm", 1836, 16, 16), ("algorithm_type", 1251, 16, 16),
                                        ("ts_icol_loc", 410, 4, 0), ("use_full_error_history", 532, 9, 0)]:
        text = properties[name]["description"]
        assert (len(text), text.count("\n") + 1) == (length, lines), name
        assert all(len(line) - len(line.lstrip(" ")) == indent for line in text.split("\n")[1:]), name
    assert properties["algorithm_type"]["description"].startswith(
        "(HoltWinters(hw) ONLY, i.e. when algorithm=morlix.Forecasters.hw or algorithm='hw')")
    assert "y(t+h) = (L(t) + t* H(t)) * S(t+h)" in properties["algorithm_type"]["description"]
    assert properties["error_history_length"]["description"] == " (hw ONLY)"


ALGORITHMS = FIRST["properties"]["algorithm"]["enum"]


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("full_history", [True, False])
def test_full_error_history_only_for_arima_and_holt_winters(algorithm, full_history):
    allowed = algorithm in ("hw", "arima") or not full_history
    hyperparams = with_defaults(algorithm=algorithm, use_full_error_history=full_history)
    assert jsonschema.Draft4Validator(CONSTRAINT).is_valid(hyperparams) is allowed
    assert ops.HyperparamValidator(kumoul._hyperparams_schema).is_valid(hyperparams) is allowed
    if allowed:
        kumoul.PointwiseBoundedAnomalyDetector(algorithm=algorithm, use_full_error_history=full_history)
    else:
        with pytest.raises(ValueError, match="can only be specified for arima or hw"):
            kumoul.PointwiseBoundedAnomalyDetector(algorithm=algorithm, use_full_error_history=full_history)


@pytest.mark.parametrize("changes, valid", [
    ({"ts_icol_loc": [0]}, True), ({"ts_icol_loc": []}, True), ({"ts_icol_loc": 0}, False),
    ({"ts_icol_loc": -2}, False), ({"log_transform": None}, True), ({"algorithm_type": None}, True),
    ({"run_mode": "integration"}, True), ({"run_mode": "production"}, False),
    ({"confidence_interval": 7.5}, True), ({"error_history_length": -3}, True),
    ({"error_horizon_length": 10 ** 6}, True), ({"max_anomaly_count": -100}, True),
    ({"error_history_length": 2.5}, False), ({"lookback_win": 0}, False),
    ({"target_column_indices": [0, 2]}, True), ({"feature_column_indices": -2}, False),
])
def test_hyperparameter_schema_cases(changes, valid):
    assert ops.HyperparamValidator(kumoul._hyperparams_schema).is_valid(with_defaults(**changes)) is valid


def test_missing_or_extra_names_fail_the_schema_though_the_constructor_takes_extras(recorder):
    validator = ops.HyperparamValidator(kumoul._hyperparams_schema)
    incomplete = with_defaults()
    del incomplete["run_mode"]
    assert not validator.is_valid(incomplete) and not validator.is_valid(with_defaults(window=3))
    kumoul._PointwiseBoundedAnomalyDetectorImpl(window=3)
    assert recorder.calls[0][2][-1] == ("window", 3)
    with pytest.raises(ValueError, match="operator PointwiseBoundedAnomalyDetector.*'window' was unexpected"):
        kumoul.PointwiseBoundedAnomalyDetector(window=3)


def test_constructor_passes_the_hyperparameters_by_keyword_in_order(recorder):
    impl = kumoul._PointwiseBoundedAnomalyDetectorImpl()
    assert vars(impl) == {"_wrapped_model": impl._wrapped_model}
    positional = [0.9, "bats", None, [0], None, 3, [1], [0], 4, True, 5, 6, False, "integration"]
    kumoul._PointwiseBoundedAnomalyDetectorImpl(*positional, extra="x")
    assert recorder.calls == [("init", (), list(zip(NAMES, DEFAULTS))),
                              ("init", (), list(zip(NAMES, positional)) + [("extra", "x")])]
    with pytest.raises(TypeError):
        kumoul._PointwiseBoundedAnomalyDetectorImpl(*positional, "fifteenth")
    assert len(recorder.calls) == 2


def test_fit_and_predict_forward_to_the_detector(recorder):
    impl = kumoul._PointwiseBoundedAnomalyDetectorImpl()
    X = np.zeros((3, 1))
    assert impl.fit(X) is impl and impl.fit(X, X, False, verbose=1) is impl
    assert impl.predict() == "predictions" and impl.predict(X) == "predictions"
    assert recorder.calls[1:] == [("fit", (X, None, True), {}), ("fit", (X, X, False), {"verbose": 1}),
                                  ("predict", (None,), {}), ("predict", (X,), {})]
    for call in (impl.fit, lambda: impl.fit(X, X, True, 4), lambda: impl.predict(X, X), lambda: impl.predict(y=X)):
        with pytest.raises(TypeError):
            call()
    assert len(recorder.calls) == 5


@pytest.mark.parametrize("hyperparams", [{}, {"algorithm": "bats"}])
def test_operator_flags_a_planted_spike(hyperparams):
    rng = np.random.default_rng(0)
    t = np.arange(300.0)
    X = (10 + np.sin(2 * np.pi * t / 24) + 0.1 * rng.normal(size=300))[:, None]
    X[250] += 6.0
    trained = kumoul.PointwiseBoundedAnomalyDetector(**hyperparams).fit(X[:200])
    labels = np.asarray(trained.predict(X[200:])).ravel()
    assert labels.shape == (100,) and set(labels) <= {-1, 1}
    assert list(np.flatnonzero(labels == -1) + 200) == [250]
