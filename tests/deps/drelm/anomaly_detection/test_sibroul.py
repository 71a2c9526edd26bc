"""The sliding-window anomaly model: window geometry and the result layout, window values
against a direct computation, learners' scoring methods, fit-once mode, threads and errors."""
import math
import multiprocessing
import pickle
import time

import numpy as np
import pytest
from sklearn.ensemble import IsolationForest
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.fredouk import TSIsolationForest
from divevi_ro_zera.deps.drelm.anomaly_detection.sibroul import SlidingWindowAnomalyModel

rng = np.random.default_rng(6)
SERIES = rng.normal(size=(80, 2))


class Shift:
    """Scores a test row by its distance from the mean of the training rows."""

    def fit(self, X, y=None):
        self.mean_ = np.asarray(X).mean(axis=0)
        return self

    def predict(self, X):
        return np.abs(np.asarray(X) - self.mean_)

    def set_params(self, **params):
        for k, v in params.items():
            setattr(self, k, v)
        return self


class Scored(Shift):
    def anomaly_score(self, X):
        return -self.predict(X)

    def decision_function(self, X):
        raise AssertionError("anomaly_score comes first")


class Slow(Shift):
    """Fits a nested helper in place, slowly: windows fitted together on shared helpers would mix."""

    def __init__(self):
        self.helper = Shift()

    def fit(self, X, y=None):
        self.helper.mean_ = np.asarray(X).mean(axis=0)
        time.sleep(0.002)
        self.mean_ = self.helper.mean_.copy()
        return self

    def predict(self, X):
        return np.abs(np.asarray(X) - self.helper.mean_)


def window_value(data, start, T, B, E):
    data = data.reshape(-1, 1) if data.ndim == 1 else data
    train = data[start:start + T]
    test = data[start + T + B:start + T + B + E]
    train, test = train[~np.isnan(train).any(axis=1)], test[~np.isnan(test).any(axis=1)]
    return np.nanmean(np.abs(test - train.mean(axis=0)))


def model(**params):
    return SlidingWindowAnomalyModel(**{"base_learner": Shift(), "train_window_size": 20, "buffer_window_size": 3,
                                        "test_window_size": 5, "min_size": 10, "n_jobs": 4, **params})


@pytest.mark.parametrize("rows, jump, nans, windows", [
    (500, 1, 137, 363), (500, 5, 28, 73), (137, 1, 137, 0), (100, 1, 137, 0), (138, 1, 137, 1), (120, 10, 14, 0),
])
def test_result_layout_with_default_windows(rows, jump, nans, windows):
    m = SlidingWindowAnomalyModel(Shift(), jump=jump, n_jobs=2)
    out = m.predict(np.arange(rows * 2.0).reshape(rows, 2))
    assert len(out) == nans + windows == math.ceil(137 / jump) + max(0, math.ceil((rows - 137) / jump))
    assert all(isinstance(v, float) and np.isnan(v) for v in out[:nans])
    assert not any(np.isnan(v) for v in out[nans:])
    if windows:  # the first window trains on rows 0-99 and tests rows 107-136
        assert out[nans] == window_value(np.arange(rows * 2.0).reshape(rows, 2), 0, 100, 7, 30)


def test_window_values_against_direct_computation():
    data = SERIES.copy()
    data[30:45, 0] = np.nan      # training windows that keep fewer than 10 complete rows
    data[60:66] = np.nan         # the test rows of start 37 hold no complete row
    for jump in (1, 3):
        out = model(jump=jump).predict(data)
        starts = range(0, 80 - 28, jump)
        assert len(out) == math.ceil(28 / jump) + len(starts)
        for value, start in zip(out[math.ceil(28 / jump):], starts):
            train = data[start:start + 20]
            test = data[start + 23:start + 28]
            if (~np.isnan(train).any(axis=1)).sum() < 10 or np.isnan(test).any(axis=1).all():
                assert value is None, start
            else:
                assert value == pytest.approx(window_value(data, start, 20, 3, 5)), start
    one_d = model().predict(SERIES[:, 0])
    assert one_d[28] == pytest.approx(window_value(SERIES[:, 0], 0, 20, 3, 5))


