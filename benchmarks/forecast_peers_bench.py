"""Forecast accuracy beside statsmodels and statsforecast.

Four series: weekly and monthly Mauna Loa CO2, yearly sunspots and an hourly series with a daily
and a weekly season (periods 24 and 168, 1,512 points). From four forecast origins (the last two
seasons held out, then one season earlier each time) every model forecasts two seasons ahead; the
mean absolute error over the first h steps, averaged over the origins, is printed for h = 1, one
season and two seasons, with each model's ratio to the best peer (statsmodels' Holt-Winters,
statsforecast's AutoETS, AutoARIMA and MSTL; a ratio below 1 beats them all). Our models are the
engine's online Holt-Winters, BATS, ARIMA and the auto forecaster, trained on the same points.
The last lines count, for each of ours, the cells within 1.1 times the best peer, and give the
auto forecaster's ratio to the best of its own candidates (Holt-Winters with the season it finds,
ARIMA of orders up to 3, BATS; trained alone as the auto forecaster trains them) at each h.

Rolling origins (``--rolling``): each of our models with its default settings is fed the series
point by point, as a stream feeds it (its own refits included), and forecasts two seasons ahead
(the two-season series: one week) from five origins a season apart, the last ending with the
series; sunspots + 1 there, so that the transforms may take them. The peers are fitted anew at
every origin: statsmodels' ExponentialSmoothing (additive trend and season) and ARIMA(2, 1, 2) with
a drift, statsforecast's AutoETS and AutoARIMA (with the longest season of at most 24 steps, none
on weekly co2). Each line gives the mean absolute error over the origins and its ratio to the best
peer, the error recorded when the table was last settled (a cell more than 5 % above it is marked
"worse"), and the time: ours for the whole stream, a peer for its fits at the five origins.
The table takes about 20 minutes, most of them statsforecast's AutoARIMA (11 minutes on the
two-season series alone); ``--series``, ``--models`` and ``--no-peers`` narrow it (our four models
alone take a few seconds), e.g. ``--rolling --series sunspots "co2 monthly" --models auto --no-peers``.

statsforecast is found through ``peers.py`` (it needs python3-plotly too); without it, only
statsmodels is the peer.

Run: .venv/bin/python benchmarks/forecast_peers_bench.py [--quick] [--rolling [--series NAME ...]
[--models KIND ...] [--no-peers]]
"""
import argparse
import pathlib
import sys
import time
import warnings

import numpy as np
import statsmodels.api as sm
from statsmodels.tsa.arima.model import ARIMA
from statsmodels.tsa.holtwinters import ExponentialSmoothing

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from peers import peer  # noqa: E402

from divevi_ro_zera._native import forecast as native  # noqa: E402
from divevi_ro_zera.deps.fennex import forecasters  # noqa: E402

warnings.filterwarnings("ignore")


def series():
    co2 = sm.datasets.co2.load_pandas().data["co2"].interpolate()
    sunspots = sm.datasets.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy()
    n = 1512
    t = np.arange(n)
    two = np.exp(4 + 0.0005 * t + 0.2 * np.sin(2 * np.pi * t / 24) + 0.1 * np.sin(2 * np.pi * t / 168)
                 + np.random.default_rng(3).normal(0, 0.03, n))
    # name: (values, seasons (main first))
    return {
        "co2 weekly": (co2.to_numpy(), [52]),
        "co2 monthly": (co2.resample("MS").mean().to_numpy(), [12]),
        "sunspots": (sunspots, [11]),
        "two seasons": (two, [168, 24]),
    }


