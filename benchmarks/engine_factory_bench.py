"""Building an engine series from host data side by side with building the same series through
one engine call per observation. Prints the time of each and the ratio (reference / library).

    .venv/bin/python benchmarks/engine_factory_bench.py
"""
import datetime
import pathlib
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera.deps.fennex import _get_context  # noqa: E402
from divevi_ro_zera.deps.fennex.time_series import time_series  # noqa: E402
from divevi_ro_zera.deps.fennex.observations import _tick_gaps, observations  # noqa: E402

N = 10_000_000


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


def main():
    tsc = _get_context()
    rng = np.random.default_rng(0)
    values = rng.normal(size=N)
    ticks = np.arange(N, dtype=np.int64)

    ours, series = timed(lambda: time_series(values).materialize())
    reference, ref_series = timed(lambda: per_element(tsc, ticks, values).materialize())
    assert series._j_observations == ref_series
    report(f"numpy array, {N:.0e} points", ours, reference, "one engine call per observation")

    g = datetime.timedelta(seconds=1)
    ours, series = timed(lambda: time_series(values, g).materialize())
    trs = series._j_observations.getTRS()
    reference, ref_series = timed(lambda: per_element(tsc, ticks, values, trs).materialize())
    assert series._j_observations == ref_series
    report(f"numpy array with a time reference, {N:.0e}", ours, reference, "one engine call per observation")

    frame = pd.DataFrame({"t": rng.permutation(ticks), "v": values})
    ours, series = timed(lambda: time_series(frame, ts_column="t", value_column="v").materialize())
    reference, ref_series = timed(lambda: per_element(tsc, frame["t"].to_numpy(), values).materialize())
    assert series._j_observations == ref_series
    report(f"data frame, shuffled ticks, {N:.0e} points", ours, reference, "one engine call per observation")

    gappy = np.cumsum(rng.integers(1, 100, size=N // 10))
    ours, gaps = timed(lambda: _tick_gaps(gappy), repeat=5)
    reference, ref_gaps = timed(lambda: (np.diff(gappy).min(), np.diff(gappy).max()), repeat=5)
    assert gaps == ref_gaps
    report(f"tick gaps, {N // 10:.0e} ticks", ours, reference, "numpy diff, min and max")
    small = values[: N // 10]
    ours, _ = timed(lambda: observations(gappy, small), repeat=5)
    reference, _ = timed(lambda: observations(small), repeat=5)
    report(f"observations(ticks, values), {N // 10:.0e}", ours, reference, "observations(values), no gaps to find")
    # The collection owns its data (it outlives and ignores later changes to the arrays), so the
    # like-for-like reference is a series over copies; the series over the arrays themselves copies nothing.
    reference, _ = timed(lambda: pd.Series(small.copy(), index=gappy.copy()), repeat=5)
    report(f"observations(ticks, values), {N // 10:.0e}", ours, reference, "pandas Series over copies")
    reference, _ = timed(lambda: pd.Series(small, index=gappy), repeat=5)
    report(f"observations(ticks, values), {N // 10:.0e}", ours, reference, "pandas Series over the arrays, no copy")


if __name__ == "__main__":
    main()
