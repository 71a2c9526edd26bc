"""Inputs and settings the forecasting, classification and prediction-residual pipelines can't use: each error or
warning keeps its first words and says what is accepted."""
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import Classifier, PredAD
from divevi_ro_zera.deps.drelm.time_series.pipeline._forecaster import Forecaster

SERIES = (np.sin(np.arange(80) / 4.0) + 0.05 * np.cos(np.arange(80) * 1.7)).reshape(-1, 1)


LABELS = (SERIES[:, 0] > 0).astype(int)


def _unset_after_fit():
    pipeline = Classifier([("model", LogisticRegression())], feature_columns=[0], target_columns=[0])
    pipeline.fit(SERIES, LABELS)
    pipeline.feature_columns = None
    return pipeline


def test_classifier_without_columns_still_takes_frames():
    frame = pd.DataFrame(SERIES, columns=["v"])
    pipeline = Classifier([("model", LogisticRegression())]).fit(frame, LABELS)
    np.testing.assert_array_equal(pipeline.predict(frame), LogisticRegression().fit(SERIES, LABELS).predict(SERIES))


def pred_ad(**settings):
    return PredAD([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0], target_columns=[0],
                  lookback_win=4, **settings)


@pytest.mark.parametrize("call, kind, starts, mentions", [
    (lambda: pred_ad().fit(SERIES[:, 0]), IndexError, "too many indices for array: array is 1-dimensional",
     "X.reshape(-1, 1)"),
    (lambda: Forecaster([("flatten", Flatten()), ("model", LinearRegression())], lookback_win=4).fit(SERIES),
     TypeError, "unsupported operand type(s) for +: 'NoneType' and 'NoneType'", "feature_columns=[0]"),
    (lambda: Forecaster([("model", LinearRegression())], feature_columns=[0], lookback_win=4).fit(SERIES),
     TypeError, "unsupported operand type(s) for +: 'list' and 'NoneType'", "target_columns of the pipeline"),
    # the classifier refuses at fit, not at its first prediction
    (lambda: Classifier([("model", LogisticRegression())]).fit(SERIES, LABELS), TypeError,
     "unsupported operand type(s) for +: 'NoneType' and 'NoneType'", "feature_columns and target_columns of the "
     "pipeline are not set; give lists of column indices of X, such as feature_columns=[0], target_columns=[0]"),
    (lambda: Classifier([("model", LogisticRegression())], target_columns=[0]).fit(SERIES, LABELS), TypeError,
     "unsupported operand type(s) for +: 'NoneType' and 'list'", "feature_columns of the pipeline are not set"),
    (lambda: _unset_after_fit().predict(SERIES), TypeError,
     "unsupported operand type(s) for +: 'NoneType' and 'list'", "feature_columns of the pipeline are not set"),
])
def test_errors_name_the_cause(call, kind, starts, mentions):
    with pytest.raises(kind) as raised:
        call()
    assert str(raised.value).startswith(starts) and mentions in str(raised.value)


@pytest.mark.parametrize("settings, prediction_type, starts, mentions", [
    ({"scoring_method": "Chi-Sqare"}, "recent", "Wrong option for scoring method 'Chi-Sqare'", "'Q-Score'"),
    ({"scoring_method": "otsu_lable"}, "recent", "Wrong option for scoring method 'otsu_lable'",
     "the residuals themselves"),
    ({"scoring_method": "ostu_label"}, "recent", "Wrong option for scoring method 'ostu_label'", "largest score"),
    ({}, "slidng", "Unsupported prediction type 'slidng'", "['recent', 'sliding', 'batch', 'training']"),
])
def test_misspelt_choices_are_named_in_a_warning(settings, prediction_type, starts, mentions):
    pipeline = pred_ad(**settings)
    with pytest.warns(UserWarning) as seen:  # a scoring method at fit, a prediction type when asked
        pipeline.fit(SERIES[:60]).anomaly_score(SERIES[60:], prediction_type=prediction_type)
    texts = [str(w.message) for w in seen if str(w.message).startswith(starts)]
    assert texts and mentions in texts[0]


@pytest.mark.parametrize("scoring_method", ["Chi-Square", "iid", "otsu_label", "std_traintestshot_label", "max"])
@pytest.mark.parametrize("prediction_type", ["recent", "sliding", "batch"])
def test_known_choices_say_nothing(scoring_method, prediction_type):
    with warnings.catch_warnings():
        warnings.filterwarnings("error", message="(Wrong option|Unsupported prediction)")
        pipeline = pred_ad(scoring_method=scoring_method).fit(SERIES[:60])
        pipeline.anomaly_score(None if prediction_type == "batch" else SERIES[60:], prediction_type=prediction_type)
