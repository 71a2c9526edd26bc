"""Input adapters of the causal-discovery tools.

- ``InputAdapterRawToEncoded``: template of an application adapter that encodes raw records
  (for example JSON alerts) into vectors;
- ``embedder``: template of an adapter from encoded vectors to an embedding space, and
  ``staticPCAEmbedder``, a linear PCA projection with optional standardisation;
- ``timeStampedToTimeEquidistant``: projects events at arbitrary timestamps onto an equidistant
  time grid, one event or the padding object per grid point;
- ``timeEquidistantToWindowed``: cuts overlapping windows out of a time-equidistant sequence and
  keeps, per window position, the index of its sample (``PADDING_INDEX_MARKER`` where padded).

The concrete classes print informational lines "<class name> (INFO): ..." while ``verbose`` is
true. Argument checks are assertions, as elsewhere in the causal-modelling package.
"""
import abc
import sys

import numpy as np
from copy import deepcopy
from sklearn.preprocessing import StandardScaler
from sklearn.decomposition import PCA
import pickle

from divevi_ro_zera.deps.fennex.ml.causal_modeling import util
import divevi_ro_zera.deps.fennex
from math import floor

from abc import ABC

from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms import _alignment

PADDING_INDEX_MARKER = -1
FENNEX_TIMESTAMP_COLNAME = "timestamps"


def _engine_series_class():
    return divevi_ro_zera.deps.fennex.data_structures.time_series.TimeSeries.TimeSeries


class InputAdapterRawToEncoded(ABC):
    """Template of an adapter from raw application records to an encoded format."""

    def __init__(self, *argv, **kwargs):
        """ """

    @abc.abstractmethod
    def fit(self, *argv, **kwargs):
        """Perform fitting of any internal encoder parameters (e.g. dictionaries), if needed"""
        raise NotImplementedError

    @abc.abstractmethod
    def encode(self, *argv, **kwargs):
        """Perform encoding, return encoded data"""
        raise NotImplementedError

    @abc.abstractmethod
    def save(self, *argv, **kwargs):
        """Method to save encoder parameters"""
        raise NotImplementedError

    @abc.abstractmethod
    def load(self, *argv, **kwargs):
        """Method to load encoder parameters"""
        raise NotImplementedError


class embedder(ABC):
    """Template of an adapter from encoded vectors to vectors in an embedding space: static (one
    encoded vector to one embedded vector) or contextualised (several to one)."""

    def __init__(self, *argv, **kwargs):
        """ """

    @abc.abstractmethod
    def fit(self, *argv, **kwargs):
        """Perform fitting of internal parameters"""
        raise NotImplementedError

    @abc.abstractmethod
    def transform(self, *argv, **kwargs):
        """Perform embedding, return transformed data"""
        raise NotImplementedError

    @abc.abstractmethod
    def save(self, *argv, **kwargs):
        """Method to save parameters"""
        raise NotImplementedError

    @abc.abstractmethod
    def load(self, *argv, **kwargs):
        """Method to loadparameters"""
        raise NotImplementedError


