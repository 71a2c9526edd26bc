"""The per-target forecaster's predictions: forecasts, sliding windows (one and several steps)
and intervals, each column against its target's own model."""
import numpy as np
import pytest

import plasnas_data
from divevi_ro_zera.deps.drelm.time_series.models.Plasnas import Plasnas

X = plasnas_data.table()


def fitted(targets=(0, 1), features=None, pred_win=3, **kwargs):
    """Fitted on the first 80 rows; the feature columns are the targets and 2, 4 unless given."""
    features = list(targets) + [2, 4] if features is None else list(features)
    return Plasnas(feature_columns=features, target_columns=list(targets), pred_win=pred_win, **kwargs).fit(X[:80])


class Block:
    """A per-target model that answers fixed arrays."""

    def __init__(self, block=None, interval=None):
        self.block, self.interval = block, interval

    def predict_multi_step_sliding_window(self, X, pred_win):
        return self.block

    def predict_interval(self, X=None):
        return self.interval


@pytest.mark.parametrize("prediction_type", [None, "forecast", "Forecast", "FORECAST"])
def test_forecast_columns_are_the_targets_models(prediction_type):
    p = fitted(targets=(3, 1))
    out = p.predict(prediction_type=prediction_type)
    assert out.shape == (3, 2)
    for t, model in enumerate(p.trained_models):
        np.testing.assert_array_equal(out[:, t], model.predict())
    with_rows = p.predict(X[80:90], prediction_type=prediction_type)
    np.testing.assert_array_equal(with_rows[:, 0], p.trained_models[0].predict(X=X[80:90][:, [3, 2, 4]]))
    np.testing.assert_array_equal(with_rows[:, 1], p.trained_models[1].predict(X=X[80:90][:, [1, 2, 4]]))


def test_one_target_and_future_exogenous_values():
    p = fitted(targets=(0,), pred_win=4)
    assert p.predict().shape == (4, 1)
    future = np.tile([[5.0, -5.0]], (4, 1))
    np.testing.assert_array_equal(p.predict(supporting_features=future)[:, 0],
                                  p.trained_models[0].predict(supporting_features=future))
    assert not np.array_equal(p.predict(supporting_features=future), p.predict())
    assert p.predict(X[80:80]).shape == (4, 1)                        # no rows: from the stored history
    np.testing.assert_array_equal(p.predict(X[80:80]), p.predict())


def test_input_checks_come_first():
    p = fitted()
    bad = X[80:90].copy()
    bad[3, 2] = np.nan
    for prediction_type in (None, "sliding", "nonsense"):
        with pytest.raises(Exception) as raised:
            p.predict(bad, prediction_type=prediction_type)
        assert raised.value.args == ("input data contains one more nans",)
    infinite = X[80:90].copy()
    infinite[0, 2] = np.inf
    assert p.predict(infinite).shape == (3, 2)
    for prediction_type in ("sliding_window", "training"):
        with pytest.raises(Exception) as raised:
            p.predict(X[80:90], prediction_type=prediction_type)
        assert raised.value.args == ("prediction type not supported",)
    with pytest.raises(Exception, match="prediction type not supported"):
        fitted(pred_win=0).predict(X[80:90], prediction_type="sliding")
    with pytest.raises(AttributeError):
        p.predict(X[80:90], prediction_type=3)


def test_errors_of_the_models_with_rows():
    p = fitted()
    with pytest.raises(Exception) as raised:
        p.predict(X[80:90, :3])                           # column 4 is missing
    assert type(raised.value) is Exception
    assert raised.value.args[0].startswith("Invalid input is specified for the model: ")
    assert raised.value.args[0].endswith(". Correct the input and try again.")
    with pytest.raises(Exception, match="Invalid input is specified for the model: "):
        Plasnas(feature_columns=[0], target_columns=[0]).predict(X[80:90])
    with pytest.raises(Exception, match="Invalid input is specified for the model: "):
        p.predict(X[80:90, 0])                            # one-dimensional rows
    with pytest.raises(IndexError):
        p.predict(X[80:90, 0], prediction_type="sliding")


