"""Raw (timestamp, value) rows to an array: the native walk over the rows against the list formulation
(one list per row, then the array constructor), 10^6 rows of one and of three values."""
import random
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import fastest, report  # noqa: E402

from divevi_ro_zera.deps.brevane_ts.toolkit import laemal  # noqa: E402


def list_formulation(rows):
    return np.array([[ts, *v] if isinstance(v, tuple) else [ts, v] for ts, v in rows])


def main():
    rng = random.Random(3)
    n = 10 ** 6
    one = [(i, rng.random()) for i in range(n)]
    three = [(i, (rng.random(), rng.random(), rng.random())) for i in range(n)]
    for label, rows in (("10^6 rows, one value", one), ("10^6 rows, three values", three)):
        ours = fastest(lambda: laemal.to_ndarray(rows), repeat=3)
        reference = fastest(lambda: list_formulation(rows), repeat=3)
        same = np.array_equal(laemal.to_ndarray(rows), list_formulation(rows))
        report(label, ours, reference, against="lists + np.array", agreement="equal" if same else "DIFFERENT")


if __name__ == "__main__":
    main()
