"""scikit-learn's scorer base and method caller, reached here and nowhere else.

``_BaseScorer`` and ``_cached_call`` are private names of ``sklearn.metrics._scorer``.
The library's scorers derive from the base as it is in scikit-learn 1.2: its constructor
takes the score function, the sign and the keyword mapping (kept as ``_score_func``,
``_sign`` and ``_kwargs``), and calling a scorer calls ``_score(method_caller, estimator,
X, y_true, sample_weight=...)``. ``_cached_call(cache, estimator, method, *args,
**kwargs)`` calls the named method of the estimator, through ``cache`` when one is given.
Should a later scikit-learn release move or change them, this module is the one to adapt.
"""
from sklearn.metrics._scorer import _BaseScorer, _cached_call

__all__ = ["_BaseScorer", "_cached_call"]
