"""Failure-pattern pipeline end to end on a synthetic fleet: the search over feature stages and
model builders against scikit-learn's cross-validation, the kinds of model builders, the choice
of the best path, refitting and prediction."""
import numpy as np
import pandas as pd
import pytest
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.dummy import DummyClassifier
from sklearn.ensemble import RandomForestClassifier
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GroupKFold, cross_val_score
from sklearn.tree import DecisionTreeClassifier
from imblearn.under_sampling import RandomUnderSampler

from divevi_ro_zera.deps.drelm.classification.sampler_based_imbalanced_classifier import ImbalancedClassifier
from divevi_ro_zera.deps.drelm.pipeline.skuskin import FailurePatternAnalysisPipeline
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline

from failure_fleet import COLUMNS, WindowSummary, fleet

NOT_EXECUTED = "^Execute the pipeline before calling 'fit' method\\.$"
SENSORS, FAILURES = fleet()
SMALL_SENSORS, SMALL_FAILURES = fleet(assets=6, days=12, seed=3)


def forest():
    return RandomForestClassifier(n_estimators=15, random_state=0)


def pipeline(feature_groups=None, builders=None):
    fpa = FailurePatternAnalysisPipeline(**COLUMNS)
    fpa.set_stages(feature_groups or [[("day", WindowSummary())]], builders or [("dummy", DummyClassifier())])
    return fpa


@pytest.fixture(scope="module")
def executed():
    fpa = pipeline([[("day", WindowSummary())], [("day", WindowSummary()), ("half", WindowSummary("12H"))]],
                   [("dummy", DummyClassifier()), ("forest", forest())])
    fpa.execute(SENSORS, FAILURES)
    return fpa


def test_every_path_scored_as_cross_val_score_on_asset_folds(executed):
    fpa = executed
    assert (fpa.cv, fpa.cv_fold) == ("asset", 5)
    assert fpa.number_of_combinations == len(fpa.best_scores) == len(fpa.best_estimators) == 4
    assert list(fpa.labelDb.columns) == ["asset_id", "datetime", "target_label"]
    for path, record, score in zip(fpa.paths, fpa.best_estimators, fpa.best_scores):
        assert record[0] is path[0] and record[1] is path[1]
        table, _ = fpa._specialdatatransforms(path[0][1], fpa.sensorDb, fpa.labelDb)
        X, y = fpa._get_X_y(table)
        folds = fpa._prepare_cross_validator(table, X, y)
        assets = table["asset"].to_numpy()
        assert len(folds) == 5 and all(not set(assets[tr]) & set(assets[te]) for tr, te in folds)
        expected = cross_val_score(path[1][1], X, y, cv=GroupKFold(5).split(X, y, table["asset"]))
        assert score == pytest.approx(np.mean(expected), abs=1e-12)


def test_the_better_builder_wins_as_a_deep_copy(executed):
    fpa = executed
    scores = np.array(fpa.best_scores)
    index = int(np.argmax(scores))
    assert fpa.best_estimator[1][0] == "forest" and scores[index] > max(scores[[0, 2]]) + 0.03
    assert fpa.best_score == fpa.best_scores[index]
    record = fpa.best_estimators[index]
    assert fpa.best_estimator is not record and fpa.best_estimator[1][1] is not record[1][1]
    assert fpa.best_estimator[0][0] == record[0][0]


def test_fit_refits_the_best_path_and_predicts_like_its_model_on_the_feature_table(executed):
    fpa = executed
    with pytest.raises(NotFittedError):
        fpa.predict(SENSORS)  # the search scored clones; the kept scikit-learn model is unfitted
    feature_name, model_pair = fpa.best_estimator[0][0], fpa.best_estimator[1]
    refitted = fpa.fit(SENSORS, FAILURES)
    assert refitted is fpa.best_estimator and len(refitted) == 2
    assert refitted[0][0] == feature_name and refitted[1] is model_pair
    X, y = fpa.get_feature_engineered_table(SENSORS, FAILURES)
    reference = forest().fit(X, y)
    new_sensors, _ = fleet(assets=8, seed=11)
    features = fpa.get_feature_engineered_table(new_sensors)
    np.testing.assert_array_equal(fpa.predict(new_sensors), reference.predict(features))
    np.testing.assert_allclose(fpa.predict_proba(new_sensors), reference.predict_proba(features))
    assert len(fpa.predict(new_sensors)) == len(features) < len(new_sensors)
    assert set(fpa.predict(SENSORS)) <= {"0", "F1"}


