"""The pass-through step in scikit-learn pipelines and in the library's forecasting pipeline."""
import pickle

import numpy as np
import pandas as pd
from sklearn.base import clone
from sklearn.linear_model import LinearRegression
from sklearn.pipeline import Pipeline

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster
from divevi_ro_zera.deps.drelm.utils.raebir import NoOp


def test_passes_its_input_through_unchanged():
    step = NoOp()
    frame = pd.DataFrame({"a": [1, 2]})
    assert step.fit(frame, [0, 1]) is step
    assert step.transform(frame) is frame and step.fit_transform(frame, [0, 1]) is frame
    assert step.get_params() == {} and step.set_params() is step
    assert type(clone(step)) is NoOp and type(pickle.loads(pickle.dumps(step))) is NoOp


def test_a_skipped_stage_leaves_the_pipeline_as_without_it():
    rng = np.random.default_rng(0)
    X, y = rng.normal(size=(30, 3)), rng.normal(size=30)
    with_skip = Pipeline([("skip", NoOp()), ("lr", LinearRegression())]).fit(X, y)
    np.testing.assert_array_equal(with_skip.predict(X), LinearRegression().fit(X, y).predict(X))


def test_forecasting_pipeline_sets_nothing_on_it_and_inverts_nothing():
    series = np.sin(np.arange(80) / 4)[:, None]
    steps = dict(feature_columns=[0], target_columns=[0], lookback_win=5, pred_win=2)
    with_skip = Forecaster([("skip", NoOp()), ("flatten", Flatten()), ("lr", LinearRegression())], **steps)
    plain = Forecaster([("flatten", Flatten()), ("lr", LinearRegression())], **steps)
    np.testing.assert_allclose(with_skip.fit(series).predict(series), plain.fit(series).predict(series))
    assert with_skip.steps[0][1].get_params() == {}
