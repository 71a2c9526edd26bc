"""Pipeline names and model types; accuracy of overlapping forecasts and ground-truth windows."""
import types

import numpy as np
import pytest
from sklearn.linear_model import Ridge
from sklearn.metrics import mean_absolute_error, mean_squared_error, r2_score
from sklearn.pipeline import Pipeline

from forecast_average_reference import staggered_means
from divevi_ro_zera._native import metrics as native_metrics
from divevi_ro_zera.morlix.skekraem import MorlixUtils
from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor
from divevi_ro_zera.utils.mabein import Mabein, compute_prediction_accuracy, prepare_ground_truth


# --- names ------------------------------------------------------------------------

def windowed(short_name, exogenous):
    columns = ([0, 1], [0]) if exogenous else ([0], [0])
    return QuenloWindowTransformedTargetRegressor(feature_columns=columns[0], target_columns=columns[1],
                                                  regressor=Ridge(), short_name=short_name)


class Named:
    """A regressor step as the callers' pipelines name it."""

    def __init__(self, name, regressor=None):
        self._name = name
        if regressor is not None:
            self.regressor = regressor


def windowed_pipeline(est, exogenous):
    wttr = windowed("", exogenous)
    wttr.regressor = Pipeline([("est", est)])
    return Pipeline([("windowedttr", wttr)])


@pytest.mark.parametrize("short_name, exogenous, expected", [
    ("SVR", True, ("ExogenousSVM", "SVM")),
    ("LinearSVM", False, ("SVM", "SVM")),
    ("RandomForestRegressor", False, ("RandomForestRegressor", "RandomForest")),
    ("RandomForestSVM", True, ("ExogenousRandomForestRegressor", "RandomForest")),
    ("Ridge", True, ("", "Ridge")),
    ("svr", False, ("", "svr")),
])
def test_windowed_regressor_names(short_name, exogenous, expected):
    assert Mabein.get_names_from_quenlo_estimator(windowed(short_name, exogenous)) == expected


def test_windowed_pipeline_names_come_from_the_est_step():
    inner = Named("ignored", regressor=Named("RandomForestRegressor"))
    assert Mabein.get_names_from_quenlo_estimator(windowed_pipeline(inner, True)) == \
        ("ExogenousRandomForestRegressor", "RandomForest")
    assert Mabein.get_names_from_quenlo_estimator(quenlo_est=windowed_pipeline(Named("SVR"), False)) == ("SVM", "SVM")
    with pytest.raises(KeyError):
        Mabein.get_names_from_quenlo_estimator(Pipeline([("other", windowed("SVR", False))]))
    with pytest.raises(TypeError):
        Mabein.get_names_from_quenlo_estimator(types.SimpleNamespace(short_name=None, is_exogenous_pipeline_=False))


class LocalizedFlattenAutoEnsembler:
    def __init__(self, exogenous):
        self.is_exogenous_pipeline_ = exogenous


class DifferenceFlattenAutoEnsembler(LocalizedFlattenAutoEnsembler):
    pass


class FlattenAutoEnsembler(LocalizedFlattenAutoEnsembler):
    pass


class Plasnas(LocalizedFlattenAutoEnsembler):
    pass


class Grebou(LocalizedFlattenAutoEnsembler):
    pass


@pytest.mark.parametrize("cls, exogenous, expected", [
    (LocalizedFlattenAutoEnsembler, True, "ExogenousLocalizedFlattenEnsembler"),
    (LocalizedFlattenAutoEnsembler, False, "LocalizedFlattenEnsembler"),
    (DifferenceFlattenAutoEnsembler, 0, "DifferenceFlattenEnsembler"),
    (FlattenAutoEnsembler, False, "FlattenEnsembler"),
    (FlattenAutoEnsembler, [1], "ExogenousFlattenEnsembler"),
    (Plasnas, False, "Plasnas"),
    (Plasnas, True, "ExogenousPlasnas"),
    (Grebou, True, ""),
])
def test_drelm_names(cls, exogenous, expected):
    assert Mabein.get_names_from_drelm_estimator(cls(exogenous)) == expected


