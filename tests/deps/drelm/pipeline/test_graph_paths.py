"""Compiled stage graphs and their paths, against the Cartesian product of the stages."""
import itertools

import pytest
from sklearn.base import BaseEstimator
from sklearn.linear_model import Ridge

from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph
from divevi_ro_zera.deps.drelm.utils.krulis import GraphType


class Est(BaseEstimator):
    def __init__(self, tag=0):
        self.tag = tag


def entries(prefix, n):
    return [(f"{prefix}{i}", Est(i)) for i in range(1, n + 1)]


def path_names(graph):
    return [[name for name, _ in path] for path in graph.paths]


def counts(graph):
    return graph._total_nodes, graph.number_of_nodes, graph.number_of_edges


@pytest.mark.parametrize("sizes", [(5,), (2, 3), (2, 3, 4), (1, 1, 1, 1), (3, 1, 2), (4, 4)])
def test_default_paths_are_the_product_of_the_stages(sizes):
    stages = [entries(chr(ord("a") + k), n) for k, n in enumerate(sizes)]
    graph = DrelmGraph()
    graph.set_stages(stages)
    expected = [[name for name, _ in combo] for combo in itertools.product(*stages)]
    assert path_names(graph) == expected
    edges = sizes[0] + sum(a * b for a, b in zip(sizes, sizes[1:]))
    assert counts(graph) == (sum(sizes), sum(sizes) + 1, edges)


def test_example_two_by_three():
    graph = DrelmGraph()
    graph.set_stages([entries("a", 2), entries("b", 3)])
    labels = [label for _, label in graph.digraph.nodes(data="label")]
    assert labels == ["Start", "a1", "a2", "b1", "b2", "b3"]
    assert counts(graph) == (5, 6, 8)
    assert [graph.digraph.nodes[n]["label"] for n in graph.digraph.successors("Start")] == ["a1", "a2"]


def test_paths_hold_the_stored_tuples():
    graph = DrelmGraph()
    graph.set_stages([entries("a", 2), entries("b", 2)])
    assert graph.paths[0][0] is graph.stages[0][0]
    assert graph.paths[3][1] is graph.stages[1][1]
    assert graph.paths[0] is not graph.paths[1]
    assert graph.has_node(graph.stages[1][0]) and graph.has_node("Start")
    assert not graph.has_node(("a1", Est(1)))          # another estimator object: another node


@pytest.mark.parametrize("sizes, expected, total", [
    ((), [[]], 0),
    ((0,), [[]], 0),
    ((2, 0, 3), [["a1"], ["a2"]], 5),                  # later entries are nodes on no path
    ((2, 3, 0), [["a1", "b1"], ["a1", "b2"], ["a1", "b3"], ["a2", "b1"], ["a2", "b2"], ["a2", "b3"]], 5),
    ((0, 2), [[]], 2),
])
def test_empty_stages(sizes, expected, total):
    graph = DrelmGraph()
    graph.set_stages([entries(chr(ord("a") + k), n) for k, n in enumerate(sizes)])
    assert path_names(graph) == expected and graph._total_nodes == total
    assert graph.number_of_nodes == total + 1


def test_functional_chains():
    def f1(x):
        return x
    def f2(x):
        return x
    def f3(x):
        return x
    def g1(x):
        return x
    graph = DrelmGraph(GraphType.Functional.value)
    graph.set_stages([[("f1", f1), ("f2", f2), ("f3", f3)], [("g1", g1)], []])
    assert path_names(graph) == [["f1", "f2", "f3"], ["g1"]]
    assert counts(graph) == (4, 5, 4)
    assert graph.paths[0][2][1] is f3


def test_two_stage_lists_hang_from_one_start():
    graph = DrelmGraph()
    graph.add_stages([entries("a", 2)])
    graph.add_stages([entries("b", 1), entries("c", 3)])
    assert path_names(graph) == [["a1"], ["a2"], ["b1", "c1"], ["b1", "c2"], ["b1", "c3"]]
    succ = [graph.digraph.nodes[n]["label"] for n in graph.digraph.successors("Start")]
    assert succ == ["a1", "a2", "b1"] and graph._total_nodes == 6


def test_functional_chain_added_twice_is_one_set_of_nodes():
    # plain functions are not copied, so equal entries of two stage lists are one node
    graph = DrelmGraph(GraphType.Functional.value)
    graph.add_stages([[("f", abs), ("g", len)]])
    graph.add_stages([[("f", abs), ("g", len)]])
    assert path_names(graph) == [["f", "g"]]
    assert counts(graph) == (4, 3, 2)
    # the same entries in the opposite order link back: refused, not walked without end
    with pytest.raises(ValueError, match=r"The stage graph has a cycle \(f -> g -> f\)"):
        graph.add_stages([[("g", len), ("f", abs)]])
    assert graph.stage_dim == 3 and len(graph.stages) == 3 and graph.paths == []


def test_long_chain_needs_no_deep_recursion():
    chain = [(f"f{i}", abs) for i in range(5000)]
    graph = DrelmGraph(GraphType.Functional.value)
    graph.set_stages([chain, [("g", abs)]])
    assert [len(p) for p in graph.paths] == [5000, 1] and graph.paths[0][-1][0] == "f4999"


def test_an_entry_named_start_is_an_ordinary_node():
    graph = DrelmGraph()
    graph.set_stages([[("Start", Ridge())], entries("b", 2)])
    assert path_names(graph) == [["Start", "b1"], ["Start", "b2"]]
    assert graph.number_of_nodes == 4


def test_read_access_before_and_after_compilation():
    graph = DrelmGraph()
    with pytest.raises(AttributeError):
        graph.paths
    assert counts(graph) == (0, 0, 0) and not graph.has_node("Start")
    graph.set_stages([entries("a", 1)])
    assert graph.paths is graph.paths
    graph.paths = "anything"
    assert graph.paths == "anything" and graph.number_of_nodes == 2
    graph.set_stages([entries("a", 2)])
    assert path_names(graph) == [["a1"], ["a2"]]


def test_unhashable_estimator():
    class Unhashable(BaseEstimator):
        __hash__ = None
    graph = DrelmGraph()
    with pytest.raises(TypeError):
        graph.set_stages([[("u", Unhashable())]])
    assert graph.stage_dim == 2 and graph.paths == [] and graph.number_of_nodes == 1