def ours(kind, seasons):
    def fit_forecast(train, horizon):
        if kind == "hws":
            m = seasons[0]
            model = forecasters.hws(samples_per_season=m, initial_training_seasons=len(train) // m)
        elif kind == "bats":
            model = forecasters.bats(training_sample_size=len(train))
        elif kind == "arima":
            model = forecasters.arima(min_training_data=len(train))
        elif kind == "candidate hw":
            model = native.holt_winters(False, 0, len(train))
        elif kind == "candidate arima":
            model = native.arima(0, 3, -1, 0, 3, len(train))
        else:
            model = forecasters.auto(min_training_data=len(train))
        model.update_model(list(range(len(train))), [float(v) for v in train])
        return np.array([model.forecast_at(len(train) - 1 + h) for h in range(1, horizon + 1)])
    return fit_forecast


def peers(seasons, statsforecast):
    m = seasons[0]
    out = {"statsmodels HW": lambda train, h: ExponentialSmoothing(
        train, trend="add", seasonal="add", seasonal_periods=m).fit().forecast(h)}
    if statsforecast is not None:
        from statsforecast.models import MSTL, AutoARIMA, AutoETS

        if m <= 24:
            out["statsforecast AutoETS"] = lambda train, h: AutoETS(season_length=m).fit(train).predict(h)["mean"]
            out["statsforecast AutoARIMA"] = lambda train, h: AutoARIMA(season_length=m).fit(train).predict(h)["mean"]
        out["statsforecast MSTL"] = lambda train, h: MSTL(
            season_length=sorted(seasons), trend_forecaster=AutoETS(model="ZZN")).fit(train).predict(h)["mean"]
    return out


def accuracy(y, seasons, fit_forecast, origins):
    m = seasons[0]
    horizon = 2 * m
    errors, seconds = [], 0.0
    for k in range(origins):
        end = len(y) - horizon - k * m
        start = time.perf_counter()
        forecast = np.asarray(fit_forecast(y[:end], horizon), dtype=float)
        seconds += time.perf_counter() - start
        errors.append(np.abs(forecast - y[end:end + horizon]))
    errors = np.mean(errors, axis=0)
    return {h: float(np.mean(errors[:h])) for h in (1, m, 2 * m)}, seconds / origins


# Rolling origins: steps forecast from each origin per series, origins a season apart.
ROLLING_HORIZON = {"co2 weekly": 104, "co2 monthly": 24, "sunspots": 22, "two seasons": 168}
ROLLING_ORIGINS = 5
# Mean absolute errors of our default models over the rolling origins when the table was last
# settled; a later run more than 5 % above one is marked.
ROLLING_RECORDED = {
    ("co2 weekly", "hws"): 0.741, ("co2 weekly", "arima"): 1.753, ("co2 weekly", "bats"): 1.521,
    ("co2 weekly", "auto"): 0.741,
    ("co2 monthly", "hws"): 0.850, ("co2 monthly", "arima"): 1.088, ("co2 monthly", "bats"): 0.741,
    ("co2 monthly", "auto"): 0.732,
    ("sunspots", "hws"): 41.87, ("sunspots", "arima"): 30.17, ("sunspots", "bats"): 36.45, ("sunspots", "auto"): 37.62,
    ("two seasons", "hws"): 9.723, ("two seasons", "arima"): 8.159, ("two seasons", "bats"): 4.800,
    ("two seasons", "auto"): 4.870,
}


def rolling_series():
    out = series()
    sunspots, seasons = out["sunspots"]
    out["sunspots"] = (sunspots + 1.0, seasons)
    return out


def rolling_origins(n, horizon, season):
    return [n - horizon - k * season for k in reversed(range(ROLLING_ORIGINS))]


def streamed(make, y, origins, horizon):
    """(mean absolute error over the origins, seconds for the whole stream, the model): one default
    model fed the points one at a time, forecasting 1 .. horizon steps from each origin."""
    model = make()
    errors, at = [], set(origins)
    start = time.perf_counter()
    for t in range(max(origins) + 1):
        if t in at:
            forecast = np.array([model.forecast_at(t - 1 + h) for h in range(1, horizon + 1)])
            errors.append(np.mean(np.abs(forecast - y[t:t + horizon])))
        model.update_model(t, float(y[t]))
    return float(np.mean(errors)), time.perf_counter() - start, model


def refitted(fit_forecast, y, origins, horizon):
    """(mean absolute error over the origins, seconds of the fits): a peer fitted anew at each origin."""
    errors, seconds = [], 0.0
    for t in origins:
        start = time.perf_counter()
        forecast = np.asarray(fit_forecast(y[:t], horizon), dtype=float)
        seconds += time.perf_counter() - start
        errors.append(np.mean(np.abs(forecast - y[t:t + horizon])))
    return float(np.mean(errors)), seconds


def rolling_peers(seasons, statsforecast):
    m = seasons[0]
    short = max([s for s in seasons if s <= 24], default=1)
    out = {
        "statsmodels ES": lambda train, h: ExponentialSmoothing(
            train, trend="add", seasonal="add", seasonal_periods=m).fit().forecast(h),
        "statsmodels ARIMA(2,1,2)": lambda train, h: ARIMA(train, order=(2, 1, 2), trend="t").fit().forecast(h),
    }
    if statsforecast is not None:
        from statsforecast.models import AutoARIMA, AutoETS

        out[f"statsforecast AutoETS({short})"] = lambda train, h: AutoETS(season_length=short).fit(train).predict(h)["mean"]
        out[f"statsforecast AutoARIMA({short})"] = lambda train, h: AutoARIMA(
            season_length=short).fit(train).predict(h)["mean"]
    return out


ROLLING_MODELS = ("hws", "arima", "bats", "auto")


def rolling(statsforecast, names=None, kinds=ROLLING_MODELS, with_peers=True):
    """The rolling-origin table of the series `names` (all when None) and our models `kinds`; the
    peers' lines and ratios only `with_peers`."""
    print(f"== rolling origins: {ROLLING_ORIGINS} origins a season apart, default models fed point by point, "
          "MAE over the horizon")
    for name, (y, seasons) in rolling_series().items():
        if names is not None and name not in names:
            continue
        horizon = ROLLING_HORIZON[name]
        origins = rolling_origins(len(y), horizon, seasons[0])
        fits = rolling_peers(seasons, statsforecast) if with_peers else {}
        results = {label: refitted(fit, y, origins, horizon) for label, fit in fits.items()}
        best = min((mae for mae, _ in results.values()), default=None)
        arima = results.get("statsmodels ARIMA(2,1,2)")
        print(f"-- {name}: {len(y)} points, h {horizon}, origins {origins[0]} .. {origins[-1]}")
        for label, (mae, seconds) in results.items():
            print(f"  {label:<28} {mae:9.3f} ({mae / best:5.2f}x)  {seconds * 1e3:9.1f} ms")
        for kind in kinds:
            mae, seconds, model = streamed(getattr(forecasters, kind), y, origins, horizon)
            recorded = ROLLING_RECORDED.get((name, kind))
            mark = "" if recorded is None else f"  recorded {recorded:8.3f}{'  worse' if mae > 1.05 * recorded else ''}"
            extra = ""
            if kind == "arima":
                p = model.parameters
                extra = f"  order ({p['p']},{p['d']},{p['q']})"
            ratio = "" if best is None else f" ({mae / best:5.2f}x)"
            speed = "" if arima is None else f"  (statsmodels ARIMA / ours {arima[1] / seconds:5.2f}x)"
            print(f"  ours {kind:<23} {mae:9.3f}{ratio}  {seconds * 1e3:9.1f} ms{speed}{mark}{extra}")


def main(argv=()):
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="one forecast origin instead of four")
    parser.add_argument("--rolling", action="store_true", help="the rolling-origin table only")
    parser.add_argument("--series", nargs="+", choices=sorted(ROLLING_HORIZON),
                        help="the rolling table of these series only (default: all four)")
    parser.add_argument("--models", nargs="+", choices=ROLLING_MODELS, default=list(ROLLING_MODELS),
                        help="the rolling table of these models of ours only")
    parser.add_argument("--no-peers", action="store_true", help="the rolling table without the peers' fits")
    args = parser.parse_args(list(argv))
    if not args.rolling and (args.series or args.no_peers or args.models != list(ROLLING_MODELS)):
        parser.error("--series, --models and --no-peers apply to the rolling table (--rolling)")
    statsforecast = peer("statsforecast")
    if args.rolling:
        rolling(statsforecast, args.series, args.models, not args.no_peers)
        return
    origins = 1 if args.quick else 4
    within = {}  # our model -> [cells within 1.1 times the best peer, cells]
    behind = {}  # series -> the auto forecaster's ratio to its best candidate per h
    for name, (y, seasons) in series().items():
        print(f"== {name}: {len(y)} points, seasons {seasons}, MAE over the first h steps")
        results = {}
        for label, model in peers(seasons, statsforecast).items():
            results[label] = accuracy(y, seasons, model, origins)
        best = {h: min(r[0][h] for r in results.values()) for h in results[next(iter(results))][0]}
        for kind in ("hws", "bats", "arima", "auto"):
            results[f"ours {kind}"] = accuracy(y, seasons, ours(kind, seasons), origins)
        candidates = [results["ours bats"]] + [accuracy(y, seasons, ours(kind, seasons), origins)
                                               for kind in ("candidate hw", "candidate arima")]
        behind[name] = {h: v / min(c[0][h] for c in candidates) for h, v in results["ours auto"][0].items()}
        for label, (mae, seconds) in results.items():
            cells = "  ".join(f"h={h:<4d} {v:9.3f} ({v / best[h]:5.2f}x)" for h, v in mae.items())
            print(f"  {label:<24} {cells}   {seconds * 1e3:9.1f} ms per fit")
            if label.startswith("ours"):
                count = within.setdefault(label, [0, 0])
                count[0] += sum(v <= 1.1 * best[h] for h, v in mae.items())
                count[1] += len(mae)
    print("cells within 1.1x of the best peer: "
          + ", ".join(f"{label} {good} of {total}" for label, (good, total) in within.items()))
    print("auto forecaster / its best candidate: "
          + "; ".join(f"{name} " + "  ".join(f"h={h} {r:.2f}x" for h, r in ratios.items())
                      for name, ratios in behind.items()))


if __name__ == "__main__":
    main(sys.argv[1:])
