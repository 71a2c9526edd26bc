"""Input-data holders, the causal estimator base and the series/array/frame conversions."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator

from divevi_ro_zera.deps.fennex.ml.causal_modeling import util
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.estimators import CausalityEstimator
from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.frodrel import Inputdata, mts, tes


def test_new_holders_hold_only_their_keys():
    assert Inputdata().get_datadict() == {"dm": None}
    assert mts().get_datadict() == {"dm": None}
    t = tes()
    assert t.get_datadict() == {"dm": None, "ts": None}
    assert t.get_dm() is None and t.get_ts() is None
    with pytest.raises(KeyError):
        t.get_eid()


@pytest.mark.parametrize("call, shape, dtype", [
    (lambda h: h.create_dm(5, 3), (5, 3), np.float64),
    (lambda h: h.create_dm(5, 3, 2), (5, 6), np.float64),
    (lambda h: h.create_dm3d(5, 3), (5, 3, 1), np.float64),
    (lambda h: h.create_dm3d(5, 3, 2), (5, 3, 2), np.float64),
    (lambda h: h.create_dm(5, 3, dtype=int), (5, 3), np.int64),
])
def test_data_matrix_allocation(call, shape, dtype):
    h = mts()
    call(h)
    dm = h.get_dm()
    assert dm.shape == shape and dm.dtype == dtype and not dm.any()


def test_time_stamps_and_event_ids_become_one_column_views():
    t = tes()
    t.create_ts(4)
    t.create_eid(4)
    assert t.get_ts().shape == (4, 1) and t.get_ts().dtype == np.float64
    assert t.get_eid().shape == (4, 1) and t.get_eid().dtype == np.int64
    t.set_ts([3, 1, 2])
    np.testing.assert_array_equal(t.get_ts(), [[3], [1], [2]])
    arr = np.array([1.5, 2.5])
    t.set_ts(arr)
    assert t.get_ts().shape == (2, 1) and np.shares_memory(t.get_ts(), arr)
    t.set_eid(np.arange(6).reshape(2, 3))
    assert t.get_eid().shape == (6, 1)
    before = t.get_ts()
    with pytest.raises(AttributeError):
        t.set_ts((1, 2))
    assert t.get_ts() is before


def test_holders_share_what_they_hold():
    h = mts()
    h.create_dm(2, 2)
    h.get_dm()[0, 0] = 7.0
    assert h.get_datadict()["dm"][0, 0] == 7.0
    x = object()
    h.set_dm(x)
    assert h.get_dm() is x
    h.get_datadict()["extra"] = 1
    assert h.get_datadict()["extra"] == 1


def test_estimator_base():
    for est in (CausalityEstimator(), CausalityEstimator(1, 2, key=3)):
        assert isinstance(est, BaseEstimator) and vars(est) == {}
    with pytest.raises(NotImplementedError) as info:
        CausalityEstimator().fit(np.zeros((2, 2)), None)
    assert str(info.value) == ""
    with pytest.raises(NotImplementedError):
        CausalityEstimator().get_weighted_causes()

    class Lazy(CausalityEstimator):
        pass

    with pytest.raises(NotImplementedError):
        Lazy().fit()


def test_numpy_to_dataframe():
    df = util.numpy_to_dataframe(np.array([1.0, 2.0]))
    assert list(df.columns) == ["d_0"] and len(df) == 2
    data = np.arange(6, dtype=float).reshape(3, 2)
    df = util.numpy_to_dataframe(data, timestamps=[10, 20, 30])
    assert list(df.columns) == ["timestamp", "d_0", "d_1"]
    assert (df.dtypes == np.float64).all()
    np.testing.assert_array_equal(df["timestamp"], [10.0, 20.0, 30.0])
    named = util.numpy_to_dataframe(data, timestamps=np.array([[10], [20], [30]]), time_column_name="t")
    assert list(named.columns) == ["t", "d_0", "d_1"]
    pd.testing.assert_frame_equal(named.rename(columns={"t": "timestamp"}), df)
    names = ["a", "b"]
    util.numpy_to_dataframe(data, timestamps=[1, 2, 3], data_column_names=names)
    assert names == ["a", "b"]


@pytest.mark.parametrize("kwargs", [
    dict(data=np.zeros((3, 2)), data_column_names=("a", "b")),
    dict(data=np.zeros((3, 2)), data_column_names=["a"]),
    dict(data=np.zeros((3, 2)), timestamps=[1, 2]),
    dict(data=[[1.0, 2.0]]),
])
def test_numpy_to_dataframe_refuses(kwargs):
    with pytest.raises(AssertionError):
        util.numpy_to_dataframe(**kwargs)


def test_numpy_to_dataframe_of_three_dimensions():
    with pytest.raises(ValueError):
        util.numpy_to_dataframe(np.zeros((2, 2, 2)))


def test_timeseries_to_numpy_of_an_engine_series():
    from divevi_ro_zera.deps import fennex

    frame = pd.DataFrame({"t": [5, 7, 9], "v": [1.5, 2.5, 3.5]})
    values, ticks = util.timeseries_to_numpy(fennex.time_series(frame, ts_column="t", value_column="v"))
    assert values.shape == (3, 1) and ticks.shape == (3,)
    np.testing.assert_array_equal(ticks, [5, 7, 9])
    np.testing.assert_array_equal(values[:, 0], [1.5, 2.5, 3.5])
    with pytest.raises(AttributeError):
        util.timeseries_to_numpy(np.zeros(3))
