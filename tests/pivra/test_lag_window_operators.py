"""The multi-series and the small-data lag-window transformers as model-search operators."""
import numpy as np
import pytest

from divevi_ro_zera.pivra import brebos, vistes
from divevi_ro_zera.sklearn.kodrel import WindowTransformerMTS
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer
from operator_recording import wrap_with_recorder
from operator_schema_checks import assert_cases, hyperparams_of

RNG = np.random.default_rng(5)
X10, Y10 = RNG.normal(size=(10, 2)), RNG.normal(size=(10, 2))


@pytest.mark.parametrize("module, impl_name, defaults", [
    (vistes, "_WindowTransformerMTSImpl", {"lookback_window": None, "prediction_horizon": 1}),
    (brebos, "_SmallDataWindowTransformerImpl", {"lookback_window": None, "cache_last_window_trainset": False}),
])
def test_construction_and_forwarding(monkeypatch, module, impl_name, defaults):
    impl_class = getattr(module, impl_name)
    impl = impl_class()
    assert impl._hyperparams == defaults and list(impl._hyperparams) == list(defaults)
    assert {name: getattr(impl._wrapped_model, name) for name in defaults} == defaults
    recorder = wrap_with_recorder(monkeypatch, module, fit_result="not the operator")
    impl = impl_class(7, True)
    assert impl.fit("X") is impl and impl.fit("X", "y") is impl
    assert impl.transform("X") == "transformed"
    assert recorder.calls == [("init", (), list(zip(defaults, (7, True)))), ("fit", ("X", None), {}),
                              ("fit", ("X", "y"), {}),
                              ("transform", ("X", None) if module is vistes else ("X",), {})]
    with pytest.raises(TypeError):
        impl_class(1, 2, 3)
    with pytest.raises(TypeError):
        impl.fit("X", "y", "z")


def test_window_transformer_forwards_x_and_y():
    impl = vistes._WindowTransformerMTSImpl(lookback_window=3)
    features, targets = impl.fit(X10).transform(X10)
    assert features.shape == (10, 6) and features.dtype == np.float64 and targets is None
    np.testing.assert_array_equal(features, WindowTransformerMTS(3).transform(X10)[0])

    features, targets = impl.transform(X10, Y10)
    assert features.shape == (7, 6) and targets.shape == (7, 2)
    # Rows 2 .. 8: the three latest values of each series, then the next value of its target.
    for k, row in enumerate(range(2, 9)):
        np.testing.assert_array_equal(features[k], np.concatenate([X10[row - 2:row + 1, 0], X10[row - 2:row + 1, 1]]))
        np.testing.assert_array_equal(targets[k], Y10[row + 1])


def test_window_transformer_without_a_window_fails_at_transform(raises_message):
    impl = vistes._WindowTransformerMTSImpl()
    assert impl.fit(X10) is impl
    with raises_message("DIVEVIROZERA0008E", kind=ValueError):
        impl.transform(X10)


def test_window_transformer_operator_through_pivra():
    trained = vistes.WindowTransformerMTS(lookback_window=4, prediction_horizon=1).fit(X10)
    features, targets = trained.transform(X10)
    assert features.shape == (10, 8) and targets is None
    features, targets = trained.transform(X10, Y10)
    assert features.shape == (6, 8) and targets.shape == (6, 2)


def test_small_data_transformer_settles_its_window_at_fit():
    series = np.cumsum(np.random.default_rng(1).normal(size=(100, 6)), axis=0)
    for columns, window in ((3, 30), (6, 20)):
        impl = brebos._SmallDataWindowTransformerImpl()
        assert impl.fit(series[:, :columns]) is impl
        assert impl._wrapped_model.lookback_window == window and impl._hyperparams["lookback_window"] is None
    impl = brebos._SmallDataWindowTransformerImpl().fit(series[:, :3])
    lags = impl.transform(series[:, :3])
    assert lags.shape == (100, 90)
    # The oldest lag block of row r is row r - 29: missing for the first 29 rows only.
    assert np.isnan(lags[:29, :3]).all() and not np.isnan(lags[29:]).any()
    np.testing.assert_array_equal(lags[29:, :3], series[:71, :3])
    np.testing.assert_array_equal(lags[:, 87:], series[:, :3])


