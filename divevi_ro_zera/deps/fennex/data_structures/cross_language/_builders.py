"""Pieces the observation builders and the converters share."""
import datetime


def time_reference(tsc, granularity, start_time):
    """The time reference of ``granularity`` (default one millisecond) and ``start_time`` (default
    the epoch), or None when neither is given."""
    if granularity is None and start_time is None:
        return None
    from divevi_ro_zera.deps.fennex.data_structures.observations.TRS import TRS

    if granularity is None:
        granularity = datetime.timedelta(milliseconds=1)
    if start_time is None:
        start_time = datetime.datetime(1970, 1, 1)
    return TRS(tsc, granularity, start_time)


def add_each(builder, observations):
    """Adds observations, or (time tick, value) pairs, to ``builder`` one by one; returns it."""
    from divevi_ro_zera.deps.fennex.data_structures.observations.Observation import Observation

    if isinstance(observations[0], Observation):
        for o in observations:
            builder.add(o)
    else:
        for o in observations:
            builder.add(o[0], o[1])
    return builder
