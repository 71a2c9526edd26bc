"""The per-target forecaster: configuration, column bookkeeping, fitting and pickled state."""
import pickle

import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone

import plasnas_data
from divevi_ro_zera.deps.drelm.time_series.models import Plasnas as plasnas_module
from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator
from divevi_ro_zera.deps.drelm.time_series.models.Grebou import Grebou
from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas

X = plasnas_data.table()


def test_defaults_and_documentation():
    p, q = Plasnas(), Plasnas()
    assert p.get_params() == {"time_column": -1, "feature_columns": None, "target_columns": [0], "trend": "Linear",
                              "residual": "Linear", "lookback_win": "auto", "pred_win": 12, "n_jobs": 1}
    assert p.target_columns is q.target_columns and p.trained_models == [] and p.trained_models is not q.trained_models
    assert p.lookback_window == "auto" and p.is_auto_lookback_win_ and p.name() == "Plasnas"
    assert type(p.base_model) is Grebou and p.base_model.pred_win == 12 and not hasattr(p.base_model, "X")
    assert Plasnas.__mro__[1:3] == (BaseEstimator, StateSpaceEstimator)
    assert Plasnas.__doc__.splitlines()[0] == "Trend-to-Residual Multi-Step Multi-Variate Singal Predictor."
    assert plasnas_module.Grebou is Grebou


@pytest.mark.parametrize("n_jobs, cpus, targets, expected", [
    (-1, 8, [0, 1, 2], 3), (-1, 8, list(range(10)), 7), (-1, 1, [0, 1], 1), (-2, 8, [0, 1], 1), (0, 8, [0], 1),
    (4, 8, [0, 1], 2), (2, 8, [], 0), (-1, 8, None, 1)])
def test_worker_count(monkeypatch, n_jobs, cpus, targets, expected):
    monkeypatch.setattr(plasnas_module, "cpu_count", lambda: cpus)
    assert Plasnas(target_columns=targets, n_jobs=n_jobs).n_jobs == expected


def test_lookback_window():
    p = Plasnas(lookback_win=24)
    assert p.lookback_window == 24 and p.lookback_win == 24 and not p.is_auto_lookback_win_
    p.fit(X)
    assert p.lookback_win == 24 and all(m.i_lookback_win == 24 for m in p.trained_models)
    for bad in ("24", 2.5, None):
        with pytest.raises(Exception) as raised:
            Plasnas(lookback_win=bad)
        assert raised.value.args == ("invalid lookback window!",)
    assert Plasnas(lookback_win=0).lookback_window == 0
    p.lookback_window = "x"
    with pytest.raises(Exception, match="invalid lookback window!"):
        p.lookback_window
    auto = Plasnas(feature_columns=[0, 1, 3], target_columns=[0, 1, 3]).fit(X)
    windows = [m.i_lookback_win for m in auto.trained_models]
    assert windows == [8, 6, 12]
    assert auto.lookback_window == auto.lookback_win == auto.get_params()["lookback_win"] == 12
    assert auto.lookback_window_ == "auto"
    auto.set_params(lookback_win=5)
    assert auto.lookback_window_ == 5 and not auto.is_auto_lookback_win_
    auto.set_params(lookback_win=None)                  # a pipeline without a window of its own
    assert auto.lookback_window_ == "auto" and auto.is_auto_lookback_win_


def test_exogenous_columns_and_per_target_layout():
    p = Plasnas(feature_columns=[0, 1, 2, 4], target_columns=[0, 1], pred_win=3, lookback_win=6).fit(X)
    assert p._get_exogenous_cols() == [2, 4]
    for model, target in zip(p.trained_models, [0, 1]):
        assert model.feature_columns == [0, 1, 2] and model.target_columns == [0]
        alone = Grebou(feature_columns=[0, 1, 2], target_columns=[0], pred_win=3, lookback_win=6)
        alone.fit(X[:, [target, 2, 4]])
        np.testing.assert_array_equal(model.predict(), alone.predict())
    assert p.trained_models[0].feature_columns is p.trained_models[1].feature_columns
    assert Plasnas(feature_columns=[3, 0, 2, 1], target_columns=[0, 1])._get_exogenous_cols() == [3, 2]
    same = Plasnas(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=5).fit(X)
    assert all(m.feature_columns == [0] for m in same.trained_models)


@pytest.mark.parametrize("features, targets, expected", [
    ([0, 1, 2], [0], True), ([1, 2], [0], False), ([0, 1], [1, 0], False), (None, [0], False), ([0, 2], [0], True)])
def test_exogenous_pipeline_test(features, targets, expected):
    p = Plasnas(feature_columns=features, target_columns=targets)
    assert p.is_exogenous_pipeline_ is expected and p.is_future_exogenous_pipeline_ is expected


