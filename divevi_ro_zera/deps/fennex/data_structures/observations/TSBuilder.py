"""Base of the observation builders."""


class TSBuilder:
    """A mutable collector of observations whose ``result()`` is an in-memory series.

    Subclasses call this constructor first; it keeps the engine context in ``_tsc``.
    """

    def __init__(self, tsc):
        self._tsc = tsc
