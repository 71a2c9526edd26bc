"""A feature union that names its output columns.

This scikit-learn release names a union's columns only through
``get_feature_names_out``; the failure-pattern pipeline asks every feature
stage, a union of generators included, for ``get_feature_names()``.
"""
from sklearn.pipeline import FeatureUnion

__all__ = ["NamedFeatureUnion"]


class NamedFeatureUnion(FeatureUnion):
    """``FeatureUnion`` with ``get_feature_names()``: each member's names, prefixed by the
    member's name and "__", in member order."""

    def get_feature_names(self):
        feature_names = []
        for name, trans, _ in self._iter():
            if not hasattr(trans, "get_feature_names"):
                raise AttributeError(f"Transformer {name} (type {type(trans).__name__}) does not provide "
                                     "get_feature_names.")
            feature_names.extend(name + "__" + f for f in trans.get_feature_names())
        return feature_names

