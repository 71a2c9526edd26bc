"""The window anomaly pipeline: parameters, steps, fit, training scores and lookback history."""
import numpy as np
import pytest
from sklearn.base import BaseEstimator, clone
from sklearn.ensemble import IsolationForest

from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.preprocessing.transformer import DataStationarizer
from divevi_ro_zera.deps.drelm.time_series import pipeline as package
from divevi_ro_zera.deps.drelm.time_series.pipeline.treisael import WindowAD

from window_ad_steps import Answering, Recorder, Scripted, WindowMean, noisy_series, rolling_mean, window_pipeline


def fails_with(message):
    """Expects a plain ``Exception`` whose one argument starts with ``message`` (what follows names
    the value given and the valid ones)."""
    class Check:
        def __enter__(self):
            self.raises = pytest.raises(Exception)
            self.info = self.raises.__enter__()
            return self.info

        def __exit__(self, *exc):
            handled = self.raises.__exit__(*exc)
            value = self.info.value
            assert type(value) is Exception and len(value.args) == 1 and value.args[0].startswith(message)
            return handled
    return Check()


# ----------------------------------------------------------------- parameters and protocol
def test_defaults_parameters_and_clone():
    pipeline = WindowAD([("model", WindowMean())])
    params = pipeline.get_params(deep=False)
    assert list(params) == sorted(params) and len(params) == 16
    assert params == {
        "steps": pipeline.steps, "feature_columns": None, "target_columns": None, "lookback_win": None,
        "pred_win": 0, "time_column": None, "store_lookback_history": True, "distance_metric": "mse",
        "observation_window": 10, "scoring_method": "iid", "scoring_threshold": 10,
        "scoring_noise_adjustment": None, "reverse_windowing": False, "aggregate_ad_score": False,
        "aggregate_ad_labels": False, "remove_past_ad_score": True}
    copy = clone(window_pipeline(lookback_win=4, scoring_method="std_label", scoring_threshold=2))
    assert copy.get_params(deep=False)["lookback_win"] == 4 and copy.scoring_method == "std_label"
    assert not hasattr(copy, "training_error_")
    with pytest.raises(TypeError):
        WindowAD([("model", WindowMean())], None)
    assert package.WindowAD is WindowAD and "WindowAD" in package.__all__


class Both(WindowMean):
    def decision_function(self, X):
        return -self.anomaly_score(X)


class DecisionOnly(WindowMean):
    anomaly_score = None

    def decision_function(self, X):
        return np.zeros(len(X))


class Neither(BaseEstimator):
    anomaly_score = 3

    def fit(self, X, y=None):
        return self


@pytest.mark.parametrize("detector, chosen", [(Both(), "anomaly_score"), (DecisionOnly(), "decision_function")])
def test_the_scoring_operation_prefers_anomaly_score(detector, chosen):
    pipeline = window_pipeline(detector=detector)
    pipeline._validate_estimator()
    assert pipeline.anomaly_function.__func__ is getattr(type(detector), chosen)
    assert pipeline.anomaly_function.__self__ is detector


def test_a_detector_that_cannot_score_fails_fit_before_any_step_changes():
    flatten = Flatten()
    pipeline = WindowAD([("Flatten", flatten), ("model", Neither())], lookback_win=4, feature_columns=[0],
                        target_columns=[0])
    with fails_with("The Estimator does not have decision_function or an anomaly_score function"):
        pipeline.fit(noisy_series())
    assert flatten.lookback_win == 1 and not hasattr(pipeline, "train_shape_")


def test_new_scoring_settings_take_effect_without_refit():
    pipeline = window_pipeline(lookback_win=3).fit(noisy_series())
    assert pipeline.predict(noisy_series(seed=1)[:5], "sliding").shape == (5,)  # the detector's own signs
    pipeline.set_anomaly_scoring_params("std_label", 2)
    labels = pipeline.predict(noisy_series(seed=1)[:5], "sliding")
    assert labels.shape == (5, 1) and set(labels.ravel()) <= {-1, 1} and labels.dtype.kind == "i"
    with pytest.raises(TypeError):
        pipeline.set_anomaly_scoring_params("std_label")


# ----------------------------------------------------------------- steps
class Columns(BaseEstimator):
    """Records its set_params calls; names a chosen set of parameters."""

    def __init__(self, time_column=None, pred_win=7):
        self.time_column = time_column
        self.pred_win = pred_win

    def set_params(self, **params):
        self.__dict__.setdefault("pushed", []).append(params)
        return super().set_params(**params)


class Final(WindowMean):
    def __init__(self, lookback_win=None):
        self.lookback_win = lookback_win


def test_settings_reach_every_step_and_window_steps_get_horizon_zero():
    columns, flatten, final = Columns(), Flatten(pred_win=3), Final()
    pipeline = WindowAD([("c", columns), ("Flatten", flatten), ("model", final)], lookback_win=4,
                        feature_columns=[0, 1], target_columns=[1], time_column=2, pred_win=5)
    pipeline._set_steps_for_fit()
    assert columns.pushed == [{"time_column": 2}] and columns.pred_win == 7  # not a window step
    assert (flatten.lookback_win, flatten.feature_columns, flatten.target_columns, flatten.time_column,
            flatten.pred_win) == (4, [0, 1], [1], 2, 0)
    assert final.lookback_win == 4  # the last step too


