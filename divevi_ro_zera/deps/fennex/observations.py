"""In-memory observation collections: from arrays of ticks and values, from observations, or empty."""
import sys

import numpy as np

from divevi_ro_zera._native import engine as _engine
from divevi_ro_zera.deps.fennex import _get_context
from divevi_ro_zera.deps.fennex._others import builder
from divevi_ro_zera.deps.fennex.data_structures import BoundTimeSeries

import divevi_ro_zera.deps.fennex.dtypes  # noqa: F401  (value types of the library)


def observations(*args, **kwargs):
    """A new ``BoundTimeSeries``.

    - ``observations(ticks, values)``, ``observations(values, period=p)``,
      ``observations(values=..., time_ticks=...)``: from arrays (ticks 0, p, 2p, ... when not given);
      ``sort=True`` orders the observations by tick.
    - ``observations(obs_1, obs_2, ...)``: from observations, in the order given.
    - ``observations()``: empty.
    """
    tsc = _get_context()
    if "values" in kwargs or (len(args) > 0 and isinstance(args[0], np.ndarray)):
        return _numpy_array(tsc, *args, **kwargs)
    if len(args) > 0:
        return _of(*args)
    return _empty(tsc)


def _numpy_array(tsc, *args, **kwargs):
    period = kwargs.get("period", 1)
    sort = kwargs.get("sort", False)
    if len(args) == 2:
        time_ticks, values = args
    else:
        values = args[0] if len(args) == 1 else kwargs["values"]
        time_ticks = kwargs.get("time_ticks")
        if time_ticks is None:
            time_ticks = np.arange(0, len(values) * period, period)
    _check_whole_ticks(time_ticks)
    if sort:
        # the caller's arrays stay as they are: the collection is made over sorted copies
        inds = np.argsort(time_ticks, kind="stable")
        time_ticks = np.asarray(time_ticks)[inds]
        values = np.asarray(values)[inds]
    ticks_given = ("time_ticks" in kwargs or len(args) == 2) and "period" not in kwargs
    timeseries = tsc.packages.time_series.core.timeseries
    from divevi_ro_zera.deps.fennex.data_structures.cross_language import native_packages
    from divevi_ro_zera.deps.fennex.data_structures.cross_language.PythonObservationCollection import (
        PythonObservationCollection,
    )

    j_observations = None
    if timeseries.BoundTimeSeries is native_packages.BoundTimeSeries and _native_ticks(np.asarray(time_ticks)):
        # The native engine copies the arrays and finds the gaps of the ticks in the pass over the
        # copy that tells whether they need sorting.
        j_observations, gaps = _engine.fromArraysWithGaps(time_ticks, values)
        iat = _gap_bounds(gaps) if ticks_given else (period, period)
    else:
        iat = _tick_gaps(time_ticks) if ticks_given else (period, period)
    py_obs_coll = PythonObservationCollection((time_ticks, values), iat=iat)
    if j_observations is None:
        j_observations = timeseries.BoundTimeSeries(py_obs_coll)
    return BoundTimeSeries(tsc, j_observations, py_obs_coll)


def _check_whole_ticks(time_ticks):
    """Ticks are whole numbers: a fractional tick would be cut to the whole tick below it and
    could meet its neighbour there, so it is refused (integral floats such as 3.0 are taken)."""
    ticks = np.asarray(time_ticks)
    if ticks.dtype.kind not in "fc":
        return
    whole = np.isfinite(ticks) & (np.imag(ticks) == 0) & (np.real(ticks) == np.floor(np.real(ticks)))
    if not whole.all():
        at = int(np.flatnonzero(~np.asarray(whole).ravel())[0])
        raise ValueError(f"time ticks must be whole numbers: tick {ticks.ravel()[at]!r} at position {at} is not")


def _native_ticks(ticks):
    """Whether the native engine reads the array ``ticks`` exactly: one dimension of integers that
    fit in 64 signed bits."""
    kind = ticks.dtype.kind
    if ticks.ndim != 1 or kind not in "iu":
        return False
    return kind == "i" or ticks.size == 0 or ticks.max() <= np.iinfo(np.int64).max


def _gap_bounds(gaps):
    """The (smallest, largest) gap found, or (sys.maxsize, -sys.maxsize + 1) for None (no gap)."""
    return (sys.maxsize, -sys.maxsize + 1) if gaps is None else gaps


def _tick_gaps(time_ticks):
    """(smallest, largest) difference of consecutive ticks as given; (sys.maxsize, -sys.maxsize + 1)
    below two ticks. Integer ticks are read in one native pass, with exact differences."""
    ticks = np.asarray(time_ticks)
    gaps = None
    if _native_ticks(ticks):
        gaps = _engine.tickGaps(ticks)
    elif len(ticks) > 1:
        differences = ticks[1:] - ticks[:-1]
        gaps = (differences.min(), differences.max())
    return _gap_bounds(gaps)


def _of(*observations):
    b = builder()
    for obs in observations:
        b.add(obs)
    return b.result()


def _empty(tsc):
    return BoundTimeSeries(tsc)
