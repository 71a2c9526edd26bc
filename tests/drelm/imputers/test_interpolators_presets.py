"""The interpolating imputer and its presets: interpolation, history carry-over, the fill
chain and the estimator protocol, against pandas' own interpolation."""
import pickle
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone

from divevi_ro_zera.drelm.imputers.base import TSImputer
from divevi_ro_zera.drelm.imputers.interpolators import (
    AkimaImputer, BaryCentricImputer, CubicImputer, InterpolateImputer, LinearImputer, PolynomialImputer,
    QuadraticImputer, SplineImputer)

PRESETS = [
    (PolynomialImputer, "polynomial", {"order": 2}),
    (SplineImputer, "spline", {"order": 3}),
    (CubicImputer, "cubic", {}),
    (QuadraticImputer, "quadratic", {}),
    (AkimaImputer, "akima", {}),
    (LinearImputer, "linear", {}),
    (BaryCentricImputer, "barycentric", {}),
]


def gappy(rows=30, columns=3, seed=0, fraction=0.15):
    rng = np.random.default_rng(seed)
    X = np.cumsum(rng.normal(size=(rows, columns)), axis=0)
    X[rng.random((rows, columns)) < fraction] = np.nan
    return X


def fill_chain(frame):
    return frame.ffill().bfill().fillna(value=0.0).replace([np.inf, -np.inf], 0).values


@pytest.mark.parametrize("cls, method, extra", PRESETS)
def test_presets_equal_pandas_interpolation_and_fill_chain(cls, method, extra):
    X = gappy(seed=3)
    X[:2, 1] = np.nan                                  # leading gap: only the fill chain reaches it
    imputer = cls(**extra)
    assert imputer.method == method and imputer.enable_fillna is True
    expected = fill_chain(pd.DataFrame(X).interpolate(method=method, **extra))
    # Barycentric weights are summed in a random order by scipy: equal to rounding.
    np.testing.assert_allclose(imputer.fit_transform(X), expected, rtol=1e-8, atol=0)
    assert not np.isnan(expected).any()


def test_preset_parameters_and_protocol():
    names = {"time_column", "missing_values", "enable_fillna"}
    for cls, _, extra in PRESETS:
        imputer = cls()
        assert set(imputer.get_params()) == names | set(extra)
        assert np.isnan(imputer.missing_values) and imputer.time_column == -1
        assert isinstance(imputer, InterpolateImputer) and isinstance(imputer, TSImputer)
        assert type(clone(imputer)) is cls
    spline = SplineImputer(order=3)
    assert spline.kwargs == {"order": 3} and spline.order == 3
    assert PolynomialImputer().order == 1 and PolynomialImputer().kwargs == {"order": 1}
    assert set(InterpolateImputer(limit=2).get_params()) == {"time_column", "missing_values", "enable_fillna", "method"}
    assert InterpolateImputer().enable_fillna is None and InterpolateImputer().method == "linear"
    with pytest.raises(TypeError):
        CubicImputer(method="linear")
    with pytest.raises(TypeError):
        InterpolateImputer(-1, np.nan, True, "linear", 3)


def test_order_changed_after_construction_is_used():
    X = gappy(seed=5)
    imputer = PolynomialImputer(order=1).set_params(order=3)
    expected = fill_chain(pd.DataFrame(X).interpolate(method="polynomial", order=3))
    np.testing.assert_array_equal(imputer.fit_transform(X), expected)


def test_extra_keywords_reach_the_interpolation():
    X = np.array([[1.0], [np.nan], [np.nan], [np.nan], [5.0], [6.0]])
    limited = InterpolateImputer(method="akima", limit=2).fit_transform(X)
    np.testing.assert_array_equal(limited, pd.DataFrame(X).interpolate(method="akima", limit=2).values)
    assert np.isnan(limited[3, 0]) and not np.isnan(limited[2, 0])
    with pytest.raises(TypeError):
        InterpolateImputer(method="linear", **{"method": "cubic"})
    bad = InterpolateImputer()
    bad.kwargs = {"method": "cubic"}
    with pytest.raises(TypeError):
        bad.fit_transform(X)


