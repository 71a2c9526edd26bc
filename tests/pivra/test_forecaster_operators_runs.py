"""Real runs: each operator, configured and trained through the operator layer, gives exactly what its
wrapped class gives for the same settings, and the wrapped class's errors reach the caller unchanged."""
import re

import numpy as np
import pandas as pd
import pytest
import statsmodels.api as sm

from divevi_ro_zera.drelm.estimators.time_series.models import gleisvem
from divevi_ro_zera.drelm.estimators.time_series.models.Grebou import Grebou as BareGrebou
from divevi_ro_zera.morlix.prugril import MorlixForecaster as BareMorlixForecaster
from divevi_ro_zera.pivra import bridreis, freivis, kraeglan, nagrei, snelos, snousvus


@pytest.fixture(scope="module")
def monthly_co2():
    weekly = sm.datasets.co2.load_pandas().data["co2"]
    return weekly.resample("MS").mean().interpolate().bfill().to_numpy().reshape(-1, 1)


# The engine operator's defaults in the engine forecaster's own terms (``log_transform`` is the
# forecaster's further-keyword spelling of ``log_transformed``).
ENGINE_DEFAULTS = dict(algorithm_type="additive", ts_icol_loc=-1, prediction_horizon=1, log_transformed=True,
                       lookback_win=1, target_column_indices=-1, debug=False, use_full_error_history=True,
                       error_horizon_length=1, force_model=False, min_training_data=-1, p_min=0, p_max=-1,
                       q_min=0, q_max=0, samples_per_season=2, initial_training_seasons=2,
                       compute_seasonality=False, error_history_length=1, box_cox_transform=False)


@pytest.mark.parametrize("configured, bare", [
    ({"algorithm": "hw", "samples_per_season": 12, "prediction_horizon": 12},
     {"algorithm": "hw", "samples_per_season": 12, "prediction_horizon": 12}),
    ({"algorithm": "hw_multiplicative", "samples_per_season": 12, "log_transform": False},
     {"algorithm": "hw", "algorithm_type": "multiplicative", "samples_per_season": 12, "log_transformed": False}),
    ({"algorithm": "arima"}, {"algorithm": "arima"}),     # order bounds chosen from the data (p_max -1)
])
def test_engine_operator_forecasts_as_the_engine_forecaster(monthly_co2, configured, bare):
    trained = bridreis.MorlixForecaster(**configured).fit(monthly_co2, None)
    reference = BareMorlixForecaster(**{**ENGINE_DEFAULTS, **bare}).fit(monthly_co2)
    forecast = trained.predict()
    assert forecast.shape == (configured.get("prediction_horizon", 1), 1) and np.isfinite(forecast).all()
    np.testing.assert_array_equal(forecast, reference.predict())
    np.testing.assert_array_equal(trained.predict(None, prediction_horizon=24), reference.predict(None, 24))
    wrapped = trained.impl._wrapped_model
    assert wrapped.model_description == reference.model_description
    assert wrapped.log_transformed is reference.log_transformed


def test_engine_operator_passes_errors_on(monthly_co2, raises_message):
    with raises_message("DIVEVIROZERA0005E", 3, kind=RuntimeError):
        bridreis._MorlixForecasterImpl(ts_icol_loc=[3]).fit(monthly_co2, None)
    impl = bridreis._MorlixForecasterImpl(samples_per_season=12).fit(monthly_co2, None)
    with raises_message("DIVEVIROZERA0067E"):
        impl.predict(np.array([[np.nan]]))
    with pytest.raises(TypeError):
        impl.predict(None, horizon=3)
    with pytest.raises(AttributeError):
        impl.predict_proba(None)


@pytest.mark.parametrize("configured", [
    {},
    {"trend": "Poly", "residual": "Difference", "prediction_win": 6},
    {"trend": "Mean", "residual": "GeneralizedMean"},
])
def test_trend_residual_operator_forecasts_as_the_trend_residual_forecaster(monthly_co2, configured):
    trained = nagrei.Grebou(**configured).fit(monthly_co2, None)
    reference = BareGrebou(**configured).fit(monthly_co2)
    np.testing.assert_array_equal(trained.predict(), reference.predict())
    np.testing.assert_array_equal(trained.predict(monthly_co2[-24:], prediction_win=24),
                                  reference.predict(monthly_co2[-24:], prediction_win=24))
    assert trained.impl._wrapped_model.lookback_win == "auto"


def test_trend_residual_operator_takes_a_pandas_series_as_one_column(monthly_co2):
    """A Series is one column whatever its index: the operator forecasts from it, and from new rows
    given as a Series or a data frame of numbers, what it forecasts from the column of values."""
    dated = pd.Series(monthly_co2[:, 0], index=pd.date_range("1958-03-01", periods=len(monthly_co2), freq="MS"))
    reference = nagrei.Grebou(prediction_win=6).fit(monthly_co2, None)
    for given in (dated, dated.to_frame("co2")):
        trained = nagrei.Grebou(prediction_win=6).fit(given, None)
        np.testing.assert_array_equal(trained.predict(), reference.predict())
        np.testing.assert_array_equal(trained.predict(given[-24:], prediction_win=12),
                                      reference.predict(monthly_co2[-24:], prediction_win=12))


