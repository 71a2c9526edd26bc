"""Side-by-side timings of engine streams and transforms against plain-Python and numpy/pandas
references. Prints reference time / our time.

Run: .venv/bin/python benchmarks/engine_stream_bench.py
"""
import pathlib
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import agreement, best_of, report, timed  # noqa: E402

from divevi_ro_zera.deps.fennex import _get_context  # noqa: E402
from divevi_ro_zera.deps.fennex.data_structures.graple.Touvoum import Touvoum  # noqa: E402
from divevi_ro_zera.deps.fennex.functions import expressions, reducers  # noqa: E402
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


def segment_reductions(tsc, collection, reducer, window):
    """A keyed stream of one key cut into count windows, each reduced: one number per window."""
    ts = tsc.packages.time_series
    stream = Touvoum(tsc, ts.streaming.timeseries.Touvoum.collection("k", collection))
    reduced = stream.segment(window, window).transform(reducer)
    parts = []
    while True:
        got = reduced.poll(1)._j_mts
        parts.extend(np.asarray(c.getValues()) for _, c in got.items())
        if got.size() == 0 and reduced._j_stream_mts.isDone():
            return np.concatenate(parts)


def reductions_comparison(tsc, collection, values, window=16):
    from numpy.lib.stride_tricks import sliding_window_view

    blocks = values[: len(values) // window * window].reshape(-1, window)
    for label, reducer, by_reshape, by_view in [
        ("window means", reducers.average(), lambda: blocks.mean(axis=1),
         lambda: sliding_window_view(values, window)[::window].mean(axis=1)),
        ("window standard deviations", reducers.standard_deviation(), lambda: blocks.std(axis=1, ddof=1),
         lambda: sliding_window_view(values, window)[::window].std(axis=1, ddof=1)),
    ]:
        ours, got = timed(lambda: segment_reductions(tsc, collection, reducer, window), repeat=5)
        for how, reference_fn in (("numpy reshape", by_reshape), ("numpy sliding windows", by_view)):
            reference, expected = timed(reference_fn, repeat=5)
            report(f"stream {label} of {window}, 1e6 observations", ours, reference, how,
                   agreement=agreement(got, expected, 1e-12, 1e-14))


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
    reductions_comparison(tsc, collection, values)

    s = observations(ticks[:200_000], values[:200_000])._j_observations
    x = values[:200_000]
    for label, transform, reference in [
        ("z-score, 2e5", T.z_score(), lambda: (x - x.mean()) / x.std(ddof=1)),
        ("ema, 2e5", T.ema(0.3), lambda: pd.Series(x).ewm(alpha=0.7, adjust=False).mean().to_numpy()),
        ("difference, 2e5", T.difference(), lambda: np.diff(x)),
    ]:
        # Repeated calls (best of several rounds): a single call mostly measures first touches of fresh memory.
        report(label, best_of(lambda: transform.apply(s)), best_of(reference), "numpy/pandas")


if __name__ == "__main__":
    main()
