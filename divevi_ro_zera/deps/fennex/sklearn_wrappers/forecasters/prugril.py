"""The engine forecaster, reached from the engine binding: the very class of ``divevi_ro_zera.morlix.prugril``."""
from divevi_ro_zera.morlix.prugril import MorlixForecaster

__all__ = ["MorlixForecaster"]
