"""Deep copies of estimators and of stage-list entries."""
import copy


def deeper_copy(option, model_type="regression"):
    """Deep-copy an estimator, or the estimator of a ``(name, estimator)`` entry.

    A tuple (or an instance of a tuple subclass) is read as an entry: the
    result is a new plain pair of the same name object and a deep copy of the
    tuple's second item; items after the second are dropped. Any other value,
    a list included, is deep-copied whole. ``model_type`` is accepted for
    callers that pass it and changes nothing.
    """
    if isinstance(option, tuple):
        name, model = option[0], option[1]
        return (name, copy.deepcopy(model))
    return copy.deepcopy(option)
