"""Period detection and the trend-residual forecaster side by side with references.

- guess_period against its plain numpy-and-loop form (value-by-value medians and phase
  sums), on weekly co2 and on 50,000 values;
- the forecaster on monthly co2 (fit, forecast, intervals, 12-step sliding windows): the
  native recursions against the general path that calls the components' predict, and
  against the documented steps written out with pandas frames; statsmodels' AutoReg
  (fit and forecast of the same linear model) alongside.

Run: .venv/bin/python benchmarks/trend_residual_bench.py
"""
import pathlib
import sys
import warnings

import numpy as np
import statsmodels.api as sm
from statsmodels.tsa.ar_model import AutoReg

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "deps" / "drelm" / "time_series" / "utils"))
sys.path.insert(0, str(HERE.parent / "tests" / "drelm" / "estimators" / "time_series" / "models"))
from timing import best_of, report, timed  # noqa: E402

import period_reference  # noqa: E402
import trend_residual_reference  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.utils import kregou  # noqa: E402
from divevi_ro_zera.drelm.estimators.time_series.models import _trend_residual  # noqa: E402
from divevi_ro_zera.drelm.estimators.time_series.models.Grebou import Grebou  # noqa: E402

warnings.filterwarnings("ignore")


def co2(weekly):
    series = sm.datasets.co2.load_pandas().data["co2"].interpolate()
    return (series if weekly else series.resample("MS").mean()).to_numpy()


def period_detection():
    print("-- period detection")
    rng = np.random.default_rng(0)
    t = np.arange(50_000)
    long = 0.0004 * t + np.sin(2 * np.pi * t / 365) + 0.5 * np.sin(2 * np.pi * t / 7) + 0.3 * rng.normal(size=t.size)
    for label, data in [("guess_period, weekly co2 (2,284)", co2(True)), ("guess_period, 50,000 values", long)]:
        ours, found = timed(lambda: kregou.guess_period(data), repeat=3)
        theirs, expected = timed(lambda: period_reference.guess_period(data), repeat=1)
        assert found == expected, (found, expected)
        report(f"{label} -> {found}", ours, theirs, against="loop form")
    x = rng.normal(size=50_000)
    report("running median, width 1023, 50,000 values", best_of(lambda: kregou.median_filter(x, 1023)),
           timed(lambda: period_reference.median_filter(x, 1023))[0], against="loop form")
    report("phase-mean scores, periods 300..400, 50,000 values",
           best_of(lambda: kregou._phase_scores(x, np.arange(300, 401))),
           timed(lambda: [period_reference.generalized_cross_validation_error(x, p) for p in range(300, 401)])[0],
           against="loop form")


def general_path(fn):
    saved = _trend_residual.plan
    _trend_residual.plan = lambda *args: None
    try:
        return fn()
    finally:
        _trend_residual.plan = saved


def forecaster():
    print("-- trend-residual forecaster, monthly co2 (526 months), window 12")
    y = co2(False)
    X = y.reshape(-1, 1)
    fitted = Grebou(lookback_win=12).fit(X)

    def whole(g=None):
        g = Grebou(lookback_win=12).fit(X)
        return g.predict(), g.predict_interval(), g.predict_multi_step_sliding_window(X, 12)

    def documented():
        g = Grebou(lookback_win=12).fit(X)
        ref = trend_residual_reference
        return ref.predict(g), ref.predict_interval(g), ref.update_multiple_observations(g, X, 12)

    ours = whole()
    for theirs in (general_path(whole), documented()):
        for a, b in zip(ours, theirs):
            np.testing.assert_allclose(a, b, rtol=1e-12, atol=1e-12)
    parts = [("fit + forecast + intervals + 12-step sliding", whole, documented),
             ("forecast, 12 steps", fitted.predict, lambda: trend_residual_reference.predict(fitted)),
             ("intervals, 12 steps", fitted.predict_interval, lambda: trend_residual_reference.predict_interval(fitted)),
             ("12-step sliding windows over the history", lambda: fitted.predict_multi_step_sliding_window(X, 12),
              lambda: trend_residual_reference.update_multiple_observations(fitted, X, 12))]
    for label, fn, literal in parts:
        native = best_of(fn, repeat=5)
        report(label, native, general_path(lambda: best_of(fn, repeat=5)), against="general path")
        report(label, native, best_of(literal, repeat=3), against="documented frame steps (same fit)")
    report("fit alone", best_of(lambda: Grebou(lookback_win=12).fit(X), repeat=5),
           best_of(lambda: Grebou(lookback_win=12).fit(X), repeat=5), against="the same fit: shared by both paths")
    t = np.arange(len(y))
    slope, intercept = np.polyfit(t, y, 1)
    residual = y - (intercept + slope * t)

    def autoreg():
        return AutoReg(residual, lags=12, trend="c").fit().forecast(12)

    report("fit + 12-step forecast", best_of(lambda: (Grebou(lookback_win=12).fit(X).predict()), repeat=5),
           best_of(autoreg, repeat=5), against="statsmodels AutoReg on the detrended series")


def main():
    period_detection()
    forecaster()


if __name__ == "__main__":
    main()
