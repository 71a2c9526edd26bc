"""The stage graph of a pipeline search.

A stage list names the candidate estimators of each stage; the graph links
every entry of a stage to every entry of the next one under a start node
(or, for the functional kind, links the callables of each chain one after
the other) and enumerates every path from the start node to a leaf. Each path
is one candidate pipeline.
"""
import logging
import os
import tempfile
from importlib.resources import files

import networkx as nx
from networkx.drawing.nx_pydot import write_dot

from divevi_ro_zera.deps.drelm.utils import krulis
from divevi_ro_zera.deps.drelm.utils.meiprux import deeper_copy
from divevi_ro_zera.deps.drelm.utils.krulis import GraphType

LOGGER = logging.getLogger(__name__)

_DUPLICATE_NAME = "Found duplicate stage name %s, will rename with index."
_NOT_CALLABLE = "%s is not a callable function in FunctionalPipeline."
_DUPLICATE_ENTRY = ("duplicate pipeline name (or object) %s detected,"
                    "                     this is not allowed!")
_TOO_MANY_NODES = (
    "Skipping creation of graph image, there are more than `num_nodes=",
    "` nodes in the graph. Use parameter `num_nodes` to modify the number of nodes allowed ",
    "for display. Recommended is maximum 40 nodes due to time to render.",
)
_NO_PYDOT = "Can not import pydot, drawing of graph will not be possible."
_PLACEHOLDER_PACKAGE = "drelm.resources"
_PLACEHOLDER_NAME = "NoImageAvailable.png"


