"""Column functions, element-wise and mean transformers of ``transformer``."""
import importlib
import logging
import sys

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError

from divevi_ro_zera.deps.drelm.preprocessing import transformer as tr
from divevi_ro_zera.deps.drelm.preprocessing.transformer import (
    Anscombe, DataStationarizer, DualTransformer, Fisher, Log, MeanDivision, MeanDivisionLog, MeanSubtraction,
    MeanSubtractionLog, Reciprocal, SoftPlus, Sqrt, TargetColumnsSelector)

ELEMENTWISE = [Log, Sqrt, Reciprocal, Anscombe, Fisher]
MEAN = [MeanDivision, MeanSubtraction, MeanDivisionLog, MeanSubtractionLog]
BIG = 1.7976931348622732e308


# ---------------------------------------------------------------------------------------------
# Column functions


@pytest.mark.parametrize("x, expected", [(0, 0.0), (1, np.log(2)), (-1, -np.log(2)), (5.5, np.log(6.5)),
                                         (-5.5, -np.log(6.5))])
def test_signed_log_and_its_inverse(x, expected):
    assert tr._get_log_transform(x) == expected
    assert tr._get_inv_log_transform(expected) == pytest.approx(x, abs=1e-15)
    # The whole-array forms give the scalar results value by value.
    assert tr._signed_log(np.array([x]))[0] == expected


def test_inverse_log_is_bounded():
    assert tr._get_inv_log_transform(1000) == BIG and tr._get_inv_log_transform(-1000) == -BIG
    assert tr._get_inv_log_transform(np.inf) == BIG
    assert np.isnan(tr._get_inv_log_transform(np.nan)) and np.isnan(tr._get_log_transform(np.nan))
    values = np.array([800, -800, 0, 3.5, -2.25, np.nan])
    expected = np.array([tr._get_inv_log_transform(v) for v in values])
    np.testing.assert_array_equal(tr._inv_signed_log(values), expected)


def test_mean_transform():
    means = np.array([2.0, 0.0])
    np.testing.assert_array_equal(tr._mean_transform(np.array([[4.0, 7.0]]), "division", means), [[2.0, 7.0]])
    assert means[1] == 1.0  # zero means are replaced in the caller's array
    np.testing.assert_array_equal(tr._mean_transform(np.array([[4.0, 7.0]]), "substraction", np.array([1.0, 2])),
                                  [[3.0, 5.0]])
    message = "The `operation` value specified is incorrect. It should be 'division' or 'subtraction'.`"
    for call in (lambda: tr._mean_transform(np.ones(2), "subtraction", np.ones(2)),
                 lambda: tr._inv_mean_transform(np.ones(2), np.ones(2), [0], "subtraction")):
        with pytest.raises(ValueError) as info:
            call()
        assert str(info.value) == message


def test_inverse_mean_transform_cycles_through_the_target_columns():
    means = np.array([3.0, 0.0, 5.0])
    x = np.arange(12.0).reshape(2, 6)
    out = tr._inv_mean_transform(x, means, [0, 2], "substraction")
    np.testing.assert_array_equal(out, x + np.tile([3.0, 5.0], (2, 3)))
    np.testing.assert_array_equal(tr._inv_mean_transform(x, means, [1], "division"), x)  # zero mean counts as 1
    assert means[1] == 0.0
    np.testing.assert_array_equal(tr._inv_mean_transform(np.array([1.0, 2.0]), means, [0], "division"), [3.0, 6.0])
    with pytest.raises(ValueError):
        tr._inv_mean_transform(np.ones(5), means, [0, 2], "division")


def test_min_max_scaling_functions():
    max_clm, scale = np.array([6.0, 9.0, 10.0]), np.array([4.0, 1.0, 5.0])
    np.testing.assert_array_equal(tr._min_max_scaling(np.array([[6.0, 2.0]]), max_clm[[0, 0]], scale[[0, 0]]),
                                  [[0.0, 1.0]])
    out = tr._inv_min_max_scaling(np.array([0.5, 0.5, 1.0, 0.0]), max_clm, scale, [0, 2])
    np.testing.assert_array_equal(out, [[4.0, 7.5, 2.0, 10.0]])
    with pytest.raises(ValueError):
        tr._inv_min_max_scaling(np.ones((1, 3)), max_clm, scale, [0, 2])
    with pytest.raises(ZeroDivisionError):
        tr._inv_min_max_scaling(np.ones((1, 3)), max_clm, scale, [])


