"""The forecasting, anomaly and classification presets of the search engine: their settings checks,
the scorer, cross-validator, path class and path settings they derive, their data hooks and stages."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.metrics import get_scorer, mean_absolute_error
from sklearn.model_selection import GroupKFold, TimeSeriesSplit
from sklearn.preprocessing import MinMaxScaler, StandardScaler

from divevi_ro_zera.deps.drelm.model_selection import TimeSeriesTrainTestSplit
from divevi_ro_zera.deps.drelm.pipeline.keipreir import TimeSeriesPredictionPipeline
from divevi_ro_zera.deps.drelm.pipeline.munoun import TimeSeriesAnomaly
from divevi_ro_zera.deps.drelm.pipeline.prouvus import TimeSeriesClassificationPipeline
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.time_series.pipeline import Classifier, Forecaster, PredAD
from divevi_ro_zera.deps.drelm.time_series.utils.scorer import _TSPredictScorer

PRED_WIN = "prediction window should be integer"
LOOKBACK = "length of lookback window and feature columns must be identical"
NO_META = "Method add_input_meta_data is not supported for Time Series Pipeline."
NOT_ARRAY = "X is not an instance of numpy array"
FORECAST_KEYS = ["feature_columns", "target_columns", "lookback_win", "pred_win", "store_lookback_history",
                 "time_column"]
CLASSIFY_KEYS = ["feature_columns", "target_columns", "lookback_win", "pred_win", "skip_observation", "time_column",
                 "id_column"]


def is_negated_mae(scorer):
    """The sliding-forecast scorer of the negated mean absolute error."""
    return isinstance(scorer, _TSPredictScorer) and scorer._sign == -1 and scorer._score_func is mean_absolute_error


def is_named_mae(scorer):
    """scikit-learn's "neg_mean_absolute_error" scorer."""
    named = get_scorer("neg_mean_absolute_error")
    return (type(scorer) is type(named) and (scorer._score_func, scorer._sign, scorer._kwargs)
            == (named._score_func, named._sign, named._kwargs))


@pytest.mark.parametrize("settings, error", [
    (dict(), PRED_WIN),                                           # pred_win defaults to None
    (dict(pred_win=1), None),
    (dict(pred_win=0), None),
    (dict(pred_win=True), None),                                  # a bool is an int
    (dict(pred_win=3.0), PRED_WIN),
    (dict(pred_win=np.int64(2)), PRED_WIN),                       # only the interpreter's int
    (dict(pred_win=1, lookback_win=[3, 4], feature_columns=[0, 1]), None),
    (dict(pred_win=1, lookback_win=[3, 4]), LOOKBACK),
    (dict(pred_win=1, lookback_win=7, feature_columns=[0, 1, 2]), None),
    (dict(pred_win=1, lookback_win=(3, 4, 5)), None),             # only lists are measured
    (dict(lookback_win=[3, 4]), PRED_WIN),                        # the pred_win check comes first
])
def test_window_checks_of_the_forecasting_preset_and_none_in_the_anomaly_preset(settings, error):
    settings = {"feature_columns": [0], "target_columns": [0], **settings}
    if error is None:
        assert TimeSeriesPredictionPipeline(**settings).pred_win is settings["pred_win"]
    else:
        with pytest.raises(Exception) as info:
            TimeSeriesPredictionPipeline(**settings)
        assert type(info.value) is Exception and info.value.args == (error,)
    # The anomaly preset checks no window setting.
    anomaly = TimeSeriesAnomaly(**settings)
    assert anomaly._pipeline_init_param["pred_win"] is settings.get("pred_win")
    assert anomaly._pipeline_init_param["lookback_win"] is settings.get("lookback_win")


