"""Data transformation schemes of the windowed pipeline estimator, in both directions, against the
library's column transformers and the worked values."""
import math

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression

from divevi_ro_zera.deps.drelm.preprocessing import transformer
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.drelm.estimators.time_series.models.gleisvem import DrelmTimeSeriesEstimator

COLUMN_TRANSFORMERS = {
    "log": transformer.Log, "sqrt": transformer.Sqrt, "reciprocal": transformer.Reciprocal,
    "anscombe": transformer.Anscombe, "fisher": transformer.Fisher, "mean_division": transformer.MeanDivision,
    "mean_substraction": transformer.MeanSubtraction, "mean_division_log": transformer.MeanDivisionLog,
    "mean_substraction_log": transformer.MeanSubtractionLog,
}


def model(scheme, feature_columns=(0, 1), target_columns=(1,)):
    return DrelmTimeSeriesEstimator(
        [("flatten", Flatten(feature_columns=list(feature_columns), target_columns=list(target_columns))),
         ("lr", LinearRegression())], list(feature_columns), list(target_columns), data_transformation_scheme=scheme)


@pytest.mark.parametrize("scheme", sorted(COLUMN_TRANSFORMERS))
def test_schemes_match_the_column_transformers(scheme):
    rng = np.random.default_rng(4)
    table = np.column_stack([rng.uniform(0.1, 0.9, 30), rng.uniform(0.1, 0.9, 30), np.arange(30.0)])
    estimator = model(scheme)
    reference = COLUMN_TRANSFORMERS[scheme](feature_columns=[0, 1], target_columns=[1]).fit(table)
    forward = estimator._input_data_transformation(table)
    np.testing.assert_allclose(forward, reference.transform(table), rtol=1e-14)
    assert forward[:, 2].tolist() == table[:, 2].tolist()
    predictions = rng.uniform(0.1, 0.9, (5, 1))
    np.testing.assert_allclose(estimator._output_data_transformation(predictions),
                               reference.inverse_transform(predictions), rtol=1e-13)


@pytest.mark.parametrize("scheme, value, forward, back", [
    ("log", -2.0, -1.0986122886681098, -2.0),
    ("log", 0.0, 0.0, 0.0),
    ("log", 1.0, math.log(2), 1.0),
    ("anscombe", 3.0, 3.6742346141747673, 3.0),
    ("anscombe", 0.0, 2 * math.sqrt(0.375), 0.0),
    ("fisher", 1.0, 9.556913957243776, 0.99999999),
    ("fisher", 0.5, math.atanh(0.5), 0.5),
    ("reciprocal", 0.0, 1.0, 0.0),
    ("reciprocal", 1.0, 0.5, 1.0),
    ("sqrt", 4.0, 2.0, 4.0),
])
def test_worked_values(scheme, value, forward, back):
    estimator = model(scheme, (0,), (0,))
    out = estimator._input_data_transformation(np.array([[value]]))[0, 0]
    assert out == pytest.approx(forward, rel=1e-15, abs=1e-15)
    assert estimator._output_data_transformation(np.array([out]))[0] == pytest.approx(back, rel=1e-12, abs=1e-15)


def test_mean_schemes_record_the_means_of_each_call():
    estimator = model("mean_division", (0,), (0,))
    np.testing.assert_array_equal(estimator._input_data_transformation(np.array([[0.0], [0.0], [0.0]])), 0.0)
    assert estimator.mean_clm.tolist() == [1.0]
    np.testing.assert_array_equal(estimator._input_data_transformation(np.array([[2], [4], [6]]))[:, 0], [0.5, 1, 1.5])
    assert estimator.mean_clm.tolist() == [4.0] and estimator.mean_clm_index == [0]
    estimator = model("mean_substraction_log", (0,), (0,))
    np.testing.assert_allclose(estimator._input_data_transformation(np.array([[1.0], [2.0], [3.0]]))[:, 0],
                               [-math.log(2), 0, math.log(2)])
    assert estimator.mean_clm.tolist() == [2.0]


def test_mean_inverse_by_target_position():
    estimator = model("mean_substraction", (0, 1), (0, 1))
    estimator.mean_clm, estimator.mean_clm_index = np.array([10.0, 20.0]), [0, 1]
    out = estimator._output_data_transformation(np.array([[1.0, 2.0, 3.0, 4.0]]))
    assert out.tolist() == [[11.0, 22.0, 13.0, 24.0]]
    estimator = model("mean_division", (0, 1, 2), (2,))
    estimator.mean_clm, estimator.mean_clm_index = np.array([2.0, 3.0, 5.0]), [0, 1, 2]
    assert estimator._output_data_transformation(np.array([[1.0], [2.0]])).tolist() == [[5.0], [10.0]]
    estimator = model("mean_division_log", (0,), (0,))
    forward = estimator._input_data_transformation(np.array([[1.0], [3.0]]))
    np.testing.assert_allclose(estimator._output_data_transformation(forward), [[1.0], [3.0]])


def test_placeholder_rows_are_left_out_of_the_means():
    """A forecast appends rows of zeros for the future; the means are those of the data rows."""
    series = np.array([[2.0], [4.0], [6.0], [8.0]])
    estimator = DrelmTimeSeriesEstimator(
        [("flatten", Flatten(feature_columns=[0], target_columns=[0], lookback_win=4)), ("lr", LinearRegression())],
        [0], [0], lookback_win=4, data_transformation_scheme="mean_division").fit(
            np.arange(1.0, 21.0).reshape(-1, 1))
    estimator.predict(series)
    assert estimator.mean_clm.tolist() == [5.0]


def test_auto_resolves_once():
    estimator = model("auto", (0,), (0,))
    table = np.array([[1.0, 5.0], [2.0, 6.0]])
    np.testing.assert_allclose(estimator._input_data_transformation(table)[:, 0], np.log1p([1.0, 2.0]))
    assert estimator.data_transformation_scheme == "log"
    estimator = model("auto", (0,), (0,))
    with_zero = np.array([[1.0, 0.0], [2.0, 6.0]])  # a zero in any column, the time column too
    assert estimator._input_data_transformation(with_zero) is with_zero
    assert estimator.data_transformation_scheme is None


def test_pass_through_and_refusals(raises_message):
    table = np.array([[1, 2], [3, 4]])
    estimator = model("log")
    out = estimator._input_data_transformation(table)
    assert out.dtype == np.float64 and table.tolist() == [[1, 2], [3, 4]]
    frame = pd.DataFrame(table)
    assert estimator._input_data_transformation(frame) is frame
    assert estimator._output_data_transformation(frame) is frame and estimator._output_data_transformation([1]) == [1]
    none = model(None)
    predictions = np.array([1.0])
    assert none._output_data_transformation(predictions) is predictions
    with raises_message("DIVEVIROZERA0042E"):
        model("Log")._input_data_transformation(table)
    assert model("Log")._input_data_transformation(frame) is frame


def test_values_outside_a_domain_are_not_errors():
    with np.errstate(all="ignore"):
        assert np.isnan(model("sqrt", (0,), (0,))._input_data_transformation(np.array([[-1.0]]))[0, 0])
        assert np.isinf(model("reciprocal", (0,), (0,))._input_data_transformation(np.array([[-1.0]]))[0, 0])
        assert np.isinf(model("log", (0,), (0,))._output_data_transformation(np.array([800.0]))[0])
    assert model("sqrt", (0,), (0,))._output_data_transformation(np.array([-3.0]))[0] == 9.0
