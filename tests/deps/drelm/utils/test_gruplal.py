"""Root-cause KPI model: construction, the pipeline checks and their messages, and the per-episode
records against scikit-learn's own decision paths."""
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier
from sklearn.feature_selection import SelectKBest, f_classif
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.tree import DecisionTreeClassifier

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.episode_feature_extractor import (
    TSFreshFeatureExtractor,
)
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.utils import gruplal
from divevi_ro_zera.deps.drelm.utils.gruplal import RootCauseKPI
from divevi_ro_zera.deps.drelm.utils.mousneis import get_feature_calc_mapper

FC = {"mean": None, "standard_deviation": None, "maximum": None, "quantile": [{"q": 0.1}, {"q": 0.9}],
      "autocorrelation": [{"lag": 1}]}


def make_data(n=40, seed=0):
    rng = np.random.default_rng(seed)
    y = np.arange(n) % 3
    series = [rng.normal(size=60) * (1 + c) + c for c in y]
    return pd.DataFrame({"id": np.arange(n) + 500, "value": series}), y


@pytest.fixture(scope="module")
def fitted():
    X, y = make_data()
    extractor = TSFreshFeatureExtractor(fc_params=FC)
    features = extractor.fit_transform(X)
    model = Pipeline([("select", SelectKBest(f_classif, k=4)),
                      ("tree", DecisionTreeClassifier(max_depth=3, random_state=0))]).fit(features, y)
    return X, y, extractor, model


def kpi_of(extractor, model):
    kpi = RootCauseKPI(column_names=["id", "value"])
    kpi.generate_root_cause_pipeline(extractor, model)
    return kpi


def test_construction_and_pipeline_generation(fitted):
    _, _, extractor, model = fitted
    kpi = RootCauseKPI(["id", "value"])
    assert (kpi.vorour, kpi.model_pipeline, kpi.episode_feature_extractor, kpi.feature_selector, kpi.model) == (
        None, None, None, None, None)
    assert isinstance(kpi, DrelmPipeline)
    with pytest.raises(Exception, match="^DRELM pipeline not provided in the Root Cause KPI.$"):
        kpi.predict(pd.DataFrame())
    with pytest.raises(Exception, match="^episode_feature_ectractor object not provided"):
        kpi.generate_root_cause_pipeline()
    assert kpi.episode_feature_extractor is None and kpi.vorour is None
    with pytest.raises(Exception, match="^model_pipeline object not provided"):
        kpi.generate_root_cause_pipeline(extractor)
    assert kpi.episode_feature_extractor is extractor and kpi.vorour is None
    kpi.generate_root_cause_pipeline(extractor, model)
    assert kpi.vorour.best_estimator.steps == [("feature engg", extractor), ("model", model)]
    assert kpi.vorour.best_score is None and kpi.feature_selector is None and kpi.model is None
    kpi.check_vorour()
    assert kpi.feature_selector is model.steps[0][1] and kpi.model is model.steps[1][1]
    assert repr(kpi).startswith("RootCauseKPI(column_names=['id', 'value']") and str(kpi) == repr(kpi)


def search_with(*steps):
    search = DrelmPipeline()
    search.set_best_estimator(SimpleNamespace(steps=list(steps)))
    return search


