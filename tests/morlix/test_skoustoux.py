import copy
import importlib.util
import logging
import math
import os
import pickle
import sys

import numpy as np
import pandas as pd
import pytest
import scipy.sparse
from sklearn.base import clone

from divevi_ro_zera.morlix import skoustoux
from divevi_ro_zera.morlix.skoustoux import MorlixInterpolator
from divevi_ro_zera.utils.messages.messages import Messages

NAN = np.nan


def message(code, *args):
    return Messages.get_message(*args, message_id=code)


# ---- construction and parameters --------------------------------------------------------------------


def test_defaults():
    m = MorlixInterpolator()
    assert (m.interpolator_type, m.append_tranform, m.ts_icol_loc, m.ts_ocol_loc, m.debug) == ("nearest", False, -1, -1, False)
    assert math.isnan(m.missing_val_identifier) and math.isnan(m.input_missing_val_identifier)
    assert (m.imputer_fill_type, m.imputer_fill_value, m.default_value) == ("value", 0.0, 0.0)
    assert list(m.all_args.items()) == [("interpolator_type", "nearest"), ("append_transform", False)]
    assert m._timeseries is None and m._timestamps is None
    assert m.fennex_interpolators is skoustoux.fennex_interpolators


@pytest.mark.parametrize("args, kwargs, fill_type, fill_value", [
    (("fill",), {"imputer_fill_type": "median", "imputer_fill_value": 5}, "median", None),
    (("fill",), {"imputer_fill_type": "mean"}, "mean", None),
    (("fill",), {"imputer_fill_type": "value"}, "value", 0.0),
    (("fill",), {"imputer_fill_type": "value", "imputer_fill_value": True}, "value", True),
    (("fill",), {"imputer_fill_type": "value", "imputer_fill_value": np.float64(2.5)}, "value", 2.5),
    (("fill",), {"imputer_fill_value": 4}, "value", 4),
    (("linear",), {}, "value", 0.0),
])
def test_fill_keywords(args, kwargs, fill_type, fill_value):
    m = MorlixInterpolator(*args, **kwargs)
    assert (m.imputer_fill_type, m.imputer_fill_value) == (fill_type, fill_value)


@pytest.mark.parametrize("args, kwargs, code", [
    (("fill",), {"imputer_fill_type": "Value"}, "DIVEVIROZERA0062E"),
    (("fill",), {"imputer_fill_type": None}, "DIVEVIROZERA0062E"),
    (("fill",), {"imputer_fill_type": "value", "imputer_fill_value": "3"}, "DIVEVIROZERA0066E"),
    (("fill",), {"imputer_fill_type": "value", "imputer_fill_value": np.int64(3)}, "DIVEVIROZERA0066E"),
    (("fill",), {"imputer_fill_value": None}, "DIVEVIROZERA0066E"),
    (("FILL",), {"imputer_fill_type": "value"}, "DIVEVIROZERA0064E"),
    (("linear",), {"imputer_fill_value": 1.0}, "DIVEVIROZERA0064E"),
])
def test_bad_fill_keywords_raise_the_catalogue_text(args, kwargs, code):
    with pytest.raises(Exception) as raised:
        MorlixInterpolator(*args, **kwargs)
    assert type(raised.value) is Exception and raised.value.args == (message(code),)


@pytest.mark.parametrize("marker, default, expected", [(-1, -1, 0.0), (NAN, None, 0.0), (NAN, 3, 3), (-1, 2, 2)])
def test_default_value_rule(marker, default, expected):
    assert MorlixInterpolator(missing_val_identifier=marker, default_value=default).default_value == expected
    assert math.isnan(MorlixInterpolator(default_value=NAN).default_value)


def test_free_keywords_are_kept_ahead_of_the_two_added_entries():
    m = MorlixInterpolator("prev", append_transform=True, other=1)
    assert list(m.all_args.items()) == [("append_transform", False), ("other", 1), ("interpolator_type", "prev")]
    assert m.append_tranform is False


