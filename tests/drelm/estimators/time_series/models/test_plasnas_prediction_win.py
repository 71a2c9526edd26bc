"""The per-target forecaster configured by ``prediction_win``: the same forecaster, with the
horizon parameter the model-search operators use, safe to clone and to pickle."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone

from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas as PerTargetPlasnas
from divevi_ro_zera.drelm.estimators.time_series.models.Plasnas import Plasnas


def series(rows=90):
    rng = np.random.default_rng(3)
    t = np.arange(rows)
    return np.column_stack([0.05 * t + np.sin(2 * np.pi * t / 8) + 0.1 * rng.normal(size=rows),
                            2 + np.cos(2 * np.pi * t / 6) + 0.1 * rng.normal(size=rows),
                            rng.normal(size=rows)])


def test_it_is_a_subclass_with_the_eight_parameters_and_their_defaults():
    assert Plasnas is not PerTargetPlasnas and issubclass(Plasnas, PerTargetPlasnas)
    assert Plasnas().get_params() == {"time_column": -1, "feature_columns": None, "target_columns": None,
                                      "trend": "Linear", "residual": "Linear", "lookback_win": "auto",
                                      "prediction_win": 12, "n_jobs": 1}
    with pytest.raises(TypeError, match="pred_win"):
        Plasnas(pred_win=3)
    with pytest.raises(Exception, match="invalid lookback window!"):
        Plasnas(lookback_win="24")


def test_prediction_win_is_the_horizon_of_fit_and_predict():
    X = series()
    ours = Plasnas(feature_columns=[0, 1, 2], target_columns=[0, 1], prediction_win=4, n_jobs=1).fit(X[:80])
    reference = PerTargetPlasnas(feature_columns=[0, 1, 2], target_columns=[0, 1], pred_win=4).fit(X[:80])
    assert ours.prediction_win == ours.pred_win == 4
    np.testing.assert_array_equal(ours.predict(), reference.predict())
    assert ours.predict().shape == (4, 2)
    np.testing.assert_array_equal(ours.predict_proba(), reference.predict_proba())
    np.testing.assert_array_equal(ours.predict(X[80:], prediction_type="sliding"),
                                  reference.predict(X[80:], prediction_type="sliding"))
    ours.set_params(prediction_win=2)
    assert ours.pred_win == 2 and ours.get_params()["prediction_win"] == 2


def test_clone_and_pickle_keep_the_configuration_and_the_fitted_models():
    X = series()
    model = Plasnas(feature_columns=[0, 2], target_columns=[0], trend="Poly", residual="Difference",
                    lookback_win=6, prediction_win=5)
    copy = clone(model)
    assert type(copy) is Plasnas and copy.get_params() == model.get_params()
    model.fit(X)
    restored = pickle.loads(pickle.dumps(model))
    assert type(restored) is Plasnas and restored.get_params() == model.get_params()
    np.testing.assert_array_equal(restored.predict(), model.predict())
