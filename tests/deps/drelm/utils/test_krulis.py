"""Helpers of the pipeline search: graph kinds, stage-list checks, pipelines and
grids per path, random-state warnings and the progress reports."""
import itertools
import logging

import numpy as np
import pytest
from scipy.stats import uniform
from sklearn.base import BaseEstimator, clone
from sklearn.decomposition import PCA
from sklearn.ensemble import BaggingClassifier, RandomForestClassifier
from sklearn.linear_model import LogisticRegression, Ridge
from sklearn.model_selection import GridSearchCV, ParameterGrid
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.tree import DecisionTreeClassifier

from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
from divevi_ro_zera.deps.drelm.pipeline.taestek import DrelmParamGrid
from divevi_ro_zera.deps.drelm.utils import krulis
from divevi_ro_zera.deps.drelm.utils.krulis import GraphType

LOGGER_NAME = "divevi_ro_zera.deps.drelm.utils.krulis"


def test_graph_type_values():
    assert GraphType.Functional.value == 2 and type(GraphType.Functional.value) is int
    assert GraphType.Default.value != GraphType.Functional.value
    # members equal their values, so both forms select the same kind
    assert GraphType.Default == GraphType.Default.value and GraphType.Functional == 2


class TestCheckStages:
    @pytest.mark.parametrize("stages", [
        [], [[]], [[], []],
        [[("a", 1), ("b", 2)]],
        [[["x", 1]]],                                # two-item list: a bare object
        [[("a", 1, "extra")]],                       # three-item tuple
        [[len, sum], [abs]],                         # chains of callables
        ((("a", 1),),),                              # tuples of tuples
        (stage for stage in [[1], [2]]),             # one-shot iterator: not consumed
        [iter([1, 2])],
    ])
    def test_accepts(self, stages):
        assert krulis.check_vorour_stages(stages) is None

    @pytest.mark.parametrize("stages, fragment", [
        ("abc", "The stage list must be a list of stage entries, not a str"),
        (b"abc", "not a bytes"),
        ({"a": [1]}, "not a dict"),
        (5, "not a int"),
        (None, "not a NoneType"),
        ([["a"], "bc"], "Stage 1 of the stage list must be a list of stage entries, not a str"),
        ([[1], {"k": 1}], "Stage 1 of the stage list"),
        ([LogisticRegression()], "Stage 0 of the stage list must be a list of stage entries, "
                                 "not a LogisticRegression"),
    ])
    def test_refuses(self, stages, fragment):
        with pytest.raises(TypeError, match=fragment):
            krulis.check_vorour_stages(stages)

    def test_iterator_reaches_the_graph_whole(self):
        graph = DrelmGraph()
        graph.set_stages(stage for stage in [[StandardScaler()], [Ridge()]])
        assert [[name for name, _ in path] for path in graph.paths] == [["standardscaler", "ridge"]]


def test_pipeline_ids_are_distinct_texts():
    ids = {krulis.create_pipeline_id() for _ in range(50)}
    assert len(ids) == 50 and all(isinstance(i, str) for i in ids)


@pytest.mark.parametrize("verbosity, verbose", [
    ("low", 0), ("medium", 1), ("high", 2), ("High", 0), ("", 0), (None, 0), (3, 0)])
def test_verbosity_to_verbose(verbosity, verbose):
    assert krulis.verbosity_to_verbose_mapping(verbosity) == verbose
    LogisticRegression(verbose=krulis.verbosity_to_verbose_mapping(verbosity))  # accepted as verbose


def _stages_2x3():
    return [[StandardScaler(), MinMaxScaler()],
            [LogisticRegression(), DecisionTreeClassifier(random_state=0), RandomForestClassifier(random_state=0)]]


