"""Feature-name parsing and the temporal feature-tree KPI report."""
import math
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pydotplus
import pytest
from sklearn.feature_selection import SelectKBest, f_classif
from sklearn.pipeline import Pipeline
from sklearn.tree import DecisionTreeClassifier, export_graphviz

from divevi_ro_zera.deps.drelm.feature_engineering.timeseries.episode_feature_extractor import (
    TSFreshFeatureExtractor,
)
from divevi_ro_zera.deps.drelm.pipeline.vorour import DrelmPipeline
from divevi_ro_zera.deps.drelm.utils import bukoux
from divevi_ro_zera.deps.drelm.utils.bukoux import get_config_from_string, temporal_feature_tree_kpi


@pytest.mark.parametrize("tail, expected", [
    ([], None),
    (["lag_3"], {"lag": 3}),
    (["max_lag_40"], {"max_lag": 40}),
    (["coeff_(1, 2, 3)"], {"coeff": (1, 2, 3)}),
    (["r_0.5", "lag_-1"], {"r": 0.5, "lag": -1}),
    (["x_1e3"], {"x": 1000.0}),
    (["normalize_True", "attr_None"], {"normalize": True, "attr": None}),
    (["x_'mean'", 'f_"var"'], {"x": "mean", "f": "var"}),
    (["x_[1, 2]"], {"x": [1, 2]}),
    (["a_inf", "b_INF", "c_-Inf"], {"a": math.inf, "b": math.inf, "c": -math.inf}),
    (["a_1", "b_0", "a_2"], {"a": 2, "b": 0}),
    (["_3"], {"": 3}),
])
def test_settings_read_back(tail, expected):
    assert get_config_from_string(["value", "calculator"] + tail) == expected
    if expected:
        assert list(get_config_from_string(tuple(["v", "c"] + tail))) == list(expected)


def test_not_a_number_in_any_letter_case():
    config = get_config_from_string(["v", "c", "a_nan", "b_NaN", "c_NAN"])
    assert all(isinstance(v, float) and math.isnan(v) for v in config.values())
    assert get_config_from_string(["v"]) is None


@pytest.mark.parametrize("tail, error", [
    (["x_+inf"], ValueError), (["x_ nan"], ValueError), (["f_mean"], ValueError),
    (["lag"], IndexError), (["lag", 5], AttributeError), (["lag_"], SyntaxError),
    (["type_'a_b'"], SyntaxError),
])
def test_bad_parts(tail, error):
    with pytest.raises(error):
        get_config_from_string(["v", "c"] + tail)
    with pytest.raises(TypeError):
        get_config_from_string(5)


class FixedSelector(SelectKBest):
    def __init__(self, mask=None):
        super().__init__()
        self.mask = mask

    def get_support(self, indices=False):
        return np.asarray(self.mask)


class FixedTree(DecisionTreeClassifier):
    def __init__(self, importances=None):
        super().__init__()
        self.importances = importances

    @property
    def feature_importances_(self):
        return np.asarray(self.importances)


@pytest.fixture
def shown(monkeypatch):
    """The HTML tables the report sends to the notebook display, and a stub drawing."""
    displayed = []
    monkeypatch.setattr(bukoux, "display", lambda obj: displayed.append(obj.data))
    monkeypatch.setattr(bukoux, "export_graphviz", lambda model, out_file, **options: out_file.write("digraph {}"))
    return displayed


def search(*steps):
    engine = DrelmPipeline()
    engine.set_best_estimator(SimpleNamespace(steps=[("step%d" % i, s) for i, s in enumerate(steps)]))
    return engine


def cell(text):
    return f'right;">{text}</td>'


COLUMNS = ["a__mean", "a__maximum", "a__quantile__q_0.1"]


def test_worked_example(shown):
    graph, table = temporal_feature_tree_kpi(search(FixedSelector([True, False, True]), FixedTree([0.0, 0.75])),
                                             COLUMNS)
    assert list(table.columns) == ["Node", "feature", "feature importance", "feature calculation method",
                                   "parameters"]
    assert table.to_dict("records") == [{"Node": "X1", "feature": "a__quantile__q_0.1", "feature importance": 0.75,
                                         "feature calculation method": "quantile", "parameters": {"q": 0.1}}]
    assert list(table.index) == [0]
    assert len(shown) == 2
    assert cell("quantile") in shown[0] and cell("Computes quantile.") in shown[0]
    assert "X0" not in shown[1] and cell("{'q': 0.1}") in shown[1]
    assert isinstance(graph, pydotplus.Dot)


