"""The resampling classifier against resampling and fitting by hand."""
import numpy as np
import pytest
from imblearn.under_sampling import NearMiss, RandomUnderSampler
from sklearn.base import clone
from sklearn.datasets import make_classification
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import cross_val_score
from sklearn.svm import SVC

from divevi_ro_zera.deps.drelm.classification.sampler_based_imbalanced_classifier import ImbalancedClassifier

X, Y = make_classification(n_samples=300, weights=[0.9], random_state=0)


@pytest.mark.parametrize("sampler", [RandomUnderSampler(random_state=3), NearMiss()])
def test_equals_resampling_then_fitting_by_hand(sampler):
    model = LogisticRegression()
    ours = ImbalancedClassifier(base_sampler=sampler, base_model=model).fit(X, Y)
    X_res, y_res = clone(sampler).fit_resample(X, Y)
    reference = LogisticRegression().fit(X_res, y_res)
    np.testing.assert_array_equal(ours.predict(X), reference.predict(X))
    np.testing.assert_allclose(ours.predict_proba(X), reference.predict_proba(X))
    np.testing.assert_array_equal(ours.classes_, [0, 1])
    assert not hasattr(model, "coef_") and not hasattr(sampler, "sampling_strategy_")  # shared objects untouched


def test_estimator_protocol_and_probabilities_only_when_the_model_has_them():
    shared = LogisticRegression()
    first = ImbalancedClassifier(base_sampler=RandomUnderSampler(random_state=0), base_model=shared)
    second = ImbalancedClassifier(base_sampler=RandomUnderSampler(random_state=1), base_model=shared)
    first.fit(X, Y), second.fit(X, Y)
    assert first.model_ is not second.model_
    assert np.mean(cross_val_score(clone(first), X, Y, cv=3, scoring="balanced_accuracy")) > 0.7
    assert hasattr(first, "predict_proba")
    assert not hasattr(ImbalancedClassifier(base_sampler=NearMiss(), base_model=SVC()), "predict_proba")
    with pytest.raises(ValueError, match="needs both"):
        ImbalancedClassifier(base_model=shared).fit(X, Y)
