"""A weekly series held as people hold it in pandas: frames of the nullable dtypes, gaps inside the series, one
column where an imputer needs more, a pipeline given the series flat, and a frame out of time order."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression
from statsmodels.datasets import co2

from divevi_ro_zera.deps.brevane_ts.blocks.forecasting.dubaes import Plasnas as PlasnasBlock
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import HBOS, HotellingT2
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.preprocessing.transformer import Log
from divevi_ro_zera.deps.drelm.time_series.models.arima import ARIMAModel
from divevi_ro_zera.deps.drelm.time_series.models.mean import MeanModel
from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas
from divevi_ro_zera.deps.drelm.time_series.models.sarima import SARIMAModel
from divevi_ro_zera.deps.drelm.time_series.pipeline._forecaster import Forecaster
from divevi_ro_zera.drelm.imputers.bufraek import PredictiveImputer
from divevi_ro_zera.drelm.imputers.interpolators import InterpolateImputer, LinearImputer, PreMLImputer
from divevi_ro_zera.morlix.prugril import MorlixForecaster
from divevi_ro_zera.transforms.imputers import polynomial
from divevi_ro_zera.utils._window_input import WindowInputError, float_frame

WEEKLY = co2.load_pandas().data["co2"].interpolate().bfill()[-320:]
COLUMN = WEEKLY.to_numpy().reshape(-1, 1)
GAPS = [100, 101, 200]
FILL = "LinearImputer().fit_transform(X) (from divevi_ro_zera.drelm.imputers.interpolators)"


def with_gaps():
    X = COLUMN.copy()
    X[GAPS] = np.nan
    return X


def int64_frame():
    """The series as whole ppm in a nullable Int64 column, one value missing (<NA>)."""
    frame = pd.DataFrame({"co2": pd.array(np.round(WEEKLY.to_numpy()).astype(int), dtype="Int64")},
                         index=WEEKLY.index)
    frame.iloc[200, 0] = pd.NA
    return frame


def as_floats(frame):
    return frame.astype(float)


def outcome(call):
    """What a call gives (its forecasts as floats) or raises (its type and text)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return np.asarray(call(), dtype=float)
    except Exception as error:  # noqa: BLE001 - an outcome to compare
        return type(error), str(error)


def same(got, want):
    if isinstance(want, tuple):
        assert got == want
    else:
        np.testing.assert_array_equal(got, want)


# --- frames of pandas' nullable dtypes ----------------------------------------------------------------------

@pytest.mark.parametrize("model", [MeanModel, Plasnas, ARIMAModel, SARIMAModel])
@pytest.mark.parametrize("frame", [int64_frame, lambda: WEEKLY.to_frame().astype("Float64")], ids=["Int64", "Float64"])
def test_a_forecaster_reads_a_nullable_frame_as_the_float_frame_it_equals(model, frame):
    given = frame()
    got = outcome(lambda: model(pred_win=4).fit(given).predict(None))
    same(got, outcome(lambda: model(pred_win=4).fit(as_floats(given)).predict(None)))
    assert given.dtypes.iloc[0].name in ("Int64", "Float64")  # the caller's frame is left as it was


@pytest.mark.parametrize("imputer", [InterpolateImputer, LinearImputer, polynomial], ids=lambda c: c.__name__)
def test_an_imputer_fills_the_na_of_an_int64_frame_as_the_nan_of_its_floats(imputer):
    filled = imputer().fit_transform(int64_frame())
    np.testing.assert_array_equal(filled, imputer().fit_transform(as_floats(int64_frame())))
    assert np.isfinite(filled).all() and filled.dtype == np.float64


def test_hotelling_fits_a_float64_frame_as_its_floats():
    frame = pd.concat([WEEKLY.rename("a"), 2 * WEEKLY.rename("b")], axis=1).astype("Float64")
    fitted, reference = HotellingT2().fit(frame), HotellingT2().fit(as_floats(frame))
    np.testing.assert_array_equal(fitted.train_mean, reference.train_mean)
    assert fitted.anomaly_score(frame.iloc[-30:]) == reference.anomaly_score(as_floats(frame).iloc[-30:])


