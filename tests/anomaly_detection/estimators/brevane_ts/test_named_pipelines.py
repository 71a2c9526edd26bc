"""The named anomaly pipelines: their hand-over to the bases, their names in
the catalogue, and a planted spike found by each."""

import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.ensemble import IsolationForest
from sklearn.multioutput import MultiOutputRegressor
from sklearn.svm import OneClassSVM
from xgboost import XGBRegressor

from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.pred_ad._base import Base as PredBase
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.pred_ad.brinik import GrebouAD
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.pred_ad.plaestor import PlasnasAD
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.pred_ad.glaglak import RandomForestAD
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.pred_ad.seizei import XGBAD
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.pred_ad.svilex import BaggingAD
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.relationship_ad._drouteim import GraphLassoAD
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.relationship_ad.mouloux import UnivariateGraphLassoAD
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.window_ad._base import Base, ExtendedBase
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.window_ad.basic import (
    WindowedIsolationForest, WindowedLOF, WindowedNN)
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.window_ad.nisnek import (
    DSExtendedWindowedIsolationForest, ExtendedWindowedIsolationForest)
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.window_ad.skisvax import WindowedTSIsolationForest
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.window_ad.svastex import ExtendedWindowedOneClassSVM
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.window_ad.tagrur import WindowedPCA
from divevi_ro_zera.anomaly_detection.estimators.constants import PIPELINE_INFO
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.fredouk import TSIsolationForest
from divevi_ro_zera.deps.brevane_ts.blocks.forecasting import Grebou, Plasnas
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten

BLOCKS = "divevi_ro_zera.deps.brevane_ts.blocks."
ELEVEN = ["steps", "feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
          "store_lookback_history", "distance_metric", "observation_window", "scoring_method", "scoring_threshold"]

# class, base, step names, lookback_win, pred_win, distance_metric, scoring_method, scoring_threshold, name
TABLE = [
    (WindowedTSIsolationForest, Base, ["Flatten", "IsolationForest"], 1, 0, "mse", "otsu_label", 2,
     "WindowTSIsolationForest"),
    (WindowedPCA, Base, ["Flatten", "PCA"], 150, 1, "mse", "otsu_global_label", 2, "WindowPCA"),
    (ExtendedWindowedIsolationForest, ExtendedBase, ["Flatten", "IsolationForest"], 50, 0, "mse", "otsu_label", 2,
     "ExtendedWindowIsolationForest"),
    (DSExtendedWindowedIsolationForest, ExtendedBase, ["DataStationarity", "Flatten", "IsolationForest"], 10, 0,
     "mse", "otsu_label", 2, "DataStationExtendedWindowIsolationForest"),
    (ExtendedWindowedOneClassSVM, ExtendedBase, ["Flatten", "OneClassSVM"], 10, 0, "mse", "otsu_label", 2,
     "ExtendedWindowOneClassSVM"),
    (XGBAD, PredBase, ["ts", "flatten", "xgboost"], 50, 1, "euclidean", "otsu_label", 10, "XGB"),
    (BaggingAD, PredBase, ["ts", "flatten", "blackforest"], 10, 1, "euclidean", "otsu_label", 10, "Bagging"),
    (RandomForestAD, PredBase, ["ts", "flatten", "randomforest"], 50, 1, "euclidean", "otsu_label", 2,
     "RandomForest"),
    (UnivariateGraphLassoAD, GraphLassoAD, ["flatten", "GGM_GraphLasso"], None, 0, "mse", "otsu_label", 2,
     "GraphLasso"),
    (GrebouAD, PredBase, ["t2r"], 10, 1, "euclidean", "otsu_label", 10, "Grebou"),
    (PlasnasAD, PredBase, ["mt2r"], 10, 1, "euclidean", "otsu_label", 10, "Grebou"),
    (WindowedLOF, Base, ["Flatten", "LocalOutlierFactor"], 100, 0, "mse", "otsu_global_label", 2, "WindowLOF"),
    (WindowedNN, Base, ["Flatten", "NN"], 10, 1, "mse", "otsu_label", 2, "WindowNN"),
    (WindowedIsolationForest, Base, ["Flatten", "IsolationForest"], None, 0, "mse", "otsu_label", 2,
     "WindowIsolationForest"),
]


