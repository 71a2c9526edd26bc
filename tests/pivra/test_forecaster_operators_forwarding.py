"""The implementation classes of the forecaster and row-standardiser operators build one wrapped object
from their hyperparameters and hand every call on to it unchanged (checked with the recording double)."""
import numpy as np
import pytest
from forecaster_operator_cases import ESTIMATORS, OPERATORS, WITH_PREDICT_PROBA, recording  # noqa: F401

import pivra.operators


def _impl(module, name):
    return getattr(module, OPERATORS[name][1])


def _inits(recorder):
    return [call for call in recorder.calls if call[0] == "init"]


@pytest.mark.parametrize("name", OPERATORS)
def test_construction_passes_every_hyperparameter_by_keyword(recording, name):
    module, recorder = recording(name)
    _, _, given, expected = OPERATORS[name]
    impl = _impl(module, name)(**given)
    assert isinstance(impl._wrapped_model, recorder)
    assert recorder.calls == [("init", (), list(expected.items()))]
    assert list(impl._hyperparams.items()) == list(expected.items())


@pytest.mark.parametrize("name", OPERATORS)
def test_fit_returns_the_implementation_object(recording, name):
    module, recorder = recording(name, fit_result="the wrapped fit's result")
    impl = _impl(module, name)(**OPERATORS[name][2])
    wrapped = impl._wrapped_model
    X, y = np.ones((4, 3)), np.zeros(4)
    assert impl.fit(X, y) is impl
    assert impl.fit(X=X, y=y) is impl
    assert recorder.calls[1:] == [("fit", (X, y), {})] * 2
    if name in ESTIMATORS:
        with pytest.raises(TypeError):
            impl.fit(X)
    else:
        assert impl.fit(X) is impl and recorder.calls[-1] == ("fit", (X, None), {})
    with pytest.raises(TypeError):
        impl.fit(X, y, "third")
    assert impl._wrapped_model is wrapped and len(_inits(recorder)) == 1


@pytest.mark.parametrize("name", ESTIMATORS)
def test_predict_passes_x_positionally_and_keywords_by_name(recording, name):
    module, recorder = recording(name)
    impl = _impl(module, name)(**OPERATORS[name][2])
    X = [[1.0], [2.0]]
    assert impl.predict() == "predictions"
    assert impl.predict(X, prediction_type="sliding", prediction_horizon=5) == "predictions"
    assert impl.predict(X=X) == "predictions"
    assert recorder.calls[1:] == [("predict", (None,), {}),
                                  ("predict", (X,), {"prediction_type": "sliding", "prediction_horizon": 5}),
                                  ("predict", (X,), {})]
    assert not hasattr(impl, "transform")


@pytest.mark.parametrize("name", ESTIMATORS)
def test_predict_proba_takes_x_alone(recording, name):
    module, recorder = recording(name)
    impl = _impl(module, name)(**OPERATORS[name][2])
    if name not in WITH_PREDICT_PROBA:
        assert not hasattr(impl, "predict_proba")
        return
    assert impl.predict_proba() == "probabilities"
    assert impl.predict_proba([1.0]) == "probabilities"
    for call in (lambda: impl.predict_proba([1.0], prediction_horizon=5),
                 lambda: impl.predict_proba([1.0], prediction_type="forecast")):
        with pytest.raises(TypeError):
            call()
    assert recorder.calls[1:] == [("predict_proba", (None,), {}), ("predict_proba", ([1.0],), {})]


def test_row_standardiser_transform_passes_x_and_y(recording):
    module, recorder = recording("snelos")
    impl = module._StandardRowMeanCenterMTSImpl(lookback_window=2)
    X, y = np.ones((3, 4)), np.ones((3, 2))
    assert impl.transform(X) == "transformed"
    assert impl.transform(X, y) == "transformed"
    assert impl.transform(X=X, y=y) == "transformed"
    assert recorder.calls[1:] == [("transform", (X, None), {}), ("transform", (X, y), {}),
                                  ("transform", (X, y), {})]
    assert not hasattr(impl, "predict")
    with pytest.raises(TypeError):
        module._StandardRowMeanCenterMTSImpl(lookback_window=2, random_state=1)


