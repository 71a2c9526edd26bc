"""The interpolate-then-forecast pipeline."""
import logging
import subprocess
import sys

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV

from divevi_ro_zera.morlix.plavaer import ForecastingPipeline
from divevi_ro_zera.morlix.prugril import MorlixForecaster
from divevi_ro_zera.morlix.skoustoux import MorlixInterpolator
from divevi_ro_zera.utils.messages.messages import Messages

LOGGER = "divevi_ro_zera.morlix.plavaer"


def data(n=80, gaps=()):
    t = np.arange(n, dtype=float)
    y = 20 + 3 * np.sin(t * 2 * np.pi / 12) + 0.05 * t
    X = np.column_stack([t, y])
    for g in gaps:
        X[g, 1] = np.nan
    return X


def test_construction():
    p = ForecastingPipeline()
    assert p.mx_pipeline_args == {"interpolator_type": "linear", "ts_icol_loc": -1, "ts_ocol_loc": -1, "debug": False}
    assert list(p.mx_pipeline_args) == ["interpolator_type", "ts_icol_loc", "ts_ocol_loc", "debug"]
    assert (p.ts_ocol_loc, p.mx_pipeline, p._estimator) == (-1, None, None)
    assert not hasattr(p, "steps") and not hasattr(p, "_interpolator")
    p = ForecastingPipeline(ts_icol_loc=0, algorithm="arima")
    assert p.mx_pipeline_args == {"algorithm": "arima", "interpolator_type": "linear", "ts_icol_loc": 0,
                                  "ts_ocol_loc": 0, "debug": False}
    assert p.get_model_params() is p.mx_pipeline_args
    with pytest.raises(AttributeError):
        ForecastingPipeline().predict(data())


def test_fit_routes_the_keywords_to_both_stages():
    p = ForecastingPipeline(ts_icol_loc=0, fill_missing_vals=True, algorithm="arima", prediction_horizon=3)
    assert p.fit(data(gaps=(10, 11)), None, extra=1) is p
    assert [name for name, _ in p.steps] == ["interpolator", "forecaster"]
    interpolator, forecaster = p._interpolator, p._estimator
    assert p.mx_pipeline.steps == p.steps and p.steps[1][1] is forecaster
    assert (interpolator.ts_icol_loc, interpolator.ts_ocol_loc, interpolator.interpolator_type) == ([0], [0], "linear")
    assert interpolator.all_args["algorithm"] == "arima"
    assert (forecaster.algorithm, forecaster.ts_icol_loc, forecaster.prediction_horizon) == ("arima", [0], 3)
    assert forecaster.all_args["ts_ocol_loc"] == 0 and forecaster.all_args["interpolator_type"] == "linear"
    assert forecaster.is_fitted_ and forecaster._timestamps[:3] == [0, 1, 2]
    assert p.predict(None).shape == (3, 1)
    p.fit(data())
    assert p._estimator is not forecaster and p._interpolator is not interpolator


def test_without_filling_the_forecaster_sees_the_rows_as_given():
    p = ForecastingPipeline(ts_icol_loc=0, log_transform=False).fit(data())
    assert [name for name, _ in p.steps] == ["forecaster"] and not hasattr(p, "_interpolator")
    direct = MorlixForecaster(ts_icol_loc=[0], log_transformed=False).fit(data())
    assert np.array_equal(p.predict(None), direct.predict())
    with pytest.raises(Exception) as error:
        p.predict(data(gaps=(3,)))
    assert str(error.value) == Messages.get_message(message_id="DIVEVIROZERA0067E")


def test_filling_makes_gaps_trainable_and_failures_are_raised(caplog):
    p = ForecastingPipeline(ts_icol_loc=0, fill_missing_vals=True)
    p.fit(data(gaps=(20, 21, 22)))
    assert p._estimator.is_fitted_
    q = ForecastingPipeline(ts_icol_loc=0)
    with caplog.at_level(logging.WARNING, logger=LOGGER), pytest.raises(Exception, match="Failed to Fit Model"):
        q.fit(data(gaps=(20,)))
    assert [r.getMessage() for r in caplog.records] == ["Model not Fitted!!,skipping"]
    with pytest.raises(Exception) as error:
        ForecastingPipeline(fill_missing_vals=True, imputer_fill_type="mean").fit(data())
    assert str(error.value) == Messages.get_message(message_id="DIVEVIROZERA0064E")


def test_set_params_keeps_the_bag_and_clones_keep_settings():
    p = ForecastingPipeline(ts_icol_loc=0, fill_missing_vals=True, algorithm="hw", algorithm_type="multiplicative")
    assert p.set_params(interpolator_type="nearest", p_max=2) is p
    assert p.mx_pipeline_args["algorithm_type"] == "multiplicative" and p.mx_pipeline_args["p_max"] == 2
    assert p.interpolator_type == p.mx_pipeline_args["interpolator_type"] == "nearest"
    p.fit(data())
    assert p._interpolator.interpolator_type == "nearest" and p._estimator.algorithm_type == "multiplicative"
    q = clone(p)
    assert q.get_params() == p.get_params() and q.mx_pipeline_args == p.mx_pipeline_args


def test_param_dist():
    p = ForecastingPipeline()
    assert p.get_param_dist(10) == p.get_param_dist() == MorlixForecaster.get_param_dist()
    assert MorlixForecaster.get_param_dist() is not MorlixForecaster.get_param_dist()
    dist = ForecastingPipeline(optimize_interpolator=True).get_param_dist()
    assert dist["interpolator_type"] == ["linear", "cubic", "prev", "next", "nearest", "fill"]
    assert dist["algorithm"] == MorlixForecaster.get_param_dist()["algorithm"]
    assert MorlixInterpolator.get_param_dist() == {"interpolator_type": dist["interpolator_type"]}


def test_score_and_a_search_over_the_param_dist():
    X = data(96)
    p = ForecastingPipeline(ts_icol_loc=0, prediction_horizon=1).fit(X[:72])
    assert p.score(X[72:], None) == p._estimator.score(X[72:], None, None) <= 0

    class Halves:
        def split(self, X, y=None, groups=None):
            yield np.arange(72), np.arange(72, 96)

        def get_n_splits(self, *args):
            return 1

    grid = {"algorithm": ["hw", "arima"], "log_transformed": [True, False]}
    search = GridSearchCV(ForecastingPipeline(ts_icol_loc=0), grid, cv=Halves(), error_score="raise").fit(X)
    assert search.best_params_["algorithm"] in ("hw", "arima")
    assert np.all(np.isfinite(search.cv_results_["mean_test_score"]))


def test_loading_leaves_the_root_logger_alone():
    script = ("import logging; logging.getLogger().setLevel(logging.DEBUG)\n"
              "import divevi_ro_zera.morlix.plavaer\n"
              "print(logging.getLogger().level, logging.getLogger('divevi_ro_zera.morlix.plavaer').level)")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["10", "30"]


def test_debug_record(caplog):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        logging.getLogger(LOGGER).setLevel(logging.DEBUG)
        try:
            ForecastingPipeline(debug=True).fit(data()[:, 1:])
        finally:
            logging.getLogger(LOGGER).setLevel(logging.WARNING)
    assert caplog.records[0].getMessage().startswith("x==[[")
