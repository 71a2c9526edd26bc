"""Base of host series readers."""
import abc


class TimeSeriesReader(metaclass=abc.ABCMeta):
    """A source of observations that an engine series reads by range.

    ``read(start, end, inclusive_bounds)`` returns an iterable of the observations between the
    bounds, in time order; ``start()`` and ``end()`` give the first and last tick available;
    ``close()`` releases the source.
    """

    @abc.abstractmethod
    def read(self, start, end, inclusive_bounds):
        pass

    @abc.abstractmethod
    def start(self):
        pass

    @abc.abstractmethod
    def end(self):
        pass

    def close(self):
        return None
