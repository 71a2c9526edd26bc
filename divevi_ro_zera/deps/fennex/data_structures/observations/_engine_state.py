"""Pickling of host wrappers whose engine twin is a native engine object."""


def engine_bytes(j_obj):
    """The binary form of a native engine object; TypeError for any other engine's objects."""
    from divevi_ro_zera._native import engine

    try:
        return engine.serialize(j_obj)
    except Exception as e:  # the native engine refuses objects it does not own
        raise TypeError(f"cannot pickle an engine object of type {type(j_obj).__name__}") from e


def engine_object(data):
    """The native engine object of a pickled wrapper's state; host objects inside are unpickled, as
    the pickle that holds them is being unpickled anyway."""
    from divevi_ro_zera._native import engine

    return engine.deserialize(data, host_objects=True)


def current_context():
    from divevi_ro_zera.deps.fennex.data_structures.context import get_or_create

    return get_or_create()
