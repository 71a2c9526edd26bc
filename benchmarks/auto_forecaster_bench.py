"""The engine's auto forecaster: its fit beside statsmodels and statsforecast, and its choice.

Fit: the auto forecaster trained at once on 2,232 weekly Mauna Loa CO2 points (all but the last
year), against statsmodels' ExponentialSmoothing (additive trend and season of 52 weeks) and,
when the peer is found, statsforecast's AutoETS (season 52) on the same points; best of several
runs in one process, ratio = peer time / ours. The line after gives each fit's mean absolute error
over the held-out year (AutoETS leaves out seasons longer than 24 steps, so it fits no season here).

Choice: the auto forecaster with default settings, fed point by point, beside its three
candidates fed the same points alone (Holt-Winters with the season it finds, ARIMA of orders up to
3, BATS, each trained on 8 points as the auto forecaster trains them). From forecast origins over
the last four main seasons of each series (one origin every eighth of a season, and from the
four origins a season apart that ``forecast_peers_bench.py`` uses), the mean absolute error over
the first h steps; each line gives the auto forecaster's ratio to the best candidate at each h
(1 or below: it forecasts as well as the best of them).

Run: .venv/bin/python benchmarks/auto_forecaster_bench.py [--quick] [--choice-only]
"""
import argparse
import pathlib
import sys
import warnings

import numpy as np
import statsmodels.api as sm
from statsmodels.tsa.holtwinters import ExponentialSmoothing

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from forecast_peers_bench import series  # noqa: E402
from peers import peer  # noqa: E402
from timing import report, timed  # noqa: E402

from divevi_ro_zera._native import forecast as native  # noqa: E402
from divevi_ro_zera.deps.fennex import forecasters  # noqa: E402

warnings.filterwarnings("ignore")

# Horizons at which the choice is measured, per series (the two-season one: a day and a week).
HORIZONS = {"co2 weekly": (1, 52, 104), "co2 monthly": (1, 12, 24), "sunspots": (1, 11, 22),
            "two seasons": (1, 24, 168)}
CANDIDATES = {
    "holt_winters": lambda: native.holt_winters(False, 0, 8),
    "arima": lambda: native.arima(0, 3, -1, 0, 3, 8),
    "bats": lambda: native.bats(8, True),
}


def fit_ratio(repeat, statsforecast):
    co2 = sm.datasets.co2.load_pandas().data["co2"].interpolate().to_numpy()
    train, test = co2[:-52], co2[-52:]
    stamps, values = list(range(len(train))), [float(v) for v in train]

    def ours():
        model = forecasters.auto(min_training_data=len(train))
        model.update_model(stamps, values)
        return np.array([model.forecast_at(len(train) - 1 + h) for h in range(1, 53)])

    def es():
        return ExponentialSmoothing(train, trend="add", seasonal="add", seasonal_periods=52).fit().forecast(52)

    print(f"== fit on {len(train)} weekly co2 points (best of {repeat})")
    ours_s, ours_f = timed(ours, repeat)
    es_s, es_f = timed(es, repeat)
    report("auto forecaster fit", ours_s, es_s, against="statsmodels ExponentialSmoothing")
    errors = {"ours": ours_f, "statsmodels ES": es_f}
    if statsforecast is not None:
        from statsforecast.models import AutoETS

        def ets():
            return AutoETS(season_length=52).fit(train).predict(52)["mean"]

        ets()  # compiles the peer's numba functions
        ets_s, ets_f = timed(ets, repeat)
        report("auto forecaster fit", ours_s, ets_s, against="statsforecast AutoETS")
        errors["statsforecast AutoETS"] = ets_f
    print("  error over the held-out year: "
          + ", ".join(f"{label} {np.mean(np.abs(np.asarray(f) - test)):.3f}" for label, f in errors.items()))


def choice_errors(y, origins, horizon):
    """Per model: absolute errors (origin x step) of the forecasts 1 .. horizon steps from each origin,
    every model fed the points before the origin one at a time."""
    models = {"auto": forecasters.auto(), **{kind: make() for kind, make in CANDIDATES.items()}}
    errors = {kind: [] for kind in models}
    origins = set(origins)
    for t in range(max(origins) + 1):
        if t in origins:
            truth = y[t:t + horizon]
            for kind, model in models.items():
                forecast = np.array([model.forecast_at(t - 1 + h) for h in range(1, horizon + 1)])
                errors[kind].append(np.abs(forecast - truth))
        for model in models.values():
            model.update_model(t, float(y[t]))
    return {kind: np.mean(e, axis=0) for kind, e in errors.items()}


def choice_ratio(quick):
    print("== the point-by-point form's choice: auto forecaster / best candidate, MAE over the first h steps")
    worst = {}
    for name, (y, seasons) in series().items():
        m, hs = seasons[0], HORIZONS[name]
        horizon = max(hs)
        last = len(y) - horizon
        plans = {"every 1/8 season": range(last - (1 if quick else 4) * m, last + 1, max(1, m // 8))}
        if not quick:
            plans["4 origins a season apart"] = [len(y) - 2 * m - k * m for k in range(4)]
        for plan, origins in plans.items():
            errors = choice_errors(y, origins, horizon)
            cells = []
            for h in hs:
                mae = {kind: float(np.mean(e[:h])) for kind, e in errors.items()}
                best = min(mae[kind] for kind in CANDIDATES)
                ratio = mae["auto"] / best
                worst[(name, h)] = max(worst.get((name, h), 0.0), ratio)
                cells.append(f"h={h:<4d} {mae['auto']:8.3f} / {best:8.3f} = {ratio:4.2f}x")
            print(f"  {name:<12} {plan:<26} " + "  ".join(cells))
    print("cells within 1.1x of the best candidate: "
          f"{sum(r <= 1.1 for r in worst.values())} of {len(worst)} (worst {max(worst.values()):.2f}x)")


def main(argv=()):
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="fewer runs and origins")
    parser.add_argument("--choice-only", action="store_true", help="the choice only, without the fit's timing")
    args = parser.parse_args(list(argv))
    statsforecast = None if args.choice_only else peer("statsforecast")
    if not args.choice_only:
        fit_ratio(2 if args.quick else 5, statsforecast)
    choice_ratio(args.quick)


if __name__ == "__main__":
    main(sys.argv[1:])
