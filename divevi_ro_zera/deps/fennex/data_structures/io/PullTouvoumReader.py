"""Base of pull readers of a keyed stream."""
import abc


class PullTouvoumReader(metaclass=abc.ABCMeta):
    """A keyed reader that the engine polls: ``poll()`` returns the messages ready now and
    ``parse(message)`` turns one into an engine pair of key and observation. The current engine
    context is kept in ``_tsc``."""

    def __init__(self):
        from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create

        self._tsc = get_or_create()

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
