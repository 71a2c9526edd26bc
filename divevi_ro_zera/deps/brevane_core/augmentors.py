"""Base class of the augmentors that data streams apply."""


class AugmentorBase:
    """An augmentor turns a value into an augmented version of it.

    Subclasses override :meth:`augment`, and :meth:`reset` when they keep a
    state (a random source, a counter) that must start over, so that after
    ``reset()`` the same sequence of results is produced again. When
    ``produces_none`` is true a ``None`` result means "drop this value";
    otherwise a ``None`` result is an error for the caller.
    """

    produces_none = False

    def augment(self, value):
        """The augmented version of ``value``, or None; subclasses implement it."""
        raise NotImplementedError(f"{type(self).__name__} does not implement augment")

    def reset(self):
        """Restore the starting state; this base keeps none."""
        return None