@pytest.mark.parametrize("algorithm, algorithm_type, expected", [
    ("hw", "additive", "HoltWinterAdditive"),
    ("hw", "multiplicative", "HoltWinterMultiplicative"),
    ("hw", "Additive", ""),
    ("HW", "additive", ""),
    ("arima", "multiplicative", "ARIMA"),
    ("bats", None, "Bats"),
    ("arimax", None, "ARIMAX"),
    ("arimax_dmlr", None, "ARIMAX_DMLR"),
    ("arimax_palr", None, "ARIMAX_PALR"),
    ("arimax_rsar", None, "ARIMAX_RSAR"),
    ("arimax_rar", None, "ARIMAX_RAR"),
    ("arma", "additive", ""),
    ("autoforecaster", "additive", ""),
])
def test_engine_forecaster_names(algorithm, algorithm_type, expected):
    est = types.SimpleNamespace(algorithm=algorithm, algorithm_type=algorithm_type)
    assert Mabein.get_names_from_morlix_estimator(est) == expected


def test_names_need_their_attributes():
    with pytest.raises(AttributeError):
        Mabein.get_names_from_drelm_estimator(object())
    with pytest.raises(AttributeError):
        Mabein.get_names_from_morlix_estimator(types.SimpleNamespace(algorithm="hw"))


@pytest.mark.parametrize("name, expected", [
    ("ARIMAX_RSAR", "exogenous"), ("ExogenousPlasnas", "exogenous"), ("ARIMAX", "exogenous"),
    ("HoltWinterAdditive", "non-exogenous"), ("Bats", "non-exogenous"), ("", "non-exogenous"),
    ("exogenousSVM", "non-exogenous"), (["Exogenous"], "exogenous"), (["ExogenousSVM"], "non-exogenous"),
])
def test_model_type_of_a_name(name, expected):
    assert Mabein.get_ts_model_type(name) == expected


def test_model_type_of_none_fails():
    with pytest.raises(TypeError):
        Mabein.get_ts_model_type(None)


# --- ground-truth windows -------------------------------------------------------------

ROWS = np.array([[1, 2], [3, 4], [5, 6], [7, 8]])


@pytest.mark.parametrize("kwargs, expected", [
    (dict(prediction_horizon=4), [[1, 2, 3, 4, 5, 6, 7, 8]]),
    (dict(prediction_horizon=3), [[1, 2, 3, 4, 5, 6], [3, 4, 5, 6, 7, 8]]),
    (dict(prediction_horizon=2), [[1, 2, 3, 4], [3, 4, 5, 6], [5, 6, 7, 8]]),
    (dict(prediction_horizon=2, stepsize=2), [[1, 2, 3, 4], [5, 6, 7, 8]]),
    (dict(stepsize=2), [[1, 2], [5, 6]]),
])
def test_ground_truth_windows(kwargs, expected):
    np.testing.assert_array_equal(prepare_ground_truth(ROWS, **kwargs), expected)
    if "stepsize" in kwargs and len(kwargs) == 1:
        np.testing.assert_array_equal(prepare_ground_truth(ROWS, 2), expected)


@pytest.mark.parametrize("horizon", [5, 6, 7, 8, 9, 12])
def test_windows_longer_than_the_data_give_no_rows(horizon):
    # Horizons between one and two lengths past the data used to read from the data's end.
    assert prepare_ground_truth(ROWS, prediction_horizon=horizon).shape == (0, 2 * horizon)


@pytest.mark.parametrize("kwargs, error", [(dict(prediction_horizon=0), ValueError), (dict(stepsize=0), ValueError)])
def test_ground_truth_windows_refusals(kwargs, error):
    with pytest.raises(error):
        prepare_ground_truth(ROWS, **kwargs)
    with pytest.raises(AttributeError):
        prepare_ground_truth([[1, 2]])