@pytest.mark.parametrize("frame, column, dtype", [
    (lambda values: values.rename_axis("date").reset_index(), "date", "datetime64[ns]"),
    (lambda values: values.to_frame("co2").assign(site="Mauna Loa"), "site", "object"),
])
def test_trend_residual_operator_names_a_column_that_holds_no_numbers(monthly_co2, frame, column, dtype):
    dated = pd.Series(monthly_co2[:, 0], index=pd.date_range("1958-03-01", periods=len(monthly_co2), freq="MS"))
    with pytest.raises(ValueError, match=rf"X column '{column}' holds {re.escape(dtype)} values, not numbers: .*"
                                         rf"X.set_index\('{column}'\)"):
        nagrei.Grebou(prediction_win=6).fit(frame(dated), None)


def test_trend_residual_operator_passes_errors_on(monthly_co2, raises_message):
    with raises_message("DIVEVIROZERA0038E"):
        nagrei._GrebouImpl(trend="Cubic").fit(monthly_co2, None)
    with raises_message("DIVEVIROZERA0039E"):
        nagrei._GrebouImpl(residual="Mean").fit(monthly_co2, None)


SMALL_SEARCH = dict(total_execution_time=1, execution_time_per_pipeline=1, dag_granularity="tiny",
                    execution_platform="single_node_random_search", n_leaders_for_ensemble=1,
                    n_estimators_for_pred_interval=3, n_jobs=1, store_lookback_history=True)


@pytest.mark.budget  # two searches under a budget must finish the same paths
@pytest.mark.parametrize("module, name", [(freivis, "FlattenAutoEnsembler"),
                                          (snousvus, "DifferenceFlattenAutoEnsembler"),
                                          (kraeglan, "LocalizedFlattenAutoEnsembler")])
def test_flatten_operators_forecast_as_their_presets(module, name):
    X = (np.sin(np.arange(120) / 5.0) + np.arange(120) / 50.0).reshape(-1, 1)
    trained = getattr(module, name)(feature_columns=[0], target_columns=[0], lookback_win=5, pred_win=2,
                                    **SMALL_SEARCH).fit(X, None)
    reference = getattr(gleisvem, name)([0], [0], 5, 2, **SMALL_SEARCH).fit(X)
    np.testing.assert_array_equal(trained.predict(), reference.predict())
    np.testing.assert_array_equal(trained.predict(X[-20:], prediction_type="Forecast"),
                                  reference.predict(X[-20:]))
    np.testing.assert_array_equal(trained.predict_proba(X[-5:]), reference.predict_proba(X[-5:]))


@pytest.mark.parametrize("module", [freivis, snousvus, kraeglan], ids=lambda m: m.__name__.rsplit(".", 1)[1])
def test_flatten_operators_pass_errors_on(module, raises_message):
    impl_class = next(v for k, v in vars(module).items() if k.endswith("Impl"))
    with raises_message("DIVEVIROZERA0042E"):
        impl_class([0], [0], 3, 1, data_transformation_scheme="cube").fit(np.arange(40.0).reshape(-1, 1), None)
    with raises_message("DIVEVIROZERA0053E"):
        impl_class([0], [0], 3, 1).predict_proba(None)
    with pytest.raises(TypeError):
        impl_class([0], [0], 3, 1).predict(None, steps=2)


def _row_standardised(block):
    spread = block.std(axis=1, keepdims=True)
    return (block - block.mean(axis=1, keepdims=True)) / np.where(spread == 0, 1, spread), block, spread


def test_row_standardiser_operator_standardises_each_block_by_its_rows(raises_message):
    rng = np.random.default_rng(3)
    X, y = rng.normal(size=(8, 7)), rng.normal(size=(8, 3))
    trained = snelos.StandardRowMeanCenterMTS(lookback_window=3).fit(X)
    features, targets = trained.transform(X[:, :4])
    np.testing.assert_allclose(features, _row_standardised(X[:, :3])[0])    # the fourth column is no block
    assert targets is None
    impl = snelos._StandardRowMeanCenterMTSImpl(lookback_window=2)
    assert impl.fit(X[:, :6]) is impl
    features, targets = impl.transform(X[:, :6], y)
    assert features.shape == (8, 6) and targets.shape == (8, 3)
    for block in range(3):
        columns = X[:, 2 * block:2 * block + 2]
        np.testing.assert_allclose(features[:, 2 * block:2 * block + 2], _row_standardised(columns)[0])
        np.testing.assert_allclose(targets[:, block], (y[:, block] - columns.mean(axis=1)) / columns.std(axis=1))
    assert impl.transform(X[:, :1]) == (None, None)
    with pytest.raises(IndexError):
        snelos._StandardRowMeanCenterMTSImpl(lookback_window=2).transform(X)
    with raises_message("DIVEVIROZERA0008E", kind=ValueError):
        snelos._StandardRowMeanCenterMTSImpl()
    with raises_message("DIVEVIROZERA0008E", kind=ValueError):
        snelos.StandardRowMeanCenterMTS().fit(X)
