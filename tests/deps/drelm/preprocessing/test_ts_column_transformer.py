"""The column transformer that appends transformed columns after the input columns."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.compose import ColumnTransformer
from sklearn.exceptions import NotFittedError
from sklearn.preprocessing import FunctionTransformer, StandardScaler

from divevi_ro_zera.deps.drelm.preprocessing.transformer import Log
from divevi_ro_zera.deps.drelm.preprocessing.ts_column_transformer import TSColumnTransformer

X = np.column_stack((np.arange(1.0, 9.0), np.linspace(-1, 1, 8), np.arange(8.0) ** 2))


def test_outputs_follow_the_unchanged_input_columns():
    transformers = [("scale", StandardScaler(), [0, 2]), ("square", FunctionTransformer(np.square), [1])]
    out = TSColumnTransformer(transformers).fit_transform(X)
    single = [("scale", StandardScaler(), [0, 2]), ("square", FunctionTransformer(np.square), 1)]
    np.testing.assert_array_equal(TSColumnTransformer(single).fit_transform(X), out)
    reference = ColumnTransformer(transformers, remainder="drop").fit_transform(X)
    np.testing.assert_array_equal(out[:, :3], X)
    np.testing.assert_allclose(out[:, 3:], reference)


def test_fitted_clones_parameters_and_pickle():
    scaler = StandardScaler()
    model = TSColumnTransformer([("scale", scaler, [0])]).fit(X[:4])
    assert model.transformers_[0][1] is not scaler and not hasattr(scaler, "mean_")
    np.testing.assert_allclose(model.transform(X)[:, 3], (X[:, 0] - 2.5) / np.std(X[:4, 0]))
    assert model.get_params()["scale__with_mean"] is True
    model.set_params(scale__with_mean=False)
    assert model.transformers[0][1].with_mean is False and model.transformers[0][2] == [0]
    assert clone(model).transformers[0][1] is not scaler
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(model)).transform(X), model.transform(X))


def test_object_tables_and_tuple_results():
    table = np.empty((8, 4), dtype=object)
    table[:, :3] = X
    table[:, 3] = "t"
    out = TSColumnTransformer([("log", Log(), [0])]).fit_transform(table)
    assert out.dtype == object and out.shape == (8, 5)
    np.testing.assert_allclose(out[:, 4].astype(float), np.log1p(X[:, 0]))
    pair = FunctionTransformer(lambda block: (block * 2, None))
    np.testing.assert_array_equal(TSColumnTransformer([("pair", pair, [1])]).fit_transform(X)[:, 3], X[:, 1] * 2)


def test_errors():
    with pytest.raises(NotFittedError):
        TSColumnTransformer([("s", StandardScaler(), [0])]).transform(X)
    model = TSColumnTransformer([("s", StandardScaler(), [0])]).fit(X)
    with pytest.raises(ValueError, match="fitted with 3"):
        model.transform(X[:, :2])
    drop = TSColumnTransformer([("first", FunctionTransformer(lambda block: block[:2]), [0])]).fit(X)
    with pytest.raises(ValueError, match="returned 2 rows for 8 input rows"):
        drop.transform(X)


def test_a_series_given_flat_is_refused_with_the_line_that_makes_it_a_column():
    import pandas as pd
    model = TSColumnTransformer([("s", StandardScaler(), [0])])
    fitted = clone(model).fit(X[:, :1])
    for flat, line in ((X[:, 0], "X.reshape(-1, 1)."), (pd.Series(X[:, 0]), "series.to_numpy(dtype=float).reshape(-1, 1)."),
                       (X[:, 0].tolist(), "np.asarray(X, dtype=float).reshape(-1, 1).")):
        for call in (lambda: clone(model).fit(flat), lambda: fitted.transform(flat)):
            # the IndexError of the column selection, and the ValueError transform gave
            with pytest.raises(IndexError, match="^TSColumnTransformer takes a two-dimensional") as refused:
                call()
            assert isinstance(refused.value, ValueError) and str(refused.value).endswith(line)
    np.testing.assert_array_equal(fitted.transform(X[:, :1].tolist()), fitted.transform(X[:, :1]))