class NoFitTransform(BaseEstimator):
    def fit(self, X, y=None):
        self.fit_args_ = (X, y)
        return self

    def transform(self, X):
        return (X * 2, "ignored target", "extra")


class AsList(BaseEstimator):
    def fit_transform(self, X, y=None):
        return [X]


def test_fit_time_transformation_unpacks_tuples_only():
    X, y = np.arange(6.0).reshape(3, 2), np.arange(3)
    first, recorder = NoFitTransform(), Recorder()
    pipeline = WindowAD([("a", first), ("b", recorder), ("model", WindowMean())])
    assert np.array_equal(pipeline._forward_fit_data_transformation(X, y), X * 2)
    assert first.fit_args_[1] is y and recorder.seen[0][2] == "ignored target"
    listed = WindowAD([("a", AsList()), ("model", WindowMean())])._forward_fit_data_transformation(X)
    assert isinstance(listed, list)
    assert WindowAD([("model", WindowMean())])._forward_fit_data_transformation(X) is X


# ----------------------------------------------------------------- fit and training scores
def test_training_scores_are_the_window_means_on_the_rows_where_windows_end():
    # Outside reference: the trailing mean of the rows of each window.
    x = noisy_series()
    pipeline = window_pipeline(lookback_win=5)
    assert pipeline.fit(x) is pipeline
    np.testing.assert_allclose(pipeline.training_error_[:, 0], rolling_mean(x[:, 0], 5), rtol=1e-12)
    assert pipeline.train_shape_ == x.shape and pipeline.training_error_.shape == (120, 1)
    assert pipeline.steps[-1][1].fitted_on_.shape == (116, 5)


def test_training_scores_of_a_wrapped_forest_match_scikit_learn_on_hand_cut_windows():
    x = noisy_series()
    model = GeneralizedAnomalyModel(IsolationForest(random_state=0), predict_function="decision_function")
    pipeline = WindowAD([("Flatten", Flatten()), ("m", model)], feature_columns=[0], target_columns=[0],
                        lookback_win=6).fit(x)
    windows = np.lib.stride_tricks.sliding_window_view(x[:, 0], 6)
    expected = -IsolationForest(random_state=0).fit(windows).decision_function(windows)
    np.testing.assert_allclose(pipeline.training_error_[5:, 0], expected, rtol=1e-12)
    assert np.isnan(pipeline.training_error_[:5]).all()


@pytest.mark.parametrize("detector, expected", [
    (Scripted(training=np.arange(8.0)), np.r_[[np.nan] * 2, np.arange(8.0)].reshape(-1, 1)),   # its own scores
    (Scripted(scores=np.ones(8), training=None), np.r_[[np.nan] * 2, np.ones(8)].reshape(-1, 1)),  # None: scored
    (Answering(scores=np.ones(8)), np.r_[[np.nan] * 2, np.ones(8)].reshape(-1, 1)),
    (Scripted(training=np.arange(10.0)), np.arange(10.0).reshape(-1, 1)),                       # one per row
    (Scripted(training=np.ones((8, 2))), np.r_[np.full((2, 2), np.nan), np.ones((8, 2))]),      # k columns
    (Scripted(training=np.zeros(0)), np.full((10, 1), np.nan)),                                # empty, no fallback
])
def test_training_score_alignment(detector, expected):
    pipeline = WindowAD([("r", Recorder()), ("model", detector)], lookback_win=3, store_lookback_history=False)
    pipeline.fit(np.arange(10.0).reshape(-1, 1), y=np.arange(10))
    np.testing.assert_array_equal(pipeline.training_error_, expected)
    assert pipeline.steps[0][1].seen[0][2] is not None  # y reaches the transformers
    assert detector.calls[0][2] is None                  # the detector is fitted on Xt alone
    scored_in_fit = [c for c in detector.calls if c[0] == "anomaly_score"]
    assert bool(scored_in_fit) == (isinstance(detector, Answering) and not isinstance(detector, Scripted)
                                   or detector.training is None)
    assert not hasattr(pipeline, "lookback_data_X_")


def test_more_scores_than_rows_fail_fit():
    with pytest.raises(ValueError):
        WindowAD([("model", Scripted(training=np.ones(5)))], lookback_win=2,
                 store_lookback_history=False).fit(np.ones((3, 1)))


# ----------------------------------------------------------------- lookback history
def test_history_rows_are_a_copy_of_the_last_training_rows():
    x = noisy_series()
    pipeline = window_pipeline(lookback_win=5).fit(x)
    kept = x[-4:].copy()
    x[-1] = 99.0  # the caller reuses its array
    np.testing.assert_array_equal(pipeline.lookback_data_X_, kept)
    short = WindowAD([("r", Recorder()), ("model", WindowMean())], lookback_win=5).fit(x[:3])
    assert short.lookback_data_X_.shape == (3, 1)
    one = window_pipeline(lookback_win=1).fit(x)
    new = x[:4]
    assert one.lookback_data_X_ is None and one._add_lookback_history_to_X(new) is new