def test_order_rounding_and_shared_descriptions(shown):
    columns = ["a__quantile__q_0.1", "a__quantile__q_0.9", "a__mean", "a__maximum"]
    _, table = temporal_feature_tree_kpi(search(FixedSelector([True] * 4), FixedTree([0.2, 0.8, 0.1234567, 0.2])),
                                         columns)
    assert list(table.index) == [1, 0, 3, 2]              # most important first, ties in feature order
    assert table["feature importance"].tolist() == [0.8, 0.2, 0.2, 0.12346]
    descriptions, nodes = shown
    assert descriptions.count(cell("quantile")) == 1
    assert descriptions.index("quantile") < descriptions.index("mean") < descriptions.index("maximum")
    assert nodes.index("X1") < nodes.index("X0") < nodes.index("X3") < nodes.index("X2")


@pytest.mark.parametrize("verbosity, displays, width", [("high", 2, 5), ("low", 1, 3), ("medium", 1, 5),
                                                        (None, 1, 5)])
def test_verbosity(shown, verbosity, displays, width):
    _, table = temporal_feature_tree_kpi(search(FixedSelector([True, True, False]), FixedTree([0.5, 0.5])),
                                         COLUMNS, verbosity=verbosity)
    assert len(shown) == displays and table.shape == (2, width)
    assert "description" not in shown[-1]


def test_errors(shown):
    with pytest.raises(Exception, match="^Train the model first by calling execute/fit method$"):
        temporal_feature_tree_kpi(DrelmPipeline(), COLUMNS)
    with pytest.raises(Exception) as error:
        temporal_feature_tree_kpi(search(FixedSelector([True]), FixedTree([1.0])))
    assert str(error.value) == ("Column names of extracted features not provided." + " " * 15 + "Either run "
                                "episodic feature extractor in pipeline or provide the" + " " * 16 + "column names "
                                'using "episodic_extractor.extracted_features_columns" from the object.)')
    zero = "The feature importance in the data for all the columns is 0."
    for engine in (search(FixedSelector([True, True, True]), FixedTree([0, 0, 0])),
                   search(FixedTree([1.0])), search(FixedSelector([False] * 3), FixedTree([]))):
        with pytest.raises(ValueError, match=zero):
            temporal_feature_tree_kpi(engine, COLUMNS)
    with pytest.raises(AttributeError):
        temporal_feature_tree_kpi(search(FixedSelector([True, True, True])), COLUMNS)
    assert shown == []


def test_a_fitted_pipeline_end_to_end(monkeypatch):
    monkeypatch.setattr(bukoux, "display", lambda obj: None)
    rng = np.random.default_rng(4)
    y = np.arange(60) % 2
    X = pd.DataFrame({"id": range(60), "value": [rng.normal(size=40) * (1 + c) for c in y]})
    extractor = TSFreshFeatureExtractor(fc_params={"standard_deviation": None, "mean": None,
                                                   "quantile": [{"q": 0.1}, {"q": 0.9}]})
    model = Pipeline([("features", extractor), ("select", SelectKBest(f_classif, k=3)),
                      ("tree", DecisionTreeClassifier(max_depth=2, random_state=0))]).fit(X, y)
    engine = DrelmPipeline()
    engine.set_best_estimator(model)
    graph, table = temporal_feature_tree_kpi(engine)
    tree = model.named_steps["tree"]
    used = np.asarray(extractor.extracted_features_columns)[model.named_steps["select"].get_support()]
    expected = {used[i]: round(v, 5) for i, v in enumerate(tree.feature_importances_) if v != 0}
    assert dict(zip(table["feature"], table["feature importance"])) == pytest.approx(expected)
    dot = export_graphviz(tree, out_file=None, label="all", node_ids=True, filled=True, rounded=True,
                          proportion=True, impurity=False, special_characters=True)
    assert graph.to_string() == pydotplus.graph_from_dot_data(dot).to_string()
