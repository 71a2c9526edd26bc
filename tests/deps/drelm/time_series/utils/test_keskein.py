"""Window detector tables and the builders of window anomaly pipelines."""
import importlib

import numpy as np
import pytest
from sklearn.covariance import EllipticEnvelope, MinCovDet, OAS, ShrunkCovariance
from sklearn.ensemble import IsolationForest

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.bayesian_gmm_outlier import BayesianGMMOutlier
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.gmm_outlier import GMMOutlier
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.negative_sample_anomaly import NSA
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.replux import NearestNeighborAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.rovei import AnomalyEnsembler
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grostek import GraphPgscps
from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.preprocessing.transformer import DataStationarizer
from divevi_ro_zera.deps.drelm.time_series.pipeline import WindowAD
from divevi_ro_zera.deps.drelm.time_series.utils import keskein
from divevi_ro_zera.deps.drelm.time_series.utils.keskein import (
    RANDOM_STATE, get_windowad_anomaly_estimator, get_windowad_pipelines, top_windowad_algorithms,
    valid_windowad_algorithms)


def test_ranked_table():
    assert RANDOM_STATE == 42 and len(top_windowad_algorithms) == 24
    assert [entry[1] for entry in top_windowad_algorithms] == [-1] + [1] * 23
    kinds = [type(entry[0]) for entry in top_windowad_algorithms]
    assert kinds[:5] == [IsolationForest, NearestNeighborAnomalyModel, EllipticEnvelope, MinCovDet, AnomalyEnsembler]
    assert kinds[8] is ShrunkCovariance and kinds[13] is OAS and kinds[23] is GraphPgscps
    assert top_windowad_algorithms[0][0].random_state is None and top_windowad_algorithms[3][0].random_state == 42
    for rank, method, covariance in ((7, "quantile", "full"), (8, "quantile", "full"), (19, "stddev", "full"),
                                     (10, "stddev", "tied"), (18, "quantile", "spherical")):
        estimator = top_windowad_algorithms[rank - 1][0]
        assert isinstance(estimator, (GMMOutlier, BayesianGMMOutlier)), rank
        assert (estimator.method, estimator.covariance_type, estimator.random_state) == (method, covariance, 42)
    assert [entry[2] for entry in top_windowad_algorithms[:4]] == \
        ["decision_function", "anomaly_score", "mahalanobis", "mahalanobis"]


def test_named_table_and_loading_once():
    assert list(valid_windowad_algorithms) == ["IsolationForest", "NearestNeighbor", "SyntheticRandomForestTrainer",
                                               "MinCovDet", "AnomalyEnsembler"]
    nsa, sign, method = valid_windowad_algorithms["SyntheticRandomForestTrainer"]
    assert isinstance(nsa, NSA) and (nsa.scale, nsa.sample_ratio, nsa.sample_delta, sign, method) == \
        (True, 0.4, 0.05, 1, "anomaly_score")
    forest = valid_windowad_algorithms["IsolationForest"][0]
    assert forest.random_state == 42 and forest is not top_windowad_algorithms[0][0]
    assert importlib.import_module("divevi_ro_zera.deps.drelm.time_series.utils.keskein") is keskein
    assert keskein.valid_windowad_algorithms["IsolationForest"][0] is forest