def test_history_in_front_of_new_rows_and_the_keywords_steps_declare():
    recorder = Recorder()
    pipeline = WindowAD([("r", recorder), ("model", WindowMean())], lookback_win=3)
    pipeline.fit(np.arange(10.0).reshape(-1, 1))
    joined = pipeline._add_lookback_history_to_X(np.zeros((4, 1)))
    assert joined.shape == (6, 1) and np.array_equal(joined[:2, 0], [8.0, 9.0])
    pipeline.anomaly_score(np.zeros((4, 1)), prediction_type="sliding")
    assert recorder.seen[-1][2:] == (True, 2)
    pipeline.anomaly_score(np.zeros((4, 1)), prediction_type="batch")
    assert recorder.seen[-1][2:] == (False, 0)


class OnlyLookback(BaseEstimator):
    def transform(self, X, lookback_win=None):
        self.got_ = lookback_win
        X[:] = -1.0  # changes its input in place
        return X


class Open(BaseEstimator):
    def transform(self, X, **options):
        self.got_ = options
        return X


def test_predict_time_transformation_passes_declared_keywords_on_a_copy():
    only, open_ = OnlyLookback(), Open()
    pipeline = WindowAD([("a", only), ("b", open_), ("model", WindowMean())])
    X = np.ones((3, 1))
    pipeline._forward_data_transformation(X, True, 2)
    assert only.got_ == 2 and open_.got_ == {} and (X == 1.0).all()
    copy = WindowAD([("model", WindowMean())])._forward_data_transformation(X, False, 0)
    assert copy is not X and np.array_equal(copy, X)


@pytest.mark.parametrize("store", [True, False])
def test_refused_history_inputs(store):
    pipeline = window_pipeline(lookback_win=3, store_lookback_history=store)
    import pandas as pd
    with fails_with("X needs to be a numpy array"):
        pipeline._add_lookback_history_to_X(pd.DataFrame(np.ones((2, 1))))
    if not store:
        with fails_with("Lookback information is not stored inside model"):
            pipeline._add_lookback_history_to_X(np.ones((2, 1)))
        with fails_with("Lookback information is not stored inside model"):
            pipeline._store_lookback_history_X(np.ones((2, 1)))


def test_a_one_row_window_with_history_through_the_stationariser_scores_like_a_batch():
    # No history rows are put in front, so the stationariser is told so (not "appended, 0 rows").
    x = noisy_series(200) + np.arange(200).reshape(-1, 1) * 0.05
    pipeline = WindowAD([("DataStationarizer", DataStationarizer()), ("Flatten", Flatten()),
                         ("model", WindowMean())], feature_columns=[0], target_columns=[0], lookback_win=1)
    pipeline.fit(x[:150])
    new = x[150:]
    sliding = pipeline.anomaly_score(new, prediction_type="sliding")
    np.testing.assert_allclose(sliding, pipeline.anomaly_score(new, prediction_type="batch")[:, 0])
    assert pipeline.anomaly_score(new, prediction_type="recent") == pytest.approx(sliding[-1:])


def test_a_fitted_pipeline_pickles_whole():
    import pickle
    x = noisy_series()
    pipeline = window_pipeline(lookback_win=4, scoring_method="std_label", scoring_threshold=2).fit(x[:90])
    copy = pickle.loads(pickle.dumps(pipeline))
    assert type(copy).__module__ == "divevi_ro_zera.deps.drelm.time_series.pipeline.treisael"
    assert copy.anomaly_function.__self__ is copy.steps[-1][1]
    np.testing.assert_array_equal(copy.predict(x[90:], "sliding"), pipeline.predict(x[90:], "sliding"))


def test_scikit_learn_detectors_warn_and_rank_spikes_first_once_wrapped():
    """A bare IsolationForest scores normal windows high (its decision_function): fit says so;
    wrapped with score_sign -1 the spikes rank first."""
    from sklearn.ensemble import IsolationForest
    from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
    from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
    rng = np.random.default_rng(3)
    x = np.sin(np.arange(300) / 6.0) + 0.05 * rng.normal(size=300)
    spikes = [80, 170, 250]
    x[spikes] += 4.0
    X = x.reshape(-1, 1)

    def pipeline(model):
        return WindowAD([("Flatten", Flatten()), ("model", model)], feature_columns=[0], target_columns=[0],
                        lookback_win=1, scoring_method="iid")
    with pytest.warns(UserWarning, match="decision_function is high for normal windows"):
        bare = pipeline(IsolationForest(random_state=0)).fit(X)
    wrapped = pipeline(GeneralizedAnomalyModel(IsolationForest(random_state=0), predict_function="decision_function",
                                               score_sign=-1)).fit(X)
    assert set(np.argsort(wrapped.training_error_.ravel())[-3:]) == set(spikes)
    assert set(np.argsort(bare.training_error_.ravel())[:3]) == set(spikes)  # the bare scores rank them last
