"""The anomaly job's dispatch, result record and runners."""
from collections import Counter

import numpy as np
import pandas as pd
import pytest
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.deps.drelm.time_series import zemeil
from divevi_ro_zera.deps.drelm.time_series.utils.types import (
    AnomalyAlgorithmType, AnomalyExecutionModeType, AnomalyScoringAlgorithmType, AnomalyScoringPredictionType,
    ReconstructADAlgorithmType, RelationshipADAlgorithmType, TSPDAGType, WindowADAlgorithmType)
from zemeil_data import hourly

COLUMNS = dict(feature_columns=["value", "other"], target_columns=["value"], time_column="time")
SCORING = list(AnomalyScoringAlgorithmType)


def runner_returning(result, calls):
    def runner(**kwargs):
        calls.append(kwargs)
        return result
    return runner


THREE = {"predictions": [np.float64(1), np.float64(-1), np.float64(1)],
         "anomaly_score": [np.float64(0.5), np.float64(9.0), np.float64(0.1)],
         "anomaly_threshold": np.array([[1.0, 2.0], [1.5, 2.5], [1.0, 2.0]]),
         "timestamps": np.array(["a", "b", "c"]), "lookback_win": 12, "model_summary": "[]",
         "num_pipelines_explored": 7, "num_pipelines_finished": 5}


@pytest.mark.parametrize("scoring, from_service, keys", [
    (AnomalyScoringAlgorithmType.IID, True, ["anomaly_score"]),
    (AnomalyScoringAlgorithmType.IID, False, ["anomaly_score"]),
    (AnomalyScoringAlgorithmType.CHISQUARE, True, ["anomaly_score", "anomaly_label"]),
    (AnomalyScoringAlgorithmType.CHISQUARE, False, ["anomaly_score", "anomaly_label", "anomaly_threshold"]),
])
def test_result_record_holds_one_entry_per_prediction(monkeypatch, scoring, from_service, keys):
    calls = []
    monkeypatch.setattr(zemeil, "run_timeseries_windowad", runner_returning(THREE, calls))
    record = zemeil.zemeil_wrapper(hourly(120), **COLUMNS, algorithm_type=AnomalyAlgorithmType.WINDOWAD,
                                   lookback_win=4, scoring_method=scoring, from_service=from_service)
    assert list(record) == ["run_time", "lookback_window", "model_summary", "num_pipelines_explored",
                            "num_pipelines_finished", "result"]
    assert float(record["run_time"]) >= 0 and "." in record["run_time"]
    assert (record["lookback_window"], record["num_pipelines_explored"], record["num_pipelines_finished"]) == \
        ("12", 7, 5)
    assert [entry["timestamp"] for entry in record["result"]] == ["a", "b", "c"]
    second = record["result"][1]["value"]
    assert list(second) == keys
    assert second["anomaly_score"] == [9.0]
    if "anomaly_threshold" in keys:
        assert second["anomaly_label"] == [-1.0] and second["anomaly_threshold"] == [1.5, 2.5]
    assert list(calls[0]) == ["train_data", "test_data", "time_column", "feature_columns", "target_columns",
                              "lookback_win", "observation_window", "scoring_method", "scoring_threshold",
                              "prediction_type", "return_threshold", "anomaly_estimator"]


def test_refusal_of_a_runner_gives_the_failed_run_record(monkeypatch):
    message = "RelationshipAD requires Anomaly Scoring Method to be IID"
    record = zemeil.zemeil_wrapper(hourly(120), **COLUMNS, algorithm_type=AnomalyAlgorithmType.RELATIONSHIPAD,
                                   lookback_win=4)
    assert record == {"run_time": "na", "lookback_window": "na", "model_summary": "na",
                      "num_pipelines_explored": "na", "num_pipelines_finished": "na", "result": "na",
                      "error": message}