def test_feature_tables_with_and_without_targets(executed):
    fpa = executed
    fpa.fit(SENSORS, FAILURES)
    X = fpa.get_feature_engineered_table(SENSORS)
    names = fpa.best_estimator[0][1].get_feature_names()
    assert isinstance(X, pd.DataFrame) and list(X.columns) == [n for n in names if "asset" not in n and "date" not in n]
    assert not {"asset", "time", "failure"} & set(X.columns)
    with_groups = fpa.get_feature_engineered_table(SENSORS, include_groups=True)
    assert list(with_groups.columns[:2]) == ["asset", "time"]
    assert with_groups.drop(columns=["asset", "time"]).equals(X)
    X2, y2 = fpa.get_feature_engineered_table(SENSORS, FAILURES)
    assert isinstance(y2, pd.Series) and y2.name == "failure" and "?" not in set(y2) and len(X2) == len(y2)
    as_array = fpa.get_feature_engineered_table(SENSORS.to_numpy())
    pd.testing.assert_frame_equal(as_array, X)
    for width in (4, 6):
        with pytest.raises(ValueError, match="^Data Dimension does not match$"):
            fpa.get_feature_engineered_table(np.ones((3, width)))
    for failures in (FAILURES.to_numpy(), FAILURES.drop(columns=["failed_at"])):
        with pytest.raises(Exception, match="^check input data$"):
            fpa.get_feature_engineered_table(SENSORS, failures)


def test_every_use_of_the_best_path_needs_an_execution_first():
    fpa = pipeline()
    for call in (lambda: fpa.fit(None, None), lambda: fpa.get_feature_engineered_table(None),
                 lambda: fpa.predict(None), lambda: fpa.predict_proba(None)):
        with pytest.raises(Exception, match=NOT_EXECUTED):
            call()


def test_a_failed_fit_keeps_the_best_path_but_records_the_sensor_columns():
    fpa = pipeline()
    fpa.set_cross_validation("iid", 2)
    fpa.execute(SMALL_SENSORS, SMALL_FAILURES)
    best = fpa.best_estimator
    with pytest.raises(Exception, match="^Input Data is not a pandas dataframe$"):
        fpa.fit(SMALL_SENSORS[["x1", "asset", "time", "x2"]], [1, 2])
    assert fpa._X_names == ["x1", "asset", "time", "x2"] and fpa.best_estimator is best


def test_a_path_set_by_hand_refuses_array_input_until_it_has_column_names():
    fpa = pipeline()
    fpa.set_best_estimator([("day", WindowSummary(**{k: COLUMNS[k] for k in (
        "asset_id_column", "sensor_feature_columns", "sensor_datetime_column", "sensor_datetime_format")})),
        ("forest", forest())])
    with pytest.raises(ValueError, match="needs the column names"):
        fpa.get_feature_engineered_table(SMALL_SENSORS.to_numpy())
    assert len(fpa.get_feature_engineered_table(SMALL_SENSORS)) > 0


# ------------------------------------------------------------------------ kinds of model builders
def kind(module, name="Builder", **methods):
    """An estimator class whose printed class text is "<class 'module.name'>"."""
    return type(name, (ClassifierMixin, BaseEstimator), {"__module__": module, **methods})


def _automate(self, X, y):
    self.seen = (self.cv, len(X))
    return DecisionTreeClassifier(max_depth=self.depth).fit(X, y), self.score_


def _smart_fit(self, X, y):
    self.seen = (self.cv, len(X))
    return DrelmPipeline() if self.score_ is None else type("R", (), {"get_best_score": lambda _: self.score_})()


def _init(self, score_=0.5, depth=2):
    self.score_, self.depth = score_, depth


Auto = kind("lab.drelm.automl", __init__=_init, automate=_automate)
Smart = kind("lab.drelm.smartsearch", __init__=_init, fit=_smart_fit)
Plain = kind("lab.models", fit=lambda self, X, y: self)
Capital = kind("lab.drelm.Automl", __init__=_init, set_cross_validation=lambda self, cv: setattr(self, "cv", cv),
               execute=lambda self, X, y: ("searched", self.score_))


def test_each_kind_of_builder_is_scored_its_own_way():
    search = DrelmPipeline()
    search.set_stages([[LogisticRegression(max_iter=500)], [DecisionTreeClassifier(max_depth=2, random_state=0)]])
    fpa = pipeline(builders=[("auto", Auto(0.3)), ("smart", Smart(0.4)), ("search", search),
                             ("capital", Capital(0.2)), ("sampled", ImbalancedClassifier(
                                 base_sampler=RandomUnderSampler(random_state=0), base_model=forest()))])
    fpa.set_cross_validation("iid", 2)
    fpa.execute(SMALL_SENSORS, SMALL_FAILURES)
    auto, smart, searched, capital, sampled = fpa.best_estimators
    rows = len(fpa.get_feature_engineered_table(SMALL_SENSORS, SMALL_FAILURES)[0])
    assert fpa.paths[0][1][1].seen == (2, rows) and fpa.paths[1][1][1].seen == (2, rows)
    assert auto[1][0] == "auto" and isinstance(auto[1][1], DecisionTreeClassifier) and auto[1] is not fpa.paths[0][1]
    assert smart[1] is fpa.paths[1][1]
    assert searched[1][0] == "search" and searched[1][1] is fpa.paths[2][1][1].best_estimator
    assert fpa.paths[2][1][1].cv == 2
    assert capital[1] == ("capital", "searched")  # "Auto" is not "auto": a search pipeline
    # a plain classifier of the library is cross-validated like a scikit-learn one
    table, _ = fpa._specialdatatransforms(fpa.paths[4][0][1], fpa.sensorDb, fpa.labelDb)
    X, y = fpa._get_X_y(table)
    assert sampled[1] is fpa.paths[4][1]
    assert fpa.best_scores[4] == pytest.approx(np.mean(cross_val_score(fpa.paths[4][1][1], X, y, cv=2)))
    assert fpa.best_scores[:2] + [fpa.best_scores[3]] == [0.3, 0.4, 0.2]
    assert fpa.best_scores[2] == fpa.paths[2][1][1].best_score