def test_small_data_transformer_keeps_the_last_training_window():
    series = np.cumsum(np.random.default_rng(2).normal(size=(123, 2)), axis=0)
    impl = brebos._SmallDataWindowTransformerImpl(lookback_window=5, cache_last_window_trainset=True)
    impl.fit(series[:100])
    following = impl.transform(series[100:120])
    assert following.shape == (20, 10) and not np.isnan(following).any()
    np.testing.assert_array_equal(following, SmallDataWindowTransformer(5).transform(series[:120])[100:])
    training = impl.transform(series[:100])
    assert training.shape == (100, 10)
    assert np.isnan(training[:4]).any(axis=1).all() and not np.isnan(training[4:]).any()
    three = impl.transform(series[100:103])
    assert three.shape == (3, 10) and not np.isnan(three).any()


def test_small_data_transformer_takes_x_alone():
    impl = brebos._SmallDataWindowTransformerImpl(lookback_window=2).fit(X10)
    with pytest.raises(TypeError):
        impl.transform(X10, Y10)
    with pytest.raises(TypeError):
        brebos._SmallDataWindowTransformerImpl().transform(X10)
    with pytest.raises(ValueError):  # no training rows kept yet
        brebos._SmallDataWindowTransformerImpl(cache_last_window_trainset=True, lookback_window=2).transform(X10)
    trained = brebos.SmallDataWindowTransformer(lookback_window=2).fit(X10)
    assert trained.transform(X10).shape == (10, 4)


def test_window_transformer_schema_cases():
    params = hyperparams_of(vistes)
    assert params["required"] == ["prediction_horizon"] and params["relevantToOptimizer"] == ["lookback_window"]
    assert_cases(vistes._hyperparams_schema, [
        ({"prediction_horizon": 1}, True),
        ({"lookback_window": 5, "prediction_horizon": 1}, True),
        ({"lookback_window": None, "prediction_horizon": 2}, True),
        ({"lookback_window": 2.5, "prediction_horizon": 1}, False),
        ({"lookback_window": "5", "prediction_horizon": 1}, False),
        ({"lookback_window": 5}, False),
        ({"prediction_horizon": 1, "random_state": 42}, False),
    ])
    for schema in (vistes._input_fit_schema, vistes._input_transform_schema):
        assert list(schema) == ["type", "required", "additionalProperties", "properties"]
        assert_cases(schema, [
            ({"X": [[1.0, 2.0]]}, True),
            ({"X": [1.0], "y": [[1.0]]}, True),
            ({"y": [1.0]}, False),
            ({"X": [[1.0]], "z": 1}, False),
        ])


def test_small_data_transformer_schema_cases():
    params = hyperparams_of(brebos)
    assert params["required"] == ["lookback_window", "cache_last_window_trainset"]
    assert params["relevantToOptimizer"] == ["lookback_window"]
    assert_cases(brebos._hyperparams_schema, [
        ({"lookback_window": 5, "cache_last_window_trainset": True}, True),
        ({"lookback_window": None, "cache_last_window_trainset": False}, True),
        ({"lookback_window": 2.5, "cache_last_window_trainset": False}, False),
        ({"lookback_window": 5, "cache_last_window_trainset": 1}, False),
        ({"lookback_window": 5, "cache_last_window_trainset": "true"}, False),
        ({"lookback_window": 5}, False),
        ({"lookback_window": 5, "cache_last_window_trainset": True, "prediction_horizon": 1}, False),
    ])
    assert_cases(brebos._input_fit_schema, [({"X": [[1.0]], "y": None}, True), ({"X": [[1.0]]}, True)])
    assert_cases(brebos._input_transform_schema, [({"X": [[1.0]]}, True), ({"X": [[1.0]], "y": None}, False)])
    assert_cases(brebos._output_transform_schema, [([[1.0, None]], True), ([1.0], False)])