def test_inverse_standard_scaling_writes_into_its_argument():
    x = np.arange(6.0).reshape(2, 3)
    out = tr._inv_std_scaling(x, np.array([2.0, 10.0, 3.0]), np.array([1.0, 0.0, -1.0]), [2, 0])
    assert out is x
    np.testing.assert_array_equal(out, [[1.0, 1.0, 5.0], [7.0, 4.0, 14.0]])


# ---------------------------------------------------------------------------------------------
# Element-wise transformers


@pytest.mark.parametrize("cls, values, forward, backward", [
    (Log, [0, 1, -1], [0, np.log(2), -np.log(2)], [0, 1, -1]),
    (Sqrt, [4, 0, 2.25], [2, 0, 1.5], [4, 0, 2.25]),
    (Reciprocal, [0, 1, 3], [1, 0.5, 0.25], [0, 1, 3]),
    (Anscombe, [0, -0.375, 1], [2 * np.sqrt(0.375), 0, 2 * np.sqrt(1.375)], [0, -0.375, 1]),
    (Fisher, [0.5, 0, -0.25], np.arctanh([0.5, 0, -0.25]), [0.5, 0, -0.25]),
])
def test_elementwise_round_trip(cls, values, forward, backward):
    X = np.column_stack([np.array(values, dtype=float), [7.0, 8.0, 9.0]])
    original = X.copy()
    out = cls().transform(X)
    assert out is not X
    np.testing.assert_array_equal(X, original)
    np.testing.assert_allclose(out[:, 0], forward, rtol=1e-15, atol=1e-15)
    np.testing.assert_array_equal(out[:, 1], X[:, 1])
    np.testing.assert_allclose(cls().inverse_transform(out[:, [0]]), np.array(backward)[:, None], atol=1e-12)


def test_domain_edges_give_nan_and_infinities():
    with np.errstate(all="raise"):
        assert np.isnan(Sqrt().transform(np.array([[-4.0]]))[0, 0])
        assert Reciprocal().transform(np.array([[-1.0]]))[0, 0] == np.inf
        assert Reciprocal().inverse_transform(np.array([0.0]))[0] == np.inf
        assert np.isnan(Anscombe().transform(np.array([[-1.0]]))[0, 0])
        fisher = Fisher().transform(np.array([[1.0], [2.0], [10.0], [-3.0]]))[:, 0]
    np.testing.assert_allclose(fisher, [9.5569140] * 3 + [-9.5569140], rtol=1e-7)
    assert Fisher().inverse_transform(fisher[:1])[0] == pytest.approx(0.99999999)
    assert Log().inverse_transform(np.array([800.0]))[0] == BIG
    np.testing.assert_array_equal(Anscombe().inverse_transform(np.array([2.0, -2.0])), [0.625, 0.625])


def test_working_columns_are_transformed_once():
    X = np.arange(1.0, 13.0).reshape(4, 3)
    out = Sqrt(feature_columns=[0, 2], target_columns=[2, -1]).transform(X)
    np.testing.assert_array_equal(out[:, [0, 2]], np.sqrt(X[:, [0, 2]]))
    np.testing.assert_array_equal(out[:, 1], X[:, 1])


def test_integer_tables_give_floating_point_results():
    X = np.array([[2, 9], [10, 4]])
    out = Sqrt().transform(X)
    assert out.dtype == np.float64
    np.testing.assert_array_equal(out, [[np.sqrt(2), 9], [np.sqrt(10), 4]])
    np.testing.assert_allclose(Log().inverse_transform(Log().transform(X)[:, 0]), X[:, 0])
    assert Fisher().transform(np.array([[0.5]], dtype=np.float32)).dtype == np.float32


def test_softplus():
    X = np.array([[1.0, np.log(2)], [2.0, 3.0]])
    out = SoftPlus().transform(X)
    np.testing.assert_allclose(out, np.log(np.exp(X) - 1))
    assert out[0, 1] == pytest.approx(0.0, abs=1e-15)
    np.testing.assert_allclose(SoftPlus().inverse_transform(out), X)
    back = SoftPlus().inverse_transform(np.array([[0.0, -40.0, np.nan]]))
    assert back[0, 0] == pytest.approx(np.log(2)) and back[0, 1] == 0.0 and np.isnan(back[0, 2])
    with np.errstate(all="raise"):
        edge = SoftPlus().transform(np.array([[0.0, -1.0]]))
    assert edge[0, 0] == -np.inf and np.isnan(edge[0, 1])
    with pytest.raises(IndexError):
        SoftPlus().inverse_transform(np.zeros(3))