def test_unknown_builder_stops_the_search_after_the_paths_before_it():
    fpa = pipeline(builders=[("a", Auto(0.3)), ("b", Auto(0.6)), ("plain", Plain()), ("c", Auto(0.9))])
    fpa.set_cross_validation("iid", 2)
    with pytest.raises(Exception, match="^Unknwon model for execution$"):
        fpa.execute(SMALL_SENSORS, SMALL_FAILURES)
    assert fpa.number_of_combinations == 2 and fpa.best_scores == [0.3, 0.6] and fpa.best_estimator is None


def test_a_class_text_with_sklearn_takes_the_scikit_learn_branch():
    Mixed = kind("sklearn_extras.drelm.automl", __init__=_init, automate=_automate,
                 fit=lambda self, X, y: setattr(self, "classes_", np.unique(y)) or self,
                 predict=lambda self, X: np.full(len(X), "0"))
    fpa = pipeline(builders=[("mixed", Mixed())])
    fpa.set_cross_validation("iid", 3)
    fpa.execute(SMALL_SENSORS, SMALL_FAILURES)
    X, y = fpa.get_feature_engineered_table(SMALL_SENSORS, SMALL_FAILURES)
    assert fpa.best_score == pytest.approx(np.mean(cross_val_score(Mixed(), X, y, cv=3)))
    assert not hasattr(fpa.paths[0][1][1], "seen")


@pytest.mark.parametrize("scores, best", [
    ([np.nan, 0.7, 0.7], 1), ([0.2, None, 0.5], 2), ([0.9, 0.9], 0), ([np.nan, None], None)])
def test_best_path_is_the_first_of_the_highest_usable_score(scores, best):
    fpa = pipeline(builders=[(f"b{i}", Smart(s)) for i, s in enumerate(scores)])
    fpa.set_cross_validation("iid", 2)
    earlier = ["kept"]
    fpa.best_estimator, fpa.best_score = earlier, -1
    result = fpa.execute(SMALL_SENSORS, SMALL_FAILURES)
    if best is None:
        assert result == (earlier, -1) and fpa.best_estimator is earlier
    else:
        assert fpa.best_estimator[1][0] == f"b{best}" and result == (fpa.best_estimator, scores[best])
    assert fpa.number_of_combinations == len(scores)


@pytest.mark.parametrize("cv, error, text", [
    ("time", NotImplementedError, "^Need More time$"), ("Asset", Exception, "^Wrong selection$")])
def test_refused_cross_validation_after_the_tables_are_made(cv, error, text):
    fpa = pipeline()
    fpa.set_cross_validation(cv)
    with pytest.raises(error, match=text):
        fpa.execute(SMALL_SENSORS, SMALL_FAILURES)
    assert fpa.number_of_combinations == 0 and fpa._X_names == list(SMALL_SENSORS.columns)
    assert all(getattr(fpa, name) is not None for name in ("sensorDb", "failureDb", "baseDb", "labelDb"))


def test_without_paths_only_the_tables_are_made():
    fpa = FailurePatternAnalysisPipeline(**COLUMNS)
    fpa.set_cross_validation("time")
    assert fpa.execute(SMALL_SENSORS, SMALL_FAILURES) == (None, None)
    assert fpa.best_estimators == [] and fpa.best_scores == [] and fpa.number_of_combinations == 0
    assert len(fpa.baseDb) == len(fpa.labelDb) > 0


def test_tables_are_checked_before_anything_is_prepared():
    fpa = pipeline()
    with pytest.raises(Exception, match="^Input Data is not a pandas dataframe$"):
        fpa.execute(SMALL_SENSORS, SMALL_FAILURES.to_numpy())
    assert fpa._X_names == list(SMALL_SENSORS.columns) and not hasattr(fpa, "sensorDb")
    with pytest.raises(Exception) as caught:
        fpa.execute(SMALL_SENSORS.drop(columns=["x2"]), SMALL_FAILURES)
    assert caught.value.args == ("Sensor table is missing a column name - ", "x2")
    with pytest.raises(ValueError):  # fewer assets than the five asset folds
        pipeline().execute(*fleet(assets=4, days=12))
