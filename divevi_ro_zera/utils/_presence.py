"""The attribute presence test of the pipeline inspection helpers."""


def present(obj, name):
    """True when reading ``obj.<name>`` succeeds; a read that fails for any reason (not only
    with ``AttributeError``, as ``hasattr`` has it) counts as absent."""
    try:
        getattr(obj, name)
    except Exception:
        return False
    return True
