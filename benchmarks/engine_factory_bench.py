"""Building an engine series from host data side by side with building the same series through
one engine call per observation. Prints the time of each and the ratio (reference / library).

    .venv/bin/python benchmarks/engine_factory_bench.py
"""
import datetime
import time

import numpy as np
import pandas as pd

from divevi_ro_zera.deps.fennex import _get_context
from divevi_ro_zera.deps.fennex.time_series import time_series

N = 10_000_000


def once(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def per_element(tsc, ticks, values, trs=None):
    """The reference: one builder call per observation, then the series over the result."""
    builder = tsc.packages.time_series.core.utils.Observations.newBuilder()
    add = builder.add
    for t, v in zip(ticks.tolist(), values.tolist()):
        add(t, v)
    factory = tsc.packages.time_series.core.timeseries.TimeSeries
    if trs is None:
        return factory.fromObservations(builder.result())
    return factory.fromObservations(builder.result(trs), trs)


def report(label, ours, reference):
    print(f"{label:<44} ours {ours:8.3f} s  per-element {reference:8.3f} s  ratio {reference / ours:7.1f}x")


def main():
    tsc = _get_context()
    rng = np.random.default_rng(0)
    values = rng.normal(size=N)
    ticks = np.arange(N, dtype=np.int64)

    ours, series = once(lambda: time_series(values).materialize())
    reference, ref_series = once(lambda: per_element(tsc, ticks, values).materialize())
    assert series._j_observations == ref_series
    report(f"numpy array, {N:.0e} points", ours, reference)

    g = datetime.timedelta(seconds=1)
    ours, series = once(lambda: time_series(values, g).materialize())
    trs = series._j_observations.getTRS()
    reference, ref_series = once(lambda: per_element(tsc, ticks, values, trs).materialize())
    assert series._j_observations == ref_series
    report(f"numpy array with a time reference, {N:.0e}", ours, reference)

    frame = pd.DataFrame({"t": rng.permutation(ticks), "v": values})
    ours, series = once(lambda: time_series(frame, ts_column="t", value_column="v").materialize())
    reference, ref_series = once(lambda: per_element(tsc, frame["t"].to_numpy(), values).materialize())
    assert series._j_observations == ref_series
    report(f"data frame, shuffled ticks, {N:.0e} points", ours, reference)


if __name__ == "__main__":
    main()
