"""The augmented Dickey-Fuller test with its regressions run natively."""

import numpy as np
from statsmodels.tsa.adfvalues import mackinnonp
from statsmodels.tsa.stattools import adfuller

from divevi_ro_zera._native import series as _series_native

__all__ = ["adf_test"]

_TREND_ORDERS = {"n": 0, "c": 1, "ct": 2, "ctt": 3}


def adf_test(series, regression="c"):
    """(statistic, p-value) of the augmented Dickey-Fuller test of ``series`` with deterministic
    terms ``regression`` ("n", "c", "ct" or "ctt"), the lag order of least AIC up to
    ceil(12 (n / 100)^(1/4)) and MacKinnon's approximate p-value: statsmodels' ``adfuller``
    with its defaults.

    The regressions run natively (one QR decomposition for every order) and agree with
    ``adfuller`` to about 1e-8 relative in the statistic; a series whose regressions are
    nearly rank deficient or fit exactly, or that the native regressions refuse, is tested
    by ``adfuller`` itself (which then answers or raises as it does).
    """
    native = None
    try:
        values = np.asarray(series, dtype=np.float64)
        if values.ndim == 1 and regression in _TREND_ORDERS:
            native = _series_native.adf_regression(values, _TREND_ORDERS[regression])
    except (TypeError, ValueError):
        native = None
    if native is None:
        result = adfuller(series, regression=regression, autolag="AIC")
        return result[0], result[1]
    statistic = native[0]
    return statistic, mackinnonp(statistic, regression=regression, N=1)
