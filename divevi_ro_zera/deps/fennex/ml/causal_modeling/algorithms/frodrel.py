"""Input-data holders of the causal algorithms.

A multivariate time series sampled at regular steps (``mts``) keeps only its data matrix; a
timestamped event sequence (``tes``) keeps its time stamps and event ids beside it. Every holder
keeps its arrays in one dictionary, so an algorithm can take all of its inputs at once. The
holders validate nothing: they allocate zero-filled arrays, store what they are given and hand
back what they hold (the stored objects themselves, not copies).
"""
import abc
import sys
from abc import ABC

import numpy as np


def _one_column(arr):
    # A plain list becomes an array; anything else must be able to reshape itself.
    if type(arr) == list:  # noqa: E721 - exactly a list: subclasses and tuples are kept as given
        arr = np.array(arr)
    return arr.reshape(-1, 1)


class Inputdata(ABC):
    """Base holder: a dictionary of named arrays with the data matrix under "dm"."""

    def __init__(self):
        self._datadict = {"dm": None}

    def get_datadict(self):
        """The holder's own dictionary (not a copy)."""
        return self._datadict

    def create_dm(self, nsamples, nvariables, nfeatures=1, dtype=float):
        """A zero data matrix of shape (nsamples, nvariables * nfeatures)."""
        self._datadict["dm"] = np.zeros((nsamples, nvariables * nfeatures), dtype=dtype)

    def create_dm3d(self, nsamples, nvariables, nfeatures=1, dtype=float):
        """A zero data matrix of shape (nsamples, nvariables, nfeatures)."""
        self._datadict["dm"] = np.zeros((nsamples, nvariables, nfeatures), dtype=dtype)

    def set_dm(self, mat):
        """Stores ``mat`` as the data matrix, unchanged."""
        self._datadict["dm"] = mat

    def get_dm(self):
        return self._datadict["dm"]


class tes(Inputdata):
    """Timestamped event sequence: time stamps under "ts" and event ids under "eid", one column each."""

    def __init__(self):
        super().__init__()
        self._datadict["ts"] = None

    def create_ts(self, nsamples, dtype=float):
        self._datadict["ts"] = np.zeros((nsamples, 1), dtype=dtype)

    def set_ts(self, ts_arr):
        """Stores the time stamps as one column (a reshape view where numpy can make one)."""
        self._datadict["ts"] = _one_column(ts_arr)

    def get_ts(self):
        return self._datadict["ts"]

    def create_eid(self, nsamples, dtype=int):
        self._datadict["eid"] = np.zeros((nsamples, 1), dtype=dtype)

    def set_eid(self, eid_arr):
        """Stores the event ids as one column (a reshape view where numpy can make one)."""
        self._datadict["eid"] = _one_column(eid_arr)

    def get_eid(self):
        return self._datadict["eid"]


class mts(Inputdata):
    """Multivariate time series: the data matrix alone (its time stamps are not used)."""

    def __init__(self):
        super().__init__()
