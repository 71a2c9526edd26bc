"""The per-target trend-residual forecaster as a model-search operator: its configuration,
its forwarding, its schemas and real runs against the bare forecaster."""
import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas as PerTargetPlasnas
from divevi_ro_zera.drelm.estimators.time_series.models.Plasnas import Plasnas as ForecasterClass
from divevi_ro_zera.pivra import ziska
from operator_recording import wrap_with_recorder
from operator_schema_checks import assert_cases, hyperparams_of

DEFAULTS = {"time_column": -1, "feature_columns": [0], "target_columns": [0], "trend": "Linear",
            "residual": "Linear", "lookback_win": "auto", "prediction_win": 12, "n_jobs": -1}


@pytest.fixture
def recorder(monkeypatch):
    return wrap_with_recorder(monkeypatch, ziska, fit_result="not the operator")


def series(rows=100):
    rng = np.random.default_rng(7)
    t = np.arange(rows)
    return np.column_stack([10 + 0.1 * t + np.sin(2 * np.pi * t / 12) + 0.1 * rng.normal(size=rows),
                            rng.normal(size=rows),
                            5 - 0.03 * t + np.cos(2 * np.pi * t / 6) + 0.1 * rng.normal(size=rows)])


def test_defaults_reach_the_wrapped_class_as_eight_keywords(recorder):
    impl = ziska._PlasnasImpl()
    assert impl._hyperparams == DEFAULTS and list(impl._hyperparams) == list(DEFAULTS)
    assert recorder.calls == [("init", (), list(DEFAULTS.items()))]


def test_the_wrapped_forecaster_keeps_its_configuration():
    impl = ziska._PlasnasImpl(trend="Mean")
    impl._hyperparams["trend"] = "Poly"
    assert impl._wrapped_model.trend == "Mean"
    assert impl._wrapped_model.get_params()["prediction_win"] == 12


def test_column_lists_none_becomes_a_new_column_zero_list(recorder):
    first, second = ziska._PlasnasImpl(), ziska._PlasnasImpl()
    assert first._hyperparams["feature_columns"] is not second._hyperparams["feature_columns"]
    assert first._hyperparams["target_columns"] is not first._hyperparams["feature_columns"]
    empty, chosen = [], [1, 2]
    ziska._PlasnasImpl(feature_columns=empty, target_columns=chosen)
    built = dict(recorder.calls[-1][2])
    assert built["feature_columns"] is empty and built["target_columns"] is chosen
    positional = ziska._PlasnasImpl(0, None, [2], "Mean", "GeneralizedMean", 5, 3, 2)
    assert positional._hyperparams == {"time_column": 0, "feature_columns": [0], "target_columns": [2],
                                       "trend": "Mean", "residual": "GeneralizedMean", "lookback_win": 5,
                                       "prediction_win": 3, "n_jobs": 2}


def test_methods_forward_their_arguments_unchanged(recorder):
    impl = ziska._PlasnasImpl()
    X, y = np.zeros((3, 1)), np.ones(3)
    assert impl.fit(X, y) is impl
    assert impl.predict() == "predictions"
    impl.predict(X, prediction_type="sliding", supporting_features=y)
    assert impl.predict_proba() == "probabilities"
    impl.predict_proba(X)
    assert recorder.calls[1:] == [("fit", (X, y), {}), ("predict", (None,), {}),
                                  ("predict", (X,), {"prediction_type": "sliding", "supporting_features": y}),
                                  ("predict_proba", (None,), {}), ("predict_proba", (X,), {})]
    with pytest.raises(TypeError):
        impl.predict_proba(X, prediction_type="sliding")
    with pytest.raises(TypeError):
        impl.fit(X)
    with pytest.raises(TypeError):
        ziska._PlasnasImpl(prediction_horizon=3)
    assert len(recorder.calls) == 6


