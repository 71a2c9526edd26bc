"""L0-sparse Hawkes solver.

20,000 events of three types simulated by Ogata thinning (a sparse impact matrix, exponential
kernels), history 50, 50 MM iterations: the native solver against the vectorised numpy
transcription of the same iterations, for both decay functions. The two must agree.
"""
import pathlib
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "deps" / "fennex" / "ml" / "causal_modeling"))
from timing import agreement, report, timed  # noqa: E402
from hawkes_reference import hawkes_mm, simulate_exponential, tau_of  # noqa: E402

from divevi_ro_zera import _native  # noqa: E402

EVENTS, HISTORY, ITERATIONS = 20_000, 50, 50


def events():
    A = np.array([[0.0, 0.0, 0.0], [0.5, 0.0, 0.0], [0.0, 0.4, 0.3]])
    t, d = simulate_exponential([0.2, 0.2, 0.2], A, [1.0, 2.0, 1.5], 30_000, seed=3)
    return t[:EVENTS] - t[0], d[:EVENTS]


def main():
    t, d = events()
    for decay in ("exponential", "power"):
        args = (t, d, 3, HISTORY, decay, 2.0, "gg", ITERATIONS, 0.0, 0.1, 0.1, 0.1, 0.01, tau_of(0.75), 1.001,
                0.01, 1.01, 0.01)
        ours, mine = timed(lambda: _native.causal.hawkes_mm(*args), repeat=3)
        reference, theirs = timed(lambda: hawkes_mm(*args))
        report(f"Hawkes MM {len(t)} events, Nh {HISTORY}, {ITERATIONS} iterations ({decay})", ours, reference,
               against="numpy transcription", agreement=agreement(mine["qhist"], theirs["qhist"], rtol=1e-8))


if __name__ == "__main__":
    main()