@pytest.mark.parametrize("algorithm, algorithm_type, stored, label", [
    ("hw_multiplicative", "additive", ("hw", "multiplicative"), "MorlixForecaster_hw"),
    ("hw_additive", "multiplicative", ("hw", "additive"), "MorlixForecaster_hw"),
    ("hw_additive_extra", None, ("hw", "additive"), "MorlixForecaster_hw"),
    ("arimax_rsar", "additive", ("arimax_rsar", "additive"), "MorlixForecaster_arimax_rsar"),
    ("arimax_palr", None, ("arimax_palr", None), "MorlixForecaster_arimax_palr"),
    ("arimax", "multiplicative", ("arimax", "multiplicative"), "MorlixForecaster_arimax"),
    ("bats", "additive", ("bats", "additive"), "MorlixForecaster_bats"),
    ("HW_Multiplicative", "additive", ("HW", "Multiplicative"), "MorlixForecaster_HW"),
])
def test_engine_operator_splits_combined_algorithm_names(recording, algorithm, algorithm_type, stored, label):
    module, recorder = recording("bridreis")
    impl = module._MorlixForecasterImpl(algorithm=algorithm, algorithm_type=algorithm_type)
    assert (impl._hyperparams["algorithm"], impl._hyperparams["algorithm_type"]) == stored
    passed = dict(recorder.calls[0][2])
    assert (passed["algorithm"], passed["algorithm_type"]) == stored
    assert impl.viz_label() == label


def test_engine_operator_further_keywords_and_non_text_algorithms(recording):
    module, recorder = recording("bridreis")
    impl = module._MorlixForecasterImpl(feature_column_indices=[1, 2], difference_all_data=False)
    assert list(impl._hyperparams)[21:] == ["feature_column_indices", "difference_all_data"]
    assert recorder.calls[0][2][21:] == [("feature_column_indices", [1, 2]), ("difference_all_data", False)]
    for algorithm in (None, 5):
        with pytest.raises(TypeError):
            module._MorlixForecasterImpl(algorithm=algorithm)
    with pytest.raises(TypeError):
        module._MorlixForecasterImpl(*range(22))
    assert len(_inits(recorder)) == 1
    impl._hyperparams["algorithm"] = 3
    with pytest.raises(TypeError):
        impl.viz_label()


@pytest.mark.parametrize("name", ["freivis", "snousvus", "kraeglan"])
def test_flatten_operators_store_look_ahead_columns_as_lists(recording, name):
    module, recorder = recording(name)
    impl_class = _impl(module, name)
    first, second = impl_class([0], [0], 10, 1), impl_class([0], [0], 10, 1)
    assert first._hyperparams["look_ahead_fcolumns"] == [] == second._hyperparams["look_ahead_fcolumns"]
    assert first._hyperparams["look_ahead_fcolumns"] is not second._hyperparams["look_ahead_fcolumns"]
    given = []
    impl_class([0], [0], 10, 1, look_ahead_fcolumns=given)
    assert dict(recorder.calls[-1][2])["look_ahead_fcolumns"] is given
    with pytest.raises(TypeError):
        impl_class([0], [0], 10)
    assert len(_inits(recorder)) == 3
    if name == "freivis":
        with pytest.raises(TypeError):
            impl_class([0], [0], 10, 1, multivariate_column_encoding=True)
    else:
        impl_class([0], [0], 10, 1, multivariate_column_encoding=True)
        assert dict(recorder.calls[-1][2])["multivariate_column_encoding"] is True


def test_trend_residual_operator_stores_missing_column_lists_as_column_zero(recording):
    module, recorder = recording("nagrei")
    first, second = module._GrebouImpl(), module._GrebouImpl(feature_columns=[], target_columns=None)
    assert first._hyperparams["feature_columns"] == [0] == first._hyperparams["target_columns"]
    assert first._hyperparams["feature_columns"] is not first._hyperparams["target_columns"]
    assert first._hyperparams["target_columns"] is not second._hyperparams["target_columns"]
    passed = dict(recorder.calls[1][2])
    assert passed["feature_columns"] == [] and passed["target_columns"] == [0]
    with pytest.raises(TypeError):
        module._GrebouImpl(n_jobs=2)


@pytest.mark.parametrize("name", OPERATORS)
def test_configured_operator_trains_and_applies_its_implementation(recording, name):
    module, recorder = recording(name)
    operator_name, impl_name, given, expected = OPERATORS[name]
    operator = getattr(module, operator_name)
    X, y = np.ones((5, 3)), np.ones((5, 1))
    trained = operator(**given).fit(X, y)
    assert type(trained.impl) is getattr(module, impl_name)
    assert recorder.calls[:2] == [("init", (), list(expected.items())), ("fit", (X, y), {})]
    if name in ESTIMATORS:
        assert trained.predict(X, prediction_type="sliding") == "predictions"
        assert recorder.calls[-1] == ("predict", (X,), {"prediction_type": "sliding"})
    else:
        assert trained.transform(X, y) == "transformed"
        assert recorder.calls[-1] == ("transform", (X, y), {})
