"""The operator layer: configuring, training and chaining operators against scikit-learn."""
import pickle

import numpy as np
import pytest
from sklearn.linear_model import Ridge
from sklearn.pipeline import Pipeline, make_pipeline as sklearn_make_pipeline
from sklearn.preprocessing import StandardScaler

import pivra.docstrings
import pivra.operators as ops

SCHEMAS = {
    "description": "Ridge regression.",
    "properties": {"hyperparams": {"allOf": [{
        "type": "object",
        "properties": {"alpha": {"type": "number", "default": 1.0, "description": "Penalty."},
                       "fit_intercept": {"type": "boolean", "default": True}},
    }]}},
}


class _ForecasterImpl:
    """Records what it is given; fit returns None as some implementations do."""

    def __init__(self, horizon=1):
        self.horizon = horizon
        self.calls = []

    def fit(self, X, y=None):
        self.calls.append(("fit", None if X is None else np.shape(X)))

    def predict(self, X=None, **kw):
        self.calls.append(("predict", X, kw))
        return np.full((self.horizon, 1), 7.0)


@pytest.fixture
def data():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(60, 3)) * [1.0, 10.0, 100.0]
    return X, X @ [1.0, -2.0, 0.5] + rng.normal(size=60)


def test_operator_is_named_after_its_class_and_configured_by_calling_it(data):
    X, y = data
    Ridge_ = ops.make_operator(Ridge, SCHEMAS)
    assert Ridge_.name() == "Ridge" and ops.make_operator(_ForecasterImpl).name() == "Forecaster"
    configured = Ridge_(alpha=3.0)
    assert isinstance(configured, ops.TrainableIndividualOp) and isinstance(configured, ops.Operator)
    assert configured.hyperparams() == {"alpha": 3.0} and Ridge_.hyperparams() == {}
    assert configured.impl.alpha == 3.0 and Ridge_.impl.alpha == 1.0

    trained = configured.fit(X, y)
    assert isinstance(trained, ops.TrainedIndividualOp)
    np.testing.assert_allclose(trained.predict(X), Ridge(alpha=3.0).fit(X, y).predict(X))
    assert configured.impl is not trained.impl            # the trainable stays untrained
    np.testing.assert_allclose(configured.predict(X), trained.predict(X))   # ... but remembers


def test_trained_operator_keeps_the_implementation_when_fit_returns_none():
    trained = ops.make_operator(_ForecasterImpl)(horizon=3).fit(np.zeros((5, 1)))
    out = trained.predict(prediction_type="sliding_window")
    assert out.shape == (3, 1)
    assert trained.impl.calls == [("fit", (5, 1)), ("predict", None, {"prediction_type": "sliding_window"})]


def test_pipeline_trains_step_by_step_like_scikit_learn(data):
    X, y = data
    pipeline = ops.make_operator(StandardScaler) >> ops.make_operator(Ridge, SCHEMAS)(alpha=0.5)
    assert isinstance(pipeline, ops.TrainablePipeline) and not isinstance(pipeline, ops.TrainedPipeline)
    trained = pipeline.fit(X, y)
    assert isinstance(trained, ops.TrainedPipeline) and isinstance(trained, ops.TrainablePipeline)
    reference = sklearn_make_pipeline(StandardScaler(), Ridge(alpha=0.5)).fit(X, y)
    np.testing.assert_allclose(trained.predict(X), reference.predict(X))
    np.testing.assert_allclose(pipeline.predict(X), reference.predict(X))
    assert isinstance(trained._final_estimator, Ridge)
    np.testing.assert_allclose(trained._final_estimator.coef_, reference[-1].coef_)
    assert isinstance(pipeline._final_estimator, Ridge) and not hasattr(pipeline._final_estimator, "coef_")

    exported = trained.export_to_sklearn_pipeline()
    assert isinstance(exported, Pipeline) and [type(s) for _, s in exported.steps] == [StandardScaler, Ridge]
    np.testing.assert_allclose(exported.predict(X), reference.predict(X))
    restored = pickle.loads(pickle.dumps(trained))
    np.testing.assert_allclose(restored.predict(X), reference.predict(X))


