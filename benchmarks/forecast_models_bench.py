"""Forecasting models side by side with statsmodels and scipy.

Prints, per comparison, the agreement (recursions, coefficients, forecast errors) and
the time ratio reference / ours for fitting and forecasting.

Run: .venv/bin/python benchmarks/forecast_models_bench.py
"""
import pathlib
import sys
import warnings

import numpy as np
import statsmodels.api as sm
from scipy import stats
from statsmodels.tsa.arima.model import ARIMA
from statsmodels.tsa.arima_process import arma_generate_sample
from statsmodels.tsa.holtwinters import ExponentialSmoothing
from statsmodels.tsa.statespace.sarimax import SARIMAX

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import best_of, report, timed  # noqa: E402

from divevi_ro_zera._native import forecast as native  # noqa: E402
from divevi_ro_zera.deps.fennex import forecasters  # noqa: E402

warnings.filterwarnings("ignore")


def rmse(a, b):
    return float(np.sqrt(np.mean((np.asarray(a) - np.asarray(b)) ** 2)))


def datasets():
    co2 = sm.datasets.co2.load_pandas().data["co2"].interpolate().resample("MS").mean().to_numpy()
    sunspots = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy() + 1.0
    t = np.arange(144)
    rng = np.random.default_rng(0)
    airline = (100 + 2 * t) * (1 + 0.15 * np.sin(2 * np.pi * t / 12)) * np.exp(rng.normal(0, 0.02, 144))
    return {"co2 (monthly)": (co2, 12, 24), "sunspots (yearly)": (sunspots, 11, 11),
            "airline-style": (airline, 12, 12)}


def holt_winters():
    print("-- Holt-Winters")
    y, m, _ = datasets()["co2 (monthly)"]
    l0, b0 = y[:m].mean(), (y[m:2 * m].mean() - y[:m].mean()) / m
    s0 = y[:m] - l0
    _, level, trend, season = native.holt_winters_filter(y, m, False, 0.45, 0.03, 0.2, l0, b0, s0)
    ref = ExponentialSmoothing(y, trend="add", seasonal="add", seasonal_periods=m, initialization_method="known",
                               initial_level=l0, initial_trend=b0, initial_seasonal=s0).fit(
        smoothing_level=0.45, smoothing_trend=0.03, smoothing_seasonal=0.2, optimized=False)
    gap = max(np.max(np.abs(level - ref.level)), np.max(np.abs(trend - ref.trend)),
              np.max(np.abs(season - ref.season)))
    print(f"fixed constants on co2: largest state difference {gap:.2e}")

    for name, (y, m, horizon) in datasets().items():
        kind = "mul" if name == "airline-style" else "add"
        algorithm_type = "multiplicative" if kind == "mul" else "additive"
        ratios = []
        # Held-out errors from four forecast origins, one to four seasons before the end.
        for seasons_back in (1, 2, 3, 4):
            train, test = y[:-seasons_back * m], y[-seasons_back * m:][:horizon]
            model = forecasters.hws(samples_per_season=m, initial_training_seasons=len(train) // m,
                                    algorithm_type=algorithm_type)
            model.update_model(list(range(len(train))), list(train))
            ours = [model.forecast_at(len(train) + h) for h in range(len(test))]
            ref = ExponentialSmoothing(train, trend="add", seasonal=kind, seasonal_periods=m).fit()
            ratios.append((rmse(ours, test), rmse(ref.forecast(len(test)), test), model.parameters["sse"] / ref.sse))
        e_ours, e_ref, sse_ratio = np.mean(ratios, axis=0)
        train = y[:-horizon]

        def ours():
            model = forecasters.hws(samples_per_season=m, initial_training_seasons=len(train) // m,
                                    algorithm_type=algorithm_type)
            model.update_model(list(range(len(train))), list(train))
            return [model.forecast_at(len(train) + h) for h in range(horizon)]

        def reference():
            return ExponentialSmoothing(train, trend="add", seasonal=kind, seasonal_periods=m).fit().forecast(horizon)

        t_ours, t_ref = best_of(ours, repeat=3, min_time=0.05), best_of(reference, repeat=3, min_time=0.05)
        print(f"{name:<20} mean held-out RMSE ours {e_ours:8.3f}  statsmodels {e_ref:8.3f}"
              f" ({100 * (e_ours / e_ref - 1):+6.1f} %)  training SSE ours/statsmodels {sse_ratio:5.3f}")
        report(f"{name} fit+forecast", t_ours, t_ref, "statsmodels")


def arima():
    print("-- ARIMA / ARMA")
    rng = np.random.default_rng(1)
    cases = [((1, 0, 1), [0.6], [0.3]), ((2, 0, 0), [0.5, -0.3], []), ((1, 1, 1), [0.4], [0.3])]
    for order, ar, ma in cases:
        x = arma_generate_sample(np.r_[1, -np.array(ar)], np.r_[1, np.array(ma)], 1000,
                                 distrvs=rng.standard_normal) + (3.0 if order[1] == 0 else 0.0)
        y = np.cumsum(x) if order[1] else x
        p, d, q = order

        def ours():
            model = forecasters.arima(min_training_data=len(y), p_min=p, p_max=p, q_min=q, q_max=q, d=d)
            model.update_model(list(range(len(y))), list(y))
            return model

        def reference():
            return ARIMA(y, order=order, trend="c" if d == 0 else "n").fit()

        model, ref = ours(), reference()
        coef_gap = np.max(np.abs(np.r_[model.parameters["ar"], model.parameters["ma"]]
                                 - np.r_[ref.arparams, ref.maparams]))
        fc = [model.forecast_at(len(y) - 1 + h) for h in range(1, 11)]
        fc_gap = np.max(np.abs(np.array(fc) - ref.forecast(10)))
        t_ours = best_of(lambda: ours().forecast_at(len(y) + 9), repeat=3, min_time=0.05)
        t_ref = best_of(lambda: reference().forecast(10), repeat=3, min_time=0.05)
        print(f"ARIMA{order}: largest coefficient gap {coef_gap:.3f}, forecast gap {fc_gap:.3f}")
        report(f"ARIMA{order} fit+forecast", t_ours, t_ref, "statsmodels")
        # A long path of forecasts: one recursion for all the steps.
        walk = [model]
        path_ours = best_of(lambda: native.walk_history(walk, np.empty((0, 1)), None, 1.0, 20_000, False),
                            repeat=3, min_time=0.05)
        path_ref = best_of(lambda: ref.forecast(20_000), repeat=3, min_time=0.05)
        report(f"ARIMA{order} 20000-step forecast path", path_ours, path_ref, "statsmodels")


