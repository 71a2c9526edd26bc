"""Deep copies of estimators and of (name, estimator) entries."""
import collections

import numpy as np
import pytest
from sklearn.linear_model import LinearRegression
from sklearn.utils.validation import check_is_fitted
from sklearn.exceptions import NotFittedError

from divevi_ro_zera.deps.drelm.utils.meiprux import deeper_copy

Entry = collections.namedtuple("Entry", "name model extra")


def _fit(model):
    return model.fit(np.arange(6.0).reshape(-1, 1), np.arange(6.0))


@pytest.mark.parametrize("model_type", [(), ("regression",), ("anything",)])
def test_entry_keeps_name_and_copies_estimator(model_type):
    name, estimator = "lr", LinearRegression(fit_intercept=False)
    result = deeper_copy((name, estimator), *model_type)
    assert type(result) is tuple and len(result) == 2
    assert result[0] is name and result[1] is not estimator
    assert result[1].get_params() == estimator.get_params()
    _fit(result[1])
    with pytest.raises(NotFittedError):
        check_is_fitted(estimator)


@pytest.mark.parametrize("option, expected", [
    (("a", [1], "dropped"), ("a", [1])),                 # third item dropped
    (Entry("a", [1], 3), ("a", [1])),                   # tuple subclass gives a plain pair
    (["a", [1]], ["a", [1]]),                            # a two-item list is copied whole
])
def test_shapes(option, expected):
    result = deeper_copy(option)
    assert result == expected and type(result) is type(expected)
    assert result[1] is not option[1]


def test_bare_objects_and_functions():
    estimator = LinearRegression()
    copy = deeper_copy(estimator, model_type="classification")
    assert copy is not estimator and not isinstance(copy, tuple)
    assert deeper_copy(np.sum) is np.sum
    assert deeper_copy(("f", len))[1] is len


@pytest.mark.parametrize("option, error", [((), IndexError), (("only",), IndexError)])
def test_short_tuples(option, error):
    with pytest.raises(error):
        deeper_copy(option)