class TestGenPipelineAndGrid:
    def test_one_pipeline_per_path_in_product_order(self):
        graph = DrelmGraph()
        stages = _stages_2x3()
        graph.set_stages(stages)
        pipelines, grids = krulis.gen_pipeline_and_grid(graph.paths, DrelmParamGrid())
        expected = [[type(a).__name__, type(b).__name__] for a, b in itertools.product(*stages)]
        assert [[type(est).__name__ for _, est in p.steps] for p in pipelines] == expected
        assert all(type(p) is Pipeline for p in pipelines) and grids == [{}] * 6

    def test_pipelines_share_no_estimator(self):
        graph = DrelmGraph()
        graph.set_stages(_stages_2x3())
        pipelines, _ = krulis.gen_pipeline_and_grid(graph.paths, {})
        X, y = np.random.default_rng(0).normal(size=(30, 3)), np.arange(30) % 2
        pipelines[0].fit(X, y)
        assert hasattr(pipelines[0].steps[0][1], "mean_")
        # the scaler of path 0 is also the scaler of paths 1 and 2 in the graph
        for other in (pipelines[1].steps[0][1], graph.paths[0][0][1], graph.paths[1][0][1]):
            assert not hasattr(other, "mean_")

    def test_grid_key_rule(self):
        graph = DrelmGraph()
        graph.set_stages([[StandardScaler(), ("scaler", MinMaxScaler())], [LogisticRegression(), Ridge()]])
        grid = {
            "logisticregression__C": [0.1, 1.0],
            "ridge__alpha": 0.5,                     # single value: one candidate
            "standardscaler__with_mean": (True, False),
            "scaler__feature_range": [(0, 1), (-1, 1)],
            "pca__n_components": [2],                # no such step: in no grid
            "memory": [None],                        # parameter of every pipeline
            "ridge__solver": "auto",                 # a text is one candidate
            "ridge__max_iter": range(1, 3),
            "ridge__tol": uniform,                   # a distribution stays for random searches
        }
        _, grids = krulis.gen_pipeline_and_grid(graph.paths, grid)
        assert grids == [
            {"logisticregression__C": [0.1, 1.0], "standardscaler__with_mean": [True, False], "memory": [None]},
            {"ridge__alpha": [0.5], "standardscaler__with_mean": [True, False], "memory": [None],
             "ridge__solver": ["auto"], "ridge__max_iter": [1, 2], "ridge__tol": uniform},
            {"logisticregression__C": [0.1, 1.0], "scaler__feature_range": [(0, 1), (-1, 1)], "memory": [None]},
            {"ridge__alpha": [0.5], "scaler__feature_range": [(0, 1), (-1, 1)], "memory": [None],
             "ridge__solver": ["auto"], "ridge__max_iter": [1, 2], "ridge__tol": uniform},
        ]
        assert grids[0]["logisticregression__C"] is not grid["logisticregression__C"]

    def test_grids_drive_a_real_search(self):
        graph = DrelmGraph()
        graph.set_stages([[StandardScaler()], [LogisticRegression(), BaggingClassifier(DecisionTreeClassifier(), random_state=0)]])
        grid = DrelmParamGrid()
        grid.set_param_grid({"logisticregression__C": [0.01, 1.0],
                             "baggingclassifier__n_estimators": [2, 3],
                             "baggingclassifier__estimator__max_depth": [1, 2]})
        pipelines, grids = krulis.gen_pipeline_and_grid(graph.paths, grid)
        X = np.random.default_rng(1).normal(size=(40, 2))
        y = (X[:, 0] > 0).astype(int)
        for pipeline, sub_grid in zip(pipelines, grids):
            search = GridSearchCV(pipeline, sub_grid, cv=2).fit(X, y)
            assert len(search.cv_results_["params"]) == len(ParameterGrid(sub_grid))
        assert [len(ParameterGrid(g)) for g in grids] == [2, 4]

    def test_pipeline_type_and_settings(self):
        class PathPipeline(Pipeline):
            def __init__(self, steps, *, memory=None, verbose=False, horizon=1):
                super().__init__(steps, memory=memory, verbose=verbose)
                self.horizon = horizon

        graph = DrelmGraph()
        graph.set_stages([[Ridge()]])
        settings = {"horizon": 4}
        pipelines, _ = krulis.gen_pipeline_and_grid(graph.paths, {}, PathPipeline, settings)
        assert type(pipelines[0]) is PathPipeline and pipelines[0].horizon == 4
        assert clone(pipelines[0]).horizon == 4

    def test_functional_paths(self):
        graph = DrelmGraph(GraphType.Functional.value)
        graph.set_stages([[("log", np.log1p), ("root", np.sqrt)], [("abs", np.abs)]])
        pipelines, grids = krulis.gen_pipeline_and_grid(graph.paths, {"log__x": [1]})
        assert [p.steps for p in pipelines] == [[("log", np.log1p), ("root", np.sqrt)], [("abs", np.abs)]]
        assert grids == [{"log__x": [1]}, {}]

    @pytest.mark.parametrize("param_grid", [[{"a__b": [1]}], "ridge__alpha", 3])
    def test_refuses_other_grids(self, param_grid):
        with pytest.raises(TypeError, match="param_grid must be a DrelmParamGrid or a dictionary"):
            krulis.gen_pipeline_and_grid([], param_grid)

    def test_none_grid_and_no_paths(self):
        assert krulis.gen_pipeline_and_grid([], None) == ([], [])
        assert krulis.gen_pipeline_and_grid([[]], None)[1] == [{}]


