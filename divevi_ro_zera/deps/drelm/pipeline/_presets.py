"""Helpers shared by the search presets of ``keipreir``, ``munoun`` and ``prouvus``."""
import numbers


def settle(search, **settings):
    """Store ``settings`` on a new preset in their order, clear the cross-validator, the scorer and
    the search results, and derive the search's configuration with its ``_init_execution_params``."""
    for name, value in settings.items():
        setattr(search, name, value)
    search.cv = search.scoring = search.best_estimator = search.best_score = None
    search._init_execution_params()


def path_settings(search, names):
    """A new dictionary of the search's attributes ``names``, in that order (the objects themselves)."""
    return {name: getattr(search, name) for name in names}


def counts_one(cv):
    """Whether ``cv`` is the fold count 1 (only numbers are compared, so splitters and
    arrays of folds never are)."""
    return isinstance(cv, numbers.Number) and cv == 1
