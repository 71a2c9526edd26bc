"""The self-forecasting models given a single series flat (a one-dimensional array or a pandas
Series) say what they take, what they were given and the one line that makes it a column, as an
``IndexError`` (what selecting the target column of such an input raised); the line they name
works, and a one-column data frame gives the fit of its values."""
import warnings

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.time_series.models.arima import ARIMAModel
from divevi_ro_zera.deps.drelm.time_series.models.Grebou import Grebou
from divevi_ro_zera.deps.drelm.time_series.models.mean import MeanModel
from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas
from divevi_ro_zera.deps.drelm.time_series.models.sarima import SARIMAModel
from divevi_ro_zera.drelm.estimators.time_series.models.Grebou import Grebou as TrendResidualForecaster
from divevi_ro_zera.drelm.estimators.time_series.models.Plasnas import Plasnas as PlasnasByPredictionWin
from divevi_ro_zera.utils._window_input import WindowInputError

ROWS = 60
VALUES = 10 + np.sin(2 * np.pi * np.arange(ROWS) / 6) + 0.05 * np.arange(ROWS)
COLUMN = VALUES.reshape(-1, 1)

# name in the message, maker, forecast of a fitted model
MODELS = {
    "SARIMAModel": (lambda: SARIMAModel(pred_win=3, p=1, q=0), lambda m: m.predict(None)),
    "ARIMAModel": (lambda: ARIMAModel(pred_win=3), lambda m: m.predict(None)),
    "MeanModel": (lambda: MeanModel(pred_win=3), lambda m: m.predict(None)),
    "Plasnas": (lambda: Plasnas(lookback_win=6, pred_win=3), lambda m: m.predict()),
    "Plasnas by prediction_win": (lambda: PlasnasByPredictionWin(lookback_win=6, prediction_win=3),
                                  lambda m: m.predict()),
    "Grebou": (lambda: Grebou(lookback_win=6, pred_win=3), lambda m: m.predict()),
    "Grebou by prediction_win": (lambda: TrendResidualForecaster(lookback_win=6, prediction_win=3),
                                 lambda m: m.predict()),
}
FLAT = [
    ("one-dimensional array", VALUES, "not a one-dimensional array of shape (60,)", "X.reshape(-1, 1)"),
    ("pandas Series", pd.Series(VALUES), "not a pandas Series of 60 values",
     "series.to_numpy(dtype=float).reshape(-1, 1)"),
]


def fitted(name, X):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # statsmodels' convergence notes
        model = MODELS[name][0]().fit(X)
        return model, np.asarray(MODELS[name][1](model), dtype=float)


@pytest.fixture(scope="module")
def forecasts():
    """Each model's forecast after fitting on the series as a column."""
    return {name: fitted(name, COLUMN)[1] for name in MODELS}


@pytest.mark.parametrize("kind, X, given, line", FLAT, ids=[row[0] for row in FLAT])
@pytest.mark.parametrize("name", MODELS)
def test_a_flat_series_is_refused_with_the_line_that_makes_it_a_column(name, kind, X, given, line, forecasts):
    with pytest.raises(IndexError) as refused:
        fitted(name, X)
    text = str(refused.value)
    owner = name.split()[0]
    assert text.startswith(f"{owner} takes a two-dimensional numeric numpy array (one row per time step, one "
                           "column per series)"), text
    assert given in text and text.endswith(f"{line}."), text
    assert isinstance(refused.value, WindowInputError) and isinstance(refused.value, ValueError)
    # the line it names gives the column, and the model fits it
    column = eval(line, {"X": X, "series": X})
    np.testing.assert_array_equal(fitted(name, column)[1], forecasts[name])


@pytest.mark.parametrize("name", ["SARIMAModel", "ARIMAModel", "MeanModel", "Plasnas", "Plasnas by prediction_win"])
def test_a_one_column_frame_fits_as_its_values(name, forecasts):
    np.testing.assert_array_equal(fitted(name, pd.DataFrame({"sales": VALUES}))[1], forecasts[name])


