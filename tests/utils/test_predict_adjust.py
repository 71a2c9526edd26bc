"""Averaging overlapping forecasts per time step, trimming forecasts to a holdout, and dropping the
points whose ground truth is missing."""
import numpy as np
import pytest

from forecast_average_reference import staggered_means

from divevi_ro_zera.utils import predict as predict_module
from divevi_ro_zera.utils.predict import Predict

one_series = Predict._Predict__compute_on_one_series


def test_worked_examples():
    a0, a1, b0, b1, c0, c1 = 1.0, 2.0, 4.0, 8.0, 16.0, 32.0
    got = Predict.adjust_prediction(np.zeros((4, 1)), np.array([[a0], [a1], [b0], [b1], [c0], [c1]]), 2)
    np.testing.assert_array_equal(got, [[a0], [(a1 + b0) / 2], [(b1 + c0) / 2], [c1]])
    values = np.array([[3.0], [1.0], [2.0]])
    np.testing.assert_array_equal(Predict.adjust_prediction(np.zeros((3, 1)), values, 1), values)
    # NaN is skipped within a step; a step of NaN only stays NaN.
    got = one_series(np.array([np.nan, 2.0, 4.0, np.nan, np.nan, 6.0]), 2)
    np.testing.assert_array_equal(got, [[np.nan], [3.0], [np.nan], [6.0]])
    assert one_series(np.array([]), 3).shape == (0, 1)


@pytest.mark.parametrize("ph", [1, 2, 3, 5, 12, 24])
def test_both_layouts_agree_with_the_staggered_table(ph):
    rng = np.random.default_rng(ph)
    n, targets = 40, 3
    y_pred = rng.normal(size=(n * ph, targets))
    y_pred[rng.random(y_pred.shape) < 0.2] = np.nan
    y = rng.normal(size=(n + ph - 1, targets))
    kept_pred, kept_y = y_pred.copy(), y.copy()
    want = np.column_stack([staggered_means(y_pred[:, j], ph) for j in range(targets)])

    columns = Predict.adjust_prediction(y, y_pred, ph)
    np.testing.assert_allclose(columns, want, rtol=1e-12, atol=0)
    np.testing.assert_array_equal(np.isnan(columns), np.isnan(want))
    listed = Predict.adjust_prediction([y[:, j] for j in range(targets)], [y_pred[:, j] for j in range(targets)], ph)
    assert isinstance(listed, list) and [c.shape for c in listed] == [(n + ph - 1, 1)] * targets
    np.testing.assert_allclose(np.column_stack(listed), want, rtol=1e-12, atol=0)
    np.testing.assert_array_equal(y_pred, kept_pred)
    np.testing.assert_array_equal(y, kept_y)


def test_list_layout_takes_targets_of_different_lengths_and_cuts_the_horizon():
    # A holdout of 3 rows with horizon 5: the horizon becomes 3, one forecast, the values as they are.
    y = [np.zeros(3), np.zeros((2, 1)), np.zeros(6)]
    y_pred = [np.array([1.0, 2.0, 3.0]), np.array([[4.0], [5.0]]), np.arange(10.0)]
    got = Predict.adjust_prediction(y, y_pred, 5)
    np.testing.assert_array_equal(got[0], [[1.0], [2.0], [3.0]])
    np.testing.assert_array_equal(got[1], [[4.0], [5.0]])
    np.testing.assert_array_equal(got[2], staggered_means(np.arange(10.0), 5))


@pytest.mark.parametrize("y, y_pred, expected", [
    (np.zeros((2, 1)), np.array([[1.0], [2.0]]), np.array([[1.0], [2.0]])),   # one column: no stacking
    ([np.zeros(2)], [np.array([1.0, 2.0])], [np.array([[1.0], [2.0]])]),      # a list of one column
    ([], [], None),
    (np.zeros((3, 0)), np.zeros((3, 0)), None),
])
def test_result_layouts(y, y_pred, expected):
    got = Predict.adjust_prediction(y, y_pred, 1)
    if expected is None:
        assert got is None
    elif isinstance(expected, list):
        assert isinstance(got, list) and len(got) == 1
        np.testing.assert_array_equal(got[0], expected[0])
    else:
        assert got.shape == expected.shape
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("y, y_pred, ph, error", [
    ((np.zeros((2, 1)),), (np.zeros((2, 1)),), 1, AttributeError),  # a tuple is read in column layout
    (np.zeros(4), np.zeros((4, 1)), 1, IndexError),                 # a one-dimensional ground truth
    (np.zeros((0, 1)), np.zeros((2, 1)), 2, ValueError),            # no rows: the horizon becomes 0
    (np.zeros((5, 1)), np.zeros((5, 1)), 2, ValueError),            # not a whole number of forecasts
    ([np.zeros(4), np.zeros(2)], [np.zeros(8), np.zeros(2)], 2, None),  # list layout: lengths may differ
])
def test_adjustment_failures(y, y_pred, ph, error):
    if error is None:
        Predict.adjust_prediction(y, y_pred, ph)
        return
    with pytest.raises(error):
        Predict.adjust_prediction(y, y_pred, ph)