@pytest.mark.parametrize("preset, extra, cv_type, path_class, keys", [
    (TimeSeriesPredictionPipeline, dict(pred_win=2), TimeSeriesTrainTestSplit, Forecaster, FORECAST_KEYS),
    (TimeSeriesAnomaly, dict(), TimeSeriesSplit, PredAD, FORECAST_KEYS),
    (TimeSeriesClassificationPipeline, dict(), GroupKFold, Classifier, CLASSIFY_KEYS),
])
def test_what_construction_derives(preset, extra, cv_type, path_class, keys):
    features, targets = [0, 1], [1]
    search = preset(features, targets, **extra)
    assert isinstance(search, DrelmPipeline) and search.best_estimator is None and search.best_score is None
    assert type(search.cv) is cv_type and search.cv.get_n_splits() == (1 if cv_type is TimeSeriesTrainTestSplit
                                                                       else 2)
    assert search._pipeline_type is path_class
    settings = search._pipeline_init_param
    assert list(settings) == keys
    assert settings["feature_columns"] is features and settings["target_columns"] is targets
    assert all(settings[key] is getattr(search, key) for key in keys)
    if preset is TimeSeriesClassificationPipeline:
        assert is_named_mae(search.scoring)
        assert [settings[k] for k in ("lookback_win", "pred_win", "time_column", "id_column",
                                      "skip_observation")] == [None, None, None, None, 0]
    else:
        assert is_negated_mae(search.scoring)
        assert settings["store_lookback_history"] is True and settings["time_column"] is None
    if preset is TimeSeriesPredictionPipeline:
        assert search.cv.n_test_size == 10
    if preset is TimeSeriesAnomaly:
        assert [settings[k] for k in ("lookback_win", "pred_win")] == [None, None]


def test_parameters_by_position():
    forecast = TimeSeriesPredictionPipeline([0], [1], 3, 2, 5, False)
    assert [forecast.lookback_win, forecast.pred_win, forecast.time_column, forecast.store_lookback_history] \
        == [3, 2, 5, False]
    anomaly = TimeSeriesAnomaly([0], [1], 3, 2.5, 5, False)
    assert list(anomaly._pipeline_init_param.values()) == [[0], [1], 3, 2.5, False, 5]
    # Here time and id columns come before the window settings.
    classify = TimeSeriesClassificationPipeline([0], [1], 7, 8, 3, 0, 2)
    assert [classify.time_column, classify.id_column, classify.lookback_win, classify.pred_win,
            classify.skip_observation] == [7, 8, 3, 0, 2]
    assert list(classify._pipeline_init_param.values()) == [[0], [1], 3, 0, 2, 7, 8]
    for search in (forecast, anomaly, classify):
        assert clone(search).get_params() == search.get_params()


FOLDS = np.array([[0, 1], [2, 3]])


@pytest.mark.parametrize("preset, cv, replaced", [
    (TimeSeriesPredictionPipeline, 5, False),
    (TimeSeriesPredictionPipeline, 1, True),
    (TimeSeriesPredictionPipeline, 1.0, True),
    (TimeSeriesPredictionPipeline, FOLDS, False),       # an array of folds is not a count
    (TimeSeriesPredictionPipeline, GroupKFold(4), False),
    (TimeSeriesAnomaly, 1, False),                      # the anomaly preset keeps a cv of 1
    (TimeSeriesAnomaly, 5, False),
    (TimeSeriesClassificationPipeline, 1, True),
    (TimeSeriesClassificationPipeline, 5, False),
    (TimeSeriesClassificationPipeline, FOLDS, False),
])
def test_init_execution_params_again_after_changes(preset, cv, replaced):
    search = preset([0], [0], pred_win=1) if preset is not TimeSeriesClassificationPipeline else preset([0], [0])
    default_type = type(search.cv)
    scorer = get_scorer("r2")
    settings_before = search._pipeline_init_param
    search.cv, search.scoring, search.lookback_win = cv, scorer, 4
    assert search._pipeline_init_param is settings_before and settings_before["lookback_win"] is None
    assert search._init_execution_params() is None
    if replaced:
        assert type(search.cv) is default_type and search.cv.get_n_splits() in (1, 2)
    else:
        assert search.cv is cv
    assert search.scoring is scorer                     # a scorer already set is kept
    assert search._pipeline_init_param is not settings_before and search._pipeline_init_param["lookback_win"] == 4
    search.scoring = None
    search._init_execution_params()
    assert (is_named_mae if preset is TimeSeriesClassificationPipeline else is_negated_mae)(search.scoring)


def test_a_failed_check_changes_nothing():
    search = TimeSeriesPredictionPipeline([0], [0], pred_win=1)
    search.cv = 1
    before = (search.cv, search.scoring, search._pipeline_type, search._pipeline_init_param)
    for change in (dict(pred_win=None), dict(pred_win=1, lookback_win=[1, 2])):
        for name, value in change.items():
            setattr(search, name, value)
        with pytest.raises(Exception):
            search._init_execution_params()
        assert (search.cv, search.scoring, search._pipeline_type, search._pipeline_init_param) == before
        assert search._pipeline_init_param is before[3]


