"""A column transformer for series tables that keeps every input column.

``TSColumnTransformer`` applies each of its transformers to a subset of the
columns and appends their outputs after the unchanged input columns, in the
order of the transformers. The rows stay as they are, so a forecasting
pipeline can hand the widened table to window transformers, which then take
the appended columns as further feature columns (each with a lookback of one
row).
"""

import numpy as np
from sklearn.base import TransformerMixin, clone
from sklearn.utils.metaestimators import _BaseComposition
from sklearn.utils.validation import check_is_fitted

from divevi_ro_zera.utils._window_input import check_table

__all__ = ["TSColumnTransformer"]


def _column_block(X, columns):
    """The selected columns as a two-dimensional array; numbers held in an object table as float64."""
    block = np.asarray(X)[:, columns]
    if block.ndim == 1:
        block = block.reshape(-1, 1)
    if block.dtype == object:
        try:
            block = block.astype(np.float64)
        except (TypeError, ValueError):
            pass  # text or other objects: the transformer gets them as they are
    return block


class TSColumnTransformer(TransformerMixin, _BaseComposition):
    """Appends the outputs of transformers applied to column subsets after the input columns.

    Parameters
    ----------
    transformers : list of (name, transformer, columns)
        ``columns`` selects the input columns a transformer sees (a list of positions, a position
        or a slice). Each transformer is cloned and fitted on its columns; its output (the first item
        when it returns a tuple) must keep the rows.

    Attributes
    ----------
    transformers_ : list of (name, fitted transformer, columns)
    n_features_in_ : int
        Number of columns seen in ``fit``.
    """

    def __init__(self, transformers):
        self.transformers = transformers

    @property
    def _transformers(self):
        return [(name, transformer) for name, transformer, _ in self.transformers]

    @_transformers.setter
    def _transformers(self, value):
        self.transformers = [(name, transformer, columns)
                             for (name, transformer), (_, _, columns) in zip(value, self.transformers)]

    def get_params(self, deep=True):
        """Parameters, with each transformer's parameters as ``name__parameter`` when ``deep``."""
        return self._get_params("_transformers", deep=deep)

    def set_params(self, **params):
        """Sets parameters, also ``name`` (a transformer) and ``name__parameter``."""
        self._set_params("_transformers", **params)
        return self

    def fit(self, X, y=None):
        """Fits a clone of every transformer on its columns of ``X``; returns the transformer. A single
        series given flat is refused with the line that makes it a column (an ``IndexError``, as the
        column selection raised)."""
        check_table(X, type(self).__name__, frames=True, lists=True)
        fitted = []
        for name, transformer, columns in self.transformers:
            step = clone(transformer)
            step.fit(_column_block(X, columns), y)
            fitted.append((name, step, columns))
        self.transformers_ = fitted
        self.n_features_in_ = np.shape(X)[1]
        return self

    def transform(self, X):
        """``X`` with the outputs of the fitted transformers appended as further columns."""
        check_is_fitted(self, "transformers_")
        X = np.asarray(check_table(X, type(self).__name__, frames=True, lists=True))
        if X.ndim != 2 or X.shape[1] != self.n_features_in_:
            raise ValueError("X has {} columns, but TSColumnTransformer was fitted with {}".format(
                X.shape[1] if X.ndim == 2 else None, self.n_features_in_))
        blocks = [X]
        for name, step, columns in self.transformers_:
            out = step.transform(_column_block(X, columns))
            if isinstance(out, tuple):
                out = out[0]
            out = np.asarray(out.toarray() if hasattr(out, "toarray") else out)
            if out.ndim == 1:
                out = out.reshape(-1, 1)
            if out.shape[0] != X.shape[0]:
                raise ValueError("transformer {!r} returned {} rows for {} input rows".format(
                    name, out.shape[0], X.shape[0]))
            blocks.append(out)
        return np.hstack(blocks)