def test_debug_logs_the_arguments(caplog):
    logger = logging.getLogger("divevi_ro_zera.morlix.skoustoux")
    assert logger.level == logging.WARNING
    with caplog.at_level(logging.DEBUG, logger="divevi_ro_zera.morlix.skoustoux"):
        MorlixInterpolator(debug=True)
    assert caplog.records[0].getMessage() == "Interpolator called with {'interpolator_type': 'nearest', 'append_transform': False}"


def test_search_space_and_ranges():
    expected = {"interpolator_type": ["linear", "cubic", "prev", "next", "nearest", "fill"]}
    assert MorlixInterpolator.get_param_dist() == MorlixInterpolator.get_param_dist(10) == MorlixInterpolator().get_param_dist() == expected
    assert MorlixInterpolator.get_param_dist() is not MorlixInterpolator.get_param_dist()
    assert MorlixInterpolator.get_param_ranges() == ({"transform_name": expected["interpolator_type"]},
                                                     {"transform_name": (0, 5, 0)})


def test_fit_and_model_params():
    m = MorlixInterpolator()
    assert m.fit(None) is m and m.fit(np.zeros((2, 2)), [1, 2]) is m
    assert m.get_model_params() is m.all_args


def test_clone_keeps_the_marker_and_the_fill_rule():
    m = MorlixInterpolator("fill", ts_icol_loc=[0], missing_val_identifier=-1, imputer_fill_type="median")
    copy_ = clone(m)
    assert copy_.input_missing_val_identifier == -1 and copy_.imputer_fill_type == "median"
    assert copy_.ts_icol_loc == [0] and copy_.all_args == m.all_args
    X = np.array([[0, 1.0], [1, -1], [2, 5.0]])
    np.testing.assert_array_equal(copy_.transform(X), m.transform(X))


def test_set_params_keeps_the_other_entries_and_changes_the_named_parameters():
    m = MorlixInterpolator("prev", other=3)
    assert m.set_params(interpolator_type="linear") is m
    assert m.all_args == {"other": 3, "interpolator_type": "linear", "append_transform": False}
    assert m.interpolator_type == "linear" and m.get_params()["interpolator_type"] == "linear"
    m.set_params(append_tranform=True)
    assert m.append_tranform is True and m.all_args["append_transform"] is True
    out = m.transform(np.array([[1.0], [NAN], [3.0]]))
    np.testing.assert_array_equal(out, [[1.0, 1.0], [NAN, 2.0], [3.0, 3.0]])


# ---- interpolator selection and state -----------------------------------------------------------------