def test_pipeline_predict_passes_keywords_to_the_last_step_and_no_rows_straight_to_it(data):
    X, y = data
    trained = (ops.make_operator(StandardScaler) >> ops.make_operator(_ForecasterImpl)(horizon=2)).fit(X, y)
    trained.predict(None, prediction_type="forecast")
    trained.predict(X[:4], prediction_type="sliding_window")
    calls = trained._final_estimator.calls
    assert calls[1] == ("predict", None, {"prediction_type": "forecast"})
    np.testing.assert_allclose(calls[2][1], StandardScaler().fit(X).transform(X[:4]))


def test_nested_pipelines_and_final_estimator():
    inner = ops.make_operator(StandardScaler) >> ops.make_operator(_ForecasterImpl)
    outer = ops.TrainablePipeline([ops.make_operator(StandardScaler), inner])
    assert isinstance(outer._final_estimator, _ForecasterImpl)
    assert len((ops.make_operator(StandardScaler) >> inner).steps_list()) == 3   # spliced


@pytest.mark.parametrize("build, error", [
    (lambda: ops.TrainablePipeline([]), ValueError),
    (lambda: ops.TrainablePipeline([Ridge()]), TypeError),
    (lambda: ops.TrainedPipeline([ops.make_operator(Ridge)]), TypeError),
    (lambda: ops.make_operator(Ridge, schemas=["not", "a", "mapping"]), TypeError),
    (lambda: ops.make_operator(Ridge).predict(np.zeros((2, 2))), ValueError),
    (lambda: (ops.make_operator(StandardScaler) >> ops.make_operator(Ridge)).predict(np.zeros((2, 2))), ValueError),
])
def test_refusals(build, error):
    with pytest.raises(error):
        build()


def test_set_docstrings_describes_the_hyperparameters():
    op = ops.make_operator(Ridge, SCHEMAS)
    assert pivra.docstrings.set_docstrings(op) is None
    assert op.__doc__.startswith("Ridge regression.")
    assert "alpha : number, default 1.0" in op.__doc__ and "    Penalty." in op.__doc__


class _WindowImpl:
    """Takes every hyperparameter of CHECKED; its transform returns what it is given."""

    def __init__(self, steps=None, lookback_win=None, algorithm="hw", use_full_history=False, mode=-1,
                 level=0.95, extra=None):
        self.steps = steps

    def fit(self, X, y=None):
        return self

    def transform(self, X, y=None):
        return X, y


CHECKED = {"properties": {"hyperparams": {"allOf": [
    {"type": "object", "additionalProperties": False, "required": ["steps", "lookback_win", "algorithm"],
     "relevantToOptimizer": ["level"],
     "properties": {
         "steps": {"type": "array", "items": {"type": "array", "pivraType": "tuple", "minItems": 2, "maxItems": 2,
                                              "items": [{"type": "string"}, {"pivraType": "operator"}]}},
         "lookback_win": {"type": "integer", "minimum": 1, "default": None},     # a default outside its schema
         "algorithm": {"enum": ["hw", "arima", "bats"], "default": "hw"},
         "use_full_history": {"type": "boolean", "default": False, "transient": "alwaysPrint"},
         "mode": {"anyOf": [{"type": "array", "items": {"type": "integer"}}, {"enum": [-1]}], "default": -1},
         "level": {"type": "number", "default": 0.95, "pivraType": "Any"},
     }},
    {"description": "use_full_history needs hw or arima",
     "anyOf": [{"type": "object", "properties": {"algorithm": {"enum": ["hw", "arima"]}}},
               {"type": "object", "properties": {"use_full_history": {"enum": [False]}}}]},
]}}}