@pytest.mark.parametrize("member, count", [(AnomalyAlgorithmType.PREDAD, 1), (AnomalyAlgorithmType.DEEPAD, 5)])
def test_prediction_families_fix_the_number_of_estimators(monkeypatch, member, count):
    calls = []
    empty = dict(THREE, predictions=[], timestamps=[])
    monkeypatch.setattr(zemeil, "run_timeseries_deepad", runner_returning(empty, calls))
    record = zemeil.zemeil_wrapper(hourly(120), **COLUMNS, algorithm_type=member, num_estimators=7, lookback_win=4)
    assert record["result"] == [] and calls[0]["num_estimators"] == count
    assert "anomaly_estimator" not in calls[0] and calls[0]["anomaly_prediction_type"] is \
        AnomalyScoringPredictionType.RECENT


def test_runner_failures_and_unknown_algorithms_are_error_records(monkeypatch, capsys):
    def failing(**kwargs):
        raise ValueError("the model did not fit")

    monkeypatch.setattr(zemeil, "run_timeseries_windowad", failing)
    assert zemeil.zemeil_wrapper(hourly(120), **COLUMNS, algorithm_type=AnomalyAlgorithmType.WINDOWAD,
                                 lookback_win=4) == {"error": "Error during training: the model did not fit."}
    assert "ValueError: the model did not fit" in capsys.readouterr().out
    assert zemeil.zemeil_wrapper(hourly(120), **COLUMNS, algorithm_type="WindowAD", lookback_win=4) == {
        "error": "Provided algorithm type WindowAD is not accepted. Accepted values are "
                 "['DEEPAD', 'WINDOWAD', 'PREDAD', 'RELATIONSHIPAD', 'RECONSTRUCTAD']"}


@pytest.mark.parametrize("split, prediction", [(30, AnomalyScoringPredictionType.SLIDING),
                                               (0.1, AnomalyScoringPredictionType.RECENT)])
def test_a_window_run_on_a_test_part_shorter_than_its_window_names_the_rows_of_the_test_part(split, prediction,
                                                                                            capsys):
    """300 rows, of which the split leaves 30 to score: the window of 40 rows does not fit in them,
    and the size the refusal names is theirs, not the data's."""
    record = zemeil.zemeil_wrapper(hourly(300), **COLUMNS, execution_mode=AnomalyExecutionModeType.STREAM,
                                   train_test_split_ratio=split, algorithm_type=AnomalyAlgorithmType.WINDOWAD,
                                   lookback_win=40, prediction_type=prediction)
    assert record == {"error": "Error during training: sum of history window size (40) and prediction window "
                               "size(0) and skip observations (0) should be less than data set size(30)."}
    capsys.readouterr()
    fits = zemeil.zemeil_wrapper(hourly(300), **COLUMNS, execution_mode=AnomalyExecutionModeType.STREAM,
                                 train_test_split_ratio=split, algorithm_type=AnomalyAlgorithmType.WINDOWAD,
                                 lookback_win=30, prediction_type=prediction)
    assert "error" not in fits and fits["lookback_window"] == "30"


def test_summary_text_is_one_line_without_blanks():
    pipeline = Pipeline([("my scaler", StandardScaler(with_mean=False)), ("second", "a text step")])
    assert zemeil.get_sklearn_str_repr(pipeline) == \
        "[('myscaler',StandardScaler(with_mean=False)),('second','atextstep'),]"

    class Long:
        def __repr__(self):
            return "Long(a=1,\n\tb=2)"
    assert zemeil.get_sklearn_str_repr(Pipeline([("long", Long())])) == "[('long',Long(a=1,b=2)),]"

    class Empty:
        steps = []
    assert zemeil.get_sklearn_str_repr(Empty()) == "[]"


# --------------------------------------------------------------- timestamps of the runners
class Recording:
    """A pipeline double: records its calls, scores every scored row (or ``scores`` points)."""

    def __init__(self, scores=None):
        self.scores = scores
        self.steps = [("first", self), ("second", "model")]
        self.calls = []
        self.feature_columns = None
        self.lookback_win = None

    def fit(self, X, y=None):
        self.calls.append(("fit", X))
        self.training_rows = len(X)
        return self

    def _count(self, X):
        return self.scores if self.scores is not None else (self.training_rows if X is None else len(X))

    def predict(self, X, prediction_type=None):
        self.calls.append(("predict", X, prediction_type))
        return np.ones(self._count(X))

    def set_anomaly_scoring_params(self, scoring_method, scoring_threshold):
        self.calls.append(("set", scoring_method, scoring_threshold))

    def anomaly_score(self, X, return_threshold=False, prediction_type=None):
        scores = np.arange(self._count(X), dtype=float)
        return (scores, scores + 1) if return_threshold else scores

    def __repr__(self):
        return "Recording()"