@pytest.mark.parametrize("row", TABLE, ids=[r[0].__name__ for r in TABLE])
def test_defaults_and_names(row):
    cls, base, names, lookback, pred, distance, method, threshold, name = row
    pipeline = cls()
    assert isinstance(pipeline, base)
    assert [n for n, _ in pipeline.steps] == names
    settings = {k: getattr(pipeline, k) for k in ELEVEN[1:]}
    assert settings == dict(feature_columns=None, target_columns=None, lookback_win=lookback, pred_win=pred,
                            time_column=None, store_lookback_history=True, distance_metric=distance,
                            observation_window=10, scoring_method=method, scoring_threshold=threshold)
    assert pipeline.get_pipeline_name() == name
    assert name in [entry["name"] for entry in PIPELINE_INFO]
    other = cls()
    assert all(a is not b for (_, a), (_, b) in zip(pipeline.steps, other.steps))
    steps = [("Flatten", Flatten()), ("m", IsolationForest())]
    assert cls(steps).steps is steps and cls(steps=steps).steps is steps
    with pytest.raises(TypeError):
        cls(steps, [0])
    assert cls(aggregate_ad_score=True, some_setting=3).some_setting == 3
    assert cls(lookback_win=0).lookback_win == 0
    assert set(ELEVEN) <= set(pipeline.get_params(deep=False))
    clone(pipeline)


def test_default_detectors():
    # the default steps are blocks; their settings are those of the models they wrap
    def settings(step, *names):
        params = step.get_params()
        return tuple(params[name] for name in names)

    for make, names in [(WindowedTSIsolationForest, ["Flatten", "IsolationForest"]),
                        (ExtendedWindowedIsolationForest, ["Flatten", "IsolationForest"]),
                        (UnivariateGraphLassoAD, ["flatten", "GGM_GraphLasso"]),
                        (BaggingAD, ["ts", "flatten"])]:
        steps = dict(make().steps)
        assert all(type(steps[name]).__module__.startswith(BLOCKS) for name in names)
    forest, = settings(WindowedTSIsolationForest().steps[1][1], "base_learner")
    assert isinstance(forest, TSIsolationForest)
    assert (forest.n_estimators, forest.n_extra_estimators, forest.fit_mode, forest.random_state) == (
        100, 200, "offline", 42)
    predict, sign, forest = settings(ExtendedWindowedIsolationForest().steps[1][1], "predict_function", "score_sign",
                                     "base_learner")
    assert (predict, sign, forest.random_state) == ("decision_function", -1, 42)
    svm, = settings(ExtendedWindowedOneClassSVM().steps[1][1], "base_learner")
    assert isinstance(svm, OneClassSVM)
    assert (svm.nu, svm.kernel, svm.degree, svm.coef0, svm.tol) == (0.5, "rbf", 3, 0.0, 0.001)
    bagging = BaggingAD().steps[2][1]
    assert (bagging.n_estimators, bagging.max_features, bagging.max_samples) == (2, 0.5, 1.0)
    assert bagging.base_estimator.random_state == 42
    *functions, ggm = settings(UnivariateGraphLassoAD().steps[1][1], "fit_function", "predict_function",
                               "score_sign", "base_learner")
    assert functions == ["fit", "predict", 1]
    assert settings(ggm, "sliding_window_size", "scale") == (0, True)
    assert isinstance(XGBAD(target_columns=[0]).steps[2][1], XGBRegressor)
    own = [("ts", Flatten()), ("flatten", Flatten()), ("xgboost", XGBRegressor())]
    multi = XGBAD(own, target_columns=[0, 1]).steps
    assert multi is not own and isinstance(multi[2][1], MultiOutputRegressor)
    assert XGBAD(multi, target_columns=[0, 1]).steps is multi  # so clones keep their steps
    clone(XGBAD(target_columns=[0, 1]))
    with pytest.raises(TypeError):
        XGBAD(target_columns=3)


