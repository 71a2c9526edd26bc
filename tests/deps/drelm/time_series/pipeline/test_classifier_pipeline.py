"""The time-series classification pipeline."""
import numpy as np
import pytest
from sklearn.base import clone
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score, get_scorer, mean_absolute_error

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import Classifier, Forecaster

from pipeline_steps import Final, NoFitTransform, Plain, Widenable

TABLE = np.arange(12).reshape(4, 3)
LABELS = np.array([0, 1, 1, 0])


class Settings(Plain):
    """A step naming feature_columns, target_columns and skip_observation; records set_params calls."""

    def __init__(self, feature_columns=None, target_columns=None, skip_observation=5):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.skip_observation = skip_observation

    def set_params(self, **params):
        self.__dict__.setdefault("pushed", []).append(params)
        return super().set_params(**params)


def test_defaults():
    a, b = Classifier([("m", Final())]), Classifier(steps=[("m", Final())])
    for name in ("feature_columns", "target_columns", "time_column", "id_column", "lookback_win", "pred_win"):
        assert getattr(a, name) is None
    assert a.skip_observation == 0 and a.scoring is b.scoring
    assert a.scoring._sign == -1 and a.scoring._score_func is mean_absolute_error
    assert set(a.get_params(deep=False)) == {"steps", "feature_columns", "target_columns", "time_column",
                                             "id_column", "lookback_win", "pred_win", "skip_observation", "scoring"}
    with pytest.raises(TypeError):
        Classifier([("m", Final())], [0])
    assert clone(Classifier([("m", Final())], lookback_win=3)).lookback_win == 3
    assert a.set_scoring("accuracy") is None and a.scoring == "accuracy"


def test_check_X_matches_the_forecaster():
    c = Classifier([("m", Final())], feature_columns=[0], target_columns=[2, 0])
    f = Forecaster([("m", Final())], feature_columns=[0], target_columns=[2, 0])
    checked = c._check_X(TABLE)
    assert checked.dtype == object and TABLE.dtype.kind == "i"
    assert [type(v) for v in checked[0]] == [float, int, float]
    np.testing.assert_array_equal(checked, f._check_X(TABLE))
    for given in ([1, 2], {"a": 1}, None):
        assert c._check_X(given) is given


def test_settings_push():
    window, settings, plain, final = Widenable(), Settings(), Plain(), Final()
    c = Classifier([("w", window), ("s", settings), ("p", plain), ("m", final)], feature_columns=[1],
                   target_columns=[2], lookback_win=4)
    c._set_steps_for_fit()
    assert window.lookback_win == 4 and window.feature_columns == [1]
    assert settings.pushed == [{"feature_columns": [1], "target_columns": [2], "skip_observation": 0}]
    assert list(settings.pushed[0]) == ["feature_columns", "target_columns", "skip_observation"]
    assert final.target_columns == [2]
    c.target_columns = None
    c._set_steps_for_fit()
    assert settings.target_columns is None


@pytest.mark.parametrize("answer, expected_x, expected_y", [
    (lambda X, y: (X + 1, y * 2), TABLE + 1, LABELS * 2),
    (lambda X, y: X + 1, TABLE + 1, LABELS),
])
def test_forward_pass(answer, expected_x, expected_y):
    second = Plain()
    xt, yt = Classifier([("a", Plain().answering(answer)), ("b", second), ("m", Final())]) \
        ._forward_fit_data_transformation(TABLE, LABELS)
    np.testing.assert_array_equal(xt, expected_x)
    np.testing.assert_array_equal(yt, expected_y)
    np.testing.assert_array_equal(second.calls[0][1][0], expected_x)


def test_forward_pass_with_list_results_and_steps_without_fit_transform():
    xt, yt = Classifier([("a", Plain().answering(lambda X, y: [X, y])), ("m", Final())]) \
        ._forward_fit_data_transformation(TABLE, LABELS)
    assert isinstance(xt, list) and yt is LABELS
    step = NoFitTransform()
    xt, yt = Classifier([("a", step), ("m", Final())])._forward_fit_data_transformation(TABLE, LABELS)
    np.testing.assert_array_equal(xt, TABLE * 2)
    assert step.fitted_with[0] is TABLE
    xt, yt = Classifier([("m", Final())])._forward_fit_data_transformation(TABLE, LABELS)
    assert xt is TABLE and yt is LABELS


def test_fit_predict_and_score_with_recording_steps():
    first, final = Plain(), Final().answering(lambda X: np.zeros(len(X)))
    c = Classifier([("first", first), ("m", final)], feature_columns=[0], target_columns=[1])
    assert c.fit(TABLE, LABELS) is c
    assert first.calls[0][1][0] is TABLE and final.fits[0][0] is TABLE
    c.predict(TABLE + 3)
    # predict fits the earlier steps again, on its own converted data and without labels.
    assert first.names() == ["fit_transform", "fit_transform"]
    assert first.calls[1][1][0].dtype == object and first.calls[1][1][1] is None
    assert len(final.fits) == 1 and final.predictions[0].dtype == object
    seen = {}
    c.set_scoring(get_scorer("neg_mean_absolute_error"))
    c.scoring._score_func = lambda y_true, y_pred, **options: seen.update(options) or 0.25
    assert c.score(TABLE, LABELS) == -0.25 and seen == {}
    c.score(TABLE, LABELS, sample_weight=np.ones(4))
    assert list(seen) == ["sample_weight"]


def test_only_a_final_step():
    final = Final()
    c = Classifier([("m", final)], feature_columns=[0], target_columns=[1]).fit(TABLE, LABELS)
    assert final.fits[0][0] is TABLE
    c.predict(TABLE)
    assert final.predictions[0].dtype == object


@pytest.mark.filterwarnings("error::sklearn.exceptions.DataConversionWarning")  # one label column goes as a vector
def test_windowed_classification_against_logistic_regression_on_the_windows():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(80, 2))
    y = (X[:, 0] + X[:, 1] > 0).astype(int).reshape(-1, 1)
    c = Classifier([("windows", Flatten(mode="classification")), ("model", LogisticRegression())],
                   feature_columns=[0, 1], target_columns=[0], lookback_win=3, pred_win=0,
                   scoring=get_scorer("accuracy"))
    c.fit(X, y)
    windows = np.lib.stride_tricks.sliding_window_view(X, 3, axis=0).transpose(0, 2, 1).reshape(78, -1)
    labels = y[2:, 0]
    reference = LogisticRegression().fit(windows, labels)
    np.testing.assert_array_equal(c.predict(X), reference.predict(windows))
    # The score compares the window labels of the steps (not the y given) with the predictions.
    assert c.score(X, y) == accuracy_score(labels, reference.predict(windows))