def test_ranked_builder():
    assert get_windowad_pipelines(0, 5, [0], -1, "iid", 10, 10) == []
    assert len(get_windowad_pipelines(100, 5, [0], -1, "iid", 10, 10)) == 24
    assert len(get_windowad_pipelines(-20, 5, [0], -1, "iid", 10, 10)) == 4
    pipelines = get_windowad_pipelines(4, 5, [1], 0, "Chi-Square", 7, 9)
    assert [type(p.steps[2][1].base_learner) for p in pipelines] == \
        [IsolationForest, NearestNeighborAnomalyModel, EllipticEnvelope, MinCovDet]
    fourth = pipelines[3]
    assert fourth.steps[2][0] == "MinCovDet(random_state=42)" == str(top_windowad_algorithms[3][0])
    model = fourth.steps[2][1]
    assert isinstance(model, GeneralizedAnomalyModel) and \
        (model.predict_function, model.score_sign, model.fit_function) == ("mahalanobis", 1, "fit")
    stationarizer, flatten = fourth.steps[0][1], fourth.steps[1][1]
    assert isinstance(stationarizer, DataStationarizer) and stationarizer.feature_columns == [1]
    assert isinstance(flatten, Flatten) and (flatten.lookback_win, flatten.pred_win, flatten.target_columns) == \
        (5, 0, [1])
    assert (fourth.lookback_win, fourth.feature_columns, fourth.target_columns, fourth.time_column,
            fourth.scoring_method, fourth.observation_window, fourth.scoring_threshold,
            fourth.store_lookback_history) == (5, [1], [1], 0, "Chi-Square", 7, 9, True)
    with pytest.raises(TypeError):
        get_windowad_pipelines(1.5, 5, [0], -1, "iid", 10, 10)


def test_named_builder():
    pipeline = get_windowad_anomaly_estimator("SyntheticRandomForestTrainer")
    assert isinstance(pipeline, WindowAD) and [name for name, _ in pipeline.steps] == \
        ["DataStationarizer", "Flatten", "SyntheticRandomForestTrainer"]
    model = pipeline.steps[2][1]
    assert isinstance(model.base_learner, NSA) and (model.predict_function, model.score_sign) == ("anomaly_score", 1)
    assert (pipeline.lookback_win, pipeline.target_columns, pipeline.feature_columns, pipeline.time_column,
            pipeline.scoring_method, pipeline.observation_window, pipeline.scoring_threshold,
            pipeline.store_lookback_history) == (None, None, None, None, None, None, None, False)
    assert pipeline.steps[1][1].get_params() == Flatten().get_params()
    with pytest.raises(Exception) as info:
        get_windowad_anomaly_estimator("isolationforest")
    assert type(info.value) is Exception and info.value.args == ("Not a valid anomaly estimator",)


def test_pipelines_built_from_one_entry_train_apart():
    # Each pipeline wraps its own unfitted copy of the table's detector: fitting one leaves the
    # table and every other pipeline as they were.
    rng = np.random.default_rng(0)
    x = (np.sin(np.arange(300) / 8.0) + 0.1 * rng.normal(size=300)).reshape(-1, 1)
    settings = dict(lookback_win=6, target_columns=[0], time_column=-1, scoring_method="iid",
                    observation_window=10, scoring_threshold=10)
    first = get_windowad_anomaly_estimator("IsolationForest", **settings)
    second = get_windowad_anomaly_estimator("IsolationForest", **settings)
    shared = valid_windowad_algorithms["IsolationForest"][0]
    assert first.steps[2][1].base_learner is not second.steps[2][1].base_learner
    assert first.steps[2][1].base_learner.get_params() == shared.get_params()
    first.fit(x[:150])
    before = first.anomaly_score(x[150:], prediction_type="batch")
    second.fit(x[150:] * 5)
    np.testing.assert_array_equal(first.anomaly_score(x[150:], prediction_type="batch"), before)
    assert not hasattr(shared, "estimators_")


@pytest.mark.parametrize("name", list(valid_windowad_algorithms))
def test_every_named_pipeline_flags_a_planted_spike(name):
    rng = np.random.default_rng(1)
    x = (np.sin(np.arange(400) / 8.0) + 0.05 * rng.normal(size=400)).reshape(-1, 1)
    x[350] += 3.0
    pipeline = get_windowad_anomaly_estimator(name, lookback_win=5, target_columns=[0], time_column=-1,
                                              scoring_method="std_oneshot_label", observation_window=10,
                                              scoring_threshold=3, store_lookback_history=True)
    labels = pipeline.fit(x[:300]).predict(x[300:], prediction_type="sliding").ravel()
    assert (labels[50:55] == -1).any(), name
    assert (labels == -1).sum() <= 20, name  # of 100 rows


def _statsmodels_road(series, regression):
    """The ADF test as statsmodels' adfuller gives it: the road the native regressions replace."""
    from statsmodels.tsa.stattools import adfuller

    return adfuller(series, regression=regression)[:2]