class DrelmGraph:
    """Stage list, stage graph and paths of one pipeline search."""

    SOURCE_NODE_LABEL = "Start"

    def __init__(self, graphtype=GraphType.Default.value):
        self._stages = None
        self.stage_dim = None
        self._total_nodes = 0
        self.graphtype = graphtype
        self._graph = nx.DiGraph()

    # ----------------------------------------------------------------- stages
    def _validate_2d_stages(self, stages):
        """Name, check and deep-copy the entries of one 2-D stage list.

        Returns the stored form, a new list of new lists of ``(name, copy)``
        pairs; changes nothing on the graph.
        """
        functional = self.graphtype == GraphType.Functional.value
        default = self.graphtype == GraphType.Default.value
        recorded = set()
        result = []
        for stage in stages:
            stored_stage = []
            for entry in stage:
                if not isinstance(entry, tuple):
                    name = type(entry).__name__.lower()
                    if name in recorded:
                        LOGGER.warning(_DUPLICATE_NAME, name)
                        counter = 1
                        while name in recorded:
                            name = name + "_" + str(counter)
                            counter += 1
                    entry = (name, entry)
                if functional and not callable(entry[1]):
                    raise Exception(_NOT_CALLABLE % (entry,) + " Only callable function objects allowed!")
                if entry[0] in recorded or id(entry[1]) in recorded:
                    raise Exception(_DUPLICATE_ENTRY % (entry,))
                if default:
                    recorded.add(entry[0])
                    recorded.add(id(entry[1]))
                elif functional:
                    recorded.add(entry[0])
                stored_stage.append(deeper_copy(entry))
            result.append(stored_stage)
        return result

    def set_stages(self, stages):
        """Replace the stored stages by the validated ``stages`` and compile."""
        krulis.check_vorour_stages(stages)
        self._stages = self._validate_2d_stages(stages)
        self.stage_dim = 2
        self._compile_graph()

    def add_stages(self, stages):
        """Add ``stages`` as one more stage list (3-D from the second one on) and compile."""
        krulis.check_vorour_stages(stages)
        if self._stages is None:
            self._stages = self._validate_2d_stages(stages)
            self.stage_dim = 2
        else:
            working = [self._stages] if self.stage_dim == 2 else self._stages
            working.append(self._validate_2d_stages(stages))
            self._stages = working
            self.stage_dim = 3
        self._compile_graph()

    def reset_stages(self):
        """Forget the stored stages; the compiled graph and paths stay as they are."""
        self._stages = None
        self.stage_dim = None

    # ------------------------------------------------------------------ graph
    def _init_graph_2d(self, stages, graph):
        """Add the nodes and edges of one stored 2-D stage list to ``graph``.

        Returns ``(graph, number of entries visited)``, or None when the graph
        kind is neither the default nor the functional one.
        """
        if self.graphtype == GraphType.Functional.value:
            count = 0
            for chain in stages:
                for position, entry in enumerate(chain):
                    count += 1
                    graph.add_node(entry, label=entry[0])
                    parent = self.SOURCE_NODE_LABEL if position == 0 else chain[position - 1]
                    graph.add_edge(parent, entry)
            return graph, count
        if self.graphtype == GraphType.Default.value:
            count = 0
            last_level_nodes = [self.SOURCE_NODE_LABEL]
            for stage in stages:
                for entry in stage:
                    count += 1
                    graph.add_node(entry, label=entry[0])
                    for parent in last_level_nodes:
                        graph.add_edge(parent, entry)
                last_level_nodes = stage
            return graph, count
        return None

    def _init_graph(self):
        """Build the graph of the stored stages; returns the number of entries visited."""
        self._paths = []
        self._graph = nx.DiGraph()
        total = 0
        self._graph.add_node(self.SOURCE_NODE_LABEL, label=self.SOURCE_NODE_LABEL)
        if self.stage_dim == 2:
            self._graph, total = self._init_graph_2d(self._stages, self._graph)
        elif self.stage_dim == 3:
            for stages in self._stages:
                graph, count = self._init_graph_2d(stages, self._graph)
                self._graph = graph
                total += count
        self._total_nodes = total
        return total

    def asimage(self, num_nodes=40):
        """Draw the graph as a PNG picture and return the picture's path.

        Returns the path of a placeholder picture instead when the graph has
        more than ``num_nodes`` entries, when pydot cannot be imported, or when
        a file needed for drawing (such as Graphviz's ``dot`` program) is
        missing. The PNG file belongs to the caller.
        """
        if self._graph is None:
            return self._placeholder_path()
        if self._total_nodes > num_nodes:
            LOGGER.warning(_TOO_MANY_NODES[0] + str(num_nodes) + _TOO_MANY_NODES[1] + _TOO_MANY_NODES[2])
            return self._placeholder_path()
        try:
            import pydot
        except ImportError:
            LOGGER.warning(_NO_PYDOT)
            return self._placeholder_path()
        dot_path = png_path = None
        drawn = False
        try:
            fd, dot_path = tempfile.mkstemp(suffix=".dot")
            os.close(fd)
            fd, png_path = tempfile.mkstemp(suffix=".png")
            os.close(fd)
            write_dot(self._drawing_copy(), dot_path)
            dot_graphs = _graphs_from_dot_file(pydot, dot_path)
            dot_graphs[0].write_png(png_path)
            drawn = True
            return png_path
        except FileNotFoundError as error:
            LOGGER.warning(error)
            return self._placeholder_path()
        finally:
            _remove(dot_path)
            if not drawn:
                _remove(png_path)

    def _drawing_copy(self):
        """The graph with plain numbered node ids and its labels quoted for DOT.

        Entry nodes are (name, estimator) pairs, whose text can hold anything
        (colons, quotes, line breaks); the copy keeps only what is drawn.
        """
        copy = nx.DiGraph()
        ids = {}
        for number, (node, data) in enumerate(self._graph.nodes(data=True)):
            ids[node] = number
            copy.add_node(number, label=_dot_quoted(data.get("label", "")))
        copy.add_edges_from((ids[u], ids[v]) for u, v in self._graph.edges())
        return copy

    @staticmethod
    def _placeholder_path():
        return str(files(_PLACEHOLDER_PACKAGE).joinpath(_PLACEHOLDER_NAME))

    # ------------------------------------------------------------- read access
    @property
    def stages(self):
        """The stored stage list itself (2-D or 3-D), or None."""
        return self._stages

    @property
    def paths(self):
        """Every path from the start node to a leaf, in depth-first order."""
        return self._paths

    @paths.setter
    def paths(self, value):
        self._paths = value

    @property
    def digraph(self):
        return self._graph

    @property
    def number_of_nodes(self):
        """Nodes of the graph, the start node included."""
        return self._graph.number_of_nodes()

    @property
    def number_of_edges(self):
        return self._graph.number_of_edges()

    def has_node(self, anode):
        return self._graph.has_node(anode)

    # ------------------------------------------------------------------ paths
    def _generate_pipeline_paths(self):
        """Replace the paths by every path of the compiled graph, in order.

        Refuses a graph with a cycle (equal entries of two stage lists linked
        in opposite orders), whose paths would never end.
        """
        self._paths = []
        self._refuse_cycles()
        source = next(node for node, label in self._graph.nodes(data="label")
                      if label == self.SOURCE_NODE_LABEL)
        self._generate_pipeline_paths_from_a_node([], source)

    def _refuse_cycles(self):
        try:
            cycle = nx.find_cycle(self._graph, source=self.SOURCE_NODE_LABEL)
        except nx.NetworkXNoCycle:
            return
        names = " -> ".join(str(self._graph.nodes[u].get("label")) for u, _ in cycle)
        first = str(self._graph.nodes[cycle[0][0]].get("label"))
        raise ValueError(
            f"The stage graph has a cycle ({names} -> {first}): equal entries of two stage lists "
            "follow each other in opposite orders. Give the entries distinct names.")

    def _generate_pipeline_paths_from_a_node(self, path, node):
        """Append to the paths every path that continues ``path`` through ``node``.

        Depth first, successors in the order their edges were added; ``path``
        is shared and, on return, holds what it held on entry plus ``node``
        (unless ``node`` is the start node). Walks with a stack of its own, so
        long chains need no deep recursion.
        """
        if node != self.SOURCE_NODE_LABEL:
            path.append(node)
        successors = self._graph.succ
        if not successors[node]:
            self._paths.append(list(path))
            return None
        depth = len(path)
        pending = [iter(list(successors[node]))]
        while pending:
            child = next(pending[-1], _END)
            if child is _END:
                pending.pop()
                if len(path) > depth:
                    path.pop()
                continue
            path.append(child)
            children = successors[child]
            if children:
                pending.append(iter(list(children)))
            else:
                self._paths.append(list(path))
                path.pop()
        return None

    def _compile_graph(self):
        """Rebuild the graph and its paths from the stored stages."""
        self._init_graph()
        self._generate_pipeline_paths()


_END = object()


def _dot_quoted(text):
    text = str(text).replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return '"' + text + '"'


def _graphs_from_dot_file(pydot, path):
    """The graphs of a DOT file, as pydot's ``graph_from_dot_file`` reads them.

    The DOT text is read as one line: this pydot, under pyparsing 3, reads a
    line break between statements as one more node and would draw it as an
    empty ellipse. Line breaks inside labels are escaped, so none is lost.
    """
    with open(path, encoding="utf-8") as dot_file:
        text = dot_file.read()
    return pydot.graph_from_dot_data(" ".join(text.splitlines()))


def _remove(path):
    if path is not None:
        try:
            os.remove(path)
        except OSError:
            pass