def test_ground_truth_windows_line_up_with_forecasts():
    column = np.arange(10.0).reshape(-1, 1)
    windows = prepare_ground_truth(column, prediction_horizon=3).reshape(-1, 1)
    assert windows.shape == (3 * 8, 1)
    np.testing.assert_array_equal(windows[:, 0], [r + k for r in range(8) for k in range(3)])


# --- per-step averaging against the staggered table ----------------------------------

@pytest.mark.parametrize("ph", [1, 2, 3, 7, 12, 24])
def test_step_means_kernel_agrees_with_the_staggered_table(ph):
    rng = np.random.default_rng(ph)
    for n in (1, 2, 9, 60):
        values = rng.normal(scale=50.0, size=(n * ph, 3))
        values[rng.random(values.shape) < 0.2] = np.nan
        values[: min(ph, len(values)), 2] = np.nan               # a step with nothing but NaN
        got = native_metrics.forecast_step_means(values, ph)
        assert got.shape == (n + ph - 1, 3)
        for j in range(3):
            want = staggered_means(values[:, j], ph)
            np.testing.assert_array_equal(np.isnan(got[:, [j]]), np.isnan(want))
            np.testing.assert_allclose(got[:, [j]], want, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("args", [(np.zeros(4), 2), (np.zeros((4, 1)), 0), (np.zeros((5, 1)), 2)])
def test_step_means_kernel_refuses_bad_shapes(args):
    with pytest.raises(ValueError):
        native_metrics.forecast_step_means(*args)
    assert native_metrics.forecast_step_means(np.zeros((0, 2)), 3).shape == (0, 2)


# --- accuracy ---------------------------------------------------------------------------

Y6 = np.arange(1.0, 7.0).reshape(-1, 1)
P6 = np.array([1.1, 2.1, 3.1, 2.2, 3.2, 4.2, 3.3, 4.3, 5.3, 4.4, 5.4, 6.4]).reshape(-1, 1)


def test_one_series_averaged():
    mae, mse, r2, smape, aligned, mts = compute_prediction_accuracy(Y6, P6, 3)
    np.testing.assert_allclose(aligned, [[1.1], [2.15], [3.2], [4.3], [5.35], [6.4]])
    assert aligned.shape == (6, 1) and mts == {}
    assert mae == pytest.approx(0.25) and mse == pytest.approx(89 / 1200)
    assert r2 == pytest.approx(r2_score(Y6, aligned)) == pytest.approx(0.974571, abs=1e-6)
    assert smape == pytest.approx(7.274692, abs=1e-6)
    assert (mae, mse, r2, smape) == pytest.approx(MorlixUtils.compute_metrics(Y6, aligned))


def test_one_series_value_by_value():
    mae, mse, r2, smape, aligned, mts = compute_prediction_accuracy(Y6, P6, 3, ppy="original")
    truth = np.array([1, 2, 3, 2, 3, 4, 3, 4, 5, 4, 5, 6.0])
    assert mae == pytest.approx(0.25) and mse == pytest.approx(0.075)
    assert r2 == pytest.approx(r2_score(truth, P6.ravel()))
    assert aligned is P6 or np.array_equal(aligned, P6)
    assert aligned.shape == (12, 1) and mts == {}


def test_two_series_in_column_layout():
    y = np.array([[1, 10], [2, 20], [3, 30], [4, 40.0]])
    y_pred = np.array([[1.1, 10.1], [2.2, 20.2], [3.1, 30.1], [2.1, 20.1], [3.1, 30.1], [4.0, 40.0]])
    mae, mse, r2, smape, aligned, mts = compute_prediction_accuracy(y, y_pred, 3)
    np.testing.assert_allclose(aligned, [[1.1, 10.1], [2.15, 20.15], [3.1, 30.1], [4.0, 40.0]])
    assert mae == pytest.approx([0.0875, 0.0875])
    for j in range(2):
        assert mse[j] == pytest.approx(mean_squared_error(y[:, j], aligned[:, j]))
        assert r2[j] == pytest.approx(r2_score(y[:, j], aligned[:, j]))
    assert list(mts) == ["maes", "mses", "r2s", "smapes", "y_truth", "y_pred", "prediction_horizon", "stepsize"]
    assert mts["maes"] is mae and mts["y_truth"] is y and mts["y_pred"] is aligned
    assert (mts["prediction_horizon"], mts["stepsize"]) == (3, 1)


def test_list_layout_with_series_of_different_lengths():
    rng = np.random.default_rng(1)
    y = [rng.normal(size=8), rng.normal(size=5)]
    y_pred = [rng.normal(size=3 * 6), rng.normal(size=3 * 3)]
    mae, mse, r2, smape, aligned, mts = compute_prediction_accuracy(y, y_pred, 3)
    assert [a.shape for a in aligned] == [(8, 1), (5, 1)]
    for j in range(2):
        want = staggered_means(y_pred[j], 3)
        np.testing.assert_allclose(aligned[j], want)
        assert mae[j] == pytest.approx(mean_absolute_error(y[j], want))
    one = compute_prediction_accuracy(y[:1], y_pred[:1], 3)
    assert isinstance(one[4], list) and len(one[4]) == 1 and one[5] == {}


def test_horizon_beyond_the_ground_truth_is_cut_to_its_length():
    y = np.array([[1, 10], [2, 20], [3, 30.0]])
    y_pred = y + 0.5
    mae, _, _, _, aligned, mts = compute_prediction_accuracy(y, y_pred, 5)
    np.testing.assert_allclose(aligned, y_pred)
    assert mae == pytest.approx([0.5, 0.5]) and mts["prediction_horizon"] == 5
    np.testing.assert_allclose(compute_prediction_accuracy(Y6, P6, 1)[4], P6)


def test_missing_ground_truth_is_left_out_of_the_scores_only():
    y = Y6.copy()
    y[2] = np.nan
    mae, mse, r2, smape, aligned, _ = compute_prediction_accuracy(y, P6, 3)
    assert not np.isnan(aligned).any()
    keep = ~np.isnan(y.ravel())
    assert mae == pytest.approx(mean_absolute_error(y[keep], aligned[keep]))
    assert r2 == pytest.approx(r2_score(y[keep], aligned[keep]))


def test_mismatched_lengths_give_none_metrics_with_the_warning(caplog):
    mae, mse, r2, smape, aligned, _ = compute_prediction_accuracy(Y6, P6[:9], 3)
    assert (mae, mse, r2, smape) == (None, None, None, None) and aligned.shape == (5, 1)
    assert "not in the same dimension" in caplog.text


def test_refusals(raises_message):
    with raises_message("QUENLOTS0072E"):
        compute_prediction_accuracy(Y6, P6, 3, ppy="Average")
    with pytest.raises(ValueError):
        compute_prediction_accuracy(Y6, P6[:11], 3)              # not whole forecasts
    with pytest.raises(IndexError):
        compute_prediction_accuracy(Y6.ravel(), P6, 3)
    with pytest.raises(ValueError, match="at least one series"):
        compute_prediction_accuracy([], [], 3)
    with pytest.raises(ValueError, match="at least one series"):
        compute_prediction_accuracy(np.zeros((4, 0)), np.zeros((4, 0)), 3)


def test_verbose_lines(capsys):
    y = np.array([[1.0], [2.0], [3.0]])
    compute_prediction_accuracy(y, np.array([[1.0], [2.0], [2.0], [3.0]]), 2, verbose=True)
    out = capsys.readouterr().out.split("\n")
    assert out[:8] == ["", "== y.shape, y_pred.shape:  (3, 1) (4, 1)", "", "== ppy:  average",
                       "", "== y1D.shape, y_pred1D.shape:  (3, 1) (4, 1)", "0 [1.0, 2.0]", "1 [nan, 2.0, 3.0]"]
    with pytest.raises(Exception):
        compute_prediction_accuracy([y], [y], 1, ppy="median", verbose=True)
    assert capsys.readouterr().out == "\n== len(y), len(y_pred):  1 1\n\n== ppy:  median\n"
