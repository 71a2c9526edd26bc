"""The automatic classification shells: settings, the search against every path's
cross-validated score computed by scikit-learn, the refitted best pipeline, and the stage
list left unfitted."""
import numpy as np
import pytest
from sklearn.base import clone
from sklearn.datasets import load_breast_cancer
from sklearn.dummy import DummyClassifier
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import cross_val_score
from sklearn.naive_bayes import GaussianNB
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.tree import DecisionTreeClassifier
from sklearn.utils.validation import check_is_fitted

from divevi_ro_zera.deps.drelm.auto.auto_classification import AutoClassification
from divevi_ro_zera.deps.drelm.auto.auto_imbalanced_classification import AutoImbalancedClassification
from divevi_ro_zera.deps.drelm.auto.kreiskel import DrelmAutoPipeline
from divevi_ro_zera.deps.drelm.utils import duprin

SETTINGS = {"level": "Early", "save_prefix": "auto_classification_output_",
            "execution_platform": "spark_node_random_search", "cv": 5, "scoring": None, "stages": None,
            "execution_time_per_pipeline": 2, "num_options_per_pipeline_for_random_search": 10,
            "num_option_per_pipeline_for_intelligent_search": 30, "total_execution_time": 10, "param_grid": None,
            "execution_round": 1, "best_estimator_so_far": None}


def stage_list():
    return [[("standardscaler", StandardScaler()), ("minmaxscaler", MinMaxScaler())],
            [("logisticregression", LogisticRegression(max_iter=500)), ("gaussiannb", GaussianNB()),
             ("decisiontreeclassifier", DecisionTreeClassifier(max_depth=2, random_state=0))]]


@pytest.fixture(scope="module")
def imbalanced():
    """Breast cancer rows, 200 of the majority class against 30 of the other."""
    X, y = load_breast_cancer(return_X_y=True)
    keep = np.r_[np.flatnonzero(y == 1)[:200], np.flatnonzero(y == 0)[:30]]
    return X[keep], y[keep]


@pytest.mark.parametrize("shell, default_stages", [(AutoClassification, duprin.get_ac_dag),
                                                   (AutoImbalancedClassification, duprin.get_aic_dag)])
def test_settings_and_defaults(shell, default_stages):
    made = shell(stages=[[GaussianNB()]], cv=3, custom=1)
    assert isinstance(made, DrelmAutoPipeline)
    assert made.get_params() == {**SETTINGS, "stages": made.stages, "cv": 3}
    assert clone(made).get_params()["cv"] == 3 and made.predict(np.zeros((1, 2))) is None
    assert shell._default_stages is default_stages
    assert shell(execution_platform="spark").execution_platform == "spark_node_random_search"


@pytest.mark.parametrize("shell, given, scoring", [(AutoClassification, None, "accuracy"),
                                                   (AutoImbalancedClassification, None, "balanced_accuracy"),
                                                   (AutoImbalancedClassification, "f1", "f1")])
def test_fit_keeps_the_path_of_best_cross_validated_score(imbalanced, shell, given, scoring):
    X, y = imbalanced
    stages = stage_list()
    model = shell(stages=stages, cv=2, scoring=given).fit(X, y)
    paths = [Pipeline([(a, clone(e)), (b, clone(f))]) for a, e in stages[0] for b, f in stages[1]]
    scores = [cross_val_score(path, X, y, cv=2, scoring=scoring).mean() for path in paths]
    best = int(np.argmax(scores))
    assert model.best_score_so_far == pytest.approx(scores[best], abs=1e-12)
    assert [name for name, _ in model.best_estimator_so_far.steps] == [name for name, _ in paths[best].steps]
    reference = paths[best].fit(X, y)
    np.testing.assert_array_equal(model.predict(X), reference.predict(X))
    np.testing.assert_allclose(model.predict_proba(X[:5]), reference.predict_proba(X[:5]))
    for stage in stages:                                   # the search worked on copies
        for _, estimator in stage:
            with pytest.raises(NotFittedError):
                check_is_fitted(estimator)


def test_balanced_accuracy_changes_the_choice_on_imbalanced_classes():
    """The majority class (accuracy 0.9, balanced 0.5) against a weak model (0.87, 0.62)."""
    rng = np.random.default_rng(5)
    y = np.r_[np.zeros(90, int), np.ones(10, int)]
    X = np.column_stack([rng.normal(size=100), y + rng.normal(scale=0.7, size=100)])
    stages = [[("majority", DummyClassifier(strategy="most_frequent")), ("gaussiannb", GaussianNB())]]
    plain = AutoClassification(stages=stages, cv=2).fit(X, y)
    balanced = AutoImbalancedClassification(stages=stages, cv=2).fit(X, y)
    assert plain.best_estimator_so_far.steps[0][0] == "majority" and plain.best_score_so_far == 0.9
    assert balanced.best_estimator_so_far.steps[0][0] == "gaussiannb"