def test_metadata_check_and_missing_columns():
    with pytest.raises(Exception) as raised:
        Plasnas(feature_columns=[1, 2], target_columns=[0]).fit(X)
    assert raised.value.args == ("1 or more `target_col_index` are not present in `feature_col_index`",)
    # Without feature columns the targets are fitted alone; without targets column 0 is the target.
    bare = Plasnas(pred_win=2, lookback_win=5).fit(X)
    assert len(bare.trained_models) == 1 and bare.predict().shape == (2, 1)
    unnamed = Plasnas(target_columns=None, pred_win=2, lookback_win=5).fit(X)
    np.testing.assert_array_equal(unnamed.predict(), bare.predict())
    assert Plasnas(target_columns=[], n_jobs=3).fit(X).trained_models == []


def test_adjust_indices():
    p = Plasnas(feature_columns=[0, 1], target_columns=[0, 1])
    p._adjust_indices()
    assert p.target_columns == [] and p.feature_columns == []
    p._adjust_indices([0], [0])
    assert p.target_columns == [0]
    exo = Plasnas(feature_columns=[0, 1, 2], target_columns=[0])
    with pytest.raises(RuntimeError, match="Should not call adjust_indices on an exogenous pipeline"):
        exo._adjust_indices([1], [1])
    assert exo.target_columns == [0] and exo.feature_columns == [0, 1, 2]


def test_refitting_keeps_the_models():
    p = Plasnas(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=4).fit(X[:60])
    models = list(p.trained_models)
    p.set_params(trend="Mean")
    p.fit(X)
    assert all(a is b for a, b in zip(models, p.trained_models))
    assert all(m.trend == "Linear" and len(m.X) == len(X) for m in p.trained_models)
    assert clone(p).trained_models == []
    p.target_columns = [0, 1, 3]
    p.feature_columns = [0, 1, 3]
    with pytest.raises(IndexError):
        p.fit(X)


def test_a_failing_model_constructor_builds_no_models(monkeypatch):
    built = []

    def failing(**kwargs):
        if built:
            raise ValueError("no second model")
        built.append(Grebou(**kwargs))
        return built[-1]

    monkeypatch.setattr(plasnas_module, "Grebou", failing)
    p = Plasnas(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=4)
    with pytest.raises(ValueError, match="no second model"):
        p.fit(X)
    assert p.trained_models == []
    monkeypatch.undo()
    assert len(p.fit(X).trained_models) == 2


def test_state_of_earlier_versions():
    p = Plasnas(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=4).fit(X)
    state = dict(p.__dict__)
    for name in ("feature_columns", "time_column", "lookback_window_", "is_auto_lookback_win_"):
        del state[name]
    old = Plasnas.__new__(Plasnas)
    old.__setstate__(state)
    assert old.feature_columns is None and old.time_column == -1
    assert old.lookback_window == 4 and old.lookback_window_ == "auto" and old.is_auto_lookback_win_
    empty = Plasnas.__new__(Plasnas)
    empty.__setstate__({k: v for k, v in state.items() if k != "trained_models"} | {"trained_models": []})
    assert empty.lookback_window == "auto"
    copy = pickle.loads(pickle.dumps(p))
    np.testing.assert_array_equal(copy.predict(), p.predict())
    assert copy.get_params() == p.get_params()


def test_worker_processes_give_the_same_models():
    kwargs = dict(feature_columns=[0, 1, 2, 3], target_columns=[3, 0, 1], pred_win=3)
    serial = Plasnas(**kwargs).fit(X[:80])
    parallel = Plasnas(n_jobs=2, **kwargs)
    first = list(parallel.trained_models)
    parallel.fit(X[:80])
    assert parallel.n_jobs == 2 and len(parallel.trained_models) == 3 and first == []
    assert [m.i_lookback_win for m in parallel.trained_models] == [m.i_lookback_win for m in serial.trained_models]
    np.testing.assert_array_equal(parallel.predict(), serial.predict())
    np.testing.assert_array_equal(parallel.predict(X[80:]), serial.predict(X[80:]))
    np.testing.assert_array_equal(parallel.predict(X[80:], prediction_type="sliding"),
                                  serial.predict(X[80:], prediction_type="sliding"))
    np.testing.assert_array_equal(parallel.predict_proba(), serial.predict_proba())
    np.testing.assert_array_equal(parallel.predict_proba(X[80:]), serial.predict_proba(X[80:]))
    # A model's error in a worker arrives as raised there; in turn it is reported as invalid input.
    with pytest.raises(IndexError):
        parallel.predict(X[80:, :3])
    with pytest.raises(Exception, match="^Invalid input is specified for the model: "):
        serial.predict(X[80:, :3])
