"""The conditional-independence test of the causal tools: Gaussian linear (partial-correlation)
independence with an intercept.

``LinearCorrelation(df).pvalue(x, y)``, ``pvalue(x, y, z)`` and ``pvalue(x, y, [z1, z2, ...])`` take
column names of the data frame ``df``. The partial correlation r of x and y given the z columns is
that of the residuals of x and y after least squares on [1, z]; t = r * sqrt(df / (1 - r^2)) with
df = rows - 2 - len(z), and the p-value is 2 * P(T >= |t|) under Student's t with df degrees of
freedom. The work runs in the library's native core.
"""
import numpy as np

__all__ = ["LinearCorrelation"]


class LinearCorrelation:
    """Partial-correlation independence test on the numeric columns of a data frame."""

    def __init__(self, df):
        self._columns = [str(c) for c in df.columns]
        self._position = {name: i for i, name in enumerate(self._columns)}
        self._data = np.ascontiguousarray(df.to_numpy(dtype=float))

    def _index(self, name):
        try:
            return self._position[str(name)]
        except KeyError:
            raise ValueError("column %s not present in the data" % name) from None

    def pvalue(self, x, y, z=None):
        """p-value of the independence of columns ``x`` and ``y`` given the column(s) ``z``."""
        from divevi_ro_zera import _native

        if z is None:
            z = []
        elif isinstance(z, str) or not hasattr(z, "__iter__"):
            z = [z]
        cond = [self._index(c) for c in z]
        rows = self._data.shape[0]
        if rows - 2 - len(cond) < 1:
            raise ValueError("the test needs more rows (%d) than 2 + the number of conditioning columns (%d)"
                             % (rows, len(cond)))
        return _native.causal.partial_correlation(self._data, self._index(x), self._index(y), cond)[0]