class staticPCAEmbedder(embedder):
    """Implements linear PCA projection

    Vectors along the last axis of an array of any leading shape are standardised (when
    ``standardize``) and projected onto their first ``proj_dim`` principal components. ``save``
    pickles the fitted scaler and projection; ``load`` unpickles them, so load only files you
    trust: unpickling can run code.
    """

    def __init__(self, orig_dim, proj_dim, standardize=True, verbose=True):
        self.orig_dim = orig_dim
        self.proj_dim = proj_dim
        self.pcaobj = None
        self.stdscaler = StandardScaler() if standardize else None
        self.verbose = verbose
        self.verbose_prefix = self.__class__.__name__

    def _flatten_fit_transform(self, X, do_fit):
        assert isinstance(X, (np.ndarray, list))
        if isinstance(X, list):
            X = np.asarray(X)
        assert len(X.shape) >= 2
        orig_shape = X.shape
        flat_x = X.reshape(-1, orig_shape[-1])
        if self.stdscaler is not None:
            if do_fit:
                if self.verbose:
                    print("%s (INFO): Generating standardization object." % self.verbose_prefix)
                flat_xs = self.stdscaler.fit_transform(flat_x)
            else:
                flat_xs = self.stdscaler.transform(flat_x)
        else:
            flat_xs = flat_x
        if do_fit:
            self.pcaobj = PCA(n_components=self.proj_dim)
            flat_xst = self.pcaobj.fit_transform(flat_xs)
        else:
            flat_xst = self.pcaobj.transform(flat_xs)
        return flat_xst.reshape(tuple(orig_shape[:-1]) + (self.proj_dim,))

    def fit(self, X):
        """Fits the standardisation and a new projection on the vectors of ``X``; returns them projected."""
        return self._flatten_fit_transform(X=X, do_fit=True)

    def transform(self, X):
        """Projects the vectors of ``X`` with the fitted parameters."""
        assert self.pcaobj is not None
        return self._flatten_fit_transform(X=X, do_fit=False)

    def _load_params(self, f):
        d = pickle.load(f)
        self.pcaobj = d["pcaobj"]
        self.orig_dim = d["orig_dim"]
        self.stdscaler = d["stdscaler"]
        self.proj_dim = d["proj_dim"]

    def _dump_params(self, f):
        pickle.dump({"pcaobj": self.pcaobj, "stdscaler": self.stdscaler, "proj_dim": self.proj_dim,
                     "orig_dim": self.orig_dim}, f)

    def _unsupported_handle(self, f):
        return ValueError("%s (ERROR): unsupported handle type %s" % (self.verbose_prefix, type(f)))

    def save(self, f):
        """Writes the fitted parameters to an open binary handle or to the file named ``f``."""
        if self.pcaobj is None:
            raise RuntimeError("%s (ERROR): Need to call fit() before save()" % self.verbose_prefix)
        if _has_attribute(f, "write"):
            self._dump_params(f)
        elif isinstance(f, str):
            with open(f, "wb") as handle:
                self._dump_params(handle)
        else:
            raise self._unsupported_handle(f)

    def load(self, f):
        """Reads parameters written by ``save`` from an open binary handle or from the file named ``f``.
        The file is unpickled: load only files you trust."""
        if _has_attribute(f, "read"):
            self._load_params(f)
        elif isinstance(f, str):
            with open(f, "rb") as handle:
                self._load_params(handle)
        else:
            raise self._unsupported_handle(f)


def _has_attribute(obj, name):
    try:
        return hasattr(obj, name)
    except Exception:
        return False


class timeStampedToTimeEquidistant:
    """
    INPUT: array of events at arbitrary time stamps
    OUTPUT: time-equidistant array of events

    Grid point j lies at first timestamp + j * ``time_resolution``. Each event goes to the grid
    point that ``bucket_assignment_func`` names (by default the closest one at or before it);
    among several events of one grid point ``reconciliation_func`` keeps one (by default the one
    closest in time); grid points without an event receive ``padding_object``.

    The grid covers the whole time span, so a grid of more than ``max_grid_points`` points is
    refused with ``ValueError`` (raise the attribute on an instance to allow more).
    """

    max_grid_points = 20_000_000

    def __init__(self, time_resolution, padding_object, reconciliation_func=None, bucket_assignment_func=None,
                 verbose=True):
        self.verbose = verbose
        self.verbose_prefix = self.__class__.__name__
        self.time_resolution = time_resolution
        self.reconciliation_func = self._default_reconciliation_function if reconciliation_func is None \
            else reconciliation_func
        self._default_bucket_assignment_function = self._causal_bucket_assignment_function
        self._bucket_assignment_func = self._default_bucket_assignment_function if bucket_assignment_func is None \
            else bucket_assignment_func
        self.padding_object = np.asarray(padding_object) if isinstance(padding_object, list) else padding_object

    def transform(self, events, timestamp_list, drop_n_consecutive_paddings=None):
        """Aligns ``events`` at ``timestamp_list`` onto the grid: (aligned events, grid times, input
        index per grid point or -1). An engine series carries its own timestamps (pass None for
        ``timestamp_list``) and gives (aligned engine series, index array)."""
        if isinstance(events, _engine_series_class()):
            return self._transform_ts(events, drop_n_consecutive_paddings=drop_n_consecutive_paddings)
        return self._align_with_reconciliation_func(events, timestamp_list,
                                                    drop_n_consecutive_paddings=drop_n_consecutive_paddings)

    def _transform_ts(self, event_ts, drop_n_consecutive_paddings=None):
        assert isinstance(event_ts, _engine_series_class())
        aux = event_ts.to_df(convert_dates=False).to_numpy()
        timestamps = aux[:, 0]
        events = aux[:, 1:]
        aligned_events, aligned_timestamps, back_idx = self._align_with_reconciliation_func(
            events, timestamps, drop_n_consecutive_paddings=drop_n_consecutive_paddings)
        auxdf = util.numpy_to_dataframe(data=aligned_events, timestamps=aligned_timestamps,
                                        time_column_name=FENNEX_TIMESTAMP_COLNAME)
        series = divevi_ro_zera.deps.fennex.time_series(auxdf, ts_column=FENNEX_TIMESTAMP_COLNAME)
        return series, back_idx

    @staticmethod
    def _default_reconciliation_function(target_timestamp, candidates, timestamps):
        """The position of the candidate closest in time to ``target_timestamp`` (the first among equals)."""
        assert isinstance(timestamps, np.ndarray)
        assert len(candidates) > 0 and len(candidates) == len(timestamps)
        return np.argmin(np.abs(target_timestamp - timestamps))

    @staticmethod
    def _min_distance_bucket_assignment_function(grid, timestamp):
        """The grid point nearest to ``timestamp`` (an exact half goes to the even index)."""
        t0 = grid[0][0]
        if timestamp < t0:
            return 0
        if timestamp >= grid[-1][0]:
            return len(grid) - 1
        return int(round((timestamp - t0) / (grid[1][0] - t0)))

    @staticmethod
    def _causal_bucket_assignment_function(grid, timestamp):
        """The closest grid point at or before ``timestamp``."""
        t0 = grid[0][0]
        if timestamp < t0:
            return 0
        if timestamp >= grid[-1][0]:
            return len(grid) - 1
        return int(floor((timestamp - t0) / (grid[1][0] - t0)))

    @staticmethod
    def _sort_events_by_time(event_list, timestamp_list):
        """(events, timestamps, input positions) in ascending time; equal times keep their order."""
        assert isinstance(event_list, np.ndarray)
        assert isinstance(timestamp_list, np.ndarray)
        assert len(event_list) == len(timestamp_list)
        order = sorted(range(len(timestamp_list)), key=lambda i: timestamp_list[i])
        return event_list[order], timestamp_list[order], order

    @staticmethod
    def _is_sorted_ascending(x):
        for i in range(len(x) - 1):
            if x[i + 1] < x[i]:
                return False
        return True

    def _align_with_reconciliation_func(self, event_list, timestamp_list, drop_n_consecutive_paddings=None):
        """Aligns the events onto the grid; see the class description. Returns (aligned events,
        grid times, index of the input event per grid point or ``PADDING_INDEX_MARKER``)."""
        return _alignment.align(self, event_list, timestamp_list, drop_n_consecutive_paddings, _ALIGN_RULES)


