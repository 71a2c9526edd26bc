"""The trend-residual forecaster under the per-target path: horizon ``pred_win``, a
self-forecasting step, and the very computations of the library's forecaster."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone

from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator
from divevi_ro_zera.deps.drelm.time_series.models.Grebou import Grebou
from divevi_ro_zera.drelm.estimators.time_series.models.Grebou import Grebou as TrendResidualForecaster


def table(rows=90, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(rows)
    target = 0.05 * t + np.sin(2 * np.pi * t / 7) + 0.1 * rng.normal(size=rows)
    return np.column_stack([target, rng.normal(size=rows), np.cos(t / 5.0)])


def test_parameters_and_markers():
    g = Grebou()
    assert g.get_params() == {"time_column": -1, "feature_columns": [0], "target_columns": [0], "trend": "Linear",
                              "residual": "Linear", "lookback_win": "auto", "pred_win": 12}
    assert g.i_lookback_win == "auto" and Grebou(lookback_win=6).i_lookback_win == 6
    assert isinstance(g, StateSpaceEstimator) and isinstance(g, TrendResidualForecaster)
    copy = clone(Grebou(pred_win=3, trend="Poly"))
    assert copy.pred_win == 3 and copy.prediction_win == 3 and copy.trend == "Poly"
    g.set_params(pred_win=5)
    assert g.prediction_win == 5
    with pytest.raises(TypeError):
        Grebou(prediction_win=3)


@pytest.mark.parametrize("features", [[0], [0, 1, 2]])
def test_same_results_as_the_library_forecaster(features):
    X = table()
    ours = Grebou(feature_columns=features, pred_win=4, lookback_win="auto").fit(X[:70])
    theirs = TrendResidualForecaster(feature_columns=features, prediction_win=4).fit(X[:70])
    assert ours.i_lookback_win == theirs.i_lookback_win == 7
    np.testing.assert_array_equal(ours.predict(), theirs.predict())
    np.testing.assert_array_equal(ours.predict(X=X[70:80]), theirs.predict(X=X[70:80]))
    np.testing.assert_array_equal(ours.predict_interval(X[70:80, 0]), theirs.predict_interval(X[70:80, 0]))
    np.testing.assert_array_equal(ours.predict_multi_step_sliding_window(X[70:], 4),
                                  theirs.predict_multi_step_sliding_window(X[70:], 4))
    np.testing.assert_array_equal(ours.predict(X[70:], prediction_type="sliding"),
                                  theirs.predict_multi_step_sliding_window(X[70:], 4))
    assert ours.predict().shape == (4,) and ours.predict_interval().shape == (4, 2)


def test_pickles_and_clones_after_fitting():
    g = Grebou(feature_columns=[0, 1], pred_win=3, lookback_win=4).fit(table())
    copy = pickle.loads(pickle.dumps(g))
    assert "prediction_win" not in copy.__dict__ and copy.pred_win == 3
    np.testing.assert_array_equal(copy.predict(), g.predict())
    assert clone(g).get_params() == g.get_params()


@pytest.mark.parametrize("features", [[0], [0, 1, 2]])
def test_final_step_of_a_forecasting_pipeline_without_a_window(features):
    """The pipeline hands down its window None and its rows as an object array."""
    from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster

    X = table()
    step = Grebou()
    pipeline = Forecaster([("grebou", step)], feature_columns=features, target_columns=[0], pred_win=4).fit(X[:70])
    direct = Grebou(feature_columns=features, target_columns=[0], pred_win=4).fit(X[:70])
    assert step.lookback_win == "auto" and step.i_lookback_win == direct.i_lookback_win == 7
    np.testing.assert_allclose(pipeline.predict(X[70:80]).ravel(), direct.predict(X[70:80]))
    assert clone(Grebou(lookback_win=None)).lookback_win == "auto"


def test_pickles_written_with_the_window_as_a_plain_attribute():
    g = Grebou(pred_win=3, lookback_win=4).fit(table())
    state = g.__getstate__()
    state["lookback_win"] = state.pop("_lookback_win")
    old = Grebou.__new__(Grebou)
    old.__setstate__(state)
    assert old.lookback_win == 4 and "lookback_win" not in vars(old)
    np.testing.assert_array_equal(old.predict(), g.predict())