STEPS = [("flatten", None)]


@pytest.mark.parametrize("hyperparams", [
    {"steps": STEPS},                                              # left-out names take their defaults unchecked
    {"steps": (("flatten", None), ("lof", "passthrough"))},        # tuples are arrays
    {"steps": [np.array(["a", "b"], dtype=object)]},               # numpy arrays are arrays
    {"steps": STEPS, "lookback_win": np.int64(3), "level": np.float32(0.5), "use_full_history": np.bool_(False)},
    {"steps": STEPS, "mode": np.array([0, 2])},
    {"steps": STEPS, "algorithm": "arima", "use_full_history": True},
    {"steps": STEPS, "algorithm": "bats", "use_full_history": False},
])
def test_configuring_accepts_hyperparameters_that_meet_the_schema(hyperparams):
    op = ops.make_operator(_WindowImpl, CHECKED)(**hyperparams)
    assert op.hyperparams().keys() == hyperparams.keys()


@pytest.mark.parametrize("hyperparams, names", [
    ({}, ["'steps' is a required property"]),
    ({"steps": STEPS, "lookback_win": None}, ["'lookback_win'"]),        # the same default fails when given
    ({"steps": STEPS, "lookback_win": 0}, ["'lookback_win'", "minimum"]),
    ({"steps": STEPS, "lookback_win": True}, ["'lookback_win'"]),        # a boolean is no integer
    ({"steps": STEPS, "lookback_win": 2.0}, ["'lookback_win'"]),
    ({"steps": [("flatten",)]}, ["steps/0", "too short"]),
    ({"steps": [("a", None, None)]}, ["steps/0", "too long"]),
    ({"steps": [(3, None)]}, ["steps/0/0", "not of type 'string'"]),
    ({"steps": STEPS, "algorithm": "ets"}, ["'algorithm'", "'ets' is not one of"]),
    ({"steps": STEPS, "mode": 2}, ["'mode'"]),
    ({"steps": STEPS, "mode": np.array([0.5, 1.5])}, ["'mode'"]),
    ({"steps": STEPS, "extra": 1}, ["'extra' was unexpected"]),
    ({"steps": STEPS, "algorithm": "bats", "use_full_history": True}, ["use_full_history needs hw or arima"]),
    ({"steps": STEPS, "use_full_history": True, "algorithm": "bats", "mode": 5}, ["'mode'", "needs hw or arima"]),
])
def test_configuring_refuses_hyperparameters_outside_the_schema(hyperparams, names):
    operator = ops.make_operator(_WindowImpl, CHECKED)
    with pytest.raises(ValueError) as info:
        operator(**hyperparams)
    assert "operator Window" in str(info.value)
    for name in names:
        assert name in str(info.value)


def test_a_malformed_hyperparameter_schema_is_reported_when_configuring():
    broken = {"properties": {"hyperparams": {"type": "object", "properties": {"a": {"type": "text"}}}}}
    operator = ops.make_operator(_WindowImpl, broken, name="Broken")    # loading checks nothing
    with pytest.raises(ValueError, match="operator Broken is not a valid draft-04 schema"):
        operator(a=1)


def test_trained_transform_passes_y_on_only_when_given():
    class OnlyX:
        def fit(self, X, y=None):
            return self

        def transform(self, X):
            return X * 2

    X, y = np.arange(6.0).reshape(3, 2), np.arange(3.0)
    trainable = ops.make_operator(_WindowImpl, CHECKED)(steps=STEPS)
    trained = trainable.fit(X, y)
    out_X, out_y = trained.transform(X, y)
    assert out_X is X and out_y is y
    assert trained.transform(X)[1] is None
    assert trainable.transform(X, y)[1] is y        # the trainable applies its last trained form
    np.testing.assert_array_equal(ops.make_operator(OnlyX).fit(X).transform(X), X * 2)
