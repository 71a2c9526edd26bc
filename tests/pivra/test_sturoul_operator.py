"""The windowed wrapped regressor as a model-search operator: a regressor given as an
operator or an operator pipeline is trained as scikit-learn trains it."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.multioutput import MultiOutputRegressor
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import StandardScaler

import pivra.operators
from divevi_ro_zera.pivra import sturoul
from divevi_ro_zera.sklearn.miplin import QuenloWindowedWrappedRegressor
from operator_recording import wrap_with_recorder
from operator_schema_checks import assert_cases, hyperparams_of

LinearRegressionOp = pivra.operators.make_operator(LinearRegression)
StandardScalerOp = pivra.operators.make_operator(StandardScaler)
Impl = sturoul._QuenloWindowedWrappedRegressorImpl


@pytest.fixture
def data():
    rng = np.random.default_rng(11)
    X = rng.normal(size=(80, 4)) * [1.0, 5.0, 20.0, 0.5]
    Y = np.column_stack([X @ [1.0, -0.5, 0.1, 2.0], X @ [0.0, 0.3, -0.2, 1.0]]) + 0.1 * rng.normal(size=(80, 2))
    return X, Y


def test_an_operator_becomes_a_one_step_pipeline_that_predicts_as_scikit_learn(data):
    X, Y = data
    op = LinearRegressionOp(fit_intercept=True)
    impl = Impl(op, n_jobs=1)
    regressor = impl._hyperparams["regressor"]
    assert isinstance(regressor, Pipeline) and len(regressor.steps) == 1
    assert regressor.steps[0][1] is op.impl
    assert list(impl._hyperparams) == ["regressor", "n_jobs"] and impl._hyperparams["n_jobs"] == 1
    wrapped = impl._wrapped_model
    assert type(wrapped) is QuenloWindowedWrappedRegressor
    assert wrapped.regressor is regressor and wrapped.n_jobs == 1
    assert impl.fit(X, Y[:, 0]) is impl
    reference = LinearRegression().fit(X, Y[:, 0])
    np.testing.assert_allclose(impl.predict(X), reference.predict(X), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(op.impl.coef_, reference.coef_, rtol=1e-12)


def test_a_pipeline_becomes_its_export_and_several_targets_train_one_copy_each(data):
    X, Y = data
    pipeline = StandardScalerOp >> LinearRegressionOp
    assert isinstance(pipeline, pivra.operators.BasePipeline)
    impl = Impl(regressor=pipeline, n_jobs=2)
    regressor = impl._hyperparams["regressor"]
    assert [type(step) for _, step in regressor.steps] == [StandardScaler, LinearRegression]
    impl.fit(X, Y)
    assert isinstance(impl._wrapped_model.regressor_, MultiOutputRegressor)
    assert impl._wrapped_model.regressor_.n_jobs == 2
    reference = MultiOutputRegressor(make_pipeline(StandardScaler(), LinearRegression())).fit(X, Y)
    np.testing.assert_allclose(impl.predict(X), reference.predict(X), rtol=1e-10, atol=1e-10)

    exported = make_pipeline(LinearRegression())
    pipeline.export_to_sklearn_pipeline = lambda: exported
    assert Impl(pipeline)._hyperparams["regressor"] is exported


def test_the_operator_trains_through_pivra(data):
    X, Y = data
    trained = sturoul.QuenloWindowedWrappedRegressor(regressor=LinearRegressionOp(), n_jobs=None).fit(X, Y)
    reference = MultiOutputRegressor(LinearRegression()).fit(X, Y)
    np.testing.assert_allclose(trained.predict(X), reference.predict(X), rtol=1e-10, atol=1e-10)


def test_a_trainable_operator_wins_over_a_pipeline():
    class Both(pivra.operators.TrainableIndividualOp, pivra.operators.BasePipeline):
        def export_to_sklearn_pipeline(self):
            raise AssertionError("not an exported pipeline")

    both = Both("Both", LinearRegression)
    assert Impl(both)._hyperparams["regressor"].steps[0][1] is both.impl


def test_the_wrapped_class_gets_two_keywords_and_is_looked_up_at_construction(monkeypatch):
    recorder = wrap_with_recorder(monkeypatch, sturoul, fit_result="not the operator")
    impl = Impl(None, 4)
    assert type(impl._wrapped_model) is recorder
    assert impl.fit("X", "y") is impl
    assert impl.predict("X") == "predictions"
    impl.predict(X="X", horizon=2)
    assert recorder.calls == [("init", (), [("regressor", None), ("n_jobs", 4)]), ("fit", ("X", "y"), {}),
                              ("predict", ("X",), {}), ("predict", ("X",), {"horizon": 2})]


@pytest.mark.parametrize("n_jobs", [None, -1, 4, 0, "two"])
def test_n_jobs_reaches_the_wrapped_regressor_unchanged(n_jobs):
    impl = Impl(LinearRegressionOp(), n_jobs)
    assert impl._hyperparams["n_jobs"] is n_jobs and impl._wrapped_model.n_jobs is n_jobs


def test_without_a_regressor_fit_fails_in_the_wrapped_regressor(data):
    X, Y = data
    impl = Impl()
    assert impl._hyperparams == {"regressor": None, "n_jobs": None}
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'fit'"):
        impl.fit(X, Y[:, 0])


def test_a_plain_regressor_is_dropped_and_fit_says_why(data):
    X, Y = data
    impl = Impl(LinearRegression(), n_jobs=-1)
    assert impl._hyperparams == {"regressor": None, "n_jobs": -1}
    assert impl._wrapped_model.regressor is None
    for y in (Y[:, 0], Y):
        with pytest.raises(TypeError, match="LinearRegression given was not one") as info:
            impl.fit(X, y)
        assert "pivra operator or pivra pipeline" in str(info.value)


def test_calls_fail_as_the_wrapped_regressor_fails(data):
    X, Y = data
    impl = Impl(LinearRegressionOp())
    with pytest.raises(AttributeError, match="regressor_"):
        impl.predict(X)
    impl.fit(X, Y[:, 0])
    with pytest.raises(TypeError, match="prediction_type"):
        impl.predict(X, prediction_type="forecast")
    with pytest.raises(AttributeError, match="ndim"):
        Impl(LinearRegressionOp()).fit(X.tolist(), Y[:, 0].tolist())
    with pytest.raises(TypeError):
        Impl(None, None, None)
    with pytest.raises(TypeError):
        Impl(estimator=LinearRegressionOp())


def test_schema_cases():
    params = hyperparams_of(sturoul)
    assert params["required"] == ["regressor", "n_jobs"] and params["relevantToOptimizer"] == []
    assert params["properties"]["regressor"]["description"] == (
        "Regressor object.\nFor a multi-variate case, this is wrapped in sklearn.multioutput.MultiOutputRegressor.")
    assert "a  multivariate" in params["properties"]["n_jobs"]["description"]
    assert [list(choice) for choice in params["properties"]["n_jobs"]["anyOf"]] == [
        ["description", "enum"], ["description", "enum"], ["description", "type", "minimum"]]
    assert_cases(sturoul._hyperparams_schema, [
        ({"regressor": None, "n_jobs": None}, True),
        ({"regressor": None, "n_jobs": -1}, True),
        ({"regressor": None, "n_jobs": 4}, True),
        ({"regressor": None, "n_jobs": 0}, False),
        ({"regressor": None, "n_jobs": -2}, False),
        ({"regressor": None, "n_jobs": 1.5}, False),
        ({"regressor": None}, False),
        ({"regressor": None, "n_jobs": None, "estimator": None}, False),
    ])
    assert list(sturoul._input_predict_schema) == ["type", "required", "additionalProperties", "properties"]
    assert "type" not in sturoul._output_predict_schema
    assert_cases(sturoul._input_fit_schema, [
        ({"X": [[1.0]], "y": [1.0]}, True),
        ({"X": [[1.0]]}, False),
    ])
    assert_cases(sturoul._input_predict_schema, [
        ({"X": [[1.0]]}, True),
        ({"X": [1.0]}, True),
        ({"X": None}, False),
        ({"X": [[1.0]], "y": [1.0]}, False),
    ])