def test_the_nullable_family_reads_as_floats_and_other_columns_are_kept():
    frame = pd.DataFrame({"i": pd.array([1, None, 3], dtype="Int8"), "u": pd.array([1, 2, None], dtype="UInt64"),
                          "f": pd.array([0.5, None, 1.5], dtype="Float32"), "b": pd.array([True, None, False]),
                          "text": ["a", "b", "c"]}, index=pd.date_range("2024-01-01", periods=3))
    read = float_frame(frame)
    assert [str(dtype) for dtype in read.dtypes] == ["float64"] * 4 + ["object"]
    np.testing.assert_array_equal(read.iloc[:, :4].to_numpy(), [[1, 1, 0.5, 1], [np.nan, 2, np.nan, np.nan],
                                                                  [3, np.nan, 1.5, 0]])
    assert read.index.equals(frame.index) and list(read.columns) == list(frame.columns)
    plain = frame[["text"]]
    assert float_frame(plain) is plain


def test_a_refusal_of_a_nullable_frame_names_a_conversion_that_works():
    # a reader of arrays only: frame.to_numpy(dtype=float) refuses <NA>, the line it is given does not
    from divevi_ro_zera.sklearn.kodrel import StandardRowMeanCenter

    with pytest.raises(WindowInputError, match=r"pass frame\.astype\(float\)\.to_numpy\(\)\.$"):
        StandardRowMeanCenter().fit_transform(int64_frame())
    StandardRowMeanCenter().fit_transform(int64_frame().astype(float).to_numpy())


# --- gaps inside a series -----------------------------------------------------------------------------------

@pytest.mark.parametrize("model", [Plasnas, ARIMAModel])
def test_a_forecaster_that_takes_no_gaps_names_them_and_the_imputer_that_fills_them(model):
    with pytest.raises(ValueError) as refusal:
        model(pred_win=4).fit(with_gaps())
    text = str(refusal.value)
    assert text.startswith(f"{model.__name__} cannot fit a series with gaps: column 0 holds 3 missing (NaN) values "
                           "(rows 100, 101 and 200)") and FILL in text and len(text) < 1000
    # the way out works as written
    forecast = model(pred_win=4).fit(LinearImputer().fit_transform(with_gaps())).predict(None)
    assert np.isfinite(forecast).all()


def test_a_gap_in_new_rows_is_named_beside_the_fixed_refusal():
    model = Plasnas(pred_win=4).fit(COLUMN)
    with pytest.raises(Exception, match="^input data contains one more nans$") as refusal:
        model.predict(with_gaps()[180:230])
    assert refusal.value.__notes__ == [f"column 0 holds 1 missing (NaN) value (row 20): fill the gaps first, for "
                                       f"instance with {FILL}, which interpolates each column."]


def test_the_mean_of_a_series_with_gaps_is_missing_and_said_so():
    with pytest.warns(UserWarning) as said:
        forecast = MeanModel(pred_win=4).fit(with_gaps()).predict(None)
    assert np.isnan(forecast).all()  # the mean of a column with a gap is missing, as the model's definition has it
    assert "column 0 holds 3 missing (NaN) values (rows 100, 101 and 200)" in str(said[0].message)
    assert FILL in str(said[0].message)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        MeanModel(pred_win=4).fit(COLUMN)


def test_the_seasonal_arima_forecasts_over_gaps():
    forecast = SARIMAModel(pred_win=4).fit(with_gaps()).predict(None)
    assert np.isfinite(forecast).all()
    np.testing.assert_allclose(forecast, SARIMAModel(pred_win=4).fit(COLUMN).predict(None), rtol=1e-3)


def test_the_engine_forecasters_name_the_rows_and_the_imputer():
    with pytest.raises(Exception) as refusal:
        MorlixForecaster(algorithm="hw").fit(with_gaps())
    assert str(refusal.value).startswith("Failed to Fit Model.hw_additive: target 0 holds 3 missing (NaN) values "
                                         "(rows 100, 101 and 200); the models are trained on finite numbers only")
    assert FILL in str(refusal.value)


@pytest.mark.parametrize("call", [
    lambda X: HBOS().fit(X),
    lambda X: Flatten(feature_columns=[0], target_columns=[0], lookback_win=5, pred_win=1).fit(X),
    lambda X: Log().fit(X).transform(X),
], ids=["detector", "window transformer", "column transformer"])
def test_the_input_checks_that_refuse_gaps_name_them_in_a_note(call):
    with pytest.raises(ValueError, match="contains NaN") as refusal:
        call(with_gaps())
    assert refusal.value.__notes__ == ["column 0 holds 3 missing (NaN) values (rows 100, 101 and 200): fill the gaps "
                                       f"first, for instance with {FILL}, which interpolates each column."]


