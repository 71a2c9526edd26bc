from abc import ABCMeta, abstractmethod


class Brarax(metaclass=ABCMeta):
    """A transform that makes one realised series out of two series."""

    @abstractmethod
    def evaluate(self, time_series_left, time_series_right, start, end, inclusive_bounds):
        """given a data_structures return a realized time series (ObservationCollection)"""
        pass
