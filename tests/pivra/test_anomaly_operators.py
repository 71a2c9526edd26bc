"""Operators over the window and graph-lasso anomaly pipelines: their schemas, the
forwarding of their implementation classes, and one real fit each."""
import importlib
import json
import warnings

import jsonschema
import numpy as np
import pytest
from sklearn.ensemble import IsolationForest

from divevi_ro_zera.pivra import besour
from operator_recording import wrap_with_recorder
from operator_schema_checks import hyperparams_of

NAMED = ["steps", "feature_columns", "target_columns", "lookback_win", "pred_win", "time_column",
         "store_lookback_history", "distance_metric", "observation_window", "scoring_method", "scoring_threshold"]
FLAGS = ["aggregate_ad_labels", "aggregate_ad_score", "remove_past_ad_score", "reverse_windowing",
         "scoring_noise_adjustment"]
WINDOW = "divevi_ro_zera.anomaly_detection.estimators.brevane_ts.window_ad"
RELATION = "divevi_ro_zera.anomaly_detection.estimators.brevane_ts.relationship_ad"

# module, operator, properties, required, default-steps text length, import_from, constructor defaults
# beyond steps, default step names, methods besides fit
OPERATORS = [
    ("ploubor", "WindowedLOF", NAMED + FLAGS, 11, 1089, WINDOW,
     dict(feature_columns=None, target_columns=None, lookback_win=100, pred_win=0, time_column=None,
          store_lookback_history=True, distance_metric="mse", observation_window=10,
          scoring_method="otsu_global_label", scoring_threshold=2, aggregate_ad_labels=True),
     ["Flatten", "LocalOutlierFactor"], ["predict", "anomaly_score", "decision_function"]),
    ("koutoum", "WindowedNN", NAMED + FLAGS, 10, 750, WINDOW,
     dict(feature_columns=None, target_columns=None, lookback_win=10, pred_win=1, time_column=None,
          store_lookback_history=True, distance_metric="mse", observation_window=10, scoring_method="otsu_label",
          scoring_threshold=2),
     ["Flatten", "NN"], ["predict", "anomaly_score", "decision_function"]),
    ("goubaen", "WindowedIsolationForest", NAMED, 10, 766, WINDOW,
     dict(feature_columns=None, target_columns=None, lookback_win=None, pred_win=0, time_column=None,
          store_lookback_history=True, distance_metric="mse", observation_window=10, scoring_method="otsu_label",
          scoring_threshold=2),
     ["Flatten", "IsolationForest"], ["predict"]),
    ("drouteim", "UnivariateGraphLassoAD", NAMED, 10, 628, RELATION,
     dict(feature_columns=None, target_columns=None, lookback_win=None, pred_win=0, time_column=None,
          store_lookback_history=True, distance_metric="mse", observation_window=10, scoring_method="otsu_label",
          scoring_threshold=2),
     ["flatten", "GGM_GraphLasso"], ["predict"]),
]
IDS = [row[0] for row in OPERATORS]


def load(name):
    return importlib.import_module(f"divevi_ro_zera.pivra.{name}")


def steps_text(module):
    return hyperparams_of(module)["properties"]["steps"]["anyOf"][1]["description"]


@pytest.mark.parametrize("row", OPERATORS, ids=IDS)
def test_schemas(row):
    name, operator, properties, required, text_length, import_from = row[:6]
    module = load(name)
    combined = module._combined_schemas
    jsonschema.Draft4Validator.check_schema(combined)
    assert list(json.loads(json.dumps(combined))) == [
        "$schema", "description", "documentation_url", "import_from", "type", "tags", "properties"]
    assert combined["import_from"] == import_from
    assert combined["tags"] == {"pre": [], "op": ["classifer", "regressor", "estimator"], "post": []}
    assert combined["description"].count("\n") == 1
    assert list(combined["properties"]) == ["hyperparams", "input_fit", "input_predict", "output_predict"]
    for key, schema in combined["properties"].items():
        assert schema is getattr(module, f"_{key}_schema")
    first, = module._hyperparams_schema["allOf"]
    assert list(first["properties"]) == properties
    assert len(first["required"]) == required and set(first["required"]) <= set(properties)
    assert "pred_win" not in first["required"] and first["relevantToOptimizer"] == []
    assert first["additionalProperties"] is False
    assert module._input_fit_schema["additionalProperties"] is False
    assert list(module._input_fit_schema["properties"]) == ["X", "y"]
    assert list(module._input_predict_schema["properties"]) == ["X"]
    # the ready fragments are shared, the built ones are the module's own
    assert first["properties"]["distance_metric"] is besour.schema_distance_metric
    assert first["properties"]["feature_columns"] is not besour.schema_feature_columns
    assert getattr(module, operator).name() == operator and module.model_to_be_wrapped.__name__ == operator
    # the text describing the default steps is the source of the steps the constructor builds
    text = steps_text(module)
    assert len(text) == text_length
    assert text.startswith("\n" + " " * 28 + "[\n") and text.endswith("\n" + " " * 28 + "]\n" + " " * 28)


