"""The marker base of the invertible window transformers, at the path the windowed pipeline
estimator imports it from.

``TargetTransformer`` is the very class of
``divevi_ro_zera.deps.drelm.feature_engineering.base``: an instance test against
either name succeeds for the window transformers whose ``inverse_transform``
maps predictions back to the scale of the targets.
"""
from divevi_ro_zera.deps.drelm.feature_engineering.base import TargetTransformer

__all__ = ["TargetTransformer"]
