"""Base classes of the series models and state-space transformers.

``StateSpaceTransformer`` is the base of transformers that carry state over a
series (the stationarizer of ``preprocessing.transformer``): it brings the
estimator protocol, ``get_params`` and ``set_params`` over the parameters of
the concrete class's constructor, and ``fit_transform``. Subclasses define
their own constructor, ``fit`` and ``transform`` and need not call this
class's constructor.

``StateSpaceEstimator`` marks final pipeline steps that forecast a series by
themselves. It is a plain marker with no state and no operations; it is not an
estimator base, so it combines with one in either order.
"""

from sklearn.base import BaseEstimator, TransformerMixin

__all__ = ["StateSpaceTransformer", "StateSpaceEstimator"]


class StateSpaceTransformer(BaseEstimator, TransformerMixin):
    """Base of the transformers that carry state over a series (estimator protocol only)."""


class StateSpaceEstimator:
    """Marker of pipeline steps that forecast a series by themselves.

    ``training_prediction_type`` names the prediction type that gives the
    model's in-sample forecasts of its training rows."""

    __slots__ = ()
    training_prediction_type = "training"