# The built-in rules that the native alignment computes itself (any other function runs in the loop).
_ALIGN_RULES = {
    "buckets": ((timeStampedToTimeEquidistant._causal_bucket_assignment_function, "causal"),
                (timeStampedToTimeEquidistant._min_distance_bucket_assignment_function, "nearest")),
    "reconcile": timeStampedToTimeEquidistant._default_reconciliation_function,
}


class timeEquidistantToWindowed:
    """Overlapping windows of ``wlen`` samples, ``step`` apart, optionally padded before the first
    sample ("headpadding") or after the last one ("tailnopadding") with ``wlen`` - 1 positions.
    After a fit, ``getOriginalIndexes`` gives per window position the index of its sample in the
    input, or ``PADDING_INDEX_MARKER`` where padded."""

    PADDING_MODE_NOPADDING = "nopadding"
    PADDING_MODE_HEADPADDING = "headpadding"
    PADDING_MODE_TAILPADDING = "tailnopadding"
    PADDING_INDEX_MARKER = -1

    def __init__(self, wlen, step=1, padding_mode=PADDING_MODE_NOPADDING, verbose=True):
        self.verbose = verbose
        self.verbose_prefix = self.__class__.__name__
        self.wlen = wlen
        self.wstep = step
        self.padding_mode = padding_mode

    def _drop_all_zero_windows(self, idx):
        """The index windows that are not made only of ``PADDING_INDEX_MARKER``."""
        assert isinstance(idx, np.ndarray)
        if not np.any(idx == PADDING_INDEX_MARKER):
            return idx
        all_zero_window_patt = PADDING_INDEX_MARKER * np.ones(idx.shape[1:])
        keep = [row for row in idx if not np.all(row == all_zero_window_patt)]
        return np.array(keep)

    def _report_dropped(self, total, kept):
        if self.verbose:
            dropped = total - kept
            share = 100.0 * dropped / total if total else 0.0
            print("%s (INFO): Dropped %d (%.1f%%) windows due to all-pad." % (self.verbose_prefix, dropped, share))

    def _drop_full_pad_windows(self, d, zeroobj):
        """(windows of ``d`` that are not made only of ``zeroobj``, their positions)."""
        assert isinstance(d, np.ndarray)
        assert len(d.shape) == 3
        assert len(zeroobj) == d.shape[-1]
        zerowin = np.transpose(np.tile(np.reshape(np.asarray(zeroobj), (-1, 1)), (1, self.wlen)))
        keepidx = [k for k in range(d.shape[0]) if not np.array_equal(d[k], zerowin)]
        new_d = d[keepidx] if len(keepidx) < d.shape[0] else d
        self._report_dropped(d.shape[0], len(keepidx))
        return new_d, keepidx

    def _drop_nth_zero_windows_index_based(self, d, n, zeroobj):
        """(windows of ``d`` whose sample ``n`` differs from ``zeroobj`` in its first component, their positions)."""
        assert isinstance(d, np.ndarray)
        assert len(d.shape) == 3
        assert len(zeroobj) == d.shape[-1]
        assert abs(n) < d.shape[1]
        keepidx = np.nonzero(d[:, n, 0] != zeroobj[0])[0]
        new_d = d[keepidx] if len(keepidx) < d.shape[0] else d
        self._report_dropped(d.shape[0], len(keepidx))
        return new_d, keepidx

    def _grep_data_by_index(self, d, idx, zeroobj=None):
        """The rows of ``d`` named by ``idx`` (shape: idx's, then one sample's), ``zeroobj`` where
        ``idx`` holds ``PADDING_INDEX_MARKER``."""
        if np.any(idx == PADDING_INDEX_MARKER):
            if zeroobj is None:
                zeroobj = np.zeros(d.shape[1:])
            assert np.shape(zeroobj) == d.shape[1:] and hasattr(zeroobj, "shape")
            if d.ndim >= 2:
                D = np.vstack([d, zeroobj])
            else:
                D = np.squeeze(np.vstack([np.expand_dims(d, -1), np.reshape(zeroobj, (1, 1))]))
                D = np.reshape(D, (-1,))
            zeroobj_idx = len(D) - 1
            idx = deepcopy(idx)
            idx[idx == PADDING_INDEX_MARKER] = zeroobj_idx
        else:
            D = d
        return D[idx]

    def getOriginalIndexes(self):
        """
        Returns: ndarray of original indexes pointing to input, aligned with the first dimension of the windowed output
        """
        return self._fitted_index_array

    def fit(self, x, zeroobj=None, dropz=False, drop_non_head=False, drop_non_tail=False):
        """The windows of ``x`` (numpy array, first axis time, or an engine series), an array of shape
        (windows, wlen) + one sample's shape. ``dropz`` removes windows made only of ``zeroobj``;
        ``drop_non_head`` / ``drop_non_tail`` remove windows whose first / last sample has the first
        component of ``zeroobj``."""
        if isinstance(x, _engine_series_class()):
            x = util.timeseries_to_numpy(x)[0]
        assert isinstance(x, np.ndarray)
        if zeroobj is None:
            zeroobj = np.zeros(x.shape[1:])
        elif isinstance(zeroobj, list):
            zeroobj = np.asarray(zeroobj)
        nsamples = x.shape[0]
        cls = self.__class__
        pad = [cls.PADDING_INDEX_MARKER] * (self.wlen - 1)
        headpadwin = pad if self.padding_mode == cls.PADDING_MODE_HEADPADDING else []
        tailpadwin = pad if self.padding_mode == cls.PADDING_MODE_TAILPADDING else []
        I = np.concatenate([np.asarray(headpadwin, dtype=np.int64), np.arange(nsamples, dtype=np.int64),
                            np.asarray(tailpadwin, dtype=np.int64)])
        starts = range(0, len(I), self.wstep)  # a step of 0 fails here
        if len(starts) and len(I) >= self.wlen:
            windowed_I = np.lib.stride_tricks.sliding_window_view(I, self.wlen)[::self.wstep]
        else:
            windowed_I = np.zeros((0, self.wlen), dtype=np.int64)
        self._fitted_index_array = deepcopy(np.ascontiguousarray(windowed_I))
        d = self._grep_data_by_index(x, self._fitted_index_array, zeroobj)
        if dropz:
            d, keep = self._drop_full_pad_windows(d, zeroobj)
            self._fitted_index_array = self._fitted_index_array[keep]
        if drop_non_head:
            d, keep = self._drop_nth_zero_windows_index_based(d, 0, zeroobj)
            self._fitted_index_array = self._fitted_index_array[keep]
        if drop_non_tail:
            d, keep = self._drop_nth_zero_windows_index_based(d, -1, zeroobj)
            self._fitted_index_array = self._fitted_index_array[keep]
        return d
