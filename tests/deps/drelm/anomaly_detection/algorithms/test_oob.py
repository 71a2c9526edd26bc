"""Out-of-bag residual scores: relations between columns, the honest training residuals, a
single column."""
import numpy as np
import pytest

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.oob import OOB

rng = np.random.default_rng(12)
x = rng.uniform(-2, 2, size=400)
TRAIN = np.column_stack([x, np.sin(2 * x) + 0.05 * rng.normal(size=400), rng.normal(size=400)])


def test_rows_breaking_a_relation_score_high():
    m = OOB(random_state=0).fit(TRAIN)
    broken = np.array([[1.0, -np.sin(2.0), 0.0]])  # every value common, the pair of the first two not
    assert m.decision_function(broken)[0] > np.quantile(m.decision_function(TRAIN), 0.99)
    assert m.predict(broken)[0] == -1
    # Residual scales come from out-of-bag predictions: near the noise for the related column.
    assert m.residual_scale_[1] < 0.05 and m.residual_scale_[2] > 0.5
    # The threshold is read from out-of-bag residuals, so unseen normal rows are labelled as the training rows.
    fresh = rng.uniform(-2, 2, size=400)
    unseen = np.column_stack([fresh, np.sin(2 * fresh) + 0.05 * rng.normal(size=400), rng.normal(size=400)])
    assert (m.predict(unseen) == -1).mean() == pytest.approx(0.1, abs=0.05)


def test_single_column_is_a_squared_z_score():
    column = TRAIN[:, :1]
    m = OOB().fit(column)
    assert m.models_ == [None]
    np.testing.assert_allclose(m.decision_function([[3.0]]), [(3.0 - column.mean()) ** 2 / column.var()])
    with pytest.raises(ValueError, match="two training rows"):
        OOB().fit(column[:1])
