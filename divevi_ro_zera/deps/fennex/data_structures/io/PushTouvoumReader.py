"""Base of push readers of a keyed stream."""
import threading


class PushTouvoumReader:
    """A keyed reader that host code pushes messages into (``push``); the engine takes what has
    been pushed so far with each read. ``parse(message)`` turns one message into an engine pair of
    key and observation; by default the message is that pair already."""

    def __init__(self):
        from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create

        self._tsc = get_or_create()
        self._lock = threading.Lock()
        self._messages = []

    def push(self, message):
        with self._lock:
            self._messages.append(message)

    def parse(self, message):
        return message

    def _read(self):
        with self._lock:
            messages, self._messages = self._messages, []
        return messages

    def _parse(self, message):
        return self.parse(message)
