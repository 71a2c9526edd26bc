"""The Hotelling T-squared model (also through its block) and the covariate prediction model given a
single series flat (a one-dimensional array, a pandas Series or a list of values) say what they
take, what they were given and the one line that makes it a column, as an ``IndexError`` (what
reading the columns of such an input raised), and that one column is not enough for them; a list
of rows, and for the covariate prediction model a data frame, are refused with their conversion;
the covariate prediction model left without target columns, or with one, says it cannot be
fitted."""
import warnings

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection.glotrok import HotellingT2 as HotellingT2Block
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms import HotellingT2
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.Keipraes import Keipraes
from divevi_ro_zera.utils._window_input import WindowInputError

rng = np.random.default_rng(5)
BASE = rng.normal(size=80)
TABLE = np.column_stack([BASE, 2 * BASE + 0.05 * rng.normal(size=80)])
FLAT = [
    ("one-dimensional array", BASE, "not a one-dimensional array of shape (80,): reshape one series with "
                                    "X.reshape(-1, 1)"),
    ("pandas Series", pd.Series(BASE), "not a pandas Series of 80 values: pass a single series as a column, "
                                       "series.to_numpy(dtype=float).reshape(-1, 1)"),
    ("list", BASE.tolist(), "not a list of 80 values: pass a single series as a column, "
                            "np.asarray(X, dtype=float).reshape(-1, 1)"),
]


def keipraes(X):
    np.random.seed(0)  # the regressors draw from numpy's global generator
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # convergence warnings of short trainings
        return Keipraes(feature_columns=[0], target_columns=[0, 1]).fit(X)


# name, what the model takes, its note on one column, (what a user does with the series, with a table)
DETECTORS = {
    "HotellingT2.fit": ("HotellingT2", " or a data frame", "with one column every score is None",
                        lambda X: HotellingT2().fit(X)),
    "HotellingT2.predict": ("HotellingT2", " or a data frame", "with one column every score is None",
                            lambda X: HotellingT2().fit(TABLE).predict(X)),
    "HotellingT2 block fit": ("HotellingT2", " or a data frame", "with one column every score is None",
                              lambda X: HotellingT2Block().fit(X)),
    "Keipraes.fit": ("Keipraes", "", "each target column is predicted from the other target columns",
                     keipraes),
    "Keipraes.predict": ("Keipraes", "", "each target column is predicted from the other target columns",
                         lambda X: keipraes(TABLE).predict(X)),
}


# the block reads a pandas Series or a list as a time series of its own data model, which refuses it itself
CASES = [(name, *flat) for name in DETECTORS for flat in FLAT
         if not (name == "HotellingT2 block fit" and flat[0] in ("pandas Series", "list"))]


@pytest.mark.parametrize("name, kind, X, given", CASES, ids=[f"{case[0]}-{case[1]}" for case in CASES])
def test_a_flat_series_is_refused_with_the_line_that_makes_it_a_column(name, kind, X, given):
    owner, also, note, use = DETECTORS[name]
    with pytest.raises(IndexError) as refused:
        use(X)
    assert str(refused.value) == (f"{owner} takes a two-dimensional numeric numpy array (one row per time step, one "
                                  f"column per series){also}, {given}; {note}, so give two or more series side "
                                  "by side.")
    assert isinstance(refused.value, WindowInputError) and isinstance(refused.value, ValueError)


def test_the_hotelling_model_scores_a_table_and_says_why_one_column_scores_none():
    model = HotellingT2().fit(TABLE[:60])
    assert model.predict(TABLE[60:]) == pytest.approx(HotellingT2().fit(pd.DataFrame(TABLE[:60])).predict(TABLE[60:]))
    block = HotellingT2Block().fit(TABLE[:60])
    assert np.asarray(block.predict(TABLE[60:])).item() == pytest.approx(model.predict(TABLE[60:]))
    # the line the message names gives a model, whose every score is None, as the message says
    column = BASE.reshape(-1, 1)
    assert HotellingT2().fit(column).predict(column) is None
    # before fit, scoring a table still says the columns do not match
    with pytest.raises(Exception, match="^Column does not match$"):
        HotellingT2().anomaly_score(TABLE)


def test_the_covariate_model_fits_a_table_and_two_series_side_by_side():
    scores = keipraes(TABLE).predict(TABLE)
    assert scores.shape == (80,) and np.all(np.isfinite(scores))
    side_by_side = np.column_stack([pd.Series(BASE).to_numpy(dtype=float), TABLE[:, 1]])
    np.testing.assert_array_equal(keipraes(side_by_side).predict(side_by_side), scores)


@pytest.mark.parametrize("use, X, given, kind", [
    (lambda X: HotellingT2().fit(X), TABLE.tolist(), "a list: convert it with np.asarray(X, dtype=float)",
     AttributeError),
    (lambda X: HotellingT2().fit(TABLE).predict(X), TABLE.tolist(), "a list: convert it with np.asarray(X, dtype=float)",
     AttributeError),
    (keipraes, TABLE.tolist(), "a list: convert it with np.asarray(X, dtype=float)", TypeError),
    (keipraes, pd.DataFrame(TABLE, columns=["a", "b"]), "a pandas DataFrame: pass frame.to_numpy(dtype=float)",
     IndexError),
    (lambda X: keipraes(TABLE).predict(X), pd.DataFrame(TABLE), "a pandas DataFrame: pass frame.to_numpy(dtype=float)",
     IndexError),
], ids=["HotellingT2.fit-rows", "HotellingT2.predict-rows", "Keipraes.fit-rows", "Keipraes.fit-frame",
        "Keipraes.predict-frame"])
def test_tables_without_positional_columns_are_refused_with_their_conversion(use, X, given, kind):
    # the kind of error that reading the shape or selecting the columns of such an input raised
    with pytest.raises(kind) as refused:
        use(X)
    assert isinstance(refused.value, WindowInputError) and f"not {given}; " in str(refused.value)
    line = given[given.index("np.") if "np." in given else given.index("frame."):]
    converted = eval(line.replace("frame.", "X."), {"X": X, "np": np})
    assert np.shape(use(converted)) == np.shape(use(TABLE))


def test_the_covariate_model_with_one_target_column_says_why_it_needs_two():
    for columns in ([0], [1]):
        with pytest.raises(ValueError) as refused:
            Keipraes(target_columns=columns).fit(TABLE)
        assert str(refused.value) == (f"Keipraes cannot be fitted with target_columns={columns!r}: each target column "
                                      "is predicted from the other target columns, so give it two or more column "
                                      "positions of X, for example Keipraes(target_columns=[0, 1]).")


@pytest.mark.parametrize("X", [TABLE, BASE], ids=["table", "flat series"])
def test_the_covariate_model_without_target_columns_says_it_cannot_be_fitted(X):
    with pytest.raises(TypeError) as refused:
        Keipraes().fit(X)
    assert str(refused.value) == ("Keipraes cannot be fitted without target_columns: give it a list of two or more "
                                  "column positions of X, each predicted from the others, for example "
                                  "Keipraes(target_columns=[0, 1]).")
    assert not hasattr(Keipraes(), "graph")
    # the example it names fits
    np.random.seed(0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert set(eval("Keipraes(target_columns=[0, 1])").fit(TABLE).graph) == {0, 1}
