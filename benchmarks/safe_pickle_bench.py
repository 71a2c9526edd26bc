"""Reading pickles without running their code, against ``pickle.loads`` of the same bytes: plain data
(alert records keyed by texts, a table keyed by integers, a set of integers), numpy arrays, frames of
numbers and texts, and event tables with categorical and date-time columns. The restricted loads run
the pure-Python unpickler with every opcode checked, so the ratio is below 1; it is what a change to the
checks must not make worse.

Run: .venv/bin/python benchmarks/safe_pickle_bench.py
"""
import pathlib
import pickle
import sys

import numpy as np
import pandas as pd

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from timing import best_of, report  # noqa: E402

from divevi_ro_zera._safe_pickle import restricted_loads  # noqa: E402


def cases():
    rng = np.random.default_rng(0)
    n = 200_000
    alerts = [{"id": f"a{i}", "time": 1.5 * i, "kind": "Router", "cause": i % 3, "ids": [i, i + 1]}
              for i in range(20_000)]
    events = pd.DataFrame({
        "FIRSTOCCURRENCE": pd.to_datetime(1420070400000 + np.sort(rng.integers(0, 10 ** 9, n)), unit="ms"),
        "ZONED": pd.to_datetime(1420070400000 + np.arange(n), unit="ms", utc=True).tz_convert("Europe/Prague"),
        "ENTITYTYPE": pd.Categorical(rng.choice(["Router", "Switch", "Server"], n)),
        "EVENTID": rng.integers(0, 500, n), "VUSKCAUSETYPE": rng.integers(0, 3, n)})
    return [
        ("20,000 alert records (plain)", alerts, {}),
        ("a dict of 100,000 integer keys (plain)", {i: i * 0.5 for i in range(100_000)}, {}),
        ("a set of 100,000 integers (plain)", set(range(100_000)), {}),
        ("a float array of 2,000,000 items (numpy)", rng.random(2_000_000), {"numpy": True}),
        ("a frame of 200,000 rows of numbers and texts (frames)",
         pd.DataFrame({"f": rng.random(n), "i": rng.integers(0, 9, n), "t": rng.choice(["x", "yz"], n)}),
         {"frames": True}),
        ("a frame of 50 float columns (frames)", pd.DataFrame(rng.random((20_000, 50))), {"frames": True}),
        ("an event table: time stamps, a zone, categories (frames)", events, {"frames": True}),
    ]


def main():
    for label, value, mode in cases():
        try:
            restricted_loads(pickle.dumps(value, protocol=4), **mode)
        except pickle.UnpicklingError as exc:
            print(f"{label:<60}  refused: {exc}")
            continue
        for protocol in (2, 4):
            data = pickle.dumps(value, protocol=protocol)
            ours = best_of(lambda: restricted_loads(data, **mode), repeat=5, min_time=0.2)
            reference = best_of(lambda: pickle.loads(data), repeat=5, min_time=0.2)
            report(f"{label}, protocol {protocol}", ours, reference, against="pickle.loads", width=64)


if __name__ == "__main__":
    main()