def frames(train_rows=100, test_rows=20):
    frame = hourly(train_rows + test_rows, fmt=None)
    return frame.iloc[:train_rows].copy(), frame.iloc[train_rows:].copy(), frame["time"].astype(str).to_numpy()


@pytest.mark.parametrize("prediction, scoring, scores, expected", [
    (AnomalyScoringPredictionType.RECENT, AnomalyScoringAlgorithmType.CONTEXTUAL_ANOMALY, 30, slice(90, 120)),
    (AnomalyScoringPredictionType.SLIDING, AnomalyScoringAlgorithmType.CHISQUARE, 30, slice(100, 120)),
    (AnomalyScoringPredictionType.BATCH, AnomalyScoringAlgorithmType.CHISQUARE, None, slice(0, 100)),
    (AnomalyScoringPredictionType.RECENT, AnomalyScoringAlgorithmType.CHISQUARE, 0, slice(0, 0)),
])
@pytest.mark.parametrize("family", ["window", "reconstruct"])
def test_runners_report_the_times_of_the_scored_rows(monkeypatch, family, prediction, scoring, scores, expected):
    pipeline = Recording(scores)
    train, test, times = frames()
    if family == "window":
        monkeypatch.setattr(zemeil, "get_windowad_anomaly_estimator", lambda **kwargs: pipeline)
        result = zemeil.run_timeseries_windowad(train, test, "time", ["other", "value"], ["value"],
                                                scoring_method=scoring, prediction_type=prediction,
                                                data_stationarizer=False)
    else:
        monkeypatch.setattr(zemeil, "get_reconstructad_anomaly_estimator", lambda **kwargs: pipeline)
        result = zemeil.run_timeseries_reconstructAD(train, test, ["other", "value"], ["value"], time_column="time",
                                                     scoring_method=scoring, prediction_type=prediction)
        assert result["model_summary"] == "[('first',Recording()),('second','model'),]"
    assert list(result["timestamps"]) == list(times[expected])
    assert list(result) == ["run_time", "anomaly_score", "anomaly_threshold", "predictions", "lookback_win",
                            "timestamps", "model_summary", "num_pipelines_explored", "num_pipelines_finished"]
    assert pipeline.calls[1][2] == prediction.value and (pipeline.calls[1][1] is None) == (
        prediction is AnomalyScoringPredictionType.BATCH)


def test_window_runner_positions_and_the_builders_arguments(monkeypatch):
    seen = {}

    def build(**kwargs):
        seen.update(kwargs)
        return Recording()

    monkeypatch.setattr(zemeil, "get_windowad_anomaly_estimator", build)
    train, test, _ = frames()
    result = zemeil.run_timeseries_windowad(train, test, "time", ["other", "value"], ["value"], return_threshold=False)
    assert seen == {"anomaly_estimator": "IsolationForest", "lookback_win": None, "target_columns": [1],
                    "time_column": 0, "scoring_method": "Chi-Square", "observation_window": 10,
                    "scoring_threshold": 10}
    assert "anomaly_threshold" not in result and result["lookback_win"] is None
    assert list(train.columns) == ["time", "value", "other"]  # the caller's frame keeps its columns


def test_reconstruction_cnn_rule(monkeypatch):
    class Failing(Recording):
        def fit(self, X, y=None):
            raise RuntimeError("shapes")

    monkeypatch.setattr(zemeil, "get_reconstructad_anomaly_estimator", lambda **kwargs: Failing())
    train, test, _ = frames()
    with pytest.raises(Exception, match="^Lookback window not compatible with input dim of CNN$"):
        zemeil.run_timeseries_reconstructAD(train, test, ["value"], ["value"], time_column="time",
                                            anomaly_estimator=ReconstructADAlgorithmType.CNN)
    with pytest.raises(RuntimeError, match="shapes"):
        zemeil.run_timeseries_reconstructAD(train, test, ["value"], ["value"], time_column="time")


