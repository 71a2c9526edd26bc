"""The Hotelling T-squared model against the two-sample statistic written out in numpy."""
import numpy as np
import pandas as pd
import pytest

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.stisvuk import HotellingT2

rng = np.random.default_rng(1)
TRAIN = rng.multivariate_normal([0.0, 1.0, -1.0], [[1.0, 0.4, 0.1], [0.4, 2.0, 0.3], [0.1, 0.3, 0.5]], 100)


def two_sample_t2(a, b):
    """n1 n2 / (n1 + n2) d' S^-1 d, with S the covariances pooled over n1 + n2 - 1."""
    n1, n2 = len(a), len(b)
    d = a.mean(axis=0) - b.mean(axis=0)
    pooled = ((n1 - 1) * np.cov(a, rowvar=False) + (n2 - 1) * np.cov(b, rowvar=False)) / (n1 + n2 - 1)
    return n1 * n2 / (n1 + n2) * d @ np.linalg.solve(pooled, d)


def test_score_against_formula_and_shift():
    m = HotellingT2()
    assert (m.train_mean, m.train_cov, m.train_num_col, m.train_num_rows) == (None, None, None, None)
    assert m.fit(TRAIN, y="ignored") is m and (m.train_num_col, m.train_num_rows) == (3, 100)
    batch = rng.normal(size=(20, 3))
    assert m.anomaly_score(batch) == pytest.approx(two_sample_t2(TRAIN, batch), rel=1e-10)
    assert m.decision_function(batch) == m.anomaly_score(batch) == m.predict(pd.DataFrame(batch))
    assert m.predict(batch) == m.predict(pd.DataFrame(batch))
    assert m.anomaly_score(TRAIN) == pytest.approx(0.0, abs=1e-20)
    shifts = [m.anomaly_score(batch + s) for s in (0.5, 1.0, 2.0)]
    assert shifts == sorted(shifts)
    # Rows with missing values are dropped before scoring, and n2 counts the rest.
    holey = np.vstack([batch, [[np.nan, 1.0, 1.0], [1.0, np.nan, 2.0]]])
    assert m.anomaly_score(holey) == m.anomaly_score(batch)


def test_training_frames_and_missing_values():
    frame = pd.DataFrame(TRAIN, columns=list("abc"))
    assert HotellingT2().fit(frame).anomaly_score(TRAIN[:30]) == HotellingT2().fit(TRAIN).anomaly_score(TRAIN[:30])
    holey = TRAIN.copy()
    holey[3, 1] = np.nan
    assert np.isnan(HotellingT2().fit(holey).anomaly_score(TRAIN[:30]))


def test_singular_covariances_and_errors():
    one_column = HotellingT2().fit(TRAIN[:, :1])
    assert one_column.anomaly_score(TRAIN[:20, :1]) is None and one_column.predict(TRAIN[:20, :1]) is None
    twins = np.column_stack([TRAIN[:, 0], TRAIN[:, 0]])
    assert HotellingT2().fit(twins).anomaly_score(twins[:20]) is None
    constant = np.column_stack([TRAIN[:, 0], np.ones(100)])
    assert HotellingT2().fit(constant).decision_function(constant[:20]) is None

    fitted = HotellingT2().fit(TRAIN)
    for call in (fitted.anomaly_score, fitted.decision_function, fitted.predict):
        with pytest.raises(Exception, match="^Column does not match$"):
            call(TRAIN[:, :2])
    with pytest.raises(Exception, match="^You must call fit method$"):
        HotellingT2().predict(TRAIN)
    for call in (HotellingT2().anomaly_score, HotellingT2().decision_function):
        with pytest.raises(Exception, match="^Column does not match$"):
            call(TRAIN)