def test_a_series_given_flat_or_a_table_in_other_forms_scores_as_its_values():
    import pandas as pd
    flat = model().predict(SERIES[:, 0])
    table = model().predict(SERIES)
    for given in (pd.Series(SERIES[:, 0], index=range(100, 180)), SERIES[:, 0].tolist(), tuple(SERIES[:, 0])):
        np.testing.assert_array_equal(np.array(model().predict(given), dtype=float), np.array(flat, dtype=float))
    for given in (pd.DataFrame(SERIES, columns=["a", "b"]), SERIES.tolist()):
        np.testing.assert_array_equal(np.array(model().predict(given), dtype=float), np.array(table, dtype=float))


def test_scoring_methods():
    short = SERIES[:40]
    forest = IsolationForest(n_estimators=10, random_state=0)
    labels = model(base_learner=forest).predict(short)
    assert all(-1 <= v <= 1 for v in labels[28:])
    decisions = model(base_learner=forest, prediction_score=False).predict(short)
    fitted = IsolationForest(n_estimators=10, random_state=0).fit(SERIES[:20])
    assert decisions[28] == pytest.approx(fitted.decision_function(SERIES[23:28]).mean())
    scored = model(base_learner=Scored(), prediction_score=False).predict(SERIES)
    assert scored[28] == pytest.approx(-window_value(SERIES, 0, 20, 3, 5))

    class Labelled:
        def fit(self, X):
            self.model = LogisticRegression().fit(X, (X[:, 0] > np.median(X[:, 0])).astype(int))

        def predict_proba(self, X):
            return self.model.predict_proba(X)

    probabilities = model(base_learner=Labelled(), prediction_score=False).predict(short)
    assert probabilities[28:] == pytest.approx([0.5] * 12)


def test_fit_once_mode():
    m = model(fit_once=True)
    assert m.fit(SERIES[:40], y=None) is m
    out = m.predict(SERIES)
    mean = SERIES[:40].mean(axis=0)
    assert out[28] == pytest.approx(np.abs(SERIES[23:28] - mean).mean())
    assert m.base_learner.mean_ is not None

    with pytest.warns(UserWarning, match=r"^52 of 52 windows could not be scored"):
        unfitted = SlidingWindowAnomalyModel(IsolationForest(), 20, 3, 5, fit_once=True, n_jobs=2).predict(SERIES)
    assert unfitted[28:] == [None] * 52


def test_failing_windows_are_none_and_reported():
    class Picky(Shift):
        def fit(self, X, y=None):
            if X[0, 0] == 99.0:
                raise ArithmeticError("refused")
            return super().fit(X)

    data = SERIES.copy()
    data[[5, 9], 0] = 99.0
    with pytest.warns(UserWarning) as caught:
        out = model(base_learner=Picky()).predict(data)
    assert [v is None for v in out[28:]] == [s in (5, 9) for s in range(52)]
    assert str(caught[0].message) == ("2 of 52 windows could not be scored and are None; the window at row 5 "
                                      "failed with ArithmeticError: refused")


def test_threads_never_share_a_learner():
    data = rng.normal(size=(60, 2))
    together = model(base_learner=Slow(), n_jobs=8).predict(data)
    alone = model(base_learner=Slow(), n_jobs=1).predict(data)
    assert together[28:] == alone[28:]
    pipeline = Pipeline([("scale", StandardScaler()), ("forest", IsolationForest(n_estimators=5, random_state=0))])
    assert model(base_learner=pipeline, n_jobs=8, prediction_score=False).predict(data[:45])[28:] == \
        model(base_learner=pipeline, n_jobs=1, prediction_score=False).predict(data[:45])[28:]
    # A learner that changes itself while scoring, applied by several threads in fit-once mode.
    forest = TSIsolationForest(n_estimators=5, n_extra_estimators=3, random_state=0)
    fitted = model(base_learner=forest, fit_once=True, prediction_score=False, n_jobs=8).fit(data[:40])
    alone = model(base_learner=forest, fit_once=True, prediction_score=False, n_jobs=1)
    assert fitted.predict(data)[28:] == alone.predict(data)[28:]
    assert len(forest.estimators_) == 5 and forest.n_estimators == 5
    assert not hasattr(fitted, "_thread_copies")
    assert pickle.loads(pickle.dumps(fitted)).DataP.shape == (60, 2)