def test_relationship_runner_accepts_only_iid(monkeypatch):
    built = []
    monkeypatch.setattr(zemeil, "get_relationshipad_anomaly_estimator", lambda **kwargs: built.append(kwargs))
    train, test, _ = frames()
    refusal = {"error": "RelationshipAD requires Anomaly Scoring Method to be IID"}
    assert zemeil.run_timeseries_relationshipAD(train, test, ["value"], ["value"], "time",
                                                scoring_method=AnomalyScoringAlgorithmType.CHISQUARE) == refusal
    assert zemeil.run_timeseries_relationshipAD(train, test, ["value"], ["value"], "time", scoring_method="iid") == \
        refusal
    assert built == []


@pytest.mark.parametrize("lookback", [None, 6])
@pytest.mark.parametrize("prediction", [AnomalyScoringPredictionType.SLIDING, AnomalyScoringPredictionType.BATCH])
def test_relationship_runner_with_and_without_a_window(lookback, prediction):
    frame = hourly(240, spikes=(230,), fmt=None)
    train, test = frame.iloc[:200].copy(), frame.iloc[200:].copy()
    result = zemeil.run_timeseries_relationshipAD(train, test, ["value", "other"], ["value"], "time",
                                                  lookback_win=lookback, prediction_type=prediction)
    assert result["lookback_win"] == lookback
    scores = np.asarray(result["anomaly_score"], dtype=float)
    assert scores.shape[0] == (40 if prediction is AnomalyScoringPredictionType.SLIDING else 200)
    assert len(result["timestamps"]) == scores.shape[0]
    if prediction is AnomalyScoringPredictionType.SLIDING:
        assert int(np.nanargmax(scores.reshape(40, -1).max(axis=1))) == 30  # the spike


# --------------------------------------------------------------- whole jobs on real pipelines
FAMILIES = [
    (AnomalyAlgorithmType.WINDOWAD, {"anomaly_estimator": WindowADAlgorithmType.ISOLATION_FOREST}),
    (AnomalyAlgorithmType.RECONSTRUCTAD, {"anomaly_estimator": ReconstructADAlgorithmType.DNN_AE}),
    # No search budget: under load a timed search may finish no pipeline at all.
    (AnomalyAlgorithmType.PREDAD, {"dag_type": TSPDAGType.ML, "total_execution_time": -1, "n_jobs": 1}),
]


@pytest.mark.parametrize("scoring", SCORING, ids=[m.name for m in SCORING])
@pytest.mark.parametrize("family, settings", FAMILIES, ids=[f[0].name for f in FAMILIES])
def test_every_scoring_method_gives_one_threshold_per_scored_point(family, settings, scoring):
    data = hourly(240, spikes=(230,))
    record = zemeil.zemeil_wrapper(data, execution_mode=AnomalyExecutionModeType.STREAM, train_test_split_ratio=40,
                                   **COLUMNS, algorithm_type=family, lookback_win=6, scoring_method=scoring,
                                   prediction_type=AnomalyScoringPredictionType.SLIDING,
                                   scoring_threshold=0.05 if scoring is AnomalyScoringAlgorithmType.QSCORE else 10,
                                   **settings)
    assert "error" not in record, record
    assert record["result"], record
    for entry in record["result"]:
        assert entry["value"]["anomaly_score"] and all(np.isscalar(v) for v in entry["value"]["anomaly_score"])
        if scoring is not AnomalyScoringAlgorithmType.IID:
            assert len(entry["value"]["anomaly_threshold"]) >= 1


@pytest.mark.parametrize("model", list(RelationshipADAlgorithmType))
def test_relationship_models_score_every_test_row(model):
    record = zemeil.zemeil_wrapper(hourly(240, spikes=(230,)), train_test_split_ratio=40, **COLUMNS,
                                   algorithm_type=AnomalyAlgorithmType.RELATIONSHIPAD, lookback_win=6,
                                   scoring_method=AnomalyScoringAlgorithmType.IID,
                                   prediction_type=AnomalyScoringPredictionType.SLIDING, anomaly_estimator=model)
    assert "error" not in record, record
    assert len(record["result"]) == 40
    scores = [max(entry["value"]["anomaly_score"]) for entry in record["result"]]
    assert int(np.argmax(scores)) == 30  # the spike