def test_layout_checks(fitted):
    _, _, extractor, model = fitted
    selector, tree = model.steps[0][1], model.steps[1][1]
    ok = ("m", SimpleNamespace(steps=[("s", selector), ("t", tree)]))
    cases = [
        (SimpleNamespace(best_estimator=None), "Pipeline object provided is not a valid DRELM pipeline."),
        (search_with(("e", object()), ok), "Not valid episode_feature_extractor object inside pipeline.best_"
                                           "estimator.steps tuple. Provide a valid object - \n eg: "
                                           "`('Episode Feature Extractor', episodic_extractor)`"),
        (search_with(object(), ok), "episode_feature_extractor object should be first item in the pipeline stages."),
        (search_with(extractor, ["m", model]), "vorour object or its tuple containing fitted feature_selector and "
                                               "model should be second item in the pipeline stages."),
        (search_with(extractor, DrelmPipeline()), "The second item in the pipeline stages is a DRELM pipeline"),
        (search_with(extractor, ("m", SimpleNamespace(steps=[("s", StandardScaler()), ("t", tree)]))),
         "Not valid SelectKBest object     inside pipeline.best_estimator.steps tuple. Provide a valid object - "
         "\n eg:     `('Episode Feature Extractor', episodic_extractor)`"),
        (search_with(extractor, ("m", SimpleNamespace(steps=[["s", StandardScaler()], ("t", tree)]))),
         "feature_selector object not present at the right place in the modelling pipeline."),
        (search_with(extractor, ("m", SimpleNamespace(steps=[("s", selector), ("t", StandardScaler())]))),
         "Not valid model object     inside pipeline.best_estimator.steps tuple. Provide a sklearn's "
         "DecisionTreesClassfier or    RandomForestClassifier"),
        (search_with(extractor, ("m", SimpleNamespace(steps=[("s", selector), ["t", StandardScaler()]]))),
         "Decision Tree model should second item in the pipeline stages."),
    ]
    for search, message in cases:
        kpi = RootCauseKPI(["id", "value"], vorour=search)
        with pytest.raises(Exception) as error:
            kpi.check_vorour()
        assert type(error.value) is Exception and str(error.value).startswith(message), message
    # a bare extractor and two-element lists are accepted
    kpi = RootCauseKPI(["id", "value"], vorour=search_with(extractor, ("m", SimpleNamespace(
        steps=[["s", selector], ["t", tree]]))))
    kpi.check_vorour()
    assert (kpi.episode_feature_extractor, kpi.feature_selector, kpi.model) == (extractor, selector, tree)


def test_records_follow_the_trees_decision_paths(fitted):
    X, _, extractor, model = fitted
    records = kpi_of(extractor, model).predict(X)
    assert records.dtype == object and records.shape == (len(X),)
    selector, tree = model.steps[0][1], model.steps[1][1]
    selected = np.asarray(extractor.extracted_features_columns)[selector.get_support()]
    table = get_feature_calc_mapper()
    features = selector.transform(extractor.transform(X))
    for r, record in enumerate(records):
        x = features[r:r + 1]
        assert list(record) == ["episode_id", "prediction", "prediction_proba", "tree_path"]
        assert record["episode_id"] == str(X["id"].iloc[r])
        assert record["prediction"] == list(tree.predict(x))
        assert record["prediction_proba"] == tree.predict_proba(x).tolist()
        path = tree.decision_path(x).indices
        assert [node["treenode_id"] for node in record["tree_path"]] == list(path)
        for node in record["tree_path"]:
            p = node["treenode_id"]
            f = tree.tree_.feature[p]
            assert node["feature_decision_threshold"] == tree.tree_.threshold[p]
            if f < 0:   # the leaf tests no feature
                assert node["feature"] is node["feature_imp"] is node["record_feature_val"] is None
                assert node["feature_desc"] is None
                continue
            assert node["feature"] == selected[f]
            assert node["feature_imp"] == tree.feature_importances_[f]
            assert node["record_feature_val"] == pytest.approx(x[0, f], rel=1e-12)
            assert node["feature_desc"] == table[selected[f].split("__")[1]].replace("    ", "")
        assert record["tree_path"][-1]["feature"] is None


def test_a_table_whose_index_repeats_labels_gives_a_record_per_row(fitted):
    X, _, extractor, model = fitted
    kpi = kpi_of(extractor, model)
    joined = pd.concat([X.iloc[:3], X.iloc[3:6].set_axis([0, 1, 2])])  # the index labels 0, 1, 2 twice
    records = kpi.predict(joined)
    assert [r["episode_id"] for r in records] == [str(i) for i in X["id"].iloc[:6]]
    assert [r["tree_path"] for r in records] == [r["tree_path"] for r in kpi.predict(X.iloc[:6])]