class _Seeded(BaseEstimator):
    def __init__(self, random_state=None, inner=None):
        self.random_state = random_state
        self.inner = inner


class TestCustomStageRandomState:
    def test_names_unseeded_entries_of_2d_and_3d_stages(self, caplog):
        graph = DrelmGraph()
        graph.add_stages([[StandardScaler(), PCA()], [LogisticRegression(random_state=0)]])
        graph.add_stages([[("outer", _Seeded(random_state=1, inner=_Seeded()))]])
        with caplog.at_level(logging.WARNING, logger=LOGGER_NAME):
            found = krulis.check_custom_stage_random_state(graph.stages)
        assert found == [("pca", ["random_state"]), ("outer", ["inner__random_state"])]
        assert [r.getMessage() for r in caplog.records] == [
            "Stage entries without a fixed random_state, their results can change from run to run: "
            "pca (random_state), outer (inner__random_state)"]

    @pytest.mark.parametrize("stages", [
        None, [], [[]], [[("lr", LogisticRegression(random_state=3)), ("s", StandardScaler())]],
        [[("f", len), ("cls", LogisticRegression), ("rs", _Seeded(np.random.RandomState(0)))]],
    ])
    def test_quiet_for_seeded_or_parameterless_entries(self, stages, caplog):
        with caplog.at_level(logging.WARNING, logger=LOGGER_NAME):
            assert krulis.check_custom_stage_random_state(stages) == []
        assert caplog.records == []

    def test_changes_nothing(self):
        stages = [[("pca", PCA())]]
        krulis.check_custom_stage_random_state(stages)
        assert stages[0][0][1].random_state is None


class TestReports:
    def test_paths_and_scores_are_logged(self, caplog):
        graph = DrelmGraph()
        graph.set_stages([[StandardScaler()], [("lr", LogisticRegression()), Ridge()]])
        pipelines, _ = krulis.gen_pipeline_and_grid(graph.paths, {})
        with caplog.at_level(logging.INFO, logger=LOGGER_NAME):
            assert krulis.print_paths(graph.paths) is None
            assert krulis.print_estimators_and_scores(pipelines, [0.5, float("nan")]) is None
        assert [r.getMessage() for r in caplog.records] == [
            "Path 0: standardscaler -> lr",
            "Path 1: standardscaler -> ridge",
            "Path 0: standardscaler (StandardScaler) -> lr (LogisticRegression), score: 0.5",
            "Path 1: standardscaler (StandardScaler) -> ridge (Ridge), score: nan",
        ]

    @pytest.mark.parametrize("estimator, text", [
        (Pipeline([("s", StandardScaler()), ("m", Ridge())]), "s (StandardScaler) -> m (Ridge)"),
        (Ridge(), "Ridge"),
        (None, "NoneType"),
    ])
    def test_pipeline_str(self, estimator, text):
        assert krulis.get_pipeline_str(estimator) == text

    def test_scores_without_estimators(self, caplog):
        with caplog.at_level(logging.INFO, logger=LOGGER_NAME):
            krulis.print_estimators_and_scores(None, None)
            krulis.print_estimators_and_scores([], [1.0])
        assert [r.getMessage() for r in caplog.records] == ["Path 0: NoneType, score: 1.0"]
