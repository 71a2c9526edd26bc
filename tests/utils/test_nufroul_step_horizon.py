"""The product pipeline's horizon against the horizon its last step was trained for: a mismatch is
refused at fit, naming both, so that a longer forecast window never comes back short and a search
over the horizon reports the mismatched values as failed fits."""
import warnings

import numpy as np
import pytest
from sklearn.exceptions import FitFailedWarning
from sklearn.impute import SimpleImputer
from sklearn.linear_model import Ridge
from sklearn.model_selection import GridSearchCV, TimeSeriesSplit
from sklearn.pipeline import Pipeline

from divevi_ro_zera.sklearn.gagum import QuenloTSPipeline
from divevi_ro_zera.sklearn.raesveil import QuenloWindowTransformedTargetRegressor
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer
from divevi_ro_zera.utils.nufroul import TSPipeline
from product_pipeline_doubles import Recorder

SERIES = (np.sin(np.arange(200) / 5.0) + np.arange(200) / 50.0)[:, None]


def windowed_step(horizon, lookback=8):
    lags = Pipeline([("window", SmallDataWindowTransformer(lookback_window=lookback)),
                     ("impute", SimpleImputer()), ("est", Ridge())])
    return QuenloWindowTransformedTargetRegressor(regressor=lags, lookback_window=lookback, prediction_horizon=horizon)


class Forecasts(Recorder):
    """A recording forecaster that states its horizon as ``pred_win``."""

    def __init__(self, pred_win=1):
        super().__init__(prediction_horizon=pred_win)
        self.pred_win = pred_win


class Unstated(Recorder):
    """A recording forecaster whose horizon is kept under a name the pipeline does not read."""

    def __init__(self, rows=1):
        super().__init__(prediction_horizon=rows)
        self.rows = rows

    def get_params(self, deep=True):
        return {"rows": self.rows}

    def __getattribute__(self, name):
        if name == "prediction_horizon":
            raise AttributeError(name)
        return super().__getattribute__(name)

    def forecast(self, X, supporting_features=None):
        last = self.last_ if X is None else np.asarray(X, dtype=np.float64)[-1, self.targets()]
        return last[None, :] + np.arange(1.0, self.rows + 1)[:, None]


@pytest.mark.parametrize("step, stated", [
    (windowed_step(2), "its prediction_horizon is 2"),
    (Forecasts(pred_win=2), "its pred_win is 2"),
    (QuenloTSPipeline([("model", windowed_step(2))]), "its prediction_horizon is 2"),
])
def test_a_step_trained_for_two_rows_under_a_horizon_of_three_is_refused_at_fit(step, stated):
    p = TSPipeline([("model", step)], [0], [0], 3)
    with pytest.raises(ValueError) as info:
        p.fit(SERIES)
    text = str(info.value)
    assert text.startswith("The pipeline's prediction_horizon is 3, but its last step forecasts 2 rows at a time")
    assert stated in text
    # refused before anything was fitted: there is nothing to forecast from
    with pytest.raises(Exception):
        p.predict(forecast_window=37)


def test_matching_horizons_give_the_whole_forecast_window():
    p = TSPipeline([("model", windowed_step(2))], [0], [0], 2).fit(SERIES)
    forecast = p.predict(forecast_window=37)
    assert forecast.shape == (37, 1)
    # the passes are the step's own forecasts fed back, two rows at a time
    step, grown = p.steps[-1][1], None
    for _ in range(19):
        rows = step.predict(grown)
        grown = rows if grown is None else np.vstack((grown, rows))
    np.testing.assert_allclose(forecast, grown[:37], rtol=0, atol=1e-9)


def test_a_step_that_states_no_horizon_is_caught_by_the_first_short_pass():
    p = TSPipeline([("model", Unstated(rows=2))], [0], [0], 3).fit(SERIES)  # nothing to compare at fit
    assert p.predict(forecast_window=2).shape == (2, 1)  # one forecast, cut: as asked
    with pytest.raises(ValueError, match="prediction_horizon is 3, but its last step forecasts 2 rows at a time "
                                         r"\(one forecast gave 2 rows\)"):
        p.predict(forecast_window=37)


def test_a_grid_over_the_horizon_reports_the_mismatched_values_as_failed_fits():
    base = TSPipeline([("model", windowed_step(2))], [0], [0], 1)
    grid = GridSearchCV(base, {"prediction_horizon": [1, 2, 3]}, cv=TimeSeriesSplit(3))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        grid.fit(SERIES)
    scores = grid.cv_results_["mean_test_score"]
    assert np.isnan(scores[0]) and np.isfinite(scores[1]) and np.isnan(scores[2])
    assert grid.best_params_ == {"prediction_horizon": 2}
    failures = " ".join(str(w.message) for w in caught if issubclass(w.category, FitFailedWarning))
    assert "prediction_horizon is 1, but its last step forecasts 2 rows" in failures
    assert "prediction_horizon is 3, but its last step forecasts 2 rows" in failures
    # asked to raise, the search stops on the refusal itself
    with pytest.raises(ValueError, match="prediction_horizon is 1, but its last step forecasts 2 rows"):
        GridSearchCV(base, {"prediction_horizon": [1, 2]}, cv=TimeSeriesSplit(3), error_score="raise").fit(SERIES)
