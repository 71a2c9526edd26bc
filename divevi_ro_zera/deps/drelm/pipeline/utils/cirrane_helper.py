"""Stage lists prepared for serverless functions.

Functions on a serverless executor receive every candidate pipeline pickled:
the stage entries must pickle, and only their parameters travel, not what an
estimator may have learnt before it was staged.
"""
import pickle

from sklearn.base import clone


def _unfitted(estimator):
    try:
        return clone(estimator)
    except (TypeError, RuntimeError):
        return estimator


def replace_drelm_classes(stages):
    """A new stage list whose entries are unfitted copies of those of ``stages``.

    ``stages`` is a stored stage list: stages of ``(name, estimator)`` pairs.
    Every estimator with the estimator protocol is replaced by a clone with the
    same parameters (its learnt state left behind); other entries are kept.
    Every entry must pickle, else ``TypeError`` names it. A list that holds
    several stage lists cannot be sent as one and is refused with
    ``ValueError``.
    """
    result = []
    for stage in stages:
        new_stage = []
        for entry in stage:
            if isinstance(entry, list):
                raise ValueError("The serverless search takes a single stage list; this graph holds several.")
            name, estimator = entry if isinstance(entry, tuple) else (type(entry).__name__.lower(), entry)
            estimator = _unfitted(estimator)
            try:
                pickle.dumps(estimator)
            except Exception as error:
                raise TypeError(f"The stage entry {name!r} cannot be sent to serverless functions: "
                                f"it does not pickle ({type(error).__name__}: {error}).") from error
            new_stage.append((name, estimator))
        result.append(new_stage)
    return result
