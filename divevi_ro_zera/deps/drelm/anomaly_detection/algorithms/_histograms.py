"""Equal-width column histograms shared by the histogram detectors.

Every column gets `n_bins` equal-width bins between its least and largest training value (a
column without spread gets bins over [v - 0.5, v + 0.5], as numpy draws them); a value falls in
the bin whose left edge it reaches, and the largest value in the last bin.
"""
import numpy as np


class ColumnHistograms:
    """The bin edges and counts of every column of a training table."""

    def __init__(self, X, n_bins):
        self.edges = [np.histogram_bin_edges(column, bins=n_bins) for column in X.T]
        self.counts = [np.histogram(column, bins=edges)[0] for column, edges in zip(X.T, self.edges)]

    def locate(self, j, values):
        """(bin of each value in column j, clipped to the bins; whether it lies within the edges;
        its distance beyond the nearer outer edge in bin widths, 0 inside)."""
        edges = self.edges[j]
        n_bins = len(edges) - 1
        bins = np.clip(np.searchsorted(edges, values, side="right") - 1, 0, n_bins - 1)
        width = edges[1] - edges[0]
        beyond = np.maximum(edges[0] - values, values - edges[-1]) / width
        return bins, beyond <= 0, np.maximum(beyond, 0.0)
