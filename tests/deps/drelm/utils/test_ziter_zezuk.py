"""Estimators that serve a function, a transformer-only pipeline or a fixed value as a model."""
import logging

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.decomposition import PCA
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.deps.drelm.utils.zezuk import CustomPrediction
from divevi_ro_zera.deps.drelm.utils.ziter import CustomFunctionEstimator, TransformerPipelineDeployer

SIZE = "Size of column_names must be equal to n_features in the input"
A = np.arange(6.0).reshape(3, 2)


def seen(X, **kwargs):
    return X, kwargs


@pytest.mark.parametrize("X, names, columns", [
    (A, None, [0, 1]), (A, ["a", "b"], ["a", "b"]), (A, [], [0, 1]), (A, np.array(["p", "q"]), ["p", "q"]),
    (pd.DataFrame(A, columns=["u", "v"]), ["a", "b", "c"], ["u", "v"]),  # a frame keeps its labels
])
def test_function_gets_the_input_as_a_frame_labelled_by_column_names(X, names, columns):
    table, kwargs = CustomFunctionEstimator(seen, column_names=names).predict(X)
    assert isinstance(table, pd.DataFrame) and list(table.columns) == columns and kwargs == {}
    np.testing.assert_array_equal(table.to_numpy(), A)


def test_other_inputs_and_keyword_arguments_pass_unchanged():
    values = [[1, 2]]
    X, kwargs = CustomFunctionEstimator(seen, {"k": 3}, column_names=["a"]).predict(values)
    assert X is values and kwargs == {"k": 3}


def test_frame_results_come_back_as_arrays_headed_by_their_labels():
    result = CustomFunctionEstimator(lambda X: pd.DataFrame({"a": [1, 2], "b": [3.5, 4.5]}, index=[7, 9])).predict(A)
    assert result.shape == (3, 2) and result.dtype == object
    assert result.tolist() == [["a", "b"], [1, 3.5], [2, 4.5]]
    array = np.ones(4)
    assert CustomFunctionEstimator(lambda X: array).predict(A) is array


def test_wrong_width_of_column_names_for_arrays():
    with pytest.raises(Exception, match=f"^{SIZE}$"):
        CustomFunctionEstimator(seen, column_names=["a"]).predict(A)
    assert TransformerPipelineDeployer(Pipeline([("s", StandardScaler())]), column_names=["a"]).predict(A) == {
        SIZE: f"Exception('{SIZE}')"}


def test_nothing_is_learnt_and_the_estimators_clone():
    function = CustomFunctionEstimator(seen)
    assert function.fit(A) is function and function.custom_function_args == {}
    assert clone(function).get_params() == function.get_params()
    deployer = TransformerPipelineDeployer(Pipeline([("s", StandardScaler())]))
    assert deployer.fit(A) is deployer and not hasattr(deployer.pipeline.named_steps["s"], "mean_")
    assert not hasattr(deployer, "sk_pipeline") and deployer.predict_params == {}
    copy = clone(deployer)
    assert copy.pipeline is not deployer.pipeline and copy.get_params(deep=False).keys() == {
        "sk_pipeline", "predict_params", "column_names"}
    deployer.set_params(sk_pipeline__s__with_mean=False, column_names=["a", "b"])
    assert deployer.pipeline.named_steps["s"].with_mean is False and deployer.column_names == ["a", "b"]
    fixed = CustomPrediction()
    assert fixed.fit(A) is fixed and fixed.predict(A) is None


def test_deployer_refits_on_every_call_and_predict_equals_score():
    deployer = TransformerPipelineDeployer(Pipeline([("s", StandardScaler()), ("p", PCA(1))]))
    first = deployer.predict(A)
    np.testing.assert_allclose(first, Pipeline([("s", StandardScaler()), ("p", PCA(1))]).fit_transform(A))
    np.testing.assert_allclose(deployer.score(A), first)
    deployer.score(A * 10 + 3)
    np.testing.assert_allclose(deployer.pipeline.named_steps["s"].mean_, [23, 33])


def test_deployer_results_tuples_frames_and_fit_keywords():
    class Pair:
        def fit_transform(self, X, **kw):
            return ("first", "second")

    class Frame:
        def fit_transform(self, X, **kw):
            return pd.DataFrame({"k": list(kw)})

    assert TransformerPipelineDeployer(Pair()).score(A) == "first"
    assert TransformerPipelineDeployer(Frame(), {"x": 1}).score(A).tolist() == [["k"], ["x"]]


def test_deployer_returns_and_logs_errors(caplog):
    class Broken:
        def fit_transform(self, X):
            raise KeyError("column")

    with caplog.at_level(logging.ERROR, "divevi_ro_zera.deps.drelm.utils.ziter"):
        result = TransformerPipelineDeployer(Broken()).predict(A)
    assert result == {"'column'": "KeyError('column')"} and "KeyError('column')" in caplog.text

    class Interrupted:
        def fit_transform(self, X):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        TransformerPipelineDeployer(Interrupted()).score(A)


def test_fixed_prediction_returns_its_object_whatever_the_input():
    names = ["a", "b"]
    assert CustomPrediction(names).predict(None) is names
    assert CustomPrediction(column_names=names).predict(A) is names
