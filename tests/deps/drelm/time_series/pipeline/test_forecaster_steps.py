"""Data forward through the Forecaster's steps, column widening, and the inverse target transformation."""
import logging

import numpy as np
import pytest
from sklearn.pipeline import FeatureUnion
from sklearn.preprocessing import FunctionTransformer, MinMaxScaler

from divevi_ro_zera.deps.drelm.feature_engineering.base import TargetTransformer
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten, TimeTensorTransformer
from divevi_ro_zera.deps.drelm.preprocessing.transformer import Log, MinMaxXYScaler
from divevi_ro_zera.deps.drelm.preprocessing.ts_column_transformer import TSColumnTransformer
from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster

from pipeline_steps import ColumnsOnly, Final, NoFitTransform, Plain, Widenable

X = np.arange(12.0).reshape(4, 3)
Y = np.array([1.0, 2.0, 3.0, 4.0])


def forecaster(*transformers, **settings):
    steps = [("step%d" % i, t) for i, t in enumerate(transformers)] + [("model", Final())]
    return Forecaster(steps, **settings)


@pytest.mark.parametrize("answer, expected_x, expected_y", [
    (lambda X, y: (X + 1, y * 2), X + 1, Y * 2),
    (lambda X, y: (X + 1, y * 2, "ignored"), X + 1, Y * 2),
    (lambda X, y: X + 1, X + 1, Y),
    (lambda X, y: (X + 1, None), X + 1, None),
])
def test_results_of_a_step(answer, expected_x, expected_y):
    first, second = Plain().answering(answer), Plain()
    xt, yt = forecaster(first, second)._forward_fit_data_transformation(X, Y)
    np.testing.assert_array_equal(xt, expected_x)
    assert (yt is None) if expected_y is None else np.array_equal(yt, expected_y)
    # The next step was fitted on the same pair.
    np.testing.assert_array_equal(second.calls[0][1][0], expected_x)


def test_only_the_final_step_passes_everything_through(caplog):
    f = forecaster()
    with caplog.at_level(logging.INFO):
        xt, yt = f._forward_fit_data_transformation(X, Y)
    assert xt is X and yt is Y and caplog.records == []
    xt, yt = f._forward_data_transformation(X, Y)
    assert xt is X and yt is Y


def test_window_step_makes_the_targets_from_y_none():
    window = TimeTensorTransformer(feature_columns=[0], target_columns=[2], lookback_win=2, pred_win=1)
    xt, yt = forecaster(window)._forward_fit_data_transformation(X)
    assert xt.shape == (2, 2, 1) and yt.ravel().tolist() == [8.0, 11.0]


def test_a_step_without_fit_transform_is_fitted_then_asked_to_transform():
    step = NoFitTransform()
    xt, yt = forecaster(step)._forward_fit_data_transformation(X, Y)
    np.testing.assert_array_equal(xt, X * 2)
    assert yt is Y and step.fitted_with[0] is X


def five_columns(X, y=None):
    return np.hstack((X, X[:, :2] * 10))


@pytest.mark.parametrize("lookback_win, widened", [(10, [10, 10, 1, 1]), ([10, 5], [10, 5, 1, 1])])
def test_union_widens_later_steps(lookback_win, widened):
    later = Widenable(feature_columns=[0, 1], lookback_win=lookback_win)
    columns_only = ColumnsOnly(feature_columns=[0, 1])
    f = Forecaster([("union", Plain().answering(lambda X, y: five_columns(X))), ("later", later),
                    ("columns", columns_only), ("model", Widenable(feature_columns=[0], lookback_win=3))])
    f._forward_fit_data_transformation(X)
    assert later.feature_columns == [0, 1] and later.lookback_win == lookback_win   # not a union: unchanged

    real_union = FeatureUnion([("same", FunctionTransformer()),
                               ("extra", FunctionTransformer(lambda X: X[:, :2] * 10))])
    final = Widenable(feature_columns=[0], lookback_win=3)
    f = Forecaster([("union", real_union), ("later", later), ("columns", columns_only), ("model", final)])
    f._forward_fit_data_transformation(X)
    assert later.feature_columns == [0, 1, 3, 4] and later.lookback_win == widened
    assert columns_only.feature_columns == [0, 1]
    assert final.feature_columns == [0] and final.lookback_win == 3


def test_union_keeping_the_columns_spreads_the_window():
    later = Widenable(feature_columns=[0, 1], lookback_win=10)
    old_columns = later.feature_columns
    union = FeatureUnion([("same", FunctionTransformer())])
    forecaster(union, later)._forward_fit_data_transformation(X)
    assert later.feature_columns == [0, 1] and later.feature_columns is not old_columns
    assert later.lookback_win == [10, 10]


