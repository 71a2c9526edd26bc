"""Base of pull readers of a stream of one series."""
import abc


class PullSnolaelReader(metaclass=abc.ABCMeta):
    """A reader that the engine polls: ``poll()`` returns the messages ready now (possibly none)
    and ``parse(message)`` turns one message into an engine observation."""

    def __init__(self):
        pass

    @abc.abstractmethod
    def poll(self):
        pass

    @abc.abstractmethod
    def parse(self, message):
        pass

    def _read(self):
        return self.poll()

    def _parse(self, message):
        return self.parse(message)
