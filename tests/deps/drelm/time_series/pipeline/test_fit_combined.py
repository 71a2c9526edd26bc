"""fit_predict and fit_transform of the pipelines whose fit prepares windows, history or stages
of its own: the same as fit, then predict (or transform)."""
import numpy as np
import pytest
from sklearn.linear_model import LinearRegression, LogisticRegression
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import DeepAD, PredAD
from divevi_ro_zera.deps.drelm.time_series.pipeline._classifier import Classifier
from divevi_ro_zera.deps.drelm.time_series.pipeline._forecaster import Forecaster
from divevi_ro_zera.morlix.plavaer import ForecastingPipeline

SERIES = (np.sin(np.arange(80) / 4.0) + np.arange(80) / 40.0).reshape(-1, 1)
LABELLED = np.column_stack([SERIES[:, 0], np.cos(np.arange(80) / 4.0), (np.arange(80) // 5) % 2])


def pred_ad():
    return PredAD([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0], target_columns=[0],
                  lookback_win=4)


@pytest.mark.parametrize("make, X, y", [
    (lambda: Forecaster([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0],
                        target_columns=[0], lookback_win=4, pred_win=1), SERIES, None),
    (pred_ad, SERIES, None),
    (lambda: DeepAD([pred_ad(), pred_ad()]), SERIES, None),
    (lambda: Classifier([("scale", StandardScaler()), ("model", LogisticRegression())], feature_columns=[0, 1],
                        target_columns=[]),
     LABELLED[:, :2], LABELLED[:, 2]),
    (lambda: ForecastingPipeline(prediction_horizon=3), SERIES, None),
])
def test_fit_predict_is_fit_then_predict(make, X, y):
    pipeline = make()
    assert pipeline.memory is None and pipeline.verbose is False
    combined = pipeline.fit_predict(X) if y is None else pipeline.fit_predict(X, y)
    separate = make().fit(X) if y is None else make().fit(X, y)
    np.testing.assert_allclose(np.asarray(combined, dtype=float), np.asarray(separate.predict(X), dtype=float))