def test_forest_pipeline_scores_equal_the_statsmodels_road_and_follow_each_series(monkeypatch):
    from divevi_ro_zera.deps.drelm.preprocessing import transformer

    rng = np.random.default_rng(4)
    t = np.arange(600)
    seasonal = np.sin(2 * np.pi * t / 24) + 0.25 * rng.normal(size=600)
    seasonal[[450, 520]] += 3.0
    walk = np.cumsum(rng.normal(size=600))
    settings = dict(lookback_win=12, target_columns=[0], time_column=-1, scoring_method="iid",
                    observation_window=10, scoring_threshold=10, store_lookback_history=True)

    def run(pipeline, series):
        x = series.reshape(-1, 1)
        pipeline.fit(x[:400])
        return pipeline.steps[0][1].clm_decisions_, pipeline.anomaly_score(x[400:], prediction_type="sliding")

    # One pipeline refitted on a second, different series decides its stationarity afresh.
    reused = get_windowad_anomaly_estimator("IsolationForest", **settings)
    ours = [run(reused, seasonal), run(reused, walk)]
    with monkeypatch.context() as patched:
        patched.setattr(transformer, "adf_test", _statsmodels_road)
        road = [run(get_windowad_anomaly_estimator("IsolationForest", **settings), s) for s in (seasonal, walk)]
    assert [decisions for decisions, _ in ours] == [[["Detrend"]], [["Differentiate"]]]
    for (decisions, scores), (road_decisions, road_scores) in zip(ours, road):
        assert decisions == road_decisions
        np.testing.assert_array_equal(scores, road_scores)
    assert np.isfinite(ours[0][1]).all() and ours[0][1].shape == (200,)


def _spiked(n=300):
    rng = np.random.default_rng(2)
    x = np.sin(np.arange(n) / 4.0) + 0.1 * rng.normal(size=n)
    x[n - 40] += 3.0
    return x.reshape(-1, 1)


def test_named_pipeline_scoring_settings_left_at_none_mean_the_window_pipeline_defaults():
    # The builder hands its None scoring settings on as they are; the pipeline reads them as
    # "iid", an observation window of 10 and a threshold of 10.
    x = _spiked()
    for method in (None, "Chi-Square", "std_label"):
        left = get_windowad_anomaly_estimator("NearestNeighbor", lookback_win=12, target_columns=[0],
                                              scoring_method=method, store_lookback_history=True).fit(x[:240])
        given = get_windowad_anomaly_estimator("NearestNeighbor", lookback_win=12, target_columns=[0],
                                               scoring_method=method or "iid", observation_window=10,
                                               scoring_threshold=10, store_lookback_history=True).fit(x[:240])
        assert (left.scoring_method, left.observation_window, left.scoring_threshold) == (method, None, None)
        for kind in ("sliding", "batch") if method == "std_label" else ("sliding", "batch", "recent"):
            ours = left.predict(x[240:], prediction_type=kind)
            assert ours.shape[0] == (1 if kind == "recent" else 60), (method, kind)
            np.testing.assert_array_equal(ours, given.predict(x[240:], prediction_type=kind))
    assert (left.predict(x[240:], prediction_type="sliding")[20] == -1).all()  # the spike


@pytest.mark.parametrize("settings, named, advice", [
    ({"target_columns": [0]}, "lookback_win", "lookback_win=24"),
    ({"lookback_win": 12}, "feature_columns", "feature_columns and target_columns as lists of column indices"),
], ids=["no window length", "no columns"])
def test_named_pipeline_window_settings_left_at_none_are_refused_before_the_steps_change(settings, named, advice):
    pipeline = get_windowad_anomaly_estimator("NearestNeighbor", **settings)
    before = [step.get_params() for _, step in pipeline.steps[:2]]
    with pytest.raises(TypeError, match=f"^WindowAD hands {named}=None to its window step 'Flatten'") as refused:
        pipeline.fit(_spiked(100))
    assert advice in str(refused.value)
    assert [step.get_params() for _, step in pipeline.steps[:2]] == before
