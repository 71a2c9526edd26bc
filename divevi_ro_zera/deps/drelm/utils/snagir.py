"""Drawings of matrices: each row as a line plot in a grid of subplots, and
a square matrix of weights as an undirected graph."""

import logging

LOGGER = logging.getLogger(__name__)

try:
    import matplotlib.pyplot as plt
except ImportError:
    LOGGER.warning("can't import matplotlib")

try:
    import networkx as nx
except ImportError:
    LOGGER.warning("can't import networkx")

_LENGTH_MISMATCH = "Number of column does not match with column name"


def draw_matrix(matrix, clm_name, pos=None, layout_type="circular", **kwargs):
    """Draw ``matrix`` as an undirected graph over the names ``clm_name``,
    one edge per non-zero cell off the diagonal, weighted by the cell.
    Returns (graph, positions)."""
    if len(matrix) != len(clm_name):
        raise Exception(_LENGTH_MISMATCH)
    weighted_edges = []
    for i in range(len(matrix)):
        for j in range(len(matrix)):
            cell = matrix[i][j]
            if abs(cell) > 0:
                weighted_edges.append((clm_name[i], clm_name[j], cell))
    graph = nx.Graph()
    graph.add_weighted_edges_from(weighted_edges)
    graph.remove_edges_from(nx.selfloop_edges(graph))
    if not pos:
        layouts = (("circular", nx.circular_layout), ("random", nx.random_layout),
                   ("spring", nx.spring_layout), ("spectral", nx.spectral_layout),
                   ("kamada_kawai", nx.kamada_kawai_layout))
        for name, layout in layouts:
            if layout_type == name:
                pos = layout(graph)
                break
    edges = graph.edges()
    weights = [graph[u][v]["weight"] for u, v in edges]
    if "width" in kwargs:
        widths = kwargs.pop("width")
    else:
        widths = [4 * weight for weight in weights]
    labels = kwargs.pop("with_label") if "with_label" in kwargs else True
    nx.draw(graph, pos, edgelist=edges, width=widths, with_labels=labels, **kwargs)
    return graph, pos


def plot_matrix(matrix, num_plots_row=7, clm_name=None):
    """Draw each row of ``matrix`` as a line plot in a grid of
    ``num_plots_row`` subplots per row, titled by ``clm_name`` or x0, x1, ..."""
    if clm_name is not None and len(matrix) != len(clm_name):
        raise Exception(_LENGTH_MISMATCH)
    x = range(len(matrix[0]))
    fig = plt.figure()
    plt.subplots_adjust(0.125, 0, 3, 24 - 3 * num_plots_row, 0.3, 0.7)
    nrows = int(len(matrix) / num_plots_row) + 1
    for i in range(len(matrix)):
        ax = fig.add_subplot(nrows, num_plots_row, i + 1)
        ax.plot(x, matrix[i])
        ax.set_title("x{}".format(i) if clm_name is None else clm_name[i])