@pytest.mark.parametrize("model", list(ReconstructADAlgorithmType))
def test_every_auto_encoder_fits_and_scores(model):
    record = zemeil.zemeil_wrapper(hourly(240), execution_mode=AnomalyExecutionModeType.BATCH, **COLUMNS,
                                   algorithm_type=AnomalyAlgorithmType.RECONSTRUCTAD, lookback_win=6,
                                   prediction_type=AnomalyScoringPredictionType.BATCH, anomaly_estimator=model)
    assert "error" not in record, record
    assert record["result"] and model.value in record["model_summary"]


def test_cnn_with_an_odd_window_is_refused_with_its_own_message():
    record = zemeil.zemeil_wrapper(hourly(240), **COLUMNS, algorithm_type=AnomalyAlgorithmType.RECONSTRUCTAD,
                                   lookback_win=5, anomaly_estimator=ReconstructADAlgorithmType.CNN)
    assert record == {"error": "Error during training: Lookback window not compatible with input dim of CNN."}


ELEVEN = ["X", "feature_columns", "target_columns", "lookback_win", "pred_win", "dag_type", "total_execution_time",
          "execution_type", "store_lookback_history", "num_estimators", "n_jobs"]


def eleven_keywords(seen):
    def search(X, feature_columns, target_columns, lookback_win, pred_win, dag_type, total_execution_time,
               execution_type, store_lookback_history, num_estimators, n_jobs):
        seen.extend(sorted(name for name in locals() if name != "seen"))
        return [], []
    return search


def taking_ends(seen):
    def search(X, feature_columns, target_columns, lookback_win, pred_win, dag_type, total_execution_time,
               execution_type, store_lookback_history, num_estimators, n_jobs, ends=None):
        seen.extend(sorted(name for name in locals() if name != "seen"))
        ends.update(failed=2)
        return [], [(None, np.nan), (None, np.nan)]
    return search


def any_keywords(seen):
    def search(**keywords):
        seen.extend(sorted(keywords))
        keywords["ends"].update(failed=2)
        return [], [(None, np.nan), (None, np.nan)]
    return search


ALL_FAILED = "no pipeline finished: all 2 explored failed (their errors are logged as warnings)"


@pytest.mark.parametrize("substitute, keywords, message", [
    # a search function of the eleven keywords: called with them; it tried nothing, and the error says so
    (eleven_keywords, ELEVEN, "no pipeline was started: the search ended without trying one (search budget 240 s)"),
    # one that takes ends= (by name or through **kwargs) gets it and reports how its paths ended
    (taking_ends, ELEVEN + ["ends"], ALL_FAILED),
    (any_keywords, ELEVEN + ["ends"], ALL_FAILED),
])
def test_the_search_function_is_given_ends_only_when_it_takes_it(monkeypatch, substitute, keywords, message):
    seen = []
    monkeypatch.setattr(zemeil, "generate_tsp_models", substitute(seen))
    times = pd.date_range("2021-01-01", periods=40, freq="h")
    frame = pd.DataFrame({"t": times, "x": np.sin(np.arange(40.0))})
    with pytest.raises(zemeil.NoPipelineFinished) as raised:
        zemeil.run_timeseries_deepad(frame.iloc[:30].copy(), frame.iloc[30:].copy(), ["x"], ["x"], "t", lookback_win=5)
    assert seen == sorted(keywords) and str(raised.value) == message


@pytest.mark.parametrize("budget, message", [
    (30, "no pipeline was started: the search ended without trying one (search budget 30 s)"),
    (-1, "no pipeline was started: the search ended without trying one"),
])
def test_a_search_that_tried_nothing_is_not_said_to_have_explored(budget, message):
    assert str(zemeil.NoPipelineFinished(0, budget, Counter())) == message
