"""Stage graph pictures: drawn with pydot and Graphviz, or the placeholder picture."""
import logging
import os
import sys
import tempfile
from importlib.resources import files

import pydot
import pytest
from sklearn.linear_model import LogisticRegression
from sklearn.preprocessing import StandardScaler

from divevi_ro_zera.deps.drelm.pipeline import graph as graph_module
from divevi_ro_zera.deps.drelm.pipeline.graph import DrelmGraph

LOGGER_NAME = "divevi_ro_zera.deps.drelm.pipeline.graph"
# networkx announces that its pydot drawing may go; the drawing itself is what is tested
pytestmark = pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")

PNG_MAGIC = b"\x89PNG\r\n\x1a\n"
PLACEHOLDER = str(files("drelm.resources").joinpath("NoImageAvailable.png"))


@pytest.fixture
def tmpdir_only(tmp_path, monkeypatch):
    """Temporary files of the drawing go to a folder of the test's own."""
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    return tmp_path


def graph_of(n_entries):
    graph = DrelmGraph()
    graph.set_stages([[(f"e{i}", StandardScaler()) for i in range(n_entries)]])
    return graph


def test_placeholder_is_the_packaged_picture():
    assert PLACEHOLDER.endswith(os.path.join("drelm", "resources", "NoImageAvailable.png"))
    with open(PLACEHOLDER, "rb") as picture:
        assert picture.read(8) == PNG_MAGIC


def test_draws_a_png_and_keeps_only_it(tmpdir_only):
    graph = DrelmGraph()
    graph.set_stages([[("scale:x", abs), ('quoted "name"', len)],
                      [LogisticRegression(class_weight={0: 1, 1: 2})]])
    first, second = graph.asimage(), graph.asimage()
    assert isinstance(first, str) and first != second
    assert sorted(os.listdir(tmpdir_only)) == sorted([os.path.basename(first), os.path.basename(second)])
    with open(first, "rb") as picture:
        assert picture.read(8) == PNG_MAGIC


def test_the_drawn_graph_has_the_names_as_captions(tmpdir_only, monkeypatch):
    drawn = []
    monkeypatch.setattr(pydot.Dot, "write", lambda self, path, **kwargs: drawn.append(self))
    graph = DrelmGraph()
    graph.set_stages([[("scale:x", abs), ('quoted "name"\nline', len)], [LogisticRegression(C=0.5)]])
    graph.asimage()
    (dot,) = drawn
    nodes = {n.get_name(): n.get_label() for n in dot.get_nodes()}
    assert sorted(nodes) == ["0", "1", "2", "3"]
    assert [nodes[k] for k in "0123"] == [
        '"Start"', '"scale:x"', '"quoted \\"name\\"\\nline"', '"logisticregression"']
    edges = sorted((e.get_source(), e.get_destination()) for e in dot.get_edges())
    assert edges == [("0", "1"), ("0", "2"), ("1", "3"), ("2", "3")]


@pytest.mark.parametrize("n_entries, num_nodes, drawn", [
    (40, None, True), (41, None, False), (41, 100, True), (0, None, True), (3, 2, False),
])
def test_entry_limit(n_entries, num_nodes, drawn, tmpdir_only, caplog):
    graph = graph_of(n_entries)
    args = {} if num_nodes is None else {"num_nodes": num_nodes}
    with caplog.at_level(logging.WARNING, logger=LOGGER_NAME):
        result = graph.asimage(**args)
    assert (result != PLACEHOLDER) is drawn
    if drawn:
        assert caplog.records == []
    else:
        limit = 40 if num_nodes is None else num_nodes
        assert [r.getMessage() for r in caplog.records] == [
            f"Skipping creation of graph image, there are more than `num_nodes={limit}` nodes in the graph. "
            "Use parameter `num_nodes` to modify the number of nodes allowed for display. "
            "Recommended is maximum 40 nodes due to time to render."]
        assert os.listdir(tmpdir_only) == []


def test_uncompiled_graph_is_drawn_empty(tmpdir_only):
    result = DrelmGraph().asimage()
    assert result != PLACEHOLDER and os.listdir(tmpdir_only) == [os.path.basename(result)]


def test_without_pydot(tmpdir_only, monkeypatch, caplog):
    monkeypatch.setitem(sys.modules, "pydot", None)
    graph = graph_of(2)
    with caplog.at_level(logging.WARNING, logger=LOGGER_NAME):
        assert graph.asimage() == PLACEHOLDER and graph.asimage() == PLACEHOLDER
    assert [r.getMessage() for r in caplog.records] == [
        "Can not import pydot, drawing of graph will not be possible."] * 2
    assert os.listdir(tmpdir_only) == []


def test_without_graphviz(tmpdir_only, monkeypatch, caplog):
    monkeypatch.setenv("PATH", str(tmpdir_only / "nothing"))
    with caplog.at_level(logging.WARNING, logger=LOGGER_NAME):
        assert graph_of(2).asimage() == PLACEHOLDER
    (record,) = caplog.records
    assert isinstance(record.msg, FileNotFoundError) and "dot" in record.getMessage()
    assert [f for f in os.listdir(tmpdir_only) if f.endswith((".dot", ".png"))] == []


def test_other_drawing_errors_pass(tmpdir_only, monkeypatch):
    def broken(self, path, **kwargs):
        raise RuntimeError("renderer failed")
    monkeypatch.setattr(pydot.Dot, "write", broken)
    with pytest.raises(RuntimeError, match="renderer failed"):
        graph_of(2).asimage()
    assert os.listdir(tmpdir_only) == []


def test_no_graph_and_bad_limit(caplog):
    graph = graph_of(1)
    with pytest.raises(TypeError):
        graph.asimage(num_nodes="many")
    graph._graph = None
    with caplog.at_level(logging.WARNING, logger=LOGGER_NAME):
        assert graph.asimage() == PLACEHOLDER
    assert caplog.records == []


def test_dot_text_is_read_without_stray_nodes(tmp_path):
    path = tmp_path / "g.dot"
    path.write_text('strict digraph  {\n0 [label="Start"];\n1 [label="a"];\n0 -> 1;\n}\n')
    (dot,) = graph_module._graphs_from_dot_file(pydot, str(path))
    assert [n.get_name() for n in dot.get_nodes()] == ["0", "1"]