class _Factories:
    def __init__(self):
        self.calls = []

    def __getattr__(self, name):
        def factory(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return name
        return factory


@pytest.mark.parametrize("kind, expected", [
    ("LINEAR", ("linear", (), {})), ("Linear", ("linear", (), {})), ("Fill", ("fill", (0.0,), {})),
    ("nearest", ("nearest", (), {})), ("cubic", ("cubic", (), {"fill_value": 2.0})),
    ("next", ("next", (), {"default_value": 2})), ("prev", ("prev", (), {"default_value": 2})),
])
def test_interpolator_selection(kind, expected):
    m = MorlixInterpolator(default_value=2)
    m.fennex_interpolators = _Factories()
    assert m._getTransform({"interpolator_type": kind}) == expected[0]
    assert m.fennex_interpolators.calls == [expected]
    assert type(m.fennex_interpolators.calls[0][2].get("fill_value", 0.0)) is float


@pytest.mark.parametrize("kind", [" linear", "spline", ""])
def test_unknown_types_select_nothing(kind):
    m = MorlixInterpolator()
    m.fennex_interpolators = _Factories()
    assert m._getTransform({"interpolator_type": kind}) is None and m.fennex_interpolators.calls == []


def test_selection_errors():
    m = MorlixInterpolator()
    with pytest.raises(KeyError):
        m._getTransform({})
    with pytest.raises(AttributeError):
        m._getTransform({"interpolator_type": None})


def test_fill_value_comes_from_the_fill_attribute_not_the_default():
    m = MorlixInterpolator("fill", default_value=5, imputer_fill_type="value", imputer_fill_value=0.0)
    m.fennex_interpolators = _Factories()
    m._getTransform(m.all_args)
    assert m.fennex_interpolators.calls == [("fill", (0.0,), {})]


def test_pickles_and_copies_drop_engine_objects():
    m = MorlixInterpolator("linear", ts_icol_loc=[0])
    state = m.__getstate__()
    assert state["model"] is None and state["fennex_interpolators"] is None and not hasattr(m, "model")
    assert m.fennex_interpolators is skoustoux.fennex_interpolators
    m.transform(np.array([[0, 1.0], [1, NAN], [2, 3.0]]))
    assert m.model is not None and m._timeseries is not None
    for restored in (pickle.loads(pickle.dumps(m)), copy.deepcopy(m), copy.copy(m)):
        assert restored.model is None and restored._timeseries is None
        assert restored.fennex_interpolators is skoustoux.fennex_interpolators
        assert restored._timestamps == [0, 1, 2] and restored.all_args == m.all_args
    partial = MorlixInterpolator.__new__(MorlixInterpolator)
    partial.__setstate__({"debug": True})
    assert partial.__dict__ == {"debug": True, "fennex_interpolators": skoustoux.fennex_interpolators}


def _load_fresh():
    spec = importlib.util.spec_from_file_location("divevi_ro_zera.morlix.skoustoux", skoustoux.__file__)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_loading_without_the_engine_logs_twice_and_keeps_the_class(monkeypatch, caplog):
    monkeypatch.setenv("FENNEX_LAZY_JVM", "false")
    import divevi_ro_zera.deps.fennex.functions as functions

    monkeypatch.setitem(sys.modules, "divevi_ro_zera.deps.fennex.functions.interpolators", None)
    monkeypatch.delattr(functions, "interpolators")
    with caplog.at_level(logging.WARNING, logger="divevi_ro_zera.morlix.skoustoux"):
        module = _load_fresh()
    texts = [r.getMessage() for r in caplog.records]
    assert texts[0] == "Exception importing fennex" and texts[2] == "Exception importing fennex twice"
    assert "interpolators" in texts[1] and len(texts) == 4
    assert os.environ["FENNEX_LAZY_JVM"] == "true"
    assert not hasattr(module, "fennex_interpolators") and hasattr(module, "fennex")
    with pytest.raises(NameError):
        module.MorlixInterpolator()


# ---- the transform ------------------------------------------------------------------------------------


def test_transform_of_none_touches_nothing():
    m = MorlixInterpolator()
    assert m.transform(None) is None and m._timestamps is None and not hasattr(m, "n_features_")


@pytest.mark.parametrize("kwargs", [{}, {"append_tranform": True, "ts_icol_loc": [0], "ts_ocol_loc": [0]}])
def test_input_without_gaps_comes_back_converted(kwargs):
    m = MorlixInterpolator(**kwargs)
    out = m.transform([[1, 2, 3], [4, 5, 6]])
    assert out.dtype == np.float64 and out.tolist() == [[1, 2, 3], [4, 5, 6]]
    assert m._timestamps is None and not hasattr(m, "n_features_")


@pytest.mark.parametrize("kind, reference", [
    ("linear", lambda s: s.interpolate(limit_direction="both")),
    ("prev", lambda s: s.ffill().fillna(-9.0)),
    ("next", lambda s: s.bfill().fillna(-9.0)),
    ("nearest", lambda s: s.interpolate(method="nearest").ffill().bfill()),
])
def test_columns_are_filled_like_pandas(kind, reference):
    rng = np.random.default_rng(1)
    X = rng.normal(size=(40, 3))
    X[rng.random(X.shape) < 0.3] = NAN
    X[[0, 20], 0] = NAN
    X[[5, 6], 1] = [1.0, 2.0]
    out = MorlixInterpolator(kind, default_value=-9.0).transform(X)
    expected = np.column_stack([reference(pd.Series(X[:, i])).to_numpy() for i in range(3)])
    np.testing.assert_allclose(out, expected)


def test_marker_cells_are_gaps_and_append_mode_keeps_them_as_nan():
    X = np.array([[1.0, 10.0], [-1, 20.0], [3.0, -1]])
    out = MorlixInterpolator("linear", append_tranform=True, missing_val_identifier=-1).transform(X)
    np.testing.assert_array_equal(out, [[1, 10, 1, 10], [NAN, 20, 2, 20], [3, NAN, 3, 20]])


@pytest.mark.parametrize("icol, append, ocol, width", [
    ([0], False, -1, 2), ([0], True, -1, 4), ([0], False, [0], 3), ([0], True, [0], 5),
    (-1, False, -1, 3), (-1, True, -1, 6),
])
def test_widths(icol, append, ocol, width):
    X = np.array([[0, 1.0, 2.0], [1, NAN, 4.0], [2, 3.0, 5.0]])
    m = MorlixInterpolator("linear", append_tranform=append, ts_icol_loc=icol, ts_ocol_loc=ocol)
    assert m.transform(X).shape == (3, width) and m.n_features_ == 3


@pytest.mark.parametrize("icol", [[3], [-1]])
def test_timestamp_column_outside_the_table(icol):
    m = MorlixInterpolator(ts_icol_loc=icol)
    with pytest.raises(AssertionError) as raised:
        m.transform(np.array([[0, 1.0, NAN]] * 2))
    assert str(raised.value) == message("QUENLOTS0029E", str(icol[0])) and m._timestamps == []


def test_timestamp_output_positions(capsys):
    X = np.array([[1.9, 1.0, NAN], [-1.5, 2.0, 4.0], [7, 3.0, 5.0]])
    last = MorlixInterpolator("prev", ts_icol_loc=[0], ts_ocol_loc=[2]).transform(X)
    assert last[:, 2].tolist() == [1, -1, 7] and capsys.readouterr().out == ""
    for p in (3, -2):
        first = MorlixInterpolator("prev", ts_icol_loc=[0], ts_ocol_loc=[p]).transform(X)
        assert first[:, 0].tolist() == [1, -1, 7]
        assert capsys.readouterr().out == f"Timestamp output location is outside range ts_ocol_loc={p}\n"


@pytest.mark.parametrize("bad, error", [(0, TypeError), ([], IndexError)])
def test_bad_timestamp_locations(bad, error):
    with pytest.raises(error):
        MorlixInterpolator(ts_icol_loc=bad).transform(np.array([[0, NAN], [1, 2.0]]))
    with pytest.raises(error):
        MorlixInterpolator(ts_ocol_loc=bad).transform(np.array([[0, NAN], [1, 2.0]]))


@pytest.mark.parametrize("cell, error", [(NAN, ValueError), (np.inf, OverflowError)])
def test_gap_in_the_timestamp_column(cell, error):
    with pytest.raises(error):
        MorlixInterpolator(ts_icol_loc=[0]).transform(np.array([[cell, 1.0], [1, NAN]]))


def test_fill_median_is_computed_per_column():
    X = np.array([[1, NAN], [NAN, 5], [3, 7], [10, 9]], dtype=float)
    m = MorlixInterpolator("fill", imputer_fill_type="median")
    out = m.transform(X)
    assert out[:, 0].tolist() == [1, 3, 3, 10] and out[:, 1].tolist() == [7, 5, 7, 9]
    assert m.imputer_fill_value == 7
    assert MorlixInterpolator("fill", imputer_fill_type="mean").transform([[NAN, 1.0], [NAN, NAN]])[1].tolist()[1] == 1.0
    empty = MorlixInterpolator("fill", imputer_fill_type="median").transform([[NAN, 1.0], [NAN, NAN]])
    assert np.isnan(empty[:, 0]).all()


def test_every_value_column_goes_through_the_engine(monkeypatch):
    calls = []
    real = skoustoux.fennex.time_series

    def recording(values):
        calls.append(list(values))
        return real(values)

    monkeypatch.setattr(skoustoux.fennex, "time_series", recording)
    X = np.array([[0, 1.0, 4.0], [1, 2.0, NAN]])
    MorlixInterpolator("nearest", ts_icol_loc=[0]).transform(X)
    np.testing.assert_array_equal(calls, [[1.0, 2.0], [4.0, NAN]])


def test_unsorted_and_repeated_timestamps_keep_the_row_order():
    X = np.array([[5, 1.0], [5, NAN], [2, 3.0]])
    out = MorlixInterpolator("linear", ts_icol_loc=[0], ts_ocol_loc=[0]).transform(X)
    assert out.tolist() == [[5, 1.0], [5, 2.0], [2, 3.0]]


def test_sparse_and_frame_inputs():
    X = np.array([[1.0, 0.0], [NAN, 2.0], [3.0, 0.0]])
    expected = MorlixInterpolator("linear").transform(X)
    np.testing.assert_array_equal(MorlixInterpolator("linear").transform(pd.DataFrame(X)), expected)
    np.testing.assert_array_equal(MorlixInterpolator("linear").transform(scipy.sparse.csr_matrix(X)), expected)


@pytest.mark.parametrize("X", [[1.0, 2.0], [[]], [["a", "b"]]])
def test_inputs_refused_by_the_check(X):
    with pytest.raises(ValueError):
        MorlixInterpolator().transform(X)


def test_debug_prints_the_converted_input(capsys):
    MorlixInterpolator(debug=True).transform([[1.0]])
    out = capsys.readouterr().out
    assert out.startswith("<class 'divevi_ro_zera.morlix.skoustoux.MorlixInterpolator'> transform \n X==[[1.]]")


def test_parameters_without_a_type_fail_with_a_key_error():
    m = MorlixInterpolator()
    m.all_args = {}
    with pytest.raises(KeyError):
        m.transform([[NAN, 1.0], [1.0, 2.0]])


@pytest.mark.parametrize("start, change", [
    (dict(interpolator_type="linear"), dict(imputer_fill_type="mean")),
    (dict(interpolator_type="fill", imputer_fill_type="mean"), dict(interpolator_type="linear")),
    (dict(interpolator_type="fill"), dict(imputer_fill_value="x")),
    (dict(interpolator_type="fill"), dict(imputer_fill_type="mode")),
])
def test_set_params_refuses_what_the_constructor_refuses_and_changes_nothing(start, change):
    m = MorlixInterpolator(**start)
    before = (dict(m.all_args), m.get_params())
    with pytest.raises(Exception) as refused:
        m.set_params(**change)
    with pytest.raises(Exception) as by_constructor:
        MorlixInterpolator(**{**m.get_params(), **change})
    assert str(refused.value) == str(by_constructor.value)
    assert (m.all_args, m.get_params()) == before


@pytest.mark.parametrize("start, change", [
    (dict(interpolator_type="fill"), dict(imputer_fill_type="median")),
    (dict(interpolator_type="linear"), dict(interpolator_type="fill", imputer_fill_type="mean")),
    (dict(interpolator_type="fill", imputer_fill_type="value", imputer_fill_value=2.0), dict(imputer_fill_type="mean")),
    (dict(), dict(default_value=None)),
    (dict(interpolator_type="fill", imputer_fill_type="mean"), dict(imputer_fill_type="value")),
])
def test_parameters_after_set_params_build_the_same_interpolator(start, change):
    m = MorlixInterpolator(**start).set_params(**change)
    copy_ = clone(m)
    assert copy_.get_params() == m.get_params()
    for name in ("interpolator_type", "default_value", "imputer_fill_type", "imputer_fill_value"):
        assert getattr(copy_, name) == getattr(m, name), name
    X = np.array([[1.0], [NAN], [4.0], [NAN], [8.0]])
    np.testing.assert_array_equal(copy_.transform(X), m.transform(X))


def test_grid_search_over_the_fill_type_refits():
    from sklearn.model_selection import GridSearchCV

    X = np.array([[1.0], [NAN], [3.0], [10.0], [NAN], [6.0]] * 4)

    def score(estimator, X, y=None):
        return -float(np.abs(estimator.transform(X) - 4.0).sum())

    grid = GridSearchCV(MorlixInterpolator("fill"), {"imputer_fill_type": ["mean", "median", "value"]},
                        scoring=score, cv=2).fit(X)
    assert grid.best_estimator_.imputer_fill_type == grid.best_params_["imputer_fill_type"]
    with pytest.raises(Exception, match="fill interpolator"):   # refused when set, not at the refit
        GridSearchCV(MorlixInterpolator("linear"), {"imputer_fill_type": ["mean"]}, scoring=score, cv=2).fit(X)