def test_scorer_is_set_through_the_engine_and_the_anomaly_preset_skips_the_forecasting_checks():
    seen = []

    class OwnSetter(TimeSeriesPredictionPipeline):
        def set_scoring(self, scoring):
            seen.append(scoring)

    assert is_negated_mae(OwnSetter([0], [0], pred_win=1).scoring) and seen == []

    class Watched(TimeSeriesAnomaly):
        def _init_execution_params(self):
            seen.append((self.lookback_win, self.pred_win, self.cv))
            super()._init_execution_params()

    search = Watched([0], [0], [5, 6, 7], 2.5)
    # First the forecasting preset's defaults, then the caller's settings with cv reset.
    assert seen == [(None, None, None), ([5, 6, 7], 2.5, None)]
    assert type(search.cv) is TimeSeriesSplit


def test_clone_derives_the_settings_anew():
    search = TimeSeriesPredictionPipeline([0], [0], pred_win=1)
    search.pred_win, search.cv = 3, 5
    assert search._pipeline_init_param["pred_win"] == 1      # not until _init_execution_params runs
    copy = clone(search)
    assert copy._pipeline_init_param["pred_win"] == 3 and type(copy.cv) is TimeSeriesTrainTestSplit
    search.pred_win = 2.0
    with pytest.raises(Exception, match=PRED_WIN):
        clone(search)


@pytest.mark.parametrize("preset", [TimeSeriesPredictionPipeline, TimeSeriesAnomaly])
def test_forecasting_presets_take_arrays_and_frames_only(preset):
    search = preset([0], [0], pred_win=1)
    frame = pd.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0]}, index=[7, 3])
    y = object()
    data, labels = search._specialdatatransforms(frame, y)
    assert type(data) is np.ndarray and labels is y
    np.testing.assert_array_equal(data, [[1.0, 3.0], [2.0, 4.0]])
    array, scalar = np.zeros((3, 2)), np.float64(2.5)
    assert search._specialdatatransforms(array, None)[0] is array
    assert search._specialdatatransforms(scalar, None)[0] is scalar
    for data in ([[1.0], [2.0]], frame["a"], None, 3.0):
        with pytest.raises(ValueError) as info:
            search._specialdatatransforms(data, None)
        assert str(info.value) == NOT_ARRAY
    search.set_stages([[("ridge", Ridge())]])
    with pytest.raises(ValueError, match=NOT_ARRAY):
        search.execute([[1.0], [2.0]])
    assert search.best_estimator is None
    with pytest.raises(NotImplementedError) as info:
        search.add_input_meta_data()
    assert info.value.args == (NO_META,)
    with pytest.raises(NotImplementedError):
        search.add_input_meta_data(time_column="t", label_column="y")
    assert search.time_column is None and search.label_column is None


def test_the_classification_preset_keeps_the_engines_hook_and_meta_data():
    search = TimeSeriesClassificationPipeline([1, 2], [0], time_column=0)
    frame = pd.DataFrame(np.arange(12.0).reshape(3, 4))
    data, labels = search._specialdatatransforms(frame, None)
    assert list(data.columns) == [1, 2, 3] and labels is None
    with pytest.raises(AttributeError):
        search._specialdatatransforms(frame.values, None)
    search.add_input_meta_data(id_column=3, label_column=2)
    assert (search.time_column, search.id_column, search.label_column) == (None, 3, 2)
    data, labels = search._specialdatatransforms(frame, None)
    assert list(data.columns) == [0, 1] and list(labels) == [2.0, 6.0, 10.0]
    # The paths keep the settings of the last _init_execution_params.
    assert search._pipeline_init_param["time_column"] == 0 and search._pipeline_init_param["id_column"] is None
    search._init_execution_params()
    assert search._pipeline_init_param["time_column"] is None and search._pipeline_init_param["id_column"] == 3


@pytest.mark.parametrize("preset", [TimeSeriesPredictionPipeline, TimeSeriesAnomaly,
                                    TimeSeriesClassificationPipeline])
def test_add_stages_keeps_earlier_stage_lists(preset):
    search = preset([0], [0], pred_win=1) if preset is not TimeSeriesClassificationPipeline else preset([0], [0])
    first = [[StandardScaler(), MinMaxScaler()], [LinearRegression()]]
    assert search.add_stages(first) is None
    assert len(search.paths) == 2
    search.add_stages([[("ridge", Ridge())]])
    assert [[name for name, _ in path] for path in search.paths] == [
        ["standardscaler", "linearregression"], ["minmaxscaler", "linearregression"], ["ridge"]]
    search.set_stages([[("ridge", Ridge())]])
    assert len(search.paths) == 1
