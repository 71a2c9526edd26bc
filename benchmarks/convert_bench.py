"""Raw (timestamp, value) rows to an array: the native walk over the rows against ``np.array`` on the
rows (one value) or on the flattened row tuples (three values), 10^6 rows of each."""
import random
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import fastest, report  # noqa: E402

from divevi_ro_zera.deps.brevane_ts.toolkit import laemal  # noqa: E402


def array_of_rows(rows):
    return np.array(rows, dtype=float)


def array_of_flattened_rows(rows):
    return np.array([(ts, *v) for ts, v in rows], dtype=float)


def main():
    rng = random.Random(3)
    n = 10 ** 6
    one = [(i, rng.random()) for i in range(n)]
    three = [(i, (rng.random(), rng.random(), rng.random())) for i in range(n)]
    for label, rows, reference_form, against in (
            ("10^6 rows, one value", one, array_of_rows, "np.array(rows)"),
            ("10^6 rows, three values", three, array_of_flattened_rows, "np.array of (ts, *v) tuples")):
        ours = fastest(lambda: laemal.to_ndarray(rows), repeat=3)
        reference = fastest(lambda: reference_form(rows), repeat=3)
        same = np.array_equal(laemal.to_ndarray(rows), reference_form(rows))
        report(label, ours, reference, against=against, agreement="equal" if same else "DIFFERENT")


if __name__ == "__main__":
    main()
