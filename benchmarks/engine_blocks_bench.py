"""What the engine blocks cost around the engine: `run` of a trained ZScore block and of a Regression
segmenter block on an engine series of 10^6 points, against the same engine transform built and applied
by hand (both materialised), and, beside them, the ZScore block on a pandas frame of the same points
(scored on its value column, the timestamps copied into a new frame) against numpy's (x - mean) / sd and
against the same frame built with pandas."""
import sys
from pathlib import Path

import numpy as np
import pandas as pd

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import agreement, best_of, report  # noqa: E402

import divevi_ro_zera.deps.fennex as fennex  # noqa: E402
from divevi_ro_zera.deps.brevane_ts.blocks.transformers.lasteim import Regression  # noqa: E402
from divevi_ro_zera.deps.brevane_ts.blocks.transformers.pretre import ZScore  # noqa: E402

N = 10 ** 6


def values_of(series):
    return np.array([observation.value for observation in series.materialize()], dtype=float)


def main():
    rng = np.random.default_rng(0)
    values = np.cumsum(rng.normal(size=N))
    frame = pd.DataFrame({"timestamp": np.arange(N), "value": values})
    series = fennex.time_series(frame, ts_column="timestamp", value_column="value")

    block = ZScore.train(series)
    mean, sd = block.get_params()["mean"], block.get_params()["sd"]
    ours = best_of(lambda: block.run(series).materialize(), repeat=3)
    reference = best_of(lambda: series.transform(fennex.functions.transformers.z_score(mean, sd)).materialize(),
                        repeat=3)
    report("ZScore.run vs bare engine z-score, 10^6", ours, reference, against="TimeSeries.transform",
           agreement=agreement(values_of(block.run(series)), (values - mean) / sd))

    segmenter = Regression(0.5, 10)

    def by_hand():
        segments = series.to_segments(fennex.functions.segmenters.regression(max_error=0.5, skip=10))
        return segments.map(lambda segment: [observation.value for observation in segment]).materialize()

    ours = best_of(lambda: segmenter.run(series).materialize(), repeat=3)
    reference = best_of(by_hand, repeat=3)
    count = len(segmenter.run(series).materialize())
    report("Regression.run vs bare engine segmenter, 10^6", ours, reference, against="TimeSeries.to_segments",
           agreement=f"{count} segments")

    sources = dict(timestamp_source="timestamp", value_source="value")
    ours = best_of(lambda: block.run(frame, **sources), repeat=3)
    reference = best_of(lambda: (values - mean) / sd, repeat=3)
    report("ZScore.run on a data frame vs numpy", ours, reference, against="(x - mean) / sd",
           agreement=agreement(block.run(frame, **sources)["value"], (values - mean) / sd))
    # Beside it, the frame a user would build with pandas: a copy of the timestamps and the z-scores.
    by_pandas = best_of(lambda: pd.DataFrame({"timestamp": frame["timestamp"].copy(),
                                              "value": (frame["value"] - mean) / sd}, copy=False), repeat=3)
    report("ZScore.run on a data frame vs the same frame by pandas", ours, by_pandas,
           against="frame of copied timestamps and z-scores")


if __name__ == "__main__":
    main()
