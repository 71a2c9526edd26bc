"""What the window, relationship and reconstruction anomaly pipelines are given: data frames,
settings left at None, new rows of another column count, and calls before fit."""
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.exceptions import NotFittedError

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.replux import NearestNeighborAnomalyModel
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import ReconstructAD, RelationshipAD, WindowAD
from divevi_ro_zera.deps.drelm.time_series.utils.keskein import get_windowad_anomaly_estimator
from divevi_ro_zera.deps.drelm.time_series.utils.troskir import ExtendedWindowAD
from divevi_ro_zera.utils._window_input import WindowInputError
from score_pipeline_steps import PCAReconstructor


def _series(n=300, seed=0):
    rng = np.random.default_rng(seed)
    values = np.sin(np.arange(n) / 4.0) + 0.1 * rng.normal(size=n)
    values[n - 40] += 3.0
    return values


def _frame(n=300):
    """A time column, one sensor and a text label: the table a user reads from a file."""
    return pd.DataFrame({"time": pd.date_range("2025", periods=n, freq="h"), "sensor": _series(n),
                         "site": ["north"] * n})


def _window(target, **settings):
    return get_windowad_anomaly_estimator("NearestNeighbor", lookback_win=12, target_columns=target,
                                          store_lookback_history=True, scoring_method="iid", **settings)


def _extended(target):
    built = _window(target)
    return ExtendedWindowAD(built.steps, lookback_win=12, feature_columns=target, target_columns=target)


def _relationship(columns):
    return RelationshipAD([("model", NearestNeighborAnomalyModel())], feature_columns=columns,
                          target_columns=columns, lookback_win=5)


def _windowed_relationship(columns):
    flatten = Flatten(feature_columns=columns, target_columns=columns, lookback_win=5, pred_win=0)
    return RelationshipAD([("flatten", flatten), ("model", NearestNeighborAnomalyModel())],
                          feature_columns=columns, target_columns=columns, lookback_win=5)


def _reconstruction(columns, **settings):
    return ReconstructAD([("flatten", Flatten()), ("model", PCAReconstructor(2))], feature_columns=columns,
                         target_columns=columns, lookback_win=12, **settings)


FACTORIES = {"WindowAD": _window, "ExtendedWindowAD": _extended, "RelationshipAD": _windowed_relationship,
             "ReconstructAD": _reconstruction}


def _answers(pipeline, train, new):
    """What a user asks of a fitted pipeline: sliding labels and scores of the new rows."""
    pipeline.fit(train)
    return (np.asarray(pipeline.predict(new, prediction_type="sliding"), dtype=float),
            np.asarray(pipeline.anomaly_score(new, prediction_type="sliding"), dtype=float))


# ----------------------------------------------------------------- data frames
@pytest.mark.parametrize("kind", list(FACTORIES))
@pytest.mark.parametrize("columns, target", [(["sensor"], [0]), (["time", "sensor", "site"], [1])],
                         ids=["numeric frame", "time and text columns beside the one read"])