def test_fill_chain_only_when_enabled():
    X = np.array([[np.nan, np.nan], [np.nan, np.nan], [1.0, np.nan], [np.nan, np.nan], [3.0, np.nan],
                  [4.0, np.nan], [np.inf, np.nan], [6.0, np.nan]])
    filled = LinearImputer().fit_transform(X)
    np.testing.assert_array_equal(filled[:, 0], [1, 1, 1, 2, 3, 4, 0, 6])
    np.testing.assert_array_equal(filled[:, 1], np.zeros(8))         # no known value: 0.0
    plain = InterpolateImputer().fit_transform(X)
    assert np.isnan(plain[:2, 0]).all() and np.isnan(plain[:, 1]).all() and plain[3, 0] == 2.0
    assert np.isinf(plain[6, 0])


def test_tables_without_gaps_come_back_unchanged():
    X = np.array([[1.0, np.inf], [2.0, 3.0]])
    out = LinearImputer().transform(X)
    np.testing.assert_array_equal(out, X)
    out[0, 0] = 7.0
    assert X[0, 0] == 1.0                                 # a copy, never the caller's array
    assert LinearImputer().transform(None) is None


def test_history_in_front_of_short_tables():
    train = np.arange(20.0).reshape(10, 2)
    imputer = LinearImputer().fit(train)
    np.testing.assert_array_equal(imputer.X_last_, train[-5:])
    short = np.array([[np.nan, 21.0], [22.0, np.nan]])
    out = imputer.transform(short)
    expected = fill_chain(pd.DataFrame(np.vstack([train[-5:], short])).interpolate())[5:]
    np.testing.assert_array_equal(out, expected)
    assert out.shape == (2, 2) and out[0, 0] == 20.0 and out[1, 1] == 21.0
    # A fit on fewer than five rows keeps the earlier history.
    imputer.fit(train[:3])
    np.testing.assert_array_equal(imputer.X_last_, train[-5:])
    # Never fitted on five rows: the missing history is reported.
    with pytest.raises(AttributeError):
        LinearImputer().fit(train[:4]).transform(short)
    with pytest.raises(ValueError):
        LinearImputer().fit(np.ones((6, 3))).transform(short)      # history of another width


def test_history_is_kept_as_a_copy():
    train = np.arange(10.0).reshape(5, 2)
    imputer = LinearImputer().fit(train)
    train[-1] = -1.0
    assert imputer.X_last_[-1, 0] == 8.0


def test_retry_with_history_then_failure():
    # Cubic interpolation needs more known values than one column of four rows has.
    train = np.arange(10.0).reshape(-1, 1)
    X = np.array([[np.nan], [1.0], [np.nan], [np.nan], [np.nan], [2.0], [np.nan], [np.nan]])
    imputer = CubicImputer().fit(train)
    with pytest.warns(UserWarning) as caught:
        out = imputer.transform(X)
    assert len(caught) == 1
    assert str(caught[0].message) == ("Error in CubicImputer imputation. May be, there are not enough true values to "
                                      "compute imputed values. Adding history data")
    expected = fill_chain(pd.DataFrame(np.vstack([train[-5:], X])).interpolate(method="cubic"))[5:]
    np.testing.assert_allclose(out, expected)
    assert out.shape == X.shape

    hopeless = CubicImputer().fit(np.full((5, 1), np.nan))
    with pytest.warns(UserWarning):
        with pytest.raises(Exception) as raised:
            hopeless.transform(X)
    assert type(raised.value) is Exception
    assert raised.value.args == ("Error in CubicImputer imputation. Please check data!",)


