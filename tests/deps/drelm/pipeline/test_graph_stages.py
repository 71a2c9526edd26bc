"""Stage lists of the stage graph: naming, refusals, deep copies, 2-D and 3-D forms."""
import logging

import numpy as np
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression, Ridge
from sklearn.preprocessing import MinMaxScaler, StandardScaler
from sklearn.utils.validation import check_is_fitted

from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
from divevi_ro_zera.deps.drelm.utils.krulis import GraphType

LOGGER_NAME = "divevi_ro_zera.deps.drelm.pipeline.graph"
DUPLICATE = "duplicate pipeline name (or object) %s detected,                     this is not allowed!"


def names(stages):
    return [[name for name, _ in stage] for stage in stages]


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER_NAME]


def test_new_graph():
    graph = DrelmGraph()
    assert (graph.stages, graph.stage_dim, graph._total_nodes) == (None, None, 0)
    assert graph.graphtype == GraphType.Default.value
    assert DrelmGraph(7).graphtype == 7 and DrelmGraph(graphtype=2).graphtype == 2


@pytest.mark.parametrize("stages, expected, warned", [
    ([[Ridge(), Ridge()]], [["ridge", "ridge_1"]], ["ridge"]),
    ([[Ridge()], [Ridge()]], [["ridge"], ["ridge_1"]], ["ridge"]),
    ([[Ridge(), Ridge(), Ridge()]], [["ridge", "ridge_1", "ridge_1_2"]], ["ridge", "ridge"]),
    ([[("ridge", Ridge()), Ridge()]], [["ridge", "ridge_1"]], ["ridge"]),
    ([[("a", Ridge(), "third")]], [["a"]], []),
    ([], [], []),
    ([[], [StandardScaler()]], [[], ["standardscaler"]], []),
])
def test_naming(stages, expected, warned, caplog):
    graph = DrelmGraph()
    with caplog.at_level(logging.WARNING, logger=LOGGER_NAME):
        graph.set_stages(stages)
    assert names(graph.stages) == expected and graph.stage_dim == 2
    assert all(type(entry) is tuple and len(entry) == 2 for stage in graph.stages for entry in stage)
    assert warnings_of(caplog) == [f"Found duplicate stage name {n}, will rename with index." for n in warned]


def test_a_two_item_list_is_a_bare_object():
    graph = DrelmGraph()
    assert graph._validate_2d_stages([[["a", 1]]]) == [[("list", ["a", 1])]]
    with pytest.raises(TypeError, match="unhashable"):       # a list cannot be a node
        graph.set_stages([[["a", 1]]])
    assert graph.stages == [[("list", ["a", 1])]] and graph.paths == []


def test_duplicates_are_refused():
    shared = Ridge()
    cases = [
        ([[Ridge(), ("ridge", Ridge())]], "('ridge', Ridge())"),           # generated, then explicit
        ([[("a", Ridge()), ("a", LinearRegression())]], "('a', LinearRegression())"),
        ([[("a", shared), ("b", shared)]], "('b', Ridge())"),               # one object, two names
        ([[shared], [shared]], "('ridge_1', Ridge())"),                    # one object, two stages
    ]
    for stages, entry in cases:
        graph = DrelmGraph()
        with pytest.raises(Exception) as info:
            graph.set_stages(stages)
        assert type(info.value) is Exception and str(info.value) == DUPLICATE % entry
        assert graph.stages is None and graph.stage_dim is None


class TestFunctional:
    def test_naming_and_sharing(self):
        def function(x):
            return x
        graph = DrelmGraph(GraphType.Functional.value)
        graph.set_stages([[("a", len), ("b", len)], [function, function]])
        assert names(graph.stages) == [["a", "b"], ["function", "function_1"]]
        assert graph.stages[0][0][1] is len and graph.stages[1][1][1] is function

    def test_not_callable(self):
        graph = DrelmGraph(GraphType.Functional.value)
        with pytest.raises(Exception) as info:
            graph.set_stages([[("f", len), ("x", 3)]])
        assert type(info.value) is Exception
        assert str(info.value) == ("('x', 3) is not a callable function in FunctionalPipeline."
                                   " Only callable function objects allowed!")
        assert graph.stages is None

    def test_duplicate_name(self):
        graph = DrelmGraph(GraphType.Functional)            # a member works like its value
        with pytest.raises(Exception, match="duplicate pipeline name"):
            graph.set_stages([[("f", len)], [("f", abs)]])


def test_unknown_graph_kind_stores_then_fails_to_compile():
    graph = DrelmGraph(graphtype=5)
    shared = Ridge()
    with pytest.raises(TypeError):
        graph.set_stages([[shared, shared, ("ridge", 1)]])
    assert names(graph.stages) == [["ridge", "ridge", "ridge"]] and graph.stage_dim == 2
    assert graph.paths == [] and graph.number_of_nodes == 1


def test_add_stages_builds_a_3d_list_in_place():
    graph = DrelmGraph()
    graph.add_stages([[StandardScaler()]])
    first = graph.stages
    assert graph.stage_dim == 2
    graph.add_stages([[Ridge()]])
    held = graph.stages
    assert graph.stage_dim == 3 and held[0] is first
    graph.add_stages([[("m", MinMaxScaler())]])
    assert graph.stages is held and len(held) == 3          # grows in place
    assert [names(s) for s in held] == [[["standardscaler"]], [["ridge"]], [["m"]]]
    graph.set_stages([[Ridge()]])
    assert graph.stage_dim == 2 and names(graph.stages) == [["ridge"]]


def test_one_object_in_two_stage_lists_gives_two_copies():
    graph = DrelmGraph()
    shared = Ridge()
    graph.add_stages([[shared]])
    graph.add_stages([[shared]])
    copies = [graph.stages[0][0][0][1], graph.stages[1][0][0][1]]
    assert copies[0] is not copies[1] and shared not in copies


def test_failed_validation_keeps_the_stages():
    graph = DrelmGraph()
    graph.add_stages([[Ridge()]])
    graph.add_stages([[StandardScaler()]])
    held, paths = graph.stages, graph.paths
    for bad, error in [([[("a", 1), ("a", 2)]], Exception), ("text", TypeError), ([[()]], IndexError)]:
        with pytest.raises(error):
            graph.add_stages(bad)
        assert graph.stages is held and len(held) == 2 and graph.stage_dim == 3 and graph.paths is paths


def test_reset_keeps_the_compiled_graph():
    graph = DrelmGraph()
    graph.set_stages([[StandardScaler(), MinMaxScaler()], [Ridge()]])
    paths, digraph = graph.paths, graph.digraph
    assert graph.reset_stages() is None
    assert graph.stages is None and graph.stage_dim is None
    assert graph.paths is paths and graph.digraph is digraph
    assert (graph.number_of_nodes, graph.number_of_edges, graph._total_nodes) == (4, 4, 3)


def test_stored_estimators_are_copies():
    scaler, model = StandardScaler(), Ridge(alpha=2.0)
    graph = DrelmGraph()
    graph.set_stages([[scaler], [("model", model)]])
    stored = graph.stages[1][0][1]
    assert stored is not model and stored.get_params() == model.get_params()
    stored.fit(np.arange(8.0).reshape(-1, 2), np.arange(4.0))
    with pytest.raises(NotFittedError):
        check_is_fitted(model)
    model.set_params(alpha=5.0)
    assert stored.alpha == 2.0 and graph.stages[0][0][1] is not scaler
