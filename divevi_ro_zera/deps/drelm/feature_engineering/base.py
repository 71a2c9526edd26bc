"""Base classes of the window and feature transformers.

``DataTransformer`` gives a transformer the estimator protocol: ``get_params``
reads the parameters of the concrete class's constructor from the attributes of
the same names, and ``set_params`` writes them back, so that pipelines and
searches can clone and reconfigure every window transformer. Subclasses define
``fit``, ``transform`` and ``fit_transform`` themselves and need not call this
class's constructor.

``TargetTransformer`` marks the transformers whose ``inverse_transform`` maps
predictions back to the scale of the original targets. It has no state and no
operations; it stands as a second base after a ``DataTransformer`` subclass, so
that the methods of the transformer itself take precedence.
"""

from sklearn.base import BaseEstimator

__all__ = ["DataTransformer", "TargetTransformer"]


class DataTransformer(BaseEstimator):
    """Base of the library's data transformers (estimator protocol only)."""


class TargetTransformer:
    """Marker of transformers that map predictions back with ``inverse_transform``."""

    __slots__ = ()
