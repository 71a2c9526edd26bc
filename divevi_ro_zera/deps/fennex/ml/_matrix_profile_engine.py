"""Engine classes of matrix profiles: ``ml.matrix_profile.MatrixProfiles`` and ``ml.matrix_profile.PythonConnector``.

They take engine series (materialised here) and host sequences, run the native kernels of
``divevi_ro_zera._native.profile`` and give back engine values: a ``Pair`` of two engine lists for a
profile, engine lists of engine observations, positions or curve values for what is drawn from one.
Profile positions count subsequences from 0; discords and motif members are reported by the time tick
of their subsequence's first observation.
"""
import math

import numpy as np

from divevi_ro_zera._native import engine as _engine
from divevi_ro_zera._native import profile as _profile

_E = "com.harnock.research.time_series."


def _array_list(items):
    from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import ArrayList

    return ArrayList(list(items))


def _ticks_and_values(series):
    collection = series.materialize() if hasattr(series, "materialize") else series
    ticks = np.asarray(collection.getTimeTicks(), dtype=np.int64)
    values = np.asarray(collection.getValues())
    if values.dtype == object or values.ndim != 1:
        raise TypeError("a matrix profile needs a series of numbers")
    return ticks, values.astype(np.float64)


def _whole(value, what):
    if isinstance(value, bool) or value is None or not float(value).is_integer():
        raise TypeError(f"{what} must be a whole number")
    return int(value)


def _threads(num_threads):
    return 0 if num_threads is None else _whole(num_threads, "the number of threads")


def _profile_pair(result):
    distances, indices = result
    return _engine.Pair(_array_list(distances.tolist()), _array_list(indices.tolist()))


class MatrixProfiles:
    """Matrix profiles of an engine series under the z-normalised Euclidean distance."""

    java_class_name = _E + "ml.matrix_profile.MatrixProfiles"

    @staticmethod
    def stamp(series, m, *rest):
        """``stamp(series, m, sampling)`` or ``stamp(series, m, other, sampling, num_threads)``.

        ``sampling`` is the share of subsequences whose distance profiles are computed (1 or more: all
        of them, the exact profile). ``other`` must be null: the profile is the series' own.
        """
        if len(rest) == 1:
            (sampling,), threads = rest, 0
        elif len(rest) == 3:
            other, sampling, num_threads = rest
            if other is not None:
                raise TypeError("stamp joins a series with itself only; the third argument must be null")
            threads = _threads(num_threads)
        else:
            raise TypeError("stamp takes (series, m, sampling) or (series, m, null, sampling, num_threads)")
        _, values = _ticks_and_values(series)
        return _profile_pair(_profile.stamp(values, _whole(m, "m"), float(sampling), threads))

    @staticmethod
    def stomp(series, m):
        """The exact profile, from incremental dot products on every core."""
        _, values = _ticks_and_values(series)
        return _profile_pair(_profile.stomp(values, _whole(m, "m")))

    @staticmethod
    def scrimpPlusPlus(series, m, relative_step_size, runtime):
        """A coarse pass every ``relative_step_size * m`` rows, then the exact pass within ``runtime`` seconds.

        A ``runtime`` of 0 or below sets no budget, so the result is the exact profile.
        """
        _, values = _ticks_and_values(series)
        return _profile_pair(_profile.scrimp_plus_plus(values, _whole(m, "m"), float(relative_step_size),
                                                       float(runtime)))


def _profile_values(mp):
    return np.asarray([math.inf if v is None else float(v) for v in mp], dtype=np.float64)


class PythonConnector:
    """Discords, motifs and arc-curve segmentation drawn from a profile."""

    java_class_name = _E + "ml.matrix_profile.PythonConnector"

    @staticmethod
    def discords(series, mp, exclusion_zone, k):
        """The ``k`` subsequences farthest from their nearest neighbours, as engine observations.

        Each observation carries the tick of its subsequence's first observation and its profile
        value. ``exclusion_zone`` (subsequence positions) keeps later discords away from earlier ones;
        below 0 it is a quarter of the subsequence length, rounded up.
        """
        ticks, values = _ticks_and_values(series)
        mp = _profile_values(mp)
        m = len(values) - len(mp) + 1
        if len(mp) == 0 or m < 1:
            raise ValueError("the profile does not fit the series")
        positions = _profile.discords(mp, _whole(exclusion_zone, "exclusion_zone"), _whole(k, "k"), m)
        return _array_list(_engine.Observation(int(ticks[p]), float(mp[p])) for p in positions)

    @staticmethod
    def motifs(series, mp, mp_index, max_motifs, radius, n_neighbors, exclusion_zone):
        """Up to ``max_motifs`` motifs: the ticks of each motif's members, and each motif's seed distance.

        Members lie within ``radius`` times the seed's profile distance; ``n_neighbors`` bounds the
        members besides the seed (-1: no bound); ``exclusion_zone`` (positions, -1: a quarter of the
        subsequence length) keeps members and motifs apart.
        """
        ticks, values = _ticks_and_values(series)
        index = [-1 if j is None else _whole(j, "a profile index") for j in mp_index]
        members, distances = _profile.motifs(values, _profile_values(mp), index, _whole(max_motifs, "max_motifs"),
                                             float(radius), _whole(n_neighbors, "n_neighbors"), float(exclusion_zone))
        left = _array_list(_array_list(int(ticks[p]) for p in motif) for motif in members)
        return _engine.Pair(left, _array_list(distances))

    @staticmethod
    def fluss(mp_index, m):
        """Corrected arc curve of a profile index; low values mark boundaries between regimes.

        With ``m`` above 0 the first and last ``5 m`` positions are 1.
        """
        index = [-1 if j is None else _whole(j, "a profile index") for j in mp_index]
        return _array_list(_profile.fluss(index, _whole(m, "m")))
