"""Autoregressive order selection beside statsmodels' ``ar_select_order``.

On 50,000 rows of a simulated AR(7) series (and on the 309 yearly sunspots),
``intelligent_lookback_window`` with "aic" and "bic" over orders 1..50 (one
native pass: the lagged Gram matrix built by a sliding update and factored
once) is timed against ``ar_select_order(maxlag=50)``, which fits the 51 models
by least squares one after another. The selected orders must agree.

Run: .venv/bin/python benchmarks/lookback_order_bench.py
"""
import pathlib
import sys

import numpy as np
from statsmodels.datasets import sunspots
from statsmodels.tsa.ar_model import ar_select_order
from statsmodels.tsa.arima_process import arma_generate_sample

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import fastest, report  # noqa: E402

from divevi_ro_zera.deps.drelm.time_series.utils.lookback import intelligent_lookback_window  # noqa: E402


def main():
    rng = np.random.default_rng(0)
    coefficients = [0.3, 0.1, -0.2, 0.1, 0.15, -0.1, 0.25]
    ar7 = arma_generate_sample(np.r_[1, -np.asarray(coefficients)], [1], 50_000, distrvs=rng.standard_normal)
    cases = [("AR(7), 50,000 rows", ar7), ("sunspots, 309 rows", sunspots.load_pandas().data["SUNACTIVITY"].values)]
    for label, series in cases:
        X = series.reshape(-1, 1)
        for criterion in ("aic", "bic"):
            def ours():
                return intelligent_lookback_window(X, feature_columns=[0], target_columns=[0], approach=criterion,
                                                   max_lookback=50)

            def reference():
                return ar_select_order(series, maxlag=50, ic=criterion).ar_lags

            ours_time, reference_time = fastest(ours, repeat=5), fastest(reference, repeat=2)
            lags = reference()
            same = ours() == (lags[-1] if lags else np.nan)
            report(f"{label} {criterion} order", ours_time, reference_time, against="ar_select_order",
                   agreement="same order" if same else "ORDERS DIFFER")


if __name__ == "__main__":
    main()
