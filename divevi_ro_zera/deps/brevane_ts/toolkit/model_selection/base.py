"""Base of the toolkit's cross-validators."""


class CrossValidator:
    """A cross-validator around one splitting scheme. A subclass names the scheme class in
    ``_WRAPPED_CLASS``; the cross-validator is built from that class's constructor arguments (or
    around a ready scheme given as ``model``) and hands ``split`` and ``get_n_splits`` to it."""

    _WRAPPED_CLASS = None

    def __init__(self, *args, model=None, **kwargs):
        cls = type(self)
        if not isinstance(cls._WRAPPED_CLASS, type):
            raise TypeError(f"{cls.__name__}._WRAPPED_CLASS must be a class, got {cls._WRAPPED_CLASS!r}")
        self._wrapped_model = model if model is not None else cls._WRAPPED_CLASS(*args, **kwargs)

    def split(self, X, y=None, groups=None):
        """The rounds of the wrapped scheme over ``X``."""
        return self._wrapped_model.split(X, y, groups)

    def get_n_splits(self, X=None, y=None, groups=None):
        """The number of rounds of the wrapped scheme."""
        return self._wrapped_model.get_n_splits(X, y, groups)

    def __repr__(self):
        return f"{type(self).__name__}({self._wrapped_model!r})"