def test_column_transformer_feeds_a_window_transformer():
    data = np.column_stack((np.arange(1.0, 21.0), np.sin(np.arange(20.0))))
    columns = TSColumnTransformer([("log", FunctionTransformer(np.log), [0])])
    flatten = Flatten(time_column=None)
    f = Forecaster([("columns", columns), ("flatten", flatten), ("model", Final())], feature_columns=[0, 1],
                   target_columns=[1], lookback_win=3, pred_win=1)
    f._set_steps_for_fit()
    xt, yt = f._forward_fit_data_transformation(data)
    assert flatten.feature_columns == [0, 1, 2] and flatten.lookback_win == [3, 3, 1]
    np.testing.assert_array_equal(xt[0], [1, 2, 3, np.sin(0), np.sin(1), np.sin(2), np.log(3)])
    np.testing.assert_array_equal(yt.ravel(), np.sin(np.arange(3.0, 20.0)))
    # A second configuration starts again from the pipeline's own settings.
    f._set_steps_for_fit()
    f._forward_fit_data_transformation(data)
    assert flatten.feature_columns == [0, 1, 2] and flatten.lookback_win == [3, 3, 1]


def test_fewer_columns_are_logged_once(caplog):
    f = forecaster(Plain().answering(lambda X, y: (X[:, :1], y)), Plain())
    with caplog.at_level(logging.INFO, logger="divevi_ro_zera.deps.drelm.time_series.pipeline._forecaster"):
        f._forward_fit_data_transformation(X, Y)
    assert [r.getMessage() for r in caplog.records] == [
        "Applying step0 has reduced the number of columns. It may results in violation"]


def test_prediction_time_transformation_passes_x_alone():
    scaler = MinMaxXYScaler()
    first = Plain()
    f = forecaster(first, scaler)
    f._forward_fit_data_transformation(X, Y.reshape(-1, 1))
    xt, yt = f._forward_data_transformation(X, Y)
    assert yt is None and first.calls[-1] == ("transform", (X,), {})
    np.testing.assert_allclose(xt, MinMaxScaler().fit_transform(X))


# ---------------------------------------------------------------------------------------------
# Inverse target transformation


class Inverting(TargetTransformer):
    """A window transformer's inverse that returns fixed rows."""

    def __init__(self, rows):
        self.rows = rows

    def transform(self, X):
        return X

    def inverse_transform(self, y):
        return self.rows


def inverse(rows, pred_win, targets=2, *before):
    f = Forecaster([*[("b%d" % i, t) for i, t in enumerate(before)], ("window", Inverting(rows)),
                    ("model", Final())], target_columns=list(range(targets)), pred_win=pred_win)
    return f._inverse_data_transformation(np.zeros(1))


def test_regrouping_of_window_rows():
    one_step = np.array([[1.0], [10.0], [2.0], [20.0], [3.0], [30.0]])
    np.testing.assert_array_equal(inverse(one_step, 1), [[1, 10], [2, 20], [3, 30]])
    np.testing.assert_array_equal(inverse(one_step, 1.0), [[1, 10], [2, 20], [3, 30]])
    rows = np.array([[1.0, 2, 3], [10, 20, 30], [4, 5, 6], [40, 50, 60]])
    np.testing.assert_array_equal(inverse(rows, 3), [[1, 10, 2, 20, 3, 30], [4, 40, 5, 50, 6, 60]])
    np.testing.assert_array_equal(inverse(np.vstack((rows, [[7, 8, 9]])), 3), inverse(rows, 3))
    flat = inverse(np.array([1.0, 2, 3, 4, 5]), 2)
    np.testing.assert_array_equal(flat, [[1, 2], [3, 4]])
    short = inverse(np.array([[1.0, 2, 3]]), 3)
    assert short.shape == (0,)
    with pytest.raises(ZeroDivisionError):
        inverse(rows, 3, 0)


def test_steps_are_undone_last_first():
    log = Log(feature_columns=[0], target_columns=[0])
    rows = np.log1p(np.array([[1.0], [2.0], [3.0]]))
    got = inverse(rows, 1, 1, log)
    np.testing.assert_allclose(got, [[1.0], [2.0], [3.0]])


def test_no_invertible_step_returns_the_very_object():
    y = np.ones(3)
    f = Forecaster([("plain", Plain()), ("model", Final())], target_columns=[0], pred_win=1)
    assert f._inverse_data_transformation(y) is y
    assert Forecaster([("model", Final())], target_columns=[0], pred_win=2)._inverse_data_transformation(y) is y