def settings(step):
    """A step as its class and its settings, nested estimators included."""
    if not hasattr(step, "get_params"):
        return step
    return type(step).__name__, {k: settings(v) for k, v in step.get_params(deep=False).items()}


def test_values_that_differ_between_operators():
    properties = {name: hyperparams_of(load(name))["properties"] for name in IDS}
    defaults = {name: {key: properties[name][key]["default"] for key in
                       ["lookback_win", "pred_win", "time_column", "scoring_method", "feature_columns"]}
                for name in IDS}
    assert defaults == {
        "ploubor": dict(lookback_win=100, pred_win=0, time_column=None, scoring_method="otsu_global_label",
                        feature_columns=[0]),
        "koutoum": dict(lookback_win=10, pred_win=1, time_column=None, scoring_method="otsu_label",
                        feature_columns=[0]),
        "goubaen": dict(lookback_win=None, pred_win=0, time_column=None, scoring_method="otsu_label",
                        feature_columns=[0]),
        "drouteim": dict(lookback_win=None, pred_win=0, time_column=None, scoring_method="otsu_label",
                         feature_columns=[0]),
    }
    assert properties["ploubor"]["distance_metric"] is properties["koutoum"]["distance_metric"]
    assert properties["ploubor"]["feature_columns"] is not properties["koutoum"]["feature_columns"]


@pytest.fixture
def recorded(monkeypatch):
    """(module, its implementation class, the recording class it now wraps)."""
    def patch(name):
        module = load(name)
        impl_class = getattr(module, f"_{module.model_to_be_wrapped.__name__}Impl")
        return module, impl_class, wrap_with_recorder(monkeypatch, module)
    return patch


def constructions(recorder):
    """The keyword arguments of every construction, as mappings in their order."""
    assert all(args == () for kind, args, _ in recorder.calls if kind == "init")
    return [dict(kwargs) for kind, _, kwargs in recorder.calls if kind == "init"]


@pytest.mark.parametrize("row", OPERATORS, ids=IDS)
def test_construction_hands_the_pipeline_every_setting_by_keyword(row, recorded):
    name, defaults, step_names = row[0], row[6], row[7]
    module, impl_class, recorder = recorded(name)
    impl, _ = impl_class(), impl_class()
    assert list(vars(impl)) == ["_wrapped_model"] and isinstance(impl._wrapped_model, recorder)
    made, theirs = constructions(recorder)
    assert list(made) == ["steps"] + list(defaults)
    assert {k: v for k, v in made.items() if k != "steps"} == defaults
    assert [n for n, _ in made["steps"]] == step_names
    # the schema's text of the default steps is the source of the steps built
    described = eval(steps_text(module).strip(), vars(module))  # noqa: S307 - the module's own text
    assert [(n, settings(step)) for n, step in described] == [(n, settings(step)) for n, step in made["steps"]]
    assert made["steps"] is not theirs["steps"]
    assert all(a is not b for (_, a), (_, b) in zip(made["steps"], theirs["steps"]))
    # given steps (an empty list too) pass unchanged; further keywords follow the named ones
    empty = []
    impl_class(empty, reverse_windowing=True, extra=3)
    made = constructions(recorder)[-1]
    assert made["steps"] is empty and list(made)[-2:] == ["reverse_windowing", "extra"]
    with pytest.raises(TypeError):
        impl_class(None, None)  # only steps by position
    assert len(constructions(recorder)) == 3  # the argument error came before any construction


@pytest.mark.parametrize("row", OPERATORS, ids=IDS)
def test_methods_forward_their_arguments_as_they_came(row, recorded):
    name, methods = row[0], row[8]
    _, impl_class, recorder = recorded(name)
    impl = impl_class()
    recorder.fit_result = "the pipeline's own result"
    recorder.calls.clear()
    assert impl.fit("X") is impl and impl.fit("X", "y", sample_weight=2) is impl
    with pytest.raises(TypeError):
        impl.fit()
    assert impl.predict() == "predictions"
    if "anomaly_score" in methods:
        impl.predict("X", "batch")
        assert impl.anomaly_score("X") == "scores" and impl.decision_function("X") == "decisions"
        forwarded = [("predict", (None, "sliding"), {}), ("predict", ("X", "batch"), {}),
                     ("anomaly_score", ("X", "sliding"), {}), ("decision_function", ("X",), {})]
        for call in (lambda: impl.anomaly_score(), lambda: impl.predict("X", other=1),
                     lambda: impl.decision_function("X", "sliding")):
            with pytest.raises(TypeError):
                call()
    else:
        impl.predict("X", prediction_type="batch")
        forwarded = [("predict", (None,), {}), ("predict", ("X",), {"prediction_type": "batch"})]
        assert not hasattr(impl, "anomaly_score") and not hasattr(impl, "decision_function")
    assert recorder.calls == [("fit", ("X", None), {}), ("fit", ("X", "y"), {"sample_weight": 2})] + forwarded


