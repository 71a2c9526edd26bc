"""What the named anomaly pipelines share: the hand-over of their eleven
settings to their base."""

__all__ = ["store_further_settings"]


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