def bats():
    print("-- BATS")
    sample = np.random.default_rng(2).gamma(2.0, 3.0, 2000)
    lam_ours, lam_ref = native.box_cox_lambda(sample), stats.boxcox(sample)[1]
    print(f"Box-Cox lambda ours {lam_ours:.6f}  scipy {lam_ref:.6f}")
    n, horizon = 24 * 7 * 4, 48
    t = np.arange(n)
    rng = np.random.default_rng(3)
    y = np.exp(4 + 0.0005 * t + 0.2 * np.sin(2 * np.pi * t / 24) + 0.1 * np.sin(2 * np.pi * t / 168)
               + rng.normal(0, 0.03, n))
    train, test = y[:-horizon], y[-horizon:]

    def ours():
        model = forecasters.bats(training_sample_size=len(train), box_cox_transform=True)
        model.update_model(list(range(len(train))), list(train))
        return model, [model.forecast_at(len(train) + h) for h in range(horizon)]

    t_ours, (model, fc) = timed(ours)
    t_ets, ets = timed(lambda: ExponentialSmoothing(train, trend="add", seasonal="add", seasonal_periods=24)
                      .fit().forecast(horizon))
    t_sarima, sarima = timed(lambda: SARIMAX(train, order=(1, 0, 1), seasonal_order=(1, 0, 0, 24), trend="c")
                            .fit(disp=False).forecast(horizon))
    best = min(rmse(ets, test), rmse(sarima, test))
    print(f"two seasons (24, 168): seasons found {model.parameters['seasons']}, RMSE ours {rmse(fc, test):.3f}"
          f"  best of ETS/SARIMA {best:.3f}")
    report("two seasons (24, 168) fit+forecast", t_ours, min(t_ets, t_sarima), "faster of ETS and SARIMA")


def online():
    print("-- online runs (every refit included) beside one statsmodels fit of the same points")
    n = 4000
    t = np.arange(n)
    y = 50 + 0.01 * t + 5 * np.sin(2 * np.pi * t / 24) + np.random.default_rng(5).normal(0, 1, n)
    half = n // 2
    naive = float(np.sqrt(np.mean(np.diff(y)[half - 1:] ** 2)))
    refs = {
        "hws": lambda: ExponentialSmoothing(y, trend="add", seasonal="add", seasonal_periods=24).fit(),
        "arima": lambda: ARIMA(y, order=(2, 1, 2)).fit(),
        "bats": lambda: ExponentialSmoothing(y, trend="add", seasonal="add", seasonal_periods=24).fit(),
        "auto": lambda: ExponentialSmoothing(y, trend="add", seasonal="add", seasonal_periods=24).fit(),
    }
    for kind, ref in refs.items():
        def ours():
            model = getattr(forecasters, kind)()
            errors = []
            for i, v in enumerate(y):
                if i >= half:
                    errors.append(v - model.forecast_at(i))
                model.update_model(i, float(v))
            return float(np.sqrt(np.mean(np.square(errors))))

        (t_ours, err), (t_ref, _) = timed(ours), timed(ref)
        print(f"{kind} {n} points online: one-step RMSE / naive {err / naive:5.3f}")
        report(f"{kind} whole online run", t_ours, t_ref, "one statsmodels fit of the same points")


def seasons():
    print("-- season selector")
    selector = forecasters.season_selector(0.0)
    t = np.arange(3000)
    y = np.sin(2 * np.pi * t / 24) + 0.6 * np.sin(2 * np.pi * t / 168) + np.random.default_rng(4).normal(0, .3, 3000)
    print(f"sinusoids of 24 and 168: {selector.get_multi_season_length(3, y)}")
    co2 = sm.datasets.co2.load_pandas().data["co2"].interpolate().to_numpy()
    print(f"co2 weekly: {selector.get_season_length(co2)}")
    sunspots = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    print(f"sunspots yearly: {selector.get_season_length(sunspots)}")
    t_ours = best_of(lambda: selector.get_season_length(co2), repeat=3, min_time=0.05)
    t_ref = best_of(lambda: np.abs(np.fft.rfft(co2 - co2.mean())) ** 2, repeat=3, min_time=0.05)
    report("co2 season selection", t_ours, t_ref, "a bare numpy periodogram")

    def tapered_periodogram():
        n = len(co2)
        t = np.arange(n)
        detrended = co2 - np.polyval(np.polyfit(t, co2, 1), t)
        nfft = 1 << int(np.ceil(np.log2(2 * n)))
        return np.abs(np.fft.rfft(detrended * np.hanning(n), nfft)) ** 2

    t_ref = best_of(tapered_periodogram, repeat=3, min_time=0.05)
    report("co2 season selection", t_ours, t_ref, "numpy periodogram, detrended, tapered, padded to 2n")


def main():
    holt_winters()
    arima()
    bats()
    online()
    seasons()


if __name__ == "__main__":
    main()