def test_list_and_array_input(fitted):
    X, _, extractor, model = fitted
    kpi = kpi_of(extractor, model)
    rows = X.iloc[:2].to_numpy()
    from_frame = kpi.predict(X.iloc[:2].reset_index(drop=True))
    for given in (rows, list(map(list, rows))):
        assert [r["prediction"] for r in kpi.predict(given)] == [r["prediction"] for r in from_frame]
    kpi.column_names = ["id"]
    with pytest.raises(Exception, match="^Size of column_names must be equal to n_features in the input$"):
        kpi.predict(rows)
    wider = X.iloc[:1].assign(extra=0)            # a data frame is taken as it is, whatever its width
    assert kpi.predict(wider)[0]["prediction"] == from_frame[0]["prediction"]
    assert kpi.predict(X.iloc[:0]).shape == (0,)


def test_one_selected_feature_and_a_single_node_tree():
    X, y = make_data(20)
    extractor = TSFreshFeatureExtractor(fc_params={"mean": None, "maximum": None})
    features = extractor.fit_transform(X)
    one = Pipeline([("s", SelectKBest(f_classif, k=1)), ("t", DecisionTreeClassifier(random_state=0))])
    records = kpi_of(extractor, one.fit(features, y)).predict(X.iloc[:3])
    assert all(len(r["tree_path"]) >= 2 for r in records)
    stump = Pipeline([("s", SelectKBest(f_classif, k=2)), ("t", DecisionTreeClassifier(min_samples_split=100))])
    records = kpi_of(extractor, stump.fit(features, y)).predict(X.iloc[:2])
    assert [len(r["tree_path"]) for r in records] == [1, 1] and records[0]["tree_path"][0]["treenode_id"] == 0


class ReversingExtractor(TSFreshFeatureExtractor):
    """Returns its features as an array in reverse column order, names them so, and fails on the
    episode id 999 after renaming."""

    def transform(self, X):
        out = super().transform(X)
        self.extracted_features_columns = list(out.columns[::-1])
        if X[self.episode_id].iloc[0] == 999:
            raise RuntimeError("bad episode")
        return out.to_numpy()[:, ::-1]


def test_the_training_columns_survive_every_row(fitted):
    X, y, _, model = fitted
    extractor = ReversingExtractor(fc_params=FC)
    extractor.fit(X)
    trained = list(extractor.extracted_features_columns)
    kpi = kpi_of(extractor, model)
    plain = kpi_of(TSFreshFeatureExtractor(fc_params=FC).fit(X), model).predict(X.iloc[:2])
    assert [r["prediction_proba"] for r in kpi.predict(X.iloc[:2])] == [r["prediction_proba"] for r in plain]
    assert extractor.extracted_features_columns == trained
    bad = X.iloc[:2].copy()
    bad.iloc[1, 0] = 999
    with pytest.raises(RuntimeError):
        kpi.predict(bad)
    assert extractor.extracted_features_columns == trained
    extractor.extracted_features_columns = None
    with pytest.raises(Exception, match="^Column names of extracted features not provided"):
        kpi.predict(X)


def test_a_single_value_among_episodes_gives_the_record_of_the_whole_table():
    X, y = make_data(30)
    extractor = TSFreshFeatureExtractor(fc_params={"mean": None, "maximum": None, "minimum": None,
                                                   "standard_deviation": None})
    model = Pipeline([("select", SelectKBest(f_classif, k=3)),
                      ("tree", DecisionTreeClassifier(max_depth=3, random_state=0))]).fit(extractor.fit_transform(X), y)
    table = X.iloc[:3].copy()
    table.at[table.index[1], "value"] = 4.0     # one episode of one value, stored as a number
    records = kpi_of(extractor, model).predict(table)
    selector, tree = model.steps[0][1], model.steps[1][1]
    features = selector.transform(extractor.transform(table))
    assert [r["episode_id"] for r in records] == [str(i) for i in table["id"]]
    assert [r["prediction_proba"] for r in records] == [tree.predict_proba(features[i:i + 1]).tolist()
                                                       for i in range(3)]
    for node in records[1]["tree_path"][:-1]:   # an episode of one value: its spread is 0, the rest 4
        assert node["record_feature_val"] == (0.0 if node["feature"].endswith("standard_deviation") else 4.0)