@pytest.fixture(scope="module")
def spiked():
    rs = np.random.RandomState(0)
    X = rs.normal(size=(500, 2))
    test = X[350:].copy()
    test[100, 0] += 12
    return X[:350], test


def fast_xgb():
    from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.pred_ad._regressors import regression_steps

    return XGBAD(regression_steps("xgboost", MultiOutputRegressor(XGBRegressor(n_estimators=30, n_jobs=1))),
                 target_columns=[0, 1], feature_columns=[0, 1], lookback_win=10)


@pytest.mark.parametrize("make", [
    lambda: WindowedTSIsolationForest(feature_columns=[0, 1], target_columns=[0, 1]),
    lambda: WindowedPCA(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=20),
    lambda: ExtendedWindowedIsolationForest(feature_columns=[0, 1], target_columns=[0, 1]),
    lambda: DSExtendedWindowedIsolationForest(feature_columns=[0, 1], target_columns=[0, 1]),
    lambda: ExtendedWindowedOneClassSVM(feature_columns=[0, 1], target_columns=[0, 1]),
    fast_xgb,
    lambda: BaggingAD(feature_columns=[0, 1], target_columns=[0, 1]),
    lambda: RandomForestAD(feature_columns=[0, 1], target_columns=[0, 1], lookback_win=10),
    lambda: UnivariateGraphLassoAD(feature_columns=[0, 1], target_columns=[0, 1]),
    lambda: GrebouAD(feature_columns=[0], target_columns=[0]),
    lambda: PlasnasAD(feature_columns=[0, 1], target_columns=[0, 1]),
    lambda: WindowedLOF(feature_columns=[0, 1], target_columns=[0, 1]),
    lambda: WindowedNN(feature_columns=[0, 1], target_columns=[0, 1]),
    lambda: WindowedIsolationForest(feature_columns=[0, 1], target_columns=[0, 1]),
], ids=[r[0].__name__ for r in TABLE])
def test_a_planted_spike_is_flagged(make, spiked):
    train, test = spiked
    pipeline = make()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pipeline.fit(train)
        labels = np.asarray(pipeline.predict(test, prediction_type="sliding")).reshape(len(test), -1)
        scores = np.asarray(pipeline.anomaly_score(test, prediction_type="sliding")).reshape(len(test), -1)
    # a window pipeline flags one of the windows that hold the spike
    assert labels[100:100 + (pipeline.lookback_win or 1)].min() == -1
    assert scores.shape[0] == len(test)


def test_trend_to_residual_pipelines_forecast_with_their_blocks(spiked):
    assert isinstance(GrebouAD().steps[0][1], Grebou) and isinstance(PlasnasAD().steps[0][1], Plasnas)
    train, test = spiked
    fitted, untouched = PlasnasAD(feature_columns=[0, 1], target_columns=[0, 1]), PlasnasAD()
    before = dict(vars(untouched.steps[0][1]._wrapped_model))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fitted.fit(train)
        scores = np.asarray(fitted.anomaly_score(test, prediction_type="sliding")).reshape(len(test), -1)
    # the spike stands out by far, and fitting one pipeline leaves another's block alone
    assert np.nanargmax(scores[:, 0]) == 100
    assert vars(untouched.steps[0][1]._wrapped_model).keys() == before.keys()
    assert vars(fitted.steps[0][1]._wrapped_model).keys() != before.keys()


@pytest.mark.parametrize("scores, expected", [
    ([[1, np.nan, 3], [np.nan, np.nan, np.nan], [0.5, 0.2, 0.1]], [[3], [np.nan], [0.5]]),
    (np.empty((0, 3)), np.empty((0, 1))),
])
def test_plasnas_decision_function_is_the_row_maximum(monkeypatch, scores, expected):
    pipeline = PlasnasAD()
    seen = []
    monkeypatch.setattr(pipeline, "anomaly_score", lambda *a, **k: seen.append((a, k)) or np.asarray(scores))
    result = pipeline.decision_function("X")
    np.testing.assert_array_equal(result, np.asarray(expected))
    assert result.shape == np.asarray(expected).shape and seen == [(("X",), {})]
    monkeypatch.setattr(pipeline, "anomaly_score", lambda X: np.ones(3))
    with pytest.raises(np.AxisError):
        pipeline.decision_function("X")


