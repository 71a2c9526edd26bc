"""Reading the causal data sets, against the same work done the plain way: the alarm table's record (duplicate
rows and rare event ids found by sorting) beside pandas' own duplicate rows and value counts, and a file of
event-id lists read and registered (the ids checked before their set is made) beside ``pickle.loads`` and the
same sets. Ordinary files only: on ids chosen to hash alike the plain way grows with their square.

Run: .venv/bin/python benchmarks/causal_datasets_bench.py
"""
import bz2
import pathlib
import pickle
import sys
import tempfile

import numpy as np
import pandas as pd

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from timing import best_of, report  # noqa: E402

from divevi_ro_zera._safe_pickle import ReceivedKeys  # noqa: E402
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import stedrur  # noqa: E402

START = 1420070400 * 1000


def pandas_preparation(df):
    df = df.drop_duplicates().sort_values(by="FIRSTOCCURRENCE")
    keep = ((df["ENTITYTYPE"] == "Router") & (df["VUSKCAUSETYPE"] != 0)
            & (df["FIRSTOCCURRENCE"] / 1000 >= 1420070400.0) & (df["FIRSTOCCURRENCE"] / 1000 <= 1435708800.0))
    df = df.loc[keep]
    counts = df["EVENTID"].value_counts()
    rare = set(counts[counts <= 10].index)
    df = df.loc[~np.array([eid in rare for eid in df["EVENTID"]], dtype=bool)].reset_index(drop=True)
    return df


def alarm_table(rows, rng):
    table = pd.DataFrame({
        "FIRSTOCCURRENCE": START + rng.integers(0, 10 ** 9, rows), "ENTITYTYPE": rng.choice(["Router", "Switch"], rows),
        "VUSKCAUSETYPE": rng.integers(0, 3, rows).astype(float), "EVENTID": rng.integers(0, 500, rows),
        "NODE": rng.choice([f"n{i}" for i in range(300)], rows), "SEVERITY": pd.Categorical(rng.choice(list("abc"), rows)),
        "RAISED": pd.to_datetime(rng.integers(0, 10 ** 9, rows), unit="s"), "COUNT": pd.array(rng.integers(0, 9, rows),
                                                                                             dtype="Int64")})
    return pd.concat([table, table.iloc[: rows // 100]], ignore_index=True)


def main():
    rng = np.random.default_rng(0)
    for rows in (100_000, 1_000_000):
        table = alarm_table(rows, rng)
        ours = best_of(lambda: stedrur._prepare_alarm_table(table, ReceivedKeys(1 << 40)), repeat=3, min_time=0.2)
        reference = best_of(lambda: pandas_preparation(table), repeat=3, min_time=0.2)
        report(f"the alarm table's record, {rows:,} rows", ours, reference, against="drop_duplicates, value_counts",
               width=56)
    records = [{"et": rng.integers(0, 1 << 62, 20_000).tolist(), "ts": np.arange(20_000.0)} for _ in range(20)]
    root = tempfile.mkdtemp(prefix="causal-bench-")
    data = pickle.dumps(records, protocol=4)
    with bz2.open(pathlib.Path(root) / "Sparse5.pickle.bz2", "wb") as f:
        f.write(data)

    def plain():
        with bz2.open(pathlib.Path(root) / "Sparse5.pickle.bz2", "rb") as f:
            for record in pickle.loads(f.read()):
                sorted(set(record["et"]))

    ours = best_of(lambda: stedrur.Sparse5Dataset(root), repeat=3, min_time=0.2)
    report("20 records of 20,000 large event ids", ours, best_of(plain, repeat=3, min_time=0.2),
           against="pickle.loads and their sets", width=56)


if __name__ == "__main__":
    main()