@pytest.mark.parametrize("table, message", [
    (pd.DataFrame({"id": [1, 2, 3], "value": [1.5, 2.5, 4.0]}), "column 'value' holds single values"),
    (pd.DataFrame({"id": [1, 2]}), "the episode table has no column 'value'"),
])
def test_a_table_the_extractor_refuses_whole_is_refused_before_its_rows(fitted, table, message):
    _, _, extractor, model = fitted
    with pytest.raises(ValueError, match=message):
        extractor.transform(table)
    with pytest.raises(ValueError, match=message):
        kpi_of(extractor, model).predict(table)


@pytest.mark.parametrize("ids, values, message", [
    ([1, 1, 2, 2], [1.5, 2.5, 4.0, 0.5], "the episode id 1 of column 'id' holds single values on 2 rows, and 2 ids"),
    ([1, 1, 2], [1.5, 2.5, [1.0, 2.0]], "the episode id 1 of column 'id' holds single values on 2 rows, and 1 ids"),
    ([3, 1, 1, 3, 3], [[1.0], 2.0, [4.0], 5.0, 6.0], "the episode id 3 of column 'id' holds single values on 2 rows"),
])
def test_single_values_on_several_rows_of_one_id_are_the_long_format(fitted, ids, values, message):
    _, _, extractor, model = fitted
    with pytest.raises(ValueError, match=message + r".*groupby\('id', sort=False\)\['value'\]\.apply\(list\)"):
        kpi_of(extractor, model).predict(pd.DataFrame({"id": ids, "value": values}))


@pytest.mark.parametrize("ids", [[7, 7, 8], [7, 7, 7], [np.nan, np.nan, 8]])
def test_rows_that_share_an_id_and_each_hold_an_episode_give_a_record_each(fitted, ids):
    X, _, extractor, model = fitted
    kpi = kpi_of(extractor, model)
    table = X.iloc[[0, 4, 8]].copy()
    distinct = kpi.predict(table)
    table["id"] = ids                       # the episodes of one machine, say
    records = kpi.predict(table)
    assert [r["episode_id"] for r in records] == [str(i) for i in table["id"]]
    for key in ("prediction", "prediction_proba", "tree_path"):
        assert [r[key] for r in records] == [r[key] for r in distinct]
    assert len({str(r["tree_path"]) for r in records}) > 1   # each row explained on its own
    if ids[0] == 7:                          # the extractor itself still takes one row per episode
        with pytest.raises(ValueError, match="the episode id 7 of column 'id' is on"):
            extractor.transform(table)


def test_a_single_value_beside_an_episode_of_the_same_id_is_an_episode_of_one_value():
    X, y = make_data(30)
    extractor = TSFreshFeatureExtractor(fc_params={"mean": None, "maximum": None, "standard_deviation": None})
    model = Pipeline([("select", SelectKBest(f_classif, k=2)),
                      ("tree", DecisionTreeClassifier(max_depth=3, random_state=0))]).fit(extractor.fit_transform(X), y)
    kpi = kpi_of(extractor, model)
    table = pd.DataFrame({"id": [5, 5, 6], "value": [X["value"].iloc[0], 4.0, X["value"].iloc[1]]})
    records = kpi.predict(table)
    apart = kpi.predict(table.assign(id=[5, 50, 6]))
    assert [r["episode_id"] for r in records] == ["5", "5", "6"]
    assert [r["tree_path"] for r in records] == [r["tree_path"] for r in apart]
    assert all(node["record_feature_val"] in (0.0, 4.0) for node in records[1]["tree_path"][:-1])


def test_descriptions_are_cleaned(fitted, monkeypatch):
    X, _, extractor, model = fitted
    texts = {"    Computes absolute energy.": "Computes absolute energy.",
             "a        b     c\n\n\nd": "ab c\nd"}
    for text, cleaned in texts.items():
        monkeypatch.setattr(gruplal, "get_feature_calc_mapper", lambda: {k: text for k in get_feature_calc_mapper()})
        node = kpi_of(extractor, model).predict(X.iloc[:1])[0]["tree_path"][0]
        assert node["feature_desc"] == cleaned


def test_a_forest_is_refused(fitted):
    X, y, extractor, model = fitted
    forest = Pipeline([("s", model.steps[0][1]), ("f", RandomForestClassifier(n_estimators=3, random_state=0))])
    forest.fit(extractor.transform(X), y)
    with pytest.raises(Exception, match="single tree"):
        kpi_of(extractor, forest).predict(X)
