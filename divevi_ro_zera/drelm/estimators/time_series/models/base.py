"""Base of the library's forecasters that predict their own future rows.

``DrelmTimeSeriesForecaster`` is a plain marker with no state and no operations; it is
not an estimator base, so it combines with scikit-learn's ``BaseEstimator`` placed before
it. Prediction helpers test ``isinstance`` against it to recognise such forecasters.
"""

__all__ = ["DrelmTimeSeriesForecaster"]


class DrelmTimeSeriesForecaster:
    """Marker of forecasters that predict their own future rows."""

    __slots__ = ()
