"""The single-series and several-series row-mean-centred window transformers as model-search
operators."""
import numpy as np
import pytest

from divevi_ro_zera.pivra import metun, raemek
from operator_recording import wrap_with_recorder
from operator_schema_checks import assert_cases, hyperparams_of

TWINS = [(metun, "_WindowStandardRowMeanCenterMTSImpl"), (raemek, "_WindowStandardRowMeanCenterUTSImpl")]
IDS = ["several series", "one series"]
SERIES = np.cumsum(np.random.default_rng(9).normal(size=(40, 2)), axis=0) + 50.0


def standardised_windows(x, y, lookback):
    """Naive reference: rows lookback-1 .. n-2 of one series, each window and the next target
    scaled by the window's mean and population deviation."""
    features, targets = [], []
    for row in range(lookback - 1, len(x) - 1):
        window = x[row - lookback + 1:row + 1]
        mean, std = window.mean(), window.std()
        features.append((window - mean) / std)
        targets.append([(y[row + 1] - mean) / std])
    return np.array(features), np.array(targets)


@pytest.mark.parametrize("module, impl_name", TWINS, ids=IDS)
def test_construction_and_forwarding(monkeypatch, module, impl_name):
    impl_class = getattr(module, impl_name)
    impl = impl_class()
    assert impl._hyperparams == {"lookback_window": 10, "prediction_horizon": 1}
    assert list(impl._hyperparams) == ["lookback_window", "prediction_horizon"]
    wrapped = impl._wrapped_model
    assert (wrapped.lookback_window, wrapped.prediction_horizon, wrapped.random_state) == (10, 1, 42)
    for value in (0, -3):
        assert impl_class(lookback_window=value)._wrapped_model.lookback_window == value
    recorder = wrap_with_recorder(monkeypatch, module, fit_result="not the operator")
    impl = impl_class(4, 2)
    assert impl.fit("X") is impl and impl.fit(X="X", y="y") is impl
    assert impl.transform("X") == "transformed"
    impl.transform("X", "y")
    assert recorder.calls == [("init", (), [("lookback_window", 4), ("prediction_horizon", 2)]),
                              ("fit", ("X", None), {}), ("fit", ("X", "y"), {}),
                              ("transform", ("X", None), {}), ("transform", ("X", "y"), {})]
    with pytest.raises(TypeError):
        impl_class(4, 2, 42)
    with pytest.raises(TypeError):
        impl_class(random_state=1)
    with pytest.raises(TypeError):
        impl.transform("X", "y", "z")


def test_single_series_windows_match_the_naive_reference():
    x = SERIES[:, 0]
    impl = raemek._WindowStandardRowMeanCenterUTSImpl(lookback_window=4)
    before = impl.transform(x, x)
    assert impl.fit(x) is impl
    features, targets = impl.transform(x, x)
    expected_features, expected_targets = standardised_windows(x, x, 4)
    assert features.shape == (36, 4) and targets.shape == (36, 1)
    np.testing.assert_allclose(features, expected_features, rtol=1e-12)
    np.testing.assert_allclose(targets, expected_targets, rtol=1e-12)
    np.testing.assert_array_equal(before[0], features)
    np.testing.assert_array_equal(before[1], targets)
    features, targets = impl.transform(x)
    assert features.shape == (40, 4) and targets is None
    assert raemek._WindowStandardRowMeanCenterUTSImpl(4, 2).transform(x)[1] is None


def test_several_series_windows_join_the_per_series_windows():
    impl = metun._WindowStandardRowMeanCenterMTSImpl(lookback_window=5)
    assert impl.fit(SERIES) is impl
    features, targets = impl.transform(SERIES, SERIES)
    assert features.shape == (35, 10) and targets.shape == (35, 2)
    for i in range(2):
        expected_features, expected_targets = standardised_windows(SERIES[:, i], SERIES[:, i], 5)
        np.testing.assert_allclose(features[:, 5 * i:5 * i + 5], expected_features, rtol=1e-12)
        np.testing.assert_allclose(targets[:, [i]], expected_targets, rtol=1e-12)
    features, targets = impl.transform(SERIES)
    assert features.shape == (40, 10) and targets is None
    with pytest.raises(IndexError):
        metun._WindowStandardRowMeanCenterMTSImpl().fit(SERIES[:, 0])


def test_several_series_before_fit_returns_its_input(capsys):
    impl = metun._WindowStandardRowMeanCenterMTSImpl()
    y = SERIES[:, :1]
    result = impl.transform(SERIES, y)
    assert result[0] is SERIES and result[1] is y
    assert capsys.readouterr().out == "ERROR: row_transformers is None\n"


@pytest.mark.parametrize("module, impl_name", TWINS, ids=IDS)
def test_operators_run_through_pivra(module, impl_name):
    operator = getattr(module, impl_name[1:-len("Impl")])
    trained = operator(lookback_window=3, prediction_horizon=1).fit(SERIES)
    features, targets = trained.transform(SERIES)
    assert features.shape == (40, 6) and targets is None
    y = SERIES if module is metun else SERIES[:, 0]
    features, targets = trained.transform(SERIES, y)
    assert features.shape == (37, 6) and targets.shape == (37, np.ndim(y))


@pytest.mark.parametrize("module", [metun, raemek], ids=IDS)
def test_schema_cases(module):
    params = hyperparams_of(module)
    assert params["required"] == ["prediction_horizon"] and params["relevantToOptimizer"] == ["lookback_window"]
    assert_cases(module._hyperparams_schema, [
        ({"prediction_horizon": 1}, True),
        ({"lookback_window": 10, "prediction_horizon": 1}, True),
        ({"lookback_window": 0, "prediction_horizon": -1}, True),
        ({"lookback_window": -3, "prediction_horizon": 2}, True),
        ({"lookback_window": None, "prediction_horizon": 1}, False),
        ({"lookback_window": 2.5, "prediction_horizon": 1}, False),
        ({"lookback_window": 5}, False),
        ({"prediction_horizon": 1, "random_state": 42}, False),
    ])
    assert_cases(module._input_fit_schema, [({"X": [1.0, 2.0]}, True), ({"X": [[1.0]], "y": [1.0]}, True),
                                            ({"y": [1.0]}, False)])
    assert_cases(module._input_transform_schema, [({"X": [[1.0]], "y": [1.0]}, True), ({"X": [[1.0]]}, False),
                                                  ({"X": [[1.0]], "y": None, "z": 0}, False)])


def test_output_schemas_of_the_twins():
    assert list(metun._output_transform_schema) == ["description", "type", "items"]
    assert_cases(metun._output_transform_schema, [([[1.0, 2.0]], True), ([1.0], False), ("pair", False)])
    assert list(raemek._output_transform_schema) == ["description", "pivraType"]
    assert_cases(raemek._output_transform_schema, [([[1.0]], True), ("pair", True), (None, True)])
