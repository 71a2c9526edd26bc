"""Matrix profiles and k-Shape beside the peer libraries that do the same jobs: stumpy's exact
profile (``stumpy.stump``) and tslearn's k-Shape (``tslearn.clustering.KShape``).

Every line gives the work, our time, the peer's time, the ratio (peer / ours) and how the results
agree: the largest difference of the profiles and the share of equal indices; the adjusted Rand
index of both clusterings against the true classes, with the same number of runs. Our time on one
thread against every core shows how the work spreads over the cores (on a busy machine the figure
is lower than on an idle one). The peers are found through ``peers.py``; without them the
comparisons are skipped.

Run: .venv/bin/python benchmarks/profile_peers_bench.py [--large]
"""
import argparse
import os
import pathlib
import sys
import warnings

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from peers import peer  # noqa: E402
from timing import report, timed  # noqa: E402

from divevi_ro_zera._native import cluster, profile  # noqa: E402


def profiles(sizes, m=100):
    stumpy = peer("stumpy")
    for n in sizes:
        t = np.cumsum(np.random.default_rng(n).normal(size=n))
        ours, (mp, index) = timed(lambda: profile.stomp(t, m), 3)
        single, _ = timed(lambda: profile.stomp(t, m, 1), 1 if n > 50_000 else 2)
        report(f"exact profile n={n} m={m}: every core against one", ours, single, "ours, one thread", width=60)
        if stumpy is None:
            continue
        stumpy.stump(t[:2000], m)  # compile before timing
        theirs, result = timed(lambda: stumpy.stump(t, m), 2)
        diff = float(np.max(np.abs(result[:, 0].astype(float) - mp)))
        same = float(np.mean(result[:, 1].astype(np.int64) == index))
        report(f"exact profile n={n} m={m}", ours, theirs, "stumpy.stump", width=60,
               agreement=f"max profile diff {diff:.1e}, {100 * same:.2f}% equal indices")


def shapes(classes, per_class, length, seed, noise=1.5):
    """Series of `classes` shapes, each shifted at random by up to a quarter of its length and
    buried in noise, z-normalised; and their classes."""
    rng = np.random.default_rng(seed)
    grid = np.linspace(0, 1, length)
    bank = [np.sin(6 * np.pi * grid), np.sign(np.sin(4 * np.pi * grid)), np.exp(-((grid - 0.5) / 0.08) ** 2),
            grid ** 2, np.sin(2 * np.pi * 8 * grid ** 2), np.abs(np.sin(3 * np.pi * grid)) - 0.5,
            np.where(grid < 0.5, grid, 1 - grid)]
    truth = np.repeat(np.arange(classes), per_class)
    X = np.array([np.roll(bank[c], rng.integers(-length // 4, length // 4)) + rng.normal(scale=noise, size=length)
                  for c in truth])
    X = (X - X.mean(axis=1, keepdims=True)) / X.std(axis=1, keepdims=True)
    return X, truth


def kshapes(runs, peer_seeds):
    """Both clusterings with `runs` runs each; the adjusted Rand index is averaged over seeds (five
    of ours per initialisation, `peer_seeds` of tslearn's, whose fits take minutes)."""
    from sklearn.metrics import adjusted_rand_score

    tslearn = peer("tslearn")
    for classes, per_class, length, seeds in ((3, 100, 256, peer_seeds), (5, 400, 256, max(1, peer_seeds // 2))):
        X, truth = shapes(classes, per_class, length, classes)
        label = f"k-Shape {classes} classes x {per_class} x {length}, {runs} runs"
        ours, _ = timed(lambda: cluster.kshape(X, classes, runs, True, 0, 0, 100), 2)
        single, _ = timed(lambda: cluster.kshape(X, classes, runs, True, 0, 0, 100, 1))
        report(f"{label}: every core against one", ours, single, "ours, one thread", width=64)
        ari = {name: np.mean([adjusted_rand_score(truth, cluster.kshape(X, classes, runs, True, init, 1000 * s, 100)[1])
                              for s in range(5)])
               for name, init in (("random series", 0), ("random assignment", 1), ("distance seeding", 2))}
        text = "adjusted Rand index ours " + ", ".join(f"{k} {v:.2f}" for k, v in ari.items())
        if tslearn is None:
            print(f"  {label}: {text}")
            continue
        from tslearn.clustering import KShape

        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            KShape(n_clusters=2, random_state=0).fit(X[:10, :16, None])  # compile before timing
            theirs, fitted = timed(lambda: KShape(n_clusters=classes, n_init=runs, random_state=0).fit(X[:, :, None]))
            scores = [adjusted_rand_score(truth, fitted.labels_)]
            for s in range(1, seeds):
                scores.append(adjusted_rand_score(
                    truth, KShape(n_clusters=classes, n_init=runs, random_state=s).fit(X[:, :, None]).labels_))
        report(label, ours, theirs, "tslearn KShape (random series)", width=64,
               agreement=f"{text}; tslearn {np.mean(scores):.2f} over {seeds} seeds")


def main(argv=()):
    parser = argparse.ArgumentParser()
    parser.add_argument("--large", action="store_true", help="also n = 10^5 (stumpy takes minutes on one core)")
    parser.add_argument("--peer-seeds", type=int, default=2, help="tslearn fits per case for the Rand index")
    args = parser.parse_args(list(argv))
    print(f"cores: {os.cpu_count()}")
    profiles([20_000, 100_000] if args.large else [20_000])
    kshapes(3, args.peer_seeds)


if __name__ == "__main__":
    main(sys.argv[1:])