def test_missing_value_marker():
    X = np.array([[1.0], [-1.0], [3.0], [-1.0], [5.0], [6.0]])
    imputer = LinearImputer(missing_values=-1)
    np.testing.assert_array_equal(imputer.fit_transform(X), [[1], [2], [3], [4], [5], [6]])
    assert X[1, 0] == -1.0                                # the caller's data is left as it was
    frame = pd.DataFrame(X.copy())
    imputer.transform(frame)
    assert frame.iloc[1, 0] == -1.0
    # A marker in the history is a missing cell too.
    history = np.array([[0.0], [1.0], [2.0], [-1.0], [4.0]])
    out = LinearImputer(missing_values=-1).fit(history).transform(np.array([[-1.0], [6.0]]))
    np.testing.assert_array_equal(out, [[5.0], [6.0]])
    with pytest.raises(TypeError):
        LinearImputer(missing_values="?").transform(X)


def test_inputs_of_one_dimension_and_frames():
    series = np.array([1.0, np.nan, 3.0, np.nan, 5.0])
    out = LinearImputer().fit_transform(series)
    np.testing.assert_array_equal(out, [[1], [2], [3], [4], [5]])
    frame = pd.DataFrame({"a": [0.0, np.nan, 4.0], "b": [1.0, 1.0, np.nan]}, index=[0, 1, 4])
    history = np.zeros((5, 2))
    # A frame of its own labels: the index is the abscissa of the non-linear methods.
    wide = pd.DataFrame({"a": [0.0, np.nan, 4.0, 6.0, 8.0, 10.0]}, index=[0, 3, 4, 6, 8, 10])
    np.testing.assert_array_equal(QuadraticImputer().fit(wide).transform(wide),
                                  fill_chain(wide.interpolate(method="quadratic")))
    assert LinearImputer().fit(history).transform(frame).shape == (3, 2)


def test_pickles_with_its_history():
    imputer = SplineImputer(order=2).fit(gappy())
    copy = pickle.loads(pickle.dumps(imputer))
    np.testing.assert_array_equal(copy.X_last_, imputer.X_last_)
    X = gappy(seed=9)
    np.testing.assert_array_equal(copy.transform(X), imputer.transform(X))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        LinearImputer().fit_transform(gappy(seed=11))


@pytest.mark.parametrize("order", [2, 3, 4, 5, 6, 7])
def test_polynomial_imputer_takes_every_order(order):
    """Every order fills the gaps; a spline of degree k through a polynomial of degree k is the
    polynomial itself, so the filled values are exact for the even orders as for the odd ones."""
    x = np.arange(40, dtype=float)
    curve = (x / 10.0) ** order - 3.0 * (x / 10.0)
    data = curve.reshape(-1, 1).copy()
    data[[5, 17, 18, 30]] = np.nan
    filled = PolynomialImputer(order=order).fit(data).transform(data)
    np.testing.assert_allclose(filled[:, 0], curve, rtol=1e-6, atol=1e-6)
    edges = curve.reshape(-1, 1).copy()
    edges[[0, 39]] = np.nan  # outside the known values: left to the fill chain, as for every order
    np.testing.assert_allclose(PolynomialImputer(order=order).fit(edges).transform(edges)[[0, 39], 0],
                               [curve[1], curve[38]])


def test_barycentric_values_do_not_change_between_calls():
    from divevi_ro_zera.transforms.imputers import barycentric

    X = gappy(rows=40, seed=7)
    for imputer in (BaryCentricImputer().fit(X), barycentric().fit(X)):
        state = np.random.get_state()[1].copy()
        first = imputer.transform(X)
        for _ in range(5):
            np.testing.assert_array_equal(imputer.transform(X), first)
        np.testing.assert_array_equal(np.random.get_state()[1], state)   # the global generator is not drawn
    one_known = np.array([[np.nan], [2.0], [np.nan], [np.nan], [np.nan], [np.nan]])
    np.testing.assert_array_equal(BaryCentricImputer().fit_transform(one_known).ravel(), [2.0] * 6)
