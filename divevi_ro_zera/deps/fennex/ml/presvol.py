"""Matrix profiles of engine series, and the discords, motifs and segmentation drawn from them.

The functions run in the engine and return host values: a profile is the tuple (matrix profile,
profile index) of two host lists.
"""
from divevi_ro_zera.deps.fennex.data_structures import Observation


def stamp(ts, m, sampling=0.2, num_threads=None):
    """Matrix profile of ``ts`` for subsequence length ``m`` from a sampled share of its subsequences.

    :param ts: engine series
    :param m: subsequence length
    :param sampling: share of the subsequences whose distance profiles are computed
    :param num_threads: number of engine threads (None: the engine's choice)
    :return: (matrix profile, profile index)
    """
    matrix_profiles = ts._tsc.packages.time_series.ml.matrix_profile.MatrixProfiles
    if num_threads is None:
        return __py_result(matrix_profiles.stamp(ts._j_ts, m, sampling))
    return __py_result(matrix_profiles.stamp(ts._j_ts, m, None, sampling, num_threads))


def stomp(ts, m):
    """Exact matrix profile of ``ts`` for subsequence length ``m``: (matrix profile, profile index)."""
    matrix_profiles = ts._tsc.packages.time_series.ml.matrix_profile.MatrixProfiles
    return __py_result(matrix_profiles.stomp(ts._j_ts, m))


def scrimp_plus_plus(ts, m, relative_step_size=0.25, runtime=-1):
    """Matrix profile of ``ts`` refined within a time budget: (matrix profile, profile index).

    :param relative_step_size: step of the coarse pass, as a share of ``m``
    :param runtime: time budget of the engine (-1: none, the exact profile)
    """
    matrix_profiles = ts._tsc.packages.time_series.ml.matrix_profile.MatrixProfiles
    return __py_result(matrix_profiles.scrimpPlusPlus(ts._j_ts, m, relative_step_size, runtime))


def discords(ts, mp, exclusion_zone, k):
    """The ``k`` discords of ``ts`` given its matrix profile ``mp``, as observations (tick, profile value)."""
    tsc = ts._tsc
    j_mp = tsc.grepleik.convert_to_java_list(mp)
    j_discords = tsc.packages.time_series.ml.matrix_profile.PythonConnector.discords(ts._j_ts, j_mp, exclusion_zone, k)
    result = []
    for j_obs in j_discords:
        tick = j_obs.getTimeTick()
        value = j_obs.getValue()
        result.append(Observation(tsc, tick, value))
    return result


def motifs(ts, mp_and_index, max_motifs=3, radius=2.0, n_neighbors=-1, exclusion_zone=-1.0):
    """Motifs of ``ts`` given its profile: (list of the member ticks of each motif, list of motif distances)."""
    tsc = ts._tsc
    connector_motifs = tsc.packages.time_series.ml.matrix_profile.PythonConnector.motifs
    j_ts = ts._j_ts
    j_mp = tsc.grepleik.convert_to_java_list(mp_and_index[0])
    j_mp_index = tsc.grepleik.convert_to_java_list(mp_and_index[1])
    j_pair = connector_motifs(j_ts, j_mp, j_mp_index, max_motifs, radius, n_neighbors, exclusion_zone)
    left = [[element for element in item] for item in j_pair.left()]
    right = [element for element in j_pair.right()]
    return left, right


def fluss(mp_index, m=-1):
    """Corrected arc curve of a profile index (segmentation); uses the process's engine context."""
    from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create

    tsc = get_or_create()
    connector_fluss = tsc.packages.time_series.ml.matrix_profile.PythonConnector.fluss
    j_index = tsc.grepleik.convert_to_java_list(mp_index)
    return [element for element in connector_fluss(j_index, m)]


def __py_result(j_pair):
    left = [element for element in j_pair.left()]
    right = [element for element in j_pair.right()]
    return left, right
