"""The staggered-table form of per-step forecast means: each forecast of ``ph`` values is a row
of a table, padded with NaN up to the time step it starts at; a step's mean is its column's mean
without NaN."""
import numpy as np
import pandas as pd


def staggered_means(values, ph):
    rows = []
    for r, row in enumerate(np.asarray(values).reshape(-1, ph).tolist()):
        pad = np.empty(r)
        pad.fill(np.nan)
        rows.append(pad.tolist() + row)
    return pd.DataFrame(data=rows, index=None).mean(axis=0, skipna=True).to_numpy().reshape(-1, 1)