def test_operator_forecasts_as_the_bare_per_target_forecaster():
    X = series()
    op = ziska.Plasnas(feature_columns=[0, 1, 2], target_columns=[0, 2], prediction_win=6, n_jobs=1)
    trained = op.fit(X[:90], None)
    reference = PerTargetPlasnas(feature_columns=[0, 1, 2], target_columns=[0, 2], pred_win=6).fit(X[:90])
    assert type(trained.impl._wrapped_model) is ForecasterClass
    np.testing.assert_array_equal(trained.predict(), reference.predict())
    np.testing.assert_array_equal(trained.predict(X[90:], prediction_type="sliding"),
                                  reference.predict(X[90:], prediction_type="sliding"))
    np.testing.assert_array_equal(trained.predict_proba(None), reference.predict_proba())
    assert trained.predict_proba(None).shape == (6, 2, 2)


def test_operator_defaults_forecast_column_zero_and_errors_pass_through():
    X = series()
    impl = ziska._PlasnasImpl(trend="Mean", residual="GeneralizedMean")
    assert impl.fit(X, None) is impl
    reference = PerTargetPlasnas(trend="Mean", residual="GeneralizedMean").fit(X)
    np.testing.assert_array_equal(impl.predict(), reference.predict())
    assert impl.predict().shape == (12, 1)
    with pytest.raises(Exception, match="prediction type not supported"):
        impl.predict(prediction_type="rolling")
    with pytest.raises(Exception, match="invalid lookback window!"):
        ziska._PlasnasImpl(lookback_win="24")
    with pytest.raises(Exception, match="not present in `feature_col_index`"):
        ziska._PlasnasImpl(feature_columns=[], target_columns=[1]).fit(X, None)


def test_hyperparameter_schema_cases():
    params = hyperparams_of(ziska)
    assert params["required"] == list(DEFAULTS) and params["relevantToOptimizer"] == ["trend", "residual"]
    assert params["properties"]["residual"]["description"] == "Estimator to use for the residuals"
    assert_cases(ziska._hyperparams_schema, [
        ({}, False),
        (DEFAULTS, True),
        ({**DEFAULTS, "n_jobs": 1}, True),
        ({**DEFAULTS, "n_jobs": 0}, False),
        ({**DEFAULTS, "n_jobs": -2}, False),
        ({**DEFAULTS, "residual": "GeneralizedMean"}, True),
        ({**DEFAULTS, "residual": "Mean"}, False),
        ({**DEFAULTS, "trend": "Poly"}, True),
        ({**DEFAULTS, "trend": "Difference"}, False),
        ({**DEFAULTS, "lookback_win": 24}, True),
        ({**DEFAULTS, "lookback_win": "24"}, False),
        ({**DEFAULTS, "target_columns": None}, True),
        ({**DEFAULTS, "target_columns": [0, 2]}, True),
        ({**DEFAULTS, "feature_columns": [0.5]}, False),
        ({**DEFAULTS, "prediction_win": 2.5}, False),
        ({**DEFAULTS, "pred_win": 12}, False),
    ])


def test_data_schema_cases():
    assert list(ziska._input_fit_schema) == ["type", "required", "additionalProperties", "properties"]
    assert list(ziska._input_predict_schema) == ["type", "additionalProperties", "required", "properties"]
    assert ziska._input_predict_schema == ziska._input_predict_proba_schema
    assert ziska._input_predict_schema is not ziska._input_predict_proba_schema
    assert ziska._output_predict_schema == ziska._output_predict_proba_schema
    assert_cases(ziska._input_fit_schema, [
        ({"X": [[1.0, 2.0]], "y": None}, True),
        ({"X": [1.0, 2.0], "y": [1.0]}, True),
        ({"X": [[1.0, 2.0]]}, False),
        ({"X": None, "y": None}, False),
    ])
    for schema in (ziska._input_predict_schema, ziska._input_predict_proba_schema):
        assert_cases(schema, [
            ({"X": None}, True),
            ({"X": [1.0, 2.0]}, True),
            ({"X": [[1.0], [2.0]]}, True),
            ({}, False),
            ({"X": None, "y": None}, False),
            ({"X": 3.0}, False),
        ])
    for schema in (ziska._output_predict_schema, ziska._output_predict_proba_schema):
        assert_cases(schema, [([1.0, 2.0], True), ([[1.0], [2.0]], True), (1.0, False)])
