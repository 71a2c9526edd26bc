"""Package roots of an engine: the standard root ``java`` and the engine root ``time_series``."""


class Packages:
    """Package roots of an engine: ``java`` (the standard classes) and ``time_series`` (the engine's
    own classes), whose attribute paths follow the engine's class paths."""

    @property
    def java(self):
        return self._java

    @property
    def time_series(self):
        return self._time_series