@pytest.mark.parametrize("cls", ELEMENTWISE + [SoftPlus])
def test_elementwise_validation(cls):
    t = cls()
    assert t.fit(None) is t
    with pytest.raises(ValueError):
        t.transform(np.array([[1.0, np.nan]]))
    with pytest.raises(ValueError):
        t.transform(np.zeros((0, 2)))
    with pytest.raises(IndexError):
        t.transform(np.ones(3))
    if cls is not SoftPlus:
        with pytest.raises(ValueError):
            t.inverse_transform(np.array([np.inf]))
        assert t.inverse_transform(np.array([0.5, 0.25])).shape == (2,)
        with pytest.raises(IndexError):
            cls(feature_columns=[5]).transform(np.ones((2, 2)))
        with pytest.raises(TypeError):
            cls(feature_columns=0).transform(np.ones((2, 2)))
        with pytest.raises(ValueError):
            cls(feature_columns=[], target_columns=[]).transform(np.ones((2, 2)))


# ---------------------------------------------------------------------------------------------
# Mean transformers


def test_mean_fit():
    X = np.array([[2.0, 10.0], [4.0, 30.0]])
    d, s = MeanDivision().fit(X), MeanSubtraction().fit(X)
    assert d.clm_index_ == [0]
    np.testing.assert_array_equal(d.mean_clm_, [3.0, 1.0])
    np.testing.assert_array_equal(s.mean_clm_, [3.0, 0.0])
    wide = MeanSubtractionLog(feature_columns=[1, 2], target_columns=[2, 0]).fit(np.arange(12.0).reshape(3, 4))
    assert wide.clm_index_ == [0, 1, 2]
    np.testing.assert_array_equal(wide.mean_clm_, [4.0, 5.0, 6.0, 0.0])


@pytest.mark.parametrize("cls, forward", [
    (MeanDivision, lambda v, m: v / m),
    (MeanSubtraction, lambda v, m: v - m),
    (MeanDivisionLog, lambda v, m: tr._signed_log(v / m)),
    (MeanSubtractionLog, lambda v, m: tr._signed_log(v - m)),
])
def test_mean_round_trip_and_no_change_to_the_caller(cls, forward):
    rng = np.random.default_rng(1)
    X = rng.uniform(-5, 20, size=(15, 3))
    original = X.copy()
    t = cls(feature_columns=[0, 1], target_columns=[2]).fit(X)
    out = t.transform(X)
    assert out is not X
    np.testing.assert_array_equal(X, original)
    np.testing.assert_allclose(out, forward(X, X.mean(axis=0)), rtol=1e-12)
    # Transforming twice gives the same result: the table is never rewritten.
    np.testing.assert_array_equal(t.transform(X), out)
    np.testing.assert_allclose(t.inverse_transform(out[:, 2]), X[:, 2], rtol=1e-10)
    np.testing.assert_allclose(t.inverse_transform(out[:, [2]]), X[:, [2]], rtol=1e-10)


def test_mean_inverse_worked_values():
    X = np.array([[2.0, 4.0], [4.0, 6.0]])
    np.testing.assert_array_equal(MeanDivision().fit(X).inverse_transform(np.array([[1.0], [0.5]])), [[3.0], [1.5]])
    np.testing.assert_array_equal(MeanSubtraction().fit(X).inverse_transform(np.array([[1.0], [0.5]])),
                                  [[4.0], [3.5]])
    two = MeanDivision(target_columns=[0, 1]).fit(np.array([[2.0, 4.0], [4.0, 6.0]]))
    np.testing.assert_array_equal(two.inverse_transform(np.array([[1, 1, 2, 2]])), [[3, 5, 6, 10]])
    assert MeanSubtractionLog().fit(X).inverse_transform(np.array([0.0]))[0] == 3.0


def test_zero_mean_under_division_keeps_the_values():
    X = np.array([[-1.0], [1.0]])
    for cls in (MeanDivision, MeanDivisionLog):
        t = cls().fit(X)
        assert t.mean_clm_[0] == 0.0
        out = t.transform(X)
        np.testing.assert_allclose(t.inverse_transform(out), X)
        assert t.mean_clm_[0] == 0.0
    np.testing.assert_array_equal(MeanDivision().fit(X).transform(X), X)


def test_mean_integer_table_is_not_truncated():
    X = np.array([[1], [2], [6]])
    out = MeanDivision().fit(X).transform(X)
    np.testing.assert_allclose(out, [[1 / 3], [2 / 3], [2.0]])


