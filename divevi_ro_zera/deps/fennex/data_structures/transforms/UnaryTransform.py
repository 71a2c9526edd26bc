"""Base of host transforms of one series."""
import abc


class UnaryTransform(metaclass=abc.ABCMeta):
    """A transform of one series that the engine evaluates on the host.

    ``evaluate(time_series, start, end, inclusive_bounds)`` receives the input series and the range
    asked for and returns the realised result, an in-memory observation collection.
    """

    @abc.abstractmethod
    def evaluate(self, time_series, start, end, inclusive_bounds):
        pass
