"""One observation, or a new observation builder, on the process's engine context."""
from typing import TypeVar

from divevi_ro_zera.deps.fennex import _get_context
from divevi_ro_zera.deps.fennex.data_structures import BoundTimeSeries, Observation, Prediction, Segment

OT = TypeVar("OT", list, tuple, dict, int, float, bool, str, BoundTimeSeries, Observation, Segment, Prediction)


def observation(time_tick, value: OT) -> Observation:
    """A new observation of ``value`` at ``time_tick``, with its engine twin.

    >>> observation(1, 1)
    TimeStamp: 1     Value: 1
    """
    return Observation(_get_context(), time_tick, value)


def builder():
    """A new, empty builder of observation collections: ``add`` observations, then ``result()``."""
    return _get_context().grepleik.builder()
