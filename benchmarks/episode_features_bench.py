"""Episode features: the extractor's engine against the per-episode, per-calculator road.

For 1,000 episodes of 500 points, the comprehensive settings without the expensive
calculators (unit-root test and partial autocorrelations): about 750 features per
episode. The engine runs the native kernels over all episodes at once (every core,
then one thread). The reference calls the plain numpy / scipy / statsmodels formulation
of every calculator setting on every episode (``tests/.../episode_reference.py``); it
costs a quarter of a second per episode, so by default it is timed on a sample of
episodes and scaled to the whole set (its cost grows linearly with the episodes);
``--full`` times it on every episode. When the public tsfresh library is found, the way every peer
benchmark finds it (``peers.py``: ``DIVEVI_PEERS`` or ``../shared/peers``), its
``extract_features`` is timed the same way, on one process.

Run: .venv/bin/python benchmarks/episode_features_bench.py [--full] [--sample N]
"""
import argparse
import pathlib
import sys
import warnings

import numpy as np
import pandas as pd

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "deps" / "drelm" / "feature_engineering" / "timeseries"))
from peers import peer  # noqa: E402
from timing import report, timed  # noqa: E402
from episode_reference import reference  # noqa: E402

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import _episode_calculators as engine  # noqa: E402
from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.episode_feature_extractor import (  # noqa: E402
    ComprehensiveFCParameters,
    TSFreshFeatureExtractor,
)
from divevi_ro_zera.deps.drelm.utils.mousneis import EXPENSIVE_FEATURES  # noqa: E402

EPISODES, LENGTH = 1000, 500


def per_episode(series, settings):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return [[reference(name, x, s) for name, values in settings.items()
                 for s in (values if values is not None else [None])] for x in series]


def tsfresh_road(series, settings):
    from tsfresh import extract_features

    long = pd.DataFrame({"id": np.repeat(np.arange(len(series)), [len(s) for s in series]),
                         "time": np.concatenate([np.arange(len(s)) for s in series]),
                         "value": np.concatenate(series)})
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return extract_features(long, column_id="id", column_sort="time", column_value="value",
                                default_fc_parameters=settings, n_jobs=0, disable_progressbar=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--full", action="store_true", help="time the per-episode roads on every episode")
    parser.add_argument("--sample", type=int, default=20, help="episodes timed on the per-episode roads")
    args, _ = parser.parse_known_args()

    rng = np.random.default_rng(0)
    series = [rng.normal(size=LENGTH).cumsum() + np.sin(np.arange(LENGTH) / (5 + i % 20)) for i in range(EPISODES)]
    settings = {k: v for k, v in ComprehensiveFCParameters().items() if k not in EXPENSIVE_FEATURES}
    frame = pd.DataFrame({"id": range(EPISODES), "value": series})
    extractor = TSFreshFeatureExtractor(fc_params=settings)

    ours, features = timed(lambda: extractor.fit_transform(frame), repeat=3)
    episodes = engine.Episodes(series)
    ours_one, _ = timed(lambda: engine.extract(episodes, settings, threads=1), repeat=1)
    print(f"{EPISODES} episodes x {LENGTH} points, {features.shape[1]} features each")

    sample = series if args.full else series[:args.sample]
    scale = EPISODES / len(sample)
    reference_time, values = timed(lambda: per_episode(sample, settings))
    np.testing.assert_allclose(features.to_numpy()[:len(sample)], np.array(values), rtol=1e-6, atol=1e-8)
    note = "" if args.full else f" (timed on {len(sample)} episodes, scaled)"
    report("comprehensive, every core", ours, reference_time * scale, against="per-episode numpy/scipy" + note)
    report("comprehensive, one thread", ours_one, reference_time * scale, against="per-episode numpy/scipy" + note)

    if peer("tsfresh") is None:  # found as every peer benchmark finds it, or skipped with the reason
        return
    peer = {k: v for k, v in settings.items()}
    tsfresh_road(sample[:2], peer)  # warm up its compiled parts
    peer_time, _ = timed(lambda: tsfresh_road(sample, peer))
    report("comprehensive, every core", ours, peer_time * scale, against="tsfresh extract_features, one process" + note)


if __name__ == "__main__":
    main()
