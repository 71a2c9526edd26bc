"""Lagged partial-correlation test of the max-min parents-and-children discovery.

``run_test(x, y, z, tau_max)`` is the p-value that x at t - tau_max is independent of y at t given
y at t - 1 ... t - tau_max and every variable of z at t - 1 ... t - tau_max (Gaussian partial
correlation with intercept). Every test shuffles its T - tau_max design rows with numpy's
process-wide generator (``numpy.random.shuffle``), so it advances that generator; the p-value does
not depend on the row order.

The native route draws those numbers without moving any row, and sums the co-moments of the lagged
copies of the series once per data set and lag, when a test first needs them: the tests of one fit
share them. They are summed from a copy of the data taken at the first test after ``set_data``; a
caller that changes the array in place afterwards hands it over again with ``set_data``.
"""
import numpy as np
import pandas as pd

import pybnesian
from pybnesian import LinearCorrelation

_LAYER_TEST = LinearCorrelation


def _process_bit_generator():
    getter = getattr(np.random, "get_bit_generator", None)
    return getter() if getter is not None else np.random.mtrand._rand._bit_generator


def advance_as_shuffle(n):
    """Draws from numpy's process-wide generator exactly what ``numpy.random.shuffle`` draws for
    ``n`` items, and leaves it where that shuffle leaves it, without building or moving anything."""
    from divevi_ro_zera import _native

    bit_generator = _process_bit_generator()
    with bit_generator.lock:
        _native.random.shuffle_draws(bit_generator, n)


class Fruplae:
    """Lagged partial-correlation test over a T x N series (rows are time points)."""

    _comoments = None  # native co-moments of the lagged copies of `data`
    _comoments_of = None  # the array they were last checked against

    def __init__(self):
        self.measure = "Partial Correlation Test"

    def __getstate__(self):
        state = dict(self.__dict__)
        state.pop("_comoments", None)
        state.pop("_comoments_of", None)
        return state

    def set_data(self, data_array):
        """Holds the T x N series (by reference)."""
        assert isinstance(data_array, np.ndarray), "Fruplae class can be initialized only with a numpy ndarray"
        assert len(data_array.shape) == 2, "Fruplae class needs a 2-D array"
        self.T, self.N = data_array.shape
        self.data = data_array
        self._comoments_of = None

    def _design(self, x, y, z, tau_max):
        T = self.T
        columns = [self.data[0:T - tau_max, x], self.data[tau_max:T, y]]
        columns += [self.data[tau_max - i:T - i, y] for i in range(1, tau_max + 1)]
        for c in z:
            columns += [self.data[tau_max - s:T - s, c] for s in range(1, tau_max + 1)]
        return np.column_stack(columns)

    def run_test(self, x, y, z, tau_max=1):
        """p-value of x (lag tau_max) against y given the past of y and of the variables in z."""
        assert x < self.N, "x should be an integer index less than total number of vars"
        assert y < self.N, "y should be an integer index less than total number of vars"
        if isinstance(z, tuple):
            z = list(z)
        assert isinstance(z, list), "z should be a list of integers"
        assert tau_max > 0, "tau_max should be at least 1"
        if self.T <= tau_max:
            raise ValueError("the series has %d rows: a test at lag tau_max=%d needs more than tau_max rows"
                             % (self.T, tau_max))
        ncols = 2 + tau_max * (1 + len(z))
        conditioning = [str(i) for i in range(2, ncols)]
        if pybnesian.LinearCorrelation is _LAYER_TEST and LinearCorrelation is _LAYER_TEST:
            return self._native_test(x, y, z, tau_max, ncols)
        design = self._design(x, y, z, tau_max)
        np.random.shuffle(design)
        return self.call_pnb_linear_correlation(design, "0", "1", conditioning)

    def _native_test(self, x, y, z, tau_max, ncols):
        rows = self.T - tau_max
        # The frame route shuffles the design rows; the same numbers are drawn here.
        advance_as_shuffle(rows)
        if rows - ncols < 1:
            raise ValueError("the test needs more rows (%d) than 2 + the number of conditioning columns (%d)"
                             % (rows, ncols - 2))
        N = self.N
        norm = lambda v: v + N if v < 0 else v  # noqa: E731 - negative indexes count from the last column
        return self._shared_comoments().test(norm(x), norm(y), [norm(c) for c in z], tau_max)[0]

    def _shared_comoments(self):
        """The co-moments of the lagged copies of ``data``: kept while the data handed over are the same
        array with the same values."""
        if self._comoments_of is self.data:
            return self._comoments
        from divevi_ro_zera import _native

        if self._comoments is None or not self._comoments.holds(self.data):
            self._comoments = _native.causal.LaggedComoments(self.data)
        self._comoments_of = self.data
        return self._comoments

    def call_pnb_linear_correlation(self, array_tested, x, y, z):
        """p-value of the columns named ``x`` and ``y`` of ``array_tested`` (named "0", "1", ...) given
        the columns named in ``z``."""
        assert isinstance(array_tested, np.ndarray), "Expects a numpy ndarray"
        df = pd.DataFrame(array_tested, columns=[str(i) for i in range(array_tested.shape[1])])
        test = LinearCorrelation(df)
        if len(z) == 1:
            return test.pvalue(x, y, z[0])
        if len(z) > 1:
            return test.pvalue(x, y, z)
        return test.pvalue(x, y)