def test_default_detectors_of_the_operators(recorded):
    def adapter(name):
        _, impl_class, recorder = recorded(name)
        impl_class()
        return constructions(recorder)[0]["steps"][1][1].get_params(deep=False)

    lof = adapter("ploubor")
    learner = lof["base_learner"]
    assert (type(learner).__name__, learner.n_neighbors, learner.algorithm, learner.leaf_size, learner.metric,
            learner.p) == ("ExtendedLocalOutlierFactor", 20, "auto", 30, "minkowski", 2)
    assert (lof["fit_function"], lof["predict_function"], lof["score_sign"]) == ("fit", "fit_predict_score", -1)
    nn = adapter("koutoum")
    params = nn["base_learner"].get_params()
    assert (type(nn["base_learner"]).__name__, params["n_neighbors"], params["mode"]) == (
        "NearestNeighborAnomalyModel", 1, "efficient")
    assert (nn["predict_function"], nn["score_sign"]) == ("decision_function", 1)
    forest = adapter("goubaen")
    assert isinstance(forest["base_learner"], IsolationForest) and forest["base_learner"].random_state == 42
    assert (forest["predict_function"], forest["score_sign"]) == ("decision_function", -1)
    graph = adapter("drouteim")
    ggm = graph["base_learner"]
    assert (graph["fit_function"], graph["predict_function"], graph["score_sign"]) == ("fit", "predict", 1)
    assert (ggm.sliding_window_size, ggm.scale, type(ggm.base_learner).__name__) == (0, True, "GraphQUIC")
    assert ggm.distance_metric == "KL_Divergence"


@pytest.fixture(scope="module")
def spiked():
    rs = np.random.RandomState(0)
    X = rs.normal(size=(500, 2))
    test = X[350:].copy()
    test[100, 0] += 12
    return X[:350], test


@pytest.mark.parametrize("name, ranks", [("ploubor", True), ("koutoum", True), ("goubaen", False),
                                         ("drouteim", False)])
def test_each_operator_trains_and_applies_its_pipeline(name, ranks, spiked):
    train, test = spiked
    module = load(name)
    operator = getattr(module, module.model_to_be_wrapped.__name__)
    window = {"lookback_win": 1} if ranks else {}
    configured = operator(feature_columns=[0, 1], target_columns=[0, 1], **window)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        trained = configured.fit(train)
        labels = np.asarray(trained.predict(test)).reshape(len(test), -1)
        if ranks:
            scores = np.asarray(trained.impl.anomaly_score(test)).reshape(len(test), -1)
            decision = np.asarray(trained.impl.decision_function(test)).reshape(len(test), -1)
    assert labels[100].min() == -1
    if ranks:
        assert np.nanargmax(scores[:, 0]) == 100 and np.nanargmax(decision[:, 0]) == 100


@pytest.mark.parametrize("name, hyperparams, accepted", [
    ("ploubor", dict(aggregate_ad_labels=False, reverse_windowing=True, scoring_noise_adjustment=0.5), True),
    ("koutoum", dict(aggregate_ad_labels=True, feature_columns=[0, 1], time_column="time"), True),
    ("goubaen", dict(feature_columns=-1, lookback_win=5, pred_win=-3, scoring_method="max_label"), True),
    ("drouteim", dict(steps=[("a", None), ("b", "passthrough")], time_column=-1), True),
    ("goubaen", dict(aggregate_ad_labels=True), False),  # no flags on the isolation forest
    ("drouteim", dict(reverse_windowing=True), False),
    ("ploubor", dict(lookback_win=0), False),
    ("koutoum", dict(scoring_method="otsu_global"), False),
    ("ploubor", dict(distance_metric="manhattan"), False),
    ("koutoum", dict(feature_columns=[-1]), False),
    ("drouteim", dict(steps=[("a",)]), False),
    ("goubaen", dict(store_lookback_history="yes"), False),
    ("ploubor", dict(scoring_noise_adjustment="high"), False),
])
def test_the_search_configures_operators_within_their_schemas(name, hyperparams, accepted):
    module = load(name)
    operator = getattr(module, module.model_to_be_wrapped.__name__)
    if accepted:
        assert operator(**hyperparams).hyperparams() == hyperparams
    else:
        with pytest.raises(ValueError, match=f"operator {operator.name()}"):
            operator(**hyperparams)
