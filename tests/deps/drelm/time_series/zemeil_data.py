"""Frames for the anomaly job tests."""
import numpy as np
import pandas as pd


def hourly(n=200, seed=0, spikes=(), fmt="%Y-%m-%d %H:%M:%S", start="2024-01-01"):
    """Hourly frame: time (text), value (a daily wave with noise, spikes added), other."""
    rng = np.random.default_rng(seed)
    hours = np.arange(n)
    value = np.sin(2 * np.pi * hours / 24) + 0.1 * rng.standard_normal(n)
    value[list(spikes)] += 5.0
    other = np.cos(2 * np.pi * hours / 24) + 0.1 * rng.standard_normal(n)
    times = pd.date_range(start, periods=n, freq="H")
    return pd.DataFrame({"time": times.strftime(fmt) if fmt else times, "value": value, "other": other})
