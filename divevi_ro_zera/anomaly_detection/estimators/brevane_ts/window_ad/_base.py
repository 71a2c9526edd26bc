"""Bases of the named window-based anomaly pipelines."""

from divevi_ro_zera.deps.drelm.time_series.pipeline.treisael import WindowAD
from .._named import named_settings, store_further_settings

__all__ = ["Base", "ExtendedBase"]


class Base(WindowAD):
    """The window-based anomaly pipeline with the settings of the named
    pipelines: the eleven settings by name, further named settings of the
    window pipeline passed on, any others stored under their own names.
    ``get_pipeline_name`` gives the class name unless a named pipeline says
    otherwise."""

    def __init__(self, steps, *, feature_columns=None, target_columns=None, lookback_win=None, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="iid", scoring_threshold=10, **kwargs):
        known = store_further_settings(self, WindowAD, kwargs)
        super().__init__(**named_settings(locals(), known))

    def get_pipeline_name(self):
        """The pipeline's name in the catalogue of named pipelines."""
        return type(self).__name__


class ExtendedBase(Base):
    """The base of the extended window pipelines, whose steps may begin with
    a stationarising step before the flattening one."""