@pytest.mark.parametrize("cls", MEAN)
def test_mean_errors(cls):
    with pytest.raises(NotFittedError):
        cls().transform(np.ones((2, 1)))
    with pytest.raises(NotFittedError):
        cls().inverse_transform(np.ones((2, 1)))
    t = cls().fit(np.array([[1.0], [3.0]]))
    with pytest.raises(ValueError):
        t.fit(np.array([[np.nan], [1.0]]))
    assert t.mean_clm_[0] == 2.0
    with pytest.raises(IndexError):
        cls().fit(np.ones(3))
    with pytest.raises(TypeError):
        cls(feature_columns=1).fit(np.ones((2, 2)))
    with pytest.raises(ValueError):
        cls(target_columns=[0, 1]).fit(np.ones((2, 2))).inverse_transform(np.ones(3))


# ---------------------------------------------------------------------------------------------
# Module frame and the target column selector


def test_base_and_parameters():
    assert DualTransformer().get_params() == {} and SoftPlus().get_params() == {}
    t = DualTransformer()
    assert t.fit(np.ones(2)) is t and t.fit(np.ones(2), np.ones(2)) is t
    assert t.transform(np.ones(2)) is None and t.inverse_transform(np.ones(2)) is None
    assert Fisher().get_params() == {"feature_columns": [0], "target_columns": [0]}
    assert clone(Log(feature_columns=[1, 2])).get_params()["feature_columns"] == [1, 2]
    for cls in ELEMENTWISE + MEAN + [SoftPlus]:
        assert isinstance(cls(), DualTransformer)
    assert not isinstance(DataStationarizer(), DualTransformer)
    assert not isinstance(TargetColumnsSelector(), DualTransformer)
    assert [c.__name__ for c in MeanDivisionLog.__bases__] == ["DualTransformer"]


def test_statistical_tests_are_bound_from_statsmodels():
    from statsmodels.stats.multitest import multipletests
    from statsmodels.tsa.statespace.tools import diff
    from statsmodels.tsa.stattools import adfuller, kpss
    assert (tr.adfuller, tr.kpss, tr.diff, tr.multipletests) == (adfuller, kpss, diff, multipletests)


@pytest.mark.parametrize("blocked, bound, unbound", [
    ("statsmodels.tsa.stattools", [], ["adfuller", "kpss", "diff", "multipletests"]),
    ("statsmodels.tsa.statespace.tools", ["adfuller", "kpss"], ["diff", "multipletests"]),
    ("statsmodels.stats.multitest", ["adfuller", "kpss", "diff"], ["multipletests"]),
])
def test_missing_statistics_package_is_logged_and_the_module_still_loads(monkeypatch, caplog, blocked,
                                                                        bound, unbound):
    name = "divevi_ro_zera.deps.drelm.preprocessing.transformer"
    monkeypatch.setitem(sys.modules, blocked, None)
    monkeypatch.delitem(sys.modules, name)
    try:
        with caplog.at_level(logging.ERROR, logger=name):
            module = importlib.import_module(name)
        assert [r.getMessage() for r in caplog.records if r.name == name] == [
            "ImportError in function : statsmodels is not installed "]
        assert all(hasattr(module, n) for n in bound) and not any(hasattr(module, n) for n in unbound)
        np.testing.assert_array_equal(module.Sqrt().transform(np.array([[4.0]])), [[2.0]])
        with pytest.raises(NameError):
            module.DataStationarizer().fit(np.arange(30.0).reshape(-1, 1))
    finally:
        sys.modules[name] = tr


@pytest.mark.parametrize("columns, expected", [
    ([0], [[0], [3]]), ([2, 0], [[2, 0], [5, 3]]), ([1, 1], [[1, 1], [4, 4]]), ([-1], [[2], [5]]), (1, [1, 4]),
])
def test_target_columns_selector(columns, expected):
    X = np.arange(6).reshape(2, 3)
    s = TargetColumnsSelector(target_columns=columns)
    assert s.fit(X) is s and s.fit(X, X) is s
    np.testing.assert_array_equal(TargetColumnsSelector(target_columns=columns).transform(X), expected)
    assert TargetColumnsSelector(target_columns=[]).transform(X).shape == (2, 0)
    assert not hasattr(s, "fit_transform") and not hasattr(s, "inverse_transform")
    assert s.get_params() == {"target_columns": columns}
