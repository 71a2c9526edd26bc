"""Side-by-side timings of engine streams and transforms against plain-Python and numpy/pandas
references. Prints reference time / our time.

Run: .venv/bin/python benchmarks/engine_stream_bench.py
"""
import pathlib
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera.deps.fennex import _get_context  # noqa: E402
from divevi_ro_zera.deps.fennex.data_structures.graple.Touvoum import Touvoum  # noqa: E402
from divevi_ro_zera.deps.fennex.functions import expressions  # noqa: E402
from divevi_ro_zera.deps.fennex.functions import transformers as T  # noqa: E402
from divevi_ro_zera.deps.fennex.observations import observations  # noqa: E402

N = 1_000_000


def native_pipeline(tsc, collection):
    """A keyed stream of one key: its map and filter take engine expressions, which run natively."""
    ts = tsc.packages.time_series
    stream = Touvoum(tsc, ts.streaming.timeseries.Touvoum.collection("k", collection))
    x = expressions.id()
    windows = stream.map(x * 2.0 + 1.0).filter(x > 0.0).segment(16, 16)
    count = 0
    while True:
        got = windows.poll(1)._j_mts
        count += sum(c.size() for _, c in got.items())
        if got.size() == 0 and windows._j_stream_mts.isDone():
            return count


def native_map_filter(tsc, collection):
    """The same map and filter without windows: every poll hands back the kept numbers."""
    ts = tsc.packages.time_series
    stream = Touvoum(tsc, ts.streaming.timeseries.Touvoum.collection("k", collection))
    x = expressions.id()
    kept = stream.map(x * 2.0 + 1.0).filter(x > 0.0)
    count = 0
    while True:
        got = kept.poll(1)._j_mts
        count += sum(c.size() for _, c in got.items())
        if got.size() == 0 and kept._j_stream_mts.isDone():
            return count


def generator_map_filter(ticks, values):
    mapped = ((t, v * 2.0 + 1.0) for t, v in zip(ticks.tolist(), values.tolist()))
    return sum(1 for _ in ((t, v) for t, v in mapped if v > 0.0))


def generator_pipeline(ticks, values):
    def source():
        yield from zip(ticks.tolist(), values.tolist())

    mapped = ((t, v * 2.0 + 1.0) for t, v in source())  # the source: the same arrays as ours
    kept = ((t, v) for t, v in mapped if v > 0.0)

    def windows(items, w):
        buffer = []
        for item in items:
            buffer.append(item)
            if len(buffer) == w:
                yield buffer[0][0], buffer
                buffer = []

    return sum(1 for _ in windows(kept, 16))


def main():
    tsc = _get_context()
    rng = np.random.default_rng(0)
    ticks, values = np.arange(N), rng.normal(size=N)
    collection = observations(ticks, values)._j_observations  # the source, made outside both timings
    for label, ours_fn, ref_fn in [
        ("map -> filter -> window, 1e6 observations", lambda: native_pipeline(tsc, collection),
         lambda: generator_pipeline(ticks, values)),
        ("map -> filter, 1e6 observations", lambda: native_map_filter(tsc, collection),
         lambda: generator_map_filter(ticks, values)),
    ]:
        ours, n_ours = timed(ours_fn, repeat=5)
        ref, n_ref = timed(ref_fn, repeat=5)
        assert n_ours == n_ref, (n_ours, n_ref)
        report(label, ours, ref, "generators")

    s = observations(ticks[:200_000], values[:200_000])._j_observations
    x = values[:200_000]
    for label, transform, reference in [
        ("z-score, 2e5", T.z_score(), lambda: (x - x.mean()) / x.std(ddof=1)),
        ("ema, 2e5", T.ema(0.3), lambda: pd.Series(x).ewm(alpha=0.7, adjust=False).mean().to_numpy()),
        ("difference, 2e5", T.difference(), lambda: np.diff(x)),
    ]:
        ours, _ = timed(lambda: transform.apply(s), repeat=3)
        ref, _ = timed(reference, repeat=3)
        report(label, ours, ref, "numpy/pandas")


if __name__ == "__main__":
    main()
