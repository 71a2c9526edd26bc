"""What the named anomaly pipelines share: the hand-over of their eleven
settings to their base."""

__all__ = ["SETTINGS", "named_settings", "store_further_settings"]

# The settings every named pipeline hands to its base, by name, in this order.
SETTINGS = ("steps", "feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
            "store_lookback_history", "distance_metric", "observation_window", "scoring_method",
            "scoring_threshold")


def named_settings(arguments, further=None):
    """The eleven settings taken from a constructor's ``locals()``, then the
    further named settings (``further``, else the constructor's ``kwargs``)."""
    settings = {name: arguments[name] for name in SETTINGS}
    settings.update(arguments.get("kwargs", {}) if further is None else further)
    return settings


def store_further_settings(pipeline, base_class, further):
    """Split ``further`` (named settings beyond the eleven) into those that
    ``base_class`` takes, returned, and the rest, stored on ``pipeline``
    under their own names."""
    import inspect

    taken = set(inspect.signature(base_class.__init__).parameters)
    known = {name: value for name, value in further.items() if name in taken}
    for name, value in further.items():
        if name not in taken:
            setattr(pipeline, name, value)
    return known