@pytest.mark.parametrize("name", ["Grebou", "Grebou by prediction_win"])
def test_the_trend_residual_forecaster_names_the_line_for_a_frame(name, forecasts):
    frame = pd.DataFrame({"sales": VALUES})
    with pytest.raises(IndexError) as refused:
        fitted(name, frame)
    assert str(refused.value).endswith("not a pandas DataFrame: pass frame.to_numpy(dtype=float).")
    np.testing.assert_array_equal(fitted(name, frame.to_numpy(dtype=float))[1], forecasts[name])


def test_plasnas_refuses_after_building_its_models_which_stay_unfitted():
    model = Plasnas(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=6, pred_win=3)
    with pytest.raises(IndexError):
        model.fit(VALUES)
    assert len(model.trained_models) == 2
    assert not any(hasattr(m, "predict_lookup") for m in model.trained_models)
    # the next fit takes those models
    built = list(model.trained_models)
    model.fit(np.column_stack([VALUES, VALUES[::-1]]))
    assert model.trained_models == built and all(hasattr(m, "predict_lookup") for m in built)


def test_plasnas_reads_a_frame_by_column_position_with_exogenous_columns():
    table = np.column_stack([VALUES, np.cos(np.arange(ROWS)), VALUES[::-1]])
    frame = pd.DataFrame(table, columns=["c", "a", "b"])

    def forecast(X):
        model = Plasnas(feature_columns=[2, 0, 1], target_columns=[2, 0], lookback_win=6, pred_win=3).fit(X)
        return model.predict(supporting_features=np.zeros((3, 1)))

    np.testing.assert_array_equal(forecast(frame), forecast(table))


def test_the_trend_residual_forecaster_without_feature_columns_still_takes_the_signal_flat():
    # with feature_columns None the whole input is the signal, a one-dimensional one included
    model = Grebou(lookback_win=6, pred_win=3).set_params(feature_columns=None)
    flat = model.fit(VALUES).predict()
    column = Grebou(lookback_win=6, pred_win=3).fit(COLUMN).predict()
    np.testing.assert_allclose(flat, column)


def test_a_list_of_rows_still_fits_the_arima_model_and_a_flat_list_is_named(forecasts):
    np.testing.assert_array_equal(fitted("ARIMAModel", COLUMN.tolist())[1], forecasts["ARIMAModel"])
    with pytest.raises(IndexError) as refused:
        fitted("ARIMAModel", VALUES.tolist())
    assert str(refused.value).endswith(
        "not a list of 60 values: pass a single series as a column, np.asarray(X, dtype=float).reshape(-1, 1).")


def test_sarima_names_the_line_when_it_is_given_flat_rows_to_forecast_from():
    model, _ = fitted("SARIMAModel", COLUMN[:50])
    with pytest.raises(IndexError, match=r"reshape one series with X\.reshape\(-1, 1\)\.$"):
        model.predict(VALUES[50:])
    np.testing.assert_array_equal(model.predict(VALUES[50:].reshape(-1, 1)),
                                  model.predict(pd.DataFrame(VALUES[50:])))


@pytest.mark.parametrize("make", [lambda: Plasnas(lookback_win=6, pred_win=1), lambda: Plasnas(lookback_win=6, pred_win=3),
                                  lambda: PlasnasByPredictionWin(lookback_win=6, prediction_win=1)],
                         ids=["one step", "three steps", "by prediction_win"])
def test_plasnas_names_the_line_when_it_is_given_flat_rows_to_predict_from(make):
    model = make().fit(COLUMN[:50])
    line = r"not a one-dimensional array of shape \(10,\): reshape one series with X\.reshape\(-1, 1\)\."
    for rows in (VALUES[50:], pd.Series(VALUES[50:]), VALUES[50:].tolist()):
        # the forecast after new rows keeps its wrapper of what the column selection raised
        with pytest.raises(Exception, match=r"^Invalid input is specified for the model: Plasnas takes a two-dimensional"
                                            rf" .*{line}\. Correct the input and try again\.$") as refused:
            model.predict(rows)
        assert type(refused.value) is Exception
        # the sliding windows raise the refusal itself, the IndexError of the selection
        with pytest.raises(IndexError, match=line + "$"):
            model.predict(rows, prediction_type="sliding")
    column = VALUES[50:].reshape(-1, 1)
    np.testing.assert_array_equal(model.predict(column), model.predict(pd.DataFrame(column)))
    assert model.predict(column, prediction_type="sliding").shape[1] == 1