@pytest.mark.parametrize("values, holdout, ph, dims, expected", [
    (np.array([0, 1, 2, 3, 4, 10, 11, 12, 13, 14]), 3, 5, 2, [0, 1, 2, 10, 11, 12]),
    (list(range(10)), 3, 5, 2, [0, 1, 2, 5, 6, 7]),
    (np.arange(10), 3, 5, 0, []),
    (np.arange(10).reshape(5, 2), 2, 5, 2, [0, 1, 2, 3]),  # two-dimensional: the first rows, flattened
])
def test_trim_keeps_the_holdout_of_every_block(values, holdout, ph, dims, expected):
    got = Predict._trim_pred_vals(values, holdout, ph, dims)
    assert isinstance(got, np.ndarray) and got.ndim == 1
    np.testing.assert_array_equal(got, np.array(expected, dtype=got.dtype))


def test_trim_returns_its_input_when_the_horizon_fits():
    values = [1, 2, 3]
    assert Predict._trim_pred_vals(values, 3, 3, 1) is values
    assert Predict._trim_pred_vals(values, 5, 3, 1) is values
    with pytest.raises(TypeError):
        Predict._trim_pred_vals(iter(values), 1, 3, 1)


nan = np.nan


@pytest.mark.parametrize("y_test, y_predict, expected_test, expected_predict", [
    # one column: observed rows only, as columns; NaN predictions stay
    ([[1.0], [nan], [3.0]], [[10.0], [20.0], [nan]], [[[1.0], [3.0]]], [[[10.0], [nan]]]),
    ([[1.0], [2.0]], [[10.0], [20.0]], [[[1.0], [2.0]]], [[[10.0], [20.0]]]),
    ([[nan], [nan]], [[1.0], [2.0]], None, None),
    ([[1.0], [2.0]], [[1.0], [2.0], [3.0]], None, None),  # one column is never reshaped
    # several columns: one-dimensional arrays of each column's observed rows
    ([[1.0, nan], [2.0, 5.0], [3.0, 6.0]], [[10.0, 40.0], [20.0, 50.0], [30.0, 60.0]],
     [[1.0, 2.0, 3.0], [5.0, 6.0]], [[10.0, 20.0, 30.0], [50.0, 60.0]]),
    # flattened predictions are read row by row
    ([[1.0, 4.0], [2.0, nan], [3.0, 6.0]], [10.0, 40.0, 20.0, 50.0, 30.0, 60.0],
     [[1.0, 2.0, 3.0], [4.0, 6.0]], [[10.0, 20.0, 30.0], [40.0, 60.0]]),
    ([[1.0, nan], [2.0, nan]], [[1.0, 2.0], [3.0, 4.0]], None, None),
    ([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]], np.arange(8.0), None, None),  # four rows after the reshape
])
def test_imputation_mask(y_test, y_predict, expected_test, expected_predict):
    y_test, y_predict = np.array(y_test), np.array(y_predict)
    kept = y_test.copy()
    got_test, got_predict = Predict._adjust_y_test_y_pred_by_imputation_mask(y_test, y_predict)
    np.testing.assert_array_equal(y_test, kept)
    if expected_test is None:
        assert (got_test, got_predict) == (None, None)
        return
    assert len(got_test) == len(expected_test) == len(got_predict)
    for got, want in zip(got_test + got_predict, expected_test + expected_predict):
        np.testing.assert_array_equal(got, np.array(want))


@pytest.mark.parametrize("y_test, y_predict, error", [
    (np.zeros(3), np.zeros(3), IndexError),                     # not two-dimensional
    (np.zeros((3, 2)), np.zeros(7), ValueError),                # not a multiple of the columns
    (np.zeros((3, 1)), np.zeros(3), IndexError),                # one column, one-dimensional predictions
])
def test_imputation_mask_argument_errors(y_test, y_predict, error):
    with pytest.raises(error):
        Predict._adjust_y_test_y_pred_by_imputation_mask(y_test, y_predict)


def test_module_surface():
    from divevi_ro_zera.morlix.prugril import MorlixForecaster
    from sklearn.metrics._scorer import _BaseScorer

    assert predict_module.tslibs_prugril is MorlixForecaster
    assert not hasattr(predict_module, "MorlixForecaster")
    assert predict_module.logger.name == "divevi_ro_zera.utils.predict"
    assert predict_module.logger.level == 30
    for scorer in (predict_module._PredictScorer, predict_module._AnomalDectionScorer):
        assert scorer.__bases__ == (_BaseScorer,) and "_score" in vars(scorer)
    methods = [name for name, value in vars(Predict).items() if isinstance(value, classmethod)]
    assert methods == ["predict_and_adjust_by_imputation_mask", "adjust_prediction",
                       "_Predict__compute_on_one_series", "_trim_pred_vals",
                       "_adjust_y_test_y_pred_by_imputation_mask"]