# --- one column where more are needed -----------------------------------------------------------------------

def test_the_predictive_imputer_of_one_column_says_it_needs_two_and_what_takes_one():
    with pytest.raises(ValueError) as refusal:
        PredictiveImputer().fit_transform(with_gaps())
    text = str(refusal.value)
    assert text.startswith("PredictiveImputer predicts each column from the others, so it takes two or more "
                           "columns, not 1") and "LinearImputer()" in text and len(text) < 1000
    # both ways out it names fill the series
    for imputer in (LinearImputer(), PredictiveImputer(base_imputer=PreMLImputer(), order=5)):
        assert np.isfinite(imputer.fit_transform(with_gaps())).all()
    two = np.column_stack([with_gaps(), 2 * COLUMN])
    assert np.isfinite(PredictiveImputer().fit_transform(two)).all()


# --- a forecasting pipeline given the series flat -----------------------------------------------------------

@pytest.mark.parametrize("flat, also", [(lambda: pd.Series(WEEKLY.to_numpy()), KeyError),
                                        (lambda: WEEKLY.tolist(), AttributeError)], ids=["Series", "list"])
def test_a_forecasting_pipeline_refuses_new_rows_given_flat_as_it_refuses_a_flat_array(flat, also):
    pipeline = Forecaster([("f", Flatten()), ("m", LinearRegression())], feature_columns=[0], target_columns=[0],
                          lookback_win=12, pred_win=1).fit(COLUMN)
    with pytest.raises(IndexError, match="a single series as a column") as refusal:
        pipeline.predict(flat())
    assert str(refusal.value).startswith("Forecaster takes a two-dimensional numeric numpy array")
    assert isinstance(refusal.value, also)  # the error its reading raised before
    with pytest.raises(IndexError, match=r"give a single series as a column, X\.reshape\(-1, 1\)"):
        pipeline.predict(WEEKLY.to_numpy())
    np.testing.assert_array_equal(pipeline.predict(np.asarray(flat(), dtype=float).reshape(-1, 1)),
                                  pipeline.predict(COLUMN))


# --- a frame out of time order ------------------------------------------------------------------------------

def test_a_frame_out_of_time_order_is_read_as_it_stands_with_one_warning_naming_sort_index():
    shuffled = WEEKLY.to_frame().sample(frac=1, random_state=1)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")  # once per line of the caller's code, whatever the filter
        for _ in range(3):
            forecast = Plasnas(pred_win=4).fit(shuffled).predict(None)
    said = [str(w.message) for w in caught if "time index" in str(w.message)]
    assert len(said) == 1 and "sort_index()" in said[0] and caught[0].filename == __file__
    assert said[0].startswith(f"The time index of the data frame is not increasing (row 1, {shuffled.index[1]}, "
                              f"comes after {shuffled.index[0]})")
    # read by position, as the rows stand
    np.testing.assert_array_equal(forecast, Plasnas(pred_win=4).fit(shuffled.to_numpy()).predict(None))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        Plasnas(pred_win=4).fit(shuffled.sort_index()).predict(None)


# --- a block given a data frame -----------------------------------------------------------------------------

def test_a_block_given_a_frame_of_other_column_names_says_what_it_takes_and_both_ways_work():
    frame = WEEKLY.to_frame()
    with pytest.raises(ValueError, match="the specified value columns in the data model") as refusal:
        PlasnasBlock(pred_win=4).fit(frame)
    assert "The block Plasnas takes a two-dimensional numpy array" in refusal.value.__notes__[0]
    by_array = PlasnasBlock(pred_win=4).fit(frame.to_numpy(dtype=float)).predict(None)
    by_name = PlasnasBlock(pred_win=4, feature_columns=["co2"], target_columns=["co2"]).fit(frame).predict(None)
    np.testing.assert_array_equal(by_array, by_name)
    nullable = PlasnasBlock(pred_win=4, feature_columns=["co2"], target_columns=["co2"]).fit(frame.astype("Float64"))
    np.testing.assert_array_equal(nullable.predict(None), by_array)