def test_one_step_sliding_window():
    p = fitted(pred_win=1)
    out = p.predict(X[80:], prediction_type="sliding")
    assert out.shape == (16, 2)
    for t, target in enumerate([0, 1]):
        expected = p.trained_models[t].predict_sliding_window(X[80:][:, [target, 2, 4]])
        np.testing.assert_array_equal(out[:, t], expected)
        np.testing.assert_array_equal(p.ret_ans[t], expected)
    assert len(p.ret_ans) == 2
    ret_ans = p.ret_ans
    p.predict()
    assert p.ret_ans is ret_ans
    np.testing.assert_array_equal(p.predict(X[80:], supporting_features=np.ones((1, 2)), prediction_type="sliding"),
                                  out)
    with pytest.raises(TypeError):
        p.predict(None, prediction_type="sliding")


def test_multi_step_sliding_window_against_the_models():
    p = fitted(pred_win=3)
    out = p.predict(X[80:], prediction_type="Sliding")
    blocks = [p.trained_models[t].predict_multi_step_sliding_window(X[80:][:, [c, 2, 4]], 3)
              for t, c in enumerate([0, 1])]
    assert blocks[0].shape == (14, 3) and out.shape == (14 * 3, 2)
    for t in range(2):
        np.testing.assert_array_equal(out[:, t], blocks[t].reshape(-1))
        np.testing.assert_array_equal(p.ret_ans[t], blocks[t])
    np.testing.assert_array_equal(p.predict_multi_step_sliding_window(X[80:], 3), out)


def test_multi_step_composition():
    p = Plasnas(target_columns=[0, 1], pred_win=3)
    b0 = np.arange(12.0).reshape(4, 3)
    b1 = 100 + np.arange(20.0).reshape(5, 4)             # more rows and columns than needed
    p.trained_models = [Block(b0), Block(b1)]
    out = p.predict_multi_step_sliding_window(np.zeros((6, 2)), 3)
    assert out.shape == (12, 2)
    np.testing.assert_array_equal(out[:4], [[b0[0, 0], b1[0, 0]], [b0[0, 1], b1[0, 1]], [b0[0, 2], b1[0, 2]],
                                            [b0[1, 0], b1[1, 0]]])
    np.testing.assert_array_equal(out[:, 1], b1[:4, :3].reshape(-1))
    p.trained_models = [Block(b0), Block(b0[:3])]
    with pytest.raises(IndexError):
        p.predict_multi_step_sliding_window(np.zeros((6, 2)), 3)
    assert len(p.ret_ans) == 2
    p.trained_models = [Block(b0[:, 0]), Block(b0[:, 0])]
    with pytest.raises(IndexError):
        p.predict_multi_step_sliding_window(np.zeros((6, 2)), 1)
    with pytest.raises(ValueError):                      # no targets: no worker to run
        Plasnas(target_columns=[]).predict_multi_step_sliding_window(np.zeros((6, 2)), 3)


def test_intervals():
    p = fitted(targets=(3, 0), pred_win=4)
    out = p.predict_proba()
    assert out.shape == (4, 2, 2)
    np.testing.assert_array_equal(out[:, 0], p.trained_models[0].predict_interval())
    np.testing.assert_array_equal(out[:, 1], p.trained_models[1].predict_interval())
    with_rows = p.predict_proba(X[80:])
    np.testing.assert_array_equal(with_rows[:, 0], p.trained_models[0].predict_interval(X[80:, 3]))
    assert (with_rows[..., 0] <= with_rows[..., 1]).all()
    one = fitted(targets=(1,), features=(1,), pred_win=4)
    assert one.predict_proba().shape == (4, 1, 2)
    q = Plasnas(target_columns=[1, 2])
    q.trained_models = [Block(interval=np.array([[0.0, 1.0], [2.0, 3.0]])),
                        Block(interval=np.array([[4.0, 5.0], [6.0, 7.0]]))]
    np.testing.assert_array_equal(q.predict_proba(), [[[0, 1], [4, 5]], [[2, 3], [6, 7]]])
    with pytest.raises(IndexError):
        Plasnas(target_columns=[]).predict_proba()