def test_a_frame_answers_as_the_array_of_its_read_columns(kind, columns, target):
    frame = _frame()[columns]
    reference = _frame()[["sensor"]].to_numpy()  # the values alone, as an array
    got = _answers(FACTORIES[kind](target), frame.iloc[:240], frame.iloc[240:])
    expected = _answers(FACTORIES[kind]([0]), reference[:240], reference[240:])
    for ours, theirs in zip(got, expected):
        assert ours.shape == theirs.shape and ours.shape[0] == 60
        np.testing.assert_allclose(ours, theirs, rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("kind", list(FACTORIES))
@pytest.mark.parametrize("target, column, holds", [([0], "time", "date-times"), ([2], "site", "text")])
def test_a_read_column_that_holds_no_numbers_is_named(kind, target, column, holds):
    pipeline = FACTORIES[kind](target)
    with pytest.raises(WindowInputError) as refused:
        pipeline.fit(_frame())
    message = str(refused.value)
    assert f"column {column!r}" in message and holds in message and "drop it or convert it" in message
    assert message.startswith(type(pipeline).__name__ + " takes")
    # the window transformers word it the same way
    with pytest.raises(WindowInputError) as flatten:
        Flatten(feature_columns=target, target_columns=target, lookback_win=3).fit_transform(_frame())
    assert message.split(" takes", 1)[1] == str(flatten.value).split(" takes", 1)[1]


def test_without_a_window_step_every_column_of_a_frame_is_read():
    # the final model is given the rows whole, so a time column beside the sensor is named too
    with pytest.raises(WindowInputError, match="column 'time' \\(position 0\\) holds date-times"):
        _relationship([1]).fit(_frame()[["time", "sensor"]])
    frame = _frame()[["sensor"]].assign(other=_series(300, seed=3))
    fitted = _relationship([1]).fit(frame.iloc[:240])
    reference = _relationship([1]).fit(frame.to_numpy()[:240])
    np.testing.assert_allclose(fitted.anomaly_score(frame.iloc[240:], prediction_type="batch"),
                               reference.anomaly_score(frame.to_numpy()[240:], prediction_type="batch"), rtol=1e-12)


def test_frames_into_a_fitted_window_pipeline_and_inputs_it_cannot_read():
    frame = _frame()[["sensor"]]
    pipeline = _window([0]).fit(frame.iloc[:240])
    before = frame.copy()
    labels = pipeline.predict(frame.iloc[240:], prediction_type="recent")
    assert labels.shape == (1, 1)
    pd.testing.assert_frame_equal(frame, before)
    for given, advice in ((frame["sensor"].iloc[240:], "to_numpy"), (frame["sensor"].to_numpy(), "reshape(-1, 1)"),
                          (frame.to_numpy().tolist(), "np.asarray")):
        with pytest.raises(ValueError, match="WindowAD takes a two-dimensional numeric numpy array") as refused:
            pipeline.predict(given, prediction_type="sliding")
        assert advice in str(refused.value)


# ----------------------------------------------------------------- new rows and calls before fit
@pytest.mark.parametrize("kind", list(FACTORIES))
@pytest.mark.parametrize("operation", ["predict", "anomaly_score"])
def test_calls_before_fit_are_refused_as_not_fitted(kind, operation):
    pipeline = FACTORIES[kind]([0])
    with pytest.raises(NotFittedError, match=f"not fitted yet: call fit\\(X\\).* before {operation}") as refused:
        getattr(pipeline, operation)(_series(30).reshape(-1, 1), prediction_type="sliding")
    assert isinstance(refused.value, AttributeError)  # what such a call raised before
    assert type(pipeline).__name__ in str(refused.value)


@pytest.mark.parametrize("kind", list(FACTORIES))
@pytest.mark.parametrize("operation", ["predict", "anomaly_score"])
@pytest.mark.parametrize("given", [2, 3])
def test_new_rows_of_another_column_count_are_refused_naming_both(kind, operation, given):
    train = _series(200).reshape(-1, 1)
    pipeline = FACTORIES[kind]([0]).fit(train)
    new = np.repeat(_series(30, seed=1).reshape(-1, 1), given, axis=1)
    with pytest.raises(ValueError, match=f"X has {given} columns, but this {kind} was fitted on 1: give the new "
                                         "rows with the training data's 1 column"):
        getattr(pipeline, operation)(new, prediction_type="sliding")
    # the right width still answers
    assert np.shape(getattr(pipeline, operation)(new[:, :1], prediction_type="sliding"))[0] == 30


def test_without_new_rows_the_fitted_answer_stays():
    train = _series(200).reshape(-1, 1)
    pipeline = _window([0]).fit(train)
    np.testing.assert_array_equal(pipeline.predict(None, prediction_type="batch"), pipeline.training_error_)
    with pytest.raises(NotFittedError):
        _window([0]).predict(None, prediction_type="batch")


# ----------------------------------------------------------------- settings left at None
def test_a_kept_history_needs_a_whole_window_length():
    x = _series(100).reshape(-1, 1)
    detector_only = WindowAD([("model", NearestNeighborAnomalyModel())])
    with pytest.raises(TypeError, match="store_lookback_history=True.*lookback_win is None: give the rows of a "
                                        "window as an integer"):
        detector_only.fit(x)
    # without a history the detector scores rows alone, as before
    scores = WindowAD([("model", NearestNeighborAnomalyModel())], store_lookback_history=False).fit(x)
    assert scores.predict(x, prediction_type="batch").shape == (100, 1)


def test_relationship_pipeline_without_a_window_length_keeps_its_steps_window():
    rng = np.random.default_rng(1)
    X = np.column_stack([np.sin(np.arange(300) / 5), np.cos(np.arange(300) / 5)]) + rng.normal(0, .05, (300, 2))
    columns = dict(feature_columns=[0, 1], target_columns=[0, 1])
    # rows scored alone: no history, as with a window of no rows
    default = RelationshipAD([("model", NearestNeighborAnomalyModel())], **columns).fit(X[:240])
    none_kept = RelationshipAD([("model", NearestNeighborAnomalyModel())], lookback_win=0, **columns).fit(X[:240])
    assert default.lookback_data_X is None
    for kind in ("sliding", "batch"):
        np.testing.assert_allclose(default.anomaly_score(X[240:], prediction_type=kind),
                                   none_kept.anomaly_score(X[240:], prediction_type=kind), rtol=1e-12)

    # a window step of five rows: the history keeps five rows, so one new row still ends a window
    def windowed(**settings):
        flatten = Flatten(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=5, pred_win=0)
        return RelationshipAD([("flatten", flatten), ("model", NearestNeighborAnomalyModel())],
                              **columns, **settings).fit(X[:240])
    own, given = windowed(), windowed(lookback_win=5)
    np.testing.assert_array_equal(own.lookback_data_X, X[235:240])
    np.testing.assert_allclose(own.anomaly_score(X[240:241], prediction_type="recent"),
                               given.anomaly_score(X[240:241], prediction_type="recent"), rtol=1e-12)
    np.testing.assert_allclose(own.anomaly_score(X[240:], prediction_type="sliding"),
                               given.anomaly_score(X[240:], prediction_type="sliding"), rtol=1e-12)


def test_reconstruction_pipeline_needs_a_whole_window_length():
    x = _series(100).reshape(-1, 1)
    for keep in (True, False):
        flatten = Flatten(lookback_win=7)
        pipeline = ReconstructAD([("flatten", flatten), ("model", PCAReconstructor(2))], feature_columns=[0],
                                 target_columns=[0], store_lookback_history=keep)
        with pytest.raises(TypeError, match="ReconstructAD hands lookback_win=None to its window step 'flatten', "
                                            "which cannot cut windows without it: give lookback_win"):
            pipeline.fit(x)
        assert flatten.lookback_win == 7 and not hasattr(pipeline, "training_error_")  # nothing changed
    # the final model alone cuts no windows, but a kept history needs its length
    X = np.column_stack([x, _series(100, seed=2).reshape(-1, 1)])
    for window in (None, [3, 5], 2.5, True):
        with pytest.raises(TypeError, match=f"store_lookback_history=True\\), but lookback_win is "
                                            f"{re.escape(repr(window))}: give the rows of a window as an integer"):
            ReconstructAD([("model", PCAReconstructor(1))], lookback_win=window).fit(X)
    alone = ReconstructAD([("model", PCAReconstructor(1))], store_lookback_history=False).fit(X[:80])
    none_kept = ReconstructAD([("model", PCAReconstructor(1))], lookback_win=0).fit(X[:80])
    for kind in ("sliding", "batch"):
        np.testing.assert_allclose(alone.anomaly_score(X[80:], prediction_type=kind),
                                   none_kept.anomaly_score(X[80:], prediction_type=kind), rtol=1e-12)


@pytest.mark.parametrize("left, given", [
    (dict(scoring_method=None, scoring_threshold=None), dict(scoring_method="iid", scoring_threshold=10)),
    (dict(scoring_method="Chi-Square", observation_window=None, scoring_threshold=None),
     dict(scoring_method="Chi-Square", observation_window=10, scoring_threshold=10)),
], ids=["iid", "Chi-Square"])
def test_reconstruction_scoring_settings_left_at_none_are_the_defaults(left, given):
    frame = _frame()[["sensor"]]
    defaults = _reconstruction([0], **left).fit(frame.iloc[:240])
    explicit = _reconstruction([0], **given).fit(frame.iloc[:240])
    new = frame.iloc[240:]
    for kind in ("recent", "sliding", "batch"):
        np.testing.assert_array_equal(defaults.predict(new, prediction_type=kind),
                                      explicit.predict(new, prediction_type=kind))
        np.testing.assert_allclose(defaults.anomaly_score(new, prediction_type=kind),
                                   explicit.anomaly_score(new, prediction_type=kind), rtol=1e-12)
    assert defaults.get_params()["scoring_threshold"] is None  # kept as given


def test_windows_cut_beforehand_reach_a_lone_reconstruction_model_as_given():
    # a final model alone reads what it is given: three-dimensional windows are not refused as rows
    windows = np.random.default_rng(4).normal(size=(20, 4, 2))
    pipeline = ReconstructAD([("model", PCAReconstructor(3))], lookback_win=3).fit(windows[:15])
    reconstruction = pipeline.steps[-1][1].predict(windows[:15])
    expected = np.abs(windows[:15] - reconstruction).mean(axis=1).mean(axis=1)
    np.testing.assert_allclose(pipeline.training_error_[:, 0], expected, rtol=1e-12)
    assert pipeline.anomaly_score(windows[15:], prediction_type="sliding").shape == (5, 1)
    with pytest.raises(NotFittedError):
        ReconstructAD([("model", PCAReconstructor(3))], lookback_win=3).predict(windows)
