"""Package roots of an engine: the standard root ``java`` and the engine root ``time_series``."""


class Packages:
    @property
    def java(self):
        return self._java

    @property
    def time_series(self):
        return self._time_series