def test_window_pipelines_default_detectors():
    lof = WindowedLOF()
    assert lof.aggregate_ad_labels is True and WindowedNN().aggregate_ad_labels is False
    adapter = lof.steps[1][1].get_params()
    learner = adapter["base_learner"]
    assert (adapter["fit_function"], adapter["predict_function"], adapter["score_sign"]) == (
        "fit", "fit_predict_score", -1)
    assert (learner.n_neighbors, learner.algorithm, learner.leaf_size, learner.metric, learner.p) == (
        20, "auto", 30, "minkowski", 2)
    adapter = WindowedNN().steps[1][1].get_params()
    nearest = adapter["base_learner"]
    assert type(nearest).__module__.startswith(BLOCKS)
    assert (nearest.get_params()["n_neighbors"], nearest.get_params()["mode"]) == (1, "efficient")
    assert (adapter["predict_function"], adapter["score_sign"]) == ("decision_function", 1)
    adapter = WindowedIsolationForest().steps[1][1].get_params()
    assert isinstance(adapter["base_learner"], IsolationForest) and adapter["base_learner"].random_state == 42
    assert (adapter["predict_function"], adapter["score_sign"]) == ("decision_function", -1)
    # further settings of the window pipeline reach it by name
    nn = WindowedNN(aggregate_ad_labels=True, reverse_windowing=True, scoring_noise_adjustment=0.5)
    assert (nn.aggregate_ad_labels, nn.reverse_windowing, nn.scoring_noise_adjustment) == (True, True, 0.5)


def test_window_pipelines_take_the_prediction_type_second_and_default_to_sliding(spiked):
    train, test = spiked
    pipeline = WindowedLOF(lookback_win=1)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pipeline.fit(train, None)
        scores = pipeline.anomaly_score(test, "sliding")
        labels = pipeline.predict(test)
        decision = pipeline.decision_function(test)
        scored, thresholds = pipeline.anomaly_score(test, "sliding", return_threshold=True)
    assert scores.shape == decision.shape == labels.shape == (len(test), 1)
    np.testing.assert_array_equal(scores, decision)
    assert np.nanargmax(decision[:, 0]) == 100 and labels[100, 0] == -1
    np.testing.assert_array_equal(scored, scores)


def test_window_pipelines_with_settings_left_at_none_use_their_steps_own():
    # feature_columns None keeps the flatten step's own first column; lookback_win None its one-row window
    rs = np.random.RandomState(1)
    X = rs.normal(size=(200, 2))
    X[150, 1] += 30  # a spike in the second column goes unseen
    X[120, 0] += 12
    pipeline = WindowedLOF(lookback_win=None)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pipeline.fit(X[:100])
        scores = pipeline.decision_function(X[100:])
    assert pipeline._window_length() == 1 and pipeline.lookback_data_X_ is None
    assert np.nanargmax(scores[:, 0]) == 20 and scores.shape == (100, 1)
    wide = WindowedIsolationForest([("Flatten", Flatten(lookback_win=4)), ("m", IsolationForest())])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        wide.fit(X[:100])
    assert wide._window_length() == 4 and wide.lookback_data_X_.shape == (3, 2)
    assert wide.steps[0][1].feature_columns == [0]


def test_graph_lasso_predicts_every_row_by_default(spiked):
    train, test = spiked
    pipeline = UnivariateGraphLassoAD(feature_columns=[0, 1], target_columns=[0, 1])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pipeline.fit(train)
        labels = np.asarray(pipeline.predict(test))
    assert labels.shape == (len(test), 1) and labels[100, 0] == -1
