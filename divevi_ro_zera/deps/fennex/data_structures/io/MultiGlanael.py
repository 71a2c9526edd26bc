import abc


class MultiGlanael(metaclass=abc.ABCMeta):
    """interface to represent a data-sink for keyed time-series"""

    @abc.abstractmethod
    def dump(self, observations_dict):
        """dump a dictionary of key to observation-collection to an output source"""
        pass
