"""The feature-function module as a whole: its names, the input functions and
the input template every feature shares."""

import inspect
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F

MODULE = "divevi_ro_zera.deps.drelm.feature_engineering.timeseries.functions"


def test_module_constants_and_library_names():
    assert F.LEPS == 1e-20 and F.THRESHOLD_TO_USE_FFT == 1250
    assert F.LOGGER.name == MODULE
    import scipy.stats
    import statsmodels.tsa.stattools
    assert F.np is np and F.pd is pd and F.linregress is scipy.stats.linregress
    assert F.acf is statsmodels.tsa.stattools.acf and F.stattools is statsmodels.tsa.stattools
    for name in ("math", "sp", "warnings", "itertools", "scipy", "logging", "adfuller",
                 "pacf", "MissingDataError", "wavedec", "anderson", "moment", "trim_mean",
                 "norm", "uniform", "mode", "gmean", "zscore", "LinAlgError", "factorial",
                 "log", "periodogram", "welch", "dct", "Counter"):
        assert hasattr(F, name), name
    assert not hasattr(F, "__all__")


def test_functions_belong_to_the_public_module_in_definition_order():
    names = [name for name, v in vars(F).items()
             if inspect.isfunction(v) and v.__module__ == MODULE]
    assert {"quantize", "past_value", "fisher", "absoluate_sum_of_change"} <= set(names)
    assert F.linregress.__module__.startswith("scipy")
    assert names[:18] == [
        "check_single_dimensional_array", "remove_nan_single_dimensional_array",
        "remove_zero_single_dimensional_array", "length", "mean", "sum_values",
        "minimum", "maximum", "median", "std", "variance", "count", "skew", "kurtosis",
        "quantile", "quantile_25", "quantile_75", "quantile_range"]
    assert names.index("cumsum") < names.index("box_cox") < names.index("differencing") \
        < names.index("logit")


@pytest.mark.parametrize("name, defaults", [
    ("mean", (True,)), ("quantile", (0.5, True)), ("ratio_beyond_r_sigma", (2.0, True)),
    ("large_standard_deviation", (2.0, True)), ("box_cox", (1, True)),
    ("quantize", (50, True)), ("past_value", (True,)),
])
def test_defaults_are_plain_positional_defaults(name, defaults):
    f = getattr(F, name)
    assert f.__defaults__ == defaults
    kinds = {p.kind for p in inspect.signature(f).parameters.values()}
    assert kinds == {inspect.Parameter.POSITIONAL_OR_KEYWORD}


def test_check_passes_arrays_through_and_converts_pandas_and_objects():
    x = np.array([1.0, np.nan, 3.0])
    assert F.check_single_dimensional_array(x) is x
    s = F.check_single_dimensional_array(pd.Series([3, 1, 2]))
    assert s.dtype.kind == "i" and s.tolist() == [3, 1, 2]
    o = F.check_single_dimensional_array(np.array([1, None, "2.5"], dtype=object))
    assert o.dtype == np.float64
    np.testing.assert_array_equal(o, [1.0, np.nan, 2.5])
    zero_d = np.array(5.0)
    assert F.check_single_dimensional_array(zero_d) is zero_d
    with pytest.raises(ValueError):
        F.check_single_dimensional_array(np.array([1, "abc"], dtype=object))


