import abc


class Glanael(metaclass=abc.ABCMeta):
    """interface to represent a data-sink for a single time-series"""

    @abc.abstractmethod
    def dump(self, observations):
        """dump an observation-collection to an output source"""
        pass
