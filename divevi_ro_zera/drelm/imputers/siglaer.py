"""An iterative imputer whose fitted steps are held as plain dictionaries.

``ExtendedIterativeImputer`` is scikit-learn's ``IterativeImputer``; between calls its
fitted steps live in ``new_imputation_sequence_`` as dictionaries (the fields of each step:
the imputed feature, the features used to predict it and the fitted estimator), and the base
class's ``imputation_sequence_`` is an empty list. The step records are rebuilt for each
``transform`` on a working copy of the imputer only, so a fitted imputer and its pickles hold no
instance of scikit-learn's private step record type, and ``transform`` changes nothing of the
fitted imputer: several threads may transform with one imputer at once.
"""
import copy
from sklearn.experimental import enable_iterative_imputer  # noqa: F401
from sklearn.impute import IterativeImputer
from sklearn.impute._iterative import _ImputerTriplet

__all__ = ["ExtendedIterativeImputer"]


class ExtendedIterativeImputer(IterativeImputer):
    def _forward_conversion(self):
        if len(self.imputation_sequence_) > 0:
            self.new_imputation_sequence_ = [triplet._asdict() for triplet in self.imputation_sequence_]

    def _back_to_original(self):
        if len(self.new_imputation_sequence_) > 0:
            self.imputation_sequence_ = [_ImputerTriplet(**step) for step in self.new_imputation_sequence_]

    def fit(self, X, y=None):
        result = super().fit(X, y)
        self._forward_conversion()
        self.imputation_sequence_ = []
        return result

    def transform(self, X):
        working = copy.copy(self)
        working.imputation_sequence_ = [_ImputerTriplet(**step) for step in self.new_imputation_sequence_]
        return IterativeImputer.transform(working, X)

    def _fit_transform(self, X, y):
        result = super().fit_transform(X, y)
        if len(self.imputation_sequence_) == 0:
            # A fit that learned no step transforms with none, never with an earlier fit's steps.
            self.new_imputation_sequence_ = []
        self._forward_conversion()
        self.imputation_sequence_ = []
        return result

    def fit_transformform(self, X, y):
        return self._fit_transform(X, y)

    def fit_transform(self, X, y=None):
        return self._fit_transform(X, y)
