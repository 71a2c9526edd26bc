"""Matrix plots and graph drawing, read back from the figures (Agg)."""

import subprocess
import sys

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import networkx as nx  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

from divevi_ro_zera.deps.drelm.utils.snagir import draw_matrix, plot_matrix  # noqa: E402

MISMATCH = "Number of column does not match with column name"


@pytest.fixture(autouse=True)
def close_figures():
    plt.close("all")
    yield
    plt.close("all")


@pytest.mark.parametrize("rows, per_row, grid", [(7, 7, (2, 7)), (8, 7, (2, 7)), (15, 7, (3, 7)), (3, 1, (4, 1))])
def test_plot_matrix_grid(rows, per_row, grid):
    matrix = np.arange(rows * 4, dtype=float).reshape(rows, 4)
    assert plot_matrix(matrix, per_row) is None
    axes = plt.gcf().axes
    assert len(axes) == rows
    for i, ax in enumerate(axes):
        spec = ax.get_subplotspec()
        assert spec.get_gridspec().get_geometry() == grid and spec.num1 == i
        assert ax.get_title() == "x{}".format(i)
        [line] = ax.get_lines()
        assert list(line.get_xdata()) == [0, 1, 2, 3] and list(line.get_ydata()) == list(matrix[i])
    params = plt.gcf().subplotpars
    assert (params.left, params.bottom, params.right, params.top, params.wspace, params.hspace) == (
        0.125, 0, 3, 24 - 3 * per_row, 0.3, 0.7)


def test_plot_matrix_names_and_errors():
    plot_matrix([[1, 2], [3, 4]], clm_name=["a", "b"])
    assert [ax.get_title() for ax in plt.gcf().axes] == ["a", "b"]
    plt.close("all")
    with pytest.raises(Exception) as info:
        plot_matrix([[1, 2]], clm_name=["a", "b"])
    assert type(info.value) is Exception and info.value.args == (MISMATCH,)
    with pytest.raises(IndexError):
        plot_matrix([])
    assert plt.get_fignums() == []
    with pytest.raises(ValueError):
        plot_matrix([[1, 2]], num_plots_row=8)  # top 0 is not above bottom 0


def test_draw_matrix_edges_and_weights():
    names = ["a", "b", "c", "d", "e"]
    matrix = np.array([[0.0, 0.5, 0.0, 0.0, 0.0],
                       [0.5, 0.0, -2.0, np.nan, 0.0],
                       [0.0, 3.0, 0.0, 0.0, 0.0],   # below the diagonal: the weight kept
                       [0.0, 0.0, 0.0, 0.0, 0.0],   # d: no node
                       [0.0, 0.0, 0.0, 0.0, 7.0]])  # e: a node without edges
    graph, pos = draw_matrix(matrix, names)
    assert isinstance(graph, nx.Graph)
    assert sorted(graph.nodes) == ["a", "b", "c", "e"]
    assert {frozenset(edge): data["weight"] for *edge, data in graph.edges(data=True)} == {
        frozenset("ab"): 0.5, frozenset("bc"): 3.0}
    assert nx.number_of_selfloops(graph) == 0
    expected = nx.circular_layout(graph)
    assert set(pos) == set(expected) and all(np.allclose(pos[n], expected[n]) for n in pos)
    widths = {tuple(sorted(edge)): 4 * data["weight"] for *edge, data in graph.edges(data=True)}
    collection = plt.gca().collections[1]  # nodes first, then edges
    assert sorted(collection.get_linewidths()) == sorted(widths.values())
    assert {t.get_text() for t in plt.gca().texts} == {"a", "b", "c", "e"}


def test_draw_matrix_upper_cell_when_lower_is_zero():
    graph, _ = draw_matrix([[0, 2], [0, 0]], ["x", "y"])
    assert graph["x"]["y"]["weight"] == 2


@pytest.mark.parametrize("layout", ["circular", "random", "spring", "spectral", "kamada_kawai"])
def test_layouts(layout):
    graph, pos = draw_matrix([[0, 1, 1], [1, 0, 1], [1, 1, 0]], ["a", "b", "c"], layout_type=layout)
    assert set(pos) == {"a", "b", "c"}


def test_positions_given_or_empty():
    given = {"a": (0, 0), "b": (1, 1)}
    _, pos = draw_matrix([[0, 1], [1, 0]], ["a", "b"], pos=given, layout_type="nonsense")
    assert pos is given
    _, pos = draw_matrix([[0, 1], [1, 0]], ["a", "b"], pos={})
    assert set(pos) == {"a", "b"}
    _, pos = draw_matrix([[0, 1], [1, 0]], ["a", "b"], layout_type="nonsense")
    assert pos is None


def test_keyword_arguments():
    draw_matrix([[0, 1], [1, 0]], ["a", "b"], width=9, with_label=False, node_color="red")
    ax = plt.gca()
    assert list(ax.collections[1].get_linewidths()) == [9]
    assert len(ax.texts) == 0
    for name in ("with_labels", "edgelist"):
        with pytest.raises(TypeError, match="multiple values"):
            draw_matrix([[0, 1], [1, 0]], ["a", "b"], **{name: True})


def test_draw_matrix_shapes():
    with pytest.raises(Exception) as info:
        draw_matrix([[0, 1], [1, 0]], ["a"])
    assert type(info.value) is Exception and info.value.args == (MISMATCH,)
    with pytest.raises(IndexError):
        draw_matrix([[0], [1]], ["a", "b"])
    graph, _ = draw_matrix([[0, 1, 5], [1, 0, 5]], ["a", "b"])  # extra columns are ignored
    assert list(graph.edges) == [("a", "b")]


def test_pngs(tmp_path):
    plot_matrix(np.sin(np.arange(40)).reshape(4, 10))
    plt.savefig(tmp_path / "rows.png")
    plt.figure()
    draw_matrix([[0, 0.5, 0.2], [0.5, 0, -0.3], [0.2, -0.3, 0]], ["a", "b", "c"])
    plt.savefig(tmp_path / "graph.png")
    for name in ("rows.png", "graph.png"):
        assert (tmp_path / name).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_module_loads_without_the_plotting_libraries():
    code = ("import sys, logging\n"
            "logging.basicConfig(level=logging.WARNING, format='%(message)s')\n"
            "sys.modules['matplotlib'] = None\nsys.modules['networkx'] = None\n"
            "from divevi_ro_zera.deps.drelm.utils import snagir\n"
            "for call in (lambda: snagir.plot_matrix([[1]]), lambda: snagir.draw_matrix([[1]], ['a'])):\n"
            "    try:\n        call()\n    except NameError as error:\n        print(error)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert done.stderr == "can't import matplotlib\ncan't import networkx\n"
    assert done.stdout == "name 'plt' is not defined\nname 'nx' is not defined\n"
