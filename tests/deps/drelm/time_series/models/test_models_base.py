"""Base classes of the series models and state-space transformers."""
import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin, clone

from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator, StateSpaceTransformer


class Shift(StateSpaceTransformer):
    def __init__(self, offset=1.0, columns=[0]):
        self.offset = offset
        self.columns = columns

    def fit(self, X, y=None):
        self.seen_ = X.shape[1]
        return self

    def transform(self, X):
        return X + self.offset


def test_state_space_transformer_brings_the_estimator_protocol():
    t = Shift(offset=2.0)
    assert t.get_params() == {"offset": 2.0, "columns": [0]}
    assert t.set_params(offset=3.0) is t and t.offset == 3.0
    copy = clone(t)
    assert copy is not t and copy.get_params() == t.get_params() and not hasattr(copy, "seen_")
    np.testing.assert_array_equal(t.fit_transform(np.zeros((2, 1))), [[3.0], [3.0]])
    assert isinstance(t, BaseEstimator) and isinstance(t, TransformerMixin)


def test_state_space_estimator_is_a_plain_marker():
    assert not issubclass(StateSpaceEstimator, BaseEstimator)
    assert not issubclass(StateSpaceEstimator, StateSpaceTransformer)

    class Model(BaseEstimator, StateSpaceEstimator):
        def __init__(self, order=1):
            self.order = order

    class Other(StateSpaceEstimator, BaseEstimator):
        pass

    assert Model(order=2).get_params() == {"order": 2} and isinstance(Other(), StateSpaceEstimator)
