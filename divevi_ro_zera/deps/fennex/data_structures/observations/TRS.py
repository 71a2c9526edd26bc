"""Host time reference system."""
import datetime

# How a start time crosses to the engine: written with the host format, read with the engine
# pattern (six fraction digits, then the offset as +hh:mm or, failing that, +hhmm).
_HOST_FORMAT = "%Y-%m-%dT%H:%M:%S.%f%z"
_ENGINE_PATTERN = "yyyy-MM-dd'T'HH:mm:ss.SSSSSS[XXX][X]"


def _is_naive(t):
    return t.tzinfo is None or t.tzinfo.utcoffset(t) is None


def _normalised(t):
    """``t`` itself when it carries a UTC offset; else the same wall-clock fields read as UTC."""
    if _is_naive(t):
        return t.replace(tzinfo=datetime.timezone.utc)
    return t


def _whole_millis(granularity):
    """The tick length in whole milliseconds, truncated toward zero, in exact integer arithmetic."""
    micros = granularity.microseconds + (granularity.seconds + granularity.days * 24 * 3600) * 1000000
    return micros // 1000 if micros >= 0 else -((-micros) // 1000)


def _engine_date_time(tsc, t):
    text = str(t.strftime(_HOST_FORMAT))
    java = tsc.packages.java
    formatter = java.time.format.DateTimeFormatter.ofPattern(_ENGINE_PATTERN)
    return java.time.ZonedDateTime.parse(text, formatter)


class TRS:
    """A time reference system: tick t denotes ``start_time + t * granularity``.

    ``granularity`` is a ``datetime.timedelta``, handed to the engine as whole milliseconds
    (fractions dropped); ``start_time`` a ``datetime.datetime``, read as UTC when it has no offset.
    The engine twin is ``_j_trs``: made here, or adopted as given through ``j_trs``, in which case
    the engine twin decides every mapping and the two properties report what was passed.
    """

    def __init__(self, tsc, granularity, start_time, j_trs=None):
        self._tsc = tsc
        self._granularity = granularity
        self._start_time = start_time
        self._start_time = _normalised(self._start_time)
        if j_trs is None:
            duration = tsc.packages.java.time.Duration.ofMillis(_whole_millis(granularity))
            date_time = _engine_date_time(tsc, self._start_time)
            self._j_trs = tsc.packages.time_series.core.utils.TRS.of(duration, date_time)
        else:
            self._j_trs = j_trs

    @property
    def granularity(self):
        return self._granularity

    @property
    def start_time(self):
        return self._start_time

    def to_long_lower(self, index):
        """The first epoch millisecond of tick ``index``."""
        return self._j_trs.toLongLower(index)

    def to_long_upper(self, index):
        """The last epoch millisecond of tick ``index``."""
        return self._j_trs.toLongUpper(index)

    def to_index(self, time):
        """The tick holding ``time``: a ``datetime.datetime`` (UTC when it has no offset) or
        integer epoch milliseconds."""
        if isinstance(time, datetime.datetime):
            return self._j_trs.toIndex(_engine_date_time(self._tsc, _normalised(time)))
        return self._j_trs.toIndex(time)

    def __str__(self):
        return str(self._j_trs.toString())