@pytest.mark.parametrize("x, message", [
    ([1.0, 2.0], "input is not numpy array"),
    ((1.0, 2.0), "input is not numpy array"),
    (3.0, "input is not numpy array"),
    (np.float64(3.0), "input is not numpy array"),
    (pd.Index([1, 2]), "input is not numpy array"),
    (pd.DataFrame({"a": [1.0, 2.0]}), "input is not single dimensional array"),
    (np.zeros((3, 1)), "input is not single dimensional array"),
])
def test_check_refuses_other_inputs(x, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        F.check_single_dimensional_array(x)
    with pytest.raises(ValueError, match=f"^{message}$"):
        F.mean(x)


def test_remove_nan_and_zero():
    x = np.array([1.0, np.nan, 3.0])
    cleaned = F.remove_nan_single_dimensional_array(x)
    np.testing.assert_array_equal(cleaned, [1.0, 3.0])
    assert x[1] != x[1], "input untouched"
    ints = np.array([4, 5, 6])
    kept = F.remove_nan_single_dimensional_array(ints)
    assert kept is not ints and kept.dtype == ints.dtype and kept.tolist() == [4, 5, 6]
    objects = F.remove_nan_single_dimensional_array(np.array([1, None, np.nan], dtype=object))
    assert objects.dtype == object and objects.tolist() == [1]
    np.testing.assert_array_equal(F.remove_nan_single_dimensional_array(np.array(5.0)), [5.0])
    np.testing.assert_array_equal(
        F.remove_zero_single_dimensional_array(np.array([0.0, -0.0, 1.0, np.nan, 2.0])),
        [1.0, np.nan, 2.0])
    with pytest.raises(TypeError):
        F.remove_nan_single_dimensional_array(np.array(["a", "b"]))


@pytest.mark.parametrize("flag, removes", [
    (True, True), (1, True), ("yes", True), (False, False), (0, False), (None, False), ("", False),
])
def test_ignore_nan_is_taken_by_truth_value(flag, removes):
    x = np.array([1.0, np.nan, 3.0])
    assert F.length(x, flag) == (2 if removes else 3)


def test_template_edge_cases():
    with pytest.raises(ValueError):
        F.length(np.array([1.0, np.nan]), np.array([True, False]))
    assert F.length(np.array(5.0)) == 1
    with pytest.raises(TypeError):
        F.mean(np.array(5.0), False)
    assert np.isnan(F.mean(np.array([np.nan, np.nan])))
    assert np.isnan(F.mean(np.array([np.nan, np.nan]), False))
    # An empty series returns before the level is looked at.
    assert np.isnan(F.quantile(np.array([]), "not a level"))
    with pytest.raises(TypeError):
        F.mean()


def test_loading_leaves_the_process_warning_filters_alone():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("default")
        warnings.warn("still visible", UserWarning)
    assert [str(w.message) for w in caught] == ["still visible"]
    assert ("ignore", None, Warning, None, 0) not in warnings.filters


def test_features_raise_no_warnings():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for x in (np.array([1.5, 1.5, 1.5]), np.array([7.0]), np.array([1.0, np.nan, 0.0])):
            for name in ("mean", "std", "skew", "kurtosis", "trend_slop", "mean_abs_change",
                         "mean_second_derivative_central", "corr_coefficient",
                         "count_above_mean", "ratio_beyond_r_sigma", "longest_strike_above_mean",
                         "sum_of_reoccurring_values", "relative_differencing", "box_cox",
                         "logit", "ans_combe", "fisher"):
                getattr(F, name)(x, ignore_nan=False)


def _load_without(blocked):
    script = textwrap.dedent(f"""
        import importlib.abc, logging, sys
        class Block(importlib.abc.MetaPathFinder):
            def find_spec(self, name, path, target=None):
                if name == {blocked!r} or name.startswith({blocked!r} + "."):
                    raise ImportError(name)
        sys.meta_path.insert(0, Block())
        logging.basicConfig(level=logging.ERROR, format="%(levelname)s|%(name)s|%(message)s|")
        import numpy as np
        from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import functions as F
        print("mean", F.mean(np.array([1.0, 3.0])))
        print("names", sorted(n for n in ("stattools", "acf", "adfuller", "pacf",
              "MissingDataError", "wavedec") if hasattr(F, n)))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout, done.stderr


@pytest.mark.parametrize("blocked, message, left", [
    ("statsmodels", "ImportError in function.py : statsmodels is not installed ", ["wavedec"]),
    ("pywt", "ImportError in function.py : PyWavelets is not installed ",
     ["MissingDataError", "acf", "adfuller", "pacf", "stattools"]),
])
def test_missing_optional_package_is_logged_once(blocked, message, left):
    out, err = _load_without(blocked)
    assert err.count(f"ERROR|{MODULE}|{message}|") == 1
    assert "mean 2.0" in out
    assert f"names {left}" in out


def _core_feature_names():
    from divevi_ro_zera.deps.drelm.feature_engineering.timeseries import _core, _transforms
    return _core.__all__ + _transforms.__all__


@pytest.mark.parametrize("ignore_nan", [True, False])
def test_features_leave_their_input_alone_and_accept_series(ignore_nan):
    x = np.array([3.0, np.nan, 1.0, 4.0, 1.0, 5.0, 9.0, 2.0, 6.0])
    before = x.copy()
    for name in _core_feature_names():
        f = getattr(F, name)
        from_array = f(x, ignore_nan=ignore_nan)
        from_series = f(pd.Series(x, index=np.arange(10, 19)), ignore_nan=ignore_nan)
        np.testing.assert_array_equal(from_series, from_array, err_msg=name)
        np.testing.assert_array_equal(x, before, err_msg=name)


def test_functions_pickle_by_their_public_path():
    import pickle
    for name in ("mean", "quantize", "check_single_dimensional_array"):
        f = getattr(F, name)
        assert pickle.loads(pickle.dumps(f)) is f