@pytest.mark.parametrize("learner", [
    IsolationForest(n_estimators=10),
    Pipeline([("scale", StandardScaler()), ("forest", IsolationForest(n_estimators=10))]),
], ids=["forest", "pipeline"])
def test_a_fitted_model_predicts_alike_on_every_call(learner):
    """Learners left unseeded are seeded per window from what fit drew: two calls of one fitted model,
    on any number of threads and after pickling, give the same values; another fit draws anew."""
    data = rng.normal(size=(70, 2))
    fitted = model(base_learner=learner, prediction_score=False).fit(data)
    first = fitted.predict(data)[28:]
    assert fitted.predict(data)[28:] == first
    fitted.n_jobs = 1
    assert fitted.predict(data)[28:] == first
    assert pickle.loads(pickle.dumps(fitted)).predict(data)[28:] == first
    np.random.seed(0)
    refit = fitted.fit(data).predict(data)[28:]
    assert refit != first and len(set(refit)) > 1
    np.random.seed(0)
    assert fitted.fit(data).predict(data)[28:] == refit  # numpy's global seed rules what fit draws
    assert learner.get_params(deep=True).get("random_state", learner.get_params(deep=True).get(
        "forest__random_state")) is None  # the caller's learner stays unseeded


def test_parameters_and_errors():
    m = SlidingWindowAnomalyModel()
    assert m.get_params()["n_jobs"] == multiprocessing.cpu_count()
    assert (m.train_window_size, m.buffer_window_size, m.test_window_size, m.jump, m.min_size) == (100, 7, 30, 1, 10)
    assert m.prediction_score is True and m.fit_once is False and isinstance(m.base_learner, IsolationForest)
    assert SlidingWindowAnomalyModel(n_jobs=-2).n_jobs == multiprocessing.cpu_count()
    assert SlidingWindowAnomalyModel(n_jobs=3).n_jobs == 3 and SlidingWindowAnomalyModel(n_jobs=0).n_jobs == 0
    with pytest.raises(TypeError):
        SlidingWindowAnomalyModel(n_jobs=None)

    assert m.set_params(base_learner__n_estimators=50, train_window_size=50) is m
    assert m.base_learner.n_estimators == 50 and m.train_window_size == 100
    m.set_params(outer__base_learner__max_features=0.5)
    assert m.base_learner.max_features == 0.5
    # The default forest is shared only until a model sets or fits it.
    assert SlidingWindowAnomalyModel().base_learner.n_estimators == 100

    for params, call, error, message in [
        ({"base_learner": None}, "fit", RuntimeError, "You must have model for training!"),
        ({"base_learner": None}, "predict", RuntimeError, "You must have provided base learner for prediction!"),
        ({"base_learner": object()}, "predict", Exception, "Base learner does not have predict method"),
        ({"base_learner": Shift(), "prediction_score": False}, "predict", Exception,
         "Base learner does not have required function for anomaly score"),
    ]:
        with pytest.raises(error) as info:
            getattr(SlidingWindowAnomalyModel(**params), call)(SERIES)
        assert str(info.value) == message
    with pytest.raises(AttributeError):
        SlidingWindowAnomalyModel(None).set_params()
    with pytest.raises(ValueError):
        model(jump=0).predict(SERIES)
    assert model(jump=-1).predict(SERIES) == []
    scalar = model()
    scalar.DataP = np.float64(1.0)
    with pytest.raises(Exception, match="^Error with number of column of Data$"):
        scalar.train_and_get_anomaly_score(0)
    direct = model()
    direct.DataP = SERIES
    assert direct.train_and_get_anomaly_score(0) == pytest.approx(window_value(SERIES, 0, 20, 3, 5))


def test_predict_prints_nothing(capfd):
    model().predict(SERIES)
    out, err = capfd.readouterr()
    assert out == "" and "Parallel" not in err
