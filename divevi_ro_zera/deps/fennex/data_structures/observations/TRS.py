"""Host time reference system."""
import datetime

_START_FORMAT = "yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX][X]"


def _whole_millis(granularity):
    micros = granularity // datetime.timedelta(microseconds=1)
    return micros // 1000 if micros >= 0 else -((-micros) // 1000)


class TRS:
    """A time reference system: tick t denotes ``start_time + t * granularity``.

    ``granularity`` is a ``datetime.timedelta`` taken as whole milliseconds (fractions dropped);
    ``start_time`` a ``datetime.datetime``, taken as UTC when it has no zone. The engine twin is
    ``_j_trs``.
    """

    def __init__(self, tsc, granularity, start_time, j_trs=None):
        if not isinstance(granularity, datetime.timedelta):
            raise TypeError("granularity must be a datetime.timedelta")
        if not isinstance(start_time, datetime.datetime):
            raise TypeError("start_time must be a datetime.datetime")
        if start_time.tzinfo is None:
            start_time = start_time.replace(tzinfo=datetime.timezone.utc)
        self._tsc = tsc
        self._granularity = granularity
        self._start_time = start_time
        if j_trs is not None:  # the engine twin made by the caller
            self._j_trs = j_trs
            return
        java = tsc.packages.java
        j_duration = java.time.Duration.ofMillis(_whole_millis(granularity))
        formatter = java.time.format.DateTimeFormatter.ofPattern(_START_FORMAT)
        j_start = java.time.ZonedDateTime.parse(start_time.strftime("%Y-%m-%dT%H:%M:%S.%f%z"), formatter)
        self._j_trs = tsc.packages.time_series.core.utils.TRS.of(j_duration, j_start)

    @property
    def granularity(self):
        return self._granularity

    @property
    def start_time(self):
        return self._start_time

    def __str__(self):
        return str(self._j_trs.toString())
