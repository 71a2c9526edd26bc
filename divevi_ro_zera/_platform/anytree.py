"""The part of the ``anytree`` library that the library uses: plain trees, search and text rendering.

``Node(name, parent=None, children=None, **attrs)`` is a tree node carrying
``name`` and any further keyword attributes; giving a parent appends the node
as that parent's last child. ``findall(start, filter_=...)`` returns the
matching nodes of a subtree in pre-order, the start node included.
``RenderTree(root).by_attr("name")`` draws the tree as text with the default
prefixes "├── ", "│   " and "└── ".
"""
import collections

__all__ = ["NodeMixin", "Node", "LoopError", "TreeError", "PreOrderIter", "findall", "ContStyle", "RenderTree",
           "Row"]


class TreeError(RuntimeError):
    """A tree operation that would break the tree."""


class LoopError(TreeError):
    """Attaching a node below itself."""


class NodeMixin:
    """Parent and children links of a tree node."""

    @property
    def parent(self):
        return self.__dict__.get("_NodeMixin__parent")

    @parent.setter
    def parent(self, value):
        if value is not None and not isinstance(value, NodeMixin):
            raise TreeError(f"Parent node {value!r} is not of type 'NodeMixin'.")
        old = self.parent
        if old is value:
            return
        if value is not None:
            ancestor = value
            while ancestor is not None:
                if ancestor is self:
                    raise LoopError(f"Cannot set parent. {self!r} cannot be parent of itself.")
                ancestor = ancestor.parent
        if old is not None:
            old.__children.remove(self)
        self.__dict__["_NodeMixin__parent"] = value
        if value is not None:
            value.__children.append(self)

    @property
    def __children(self):
        return self.__dict__.setdefault("_NodeMixin__children_list", [])

    @property
    def children(self):
        """The child nodes, in the order they were attached."""
        return tuple(self.__children)

    @children.setter
    def children(self, nodes):
        nodes = tuple(nodes)
        if len({id(node) for node in nodes}) != len(nodes):
            raise TreeError("Cannot add node multiple times.")
        for child in self.children:
            child.parent = None
        for node in nodes:
            node.parent = self

    @property
    def ancestors(self):
        """The nodes from the root down to this node's parent."""
        chain = []
        node = self.parent
        while node is not None:
            chain.append(node)
            node = node.parent
        return tuple(reversed(chain))

    @property
    def path(self):
        """The nodes from the root down to this node."""
        return self.ancestors + (self,)

    @property
    def root(self):
        node = self
        while node.parent is not None:
            node = node.parent
        return node

    @property
    def depth(self):
        """The number of edges between this node and the root (0 for the root)."""
        depth = 0
        node = self.parent
        while node is not None:
            depth += 1
            node = node.parent
        return depth

    @property
    def is_root(self):
        return self.parent is None

    @property
    def is_leaf(self):
        return not self.__children

    @property
    def siblings(self):
        parent = self.parent
        if parent is None:
            return ()
        return tuple(node for node in parent.children if node is not self)

    @property
    def descendants(self):
        return tuple(PreOrderIter(self))[1:]


class Node(NodeMixin):
    """A tree node with a ``name`` and any further attributes given by keyword."""

    def __init__(self, name, parent=None, children=None, **kwargs):
        self.__dict__.update(kwargs)
        self.name = name
        self.parent = parent
        if children:
            self.children = children

    def __repr__(self):
        path = "/" + "/".join(str(node.name) for node in self.path)
        extras = ", ".join(f"{key}={value!r}" for key, value in sorted(self.__dict__.items())
                           if not key.startswith("_") and key != "name")
        return f"Node({path!r}{', ' + extras if extras else ''})"


class PreOrderIter:
    """The nodes of a subtree, each before its children, the start node first."""

    def __init__(self, node, filter_=None, stop=None, maxlevel=None):
        self.node, self.filter_, self.stop, self.maxlevel = node, filter_, stop, maxlevel

    def __iter__(self):
        stack = [(self.node, 1)]
        while stack:
            node, level = stack.pop()
            if self.stop is not None and self.stop(node):
                continue
            if self.filter_ is None or self.filter_(node):
                yield node
            if self.maxlevel is None or level < self.maxlevel:
                stack.extend((child, level + 1) for child in reversed(node.children))


def findall(node, filter_=None, stop=None, maxlevel=None):
    """The nodes of the subtree at ``node`` (itself included) for which ``filter_`` is true, in pre-order."""
    return tuple(PreOrderIter(node, filter_=filter_, stop=stop, maxlevel=maxlevel))


class ContStyle:
    """The default drawing: continued lines with "│   ", branches "├── ", last branches "└── "."""

    vertical = "\u2502   "
    cont = "\u251c\u2500\u2500 "
    end = "\u2514\u2500\u2500 "
    empty = "    "


Row = collections.namedtuple("Row", ("pre", "fill", "node"))


class RenderTree:
    """The rows of a tree drawing: each node with the prefix of its first line and of further lines."""

    def __init__(self, node, style=None, childiter=list, maxlevel=None):
        self.node = node
        self.style = style if style is not None else ContStyle()
        self.childiter = childiter
        self.maxlevel = maxlevel

    def __iter__(self):
        style = self.style
        # Each entry: a node, its depth below the start, and for each level above it whether more siblings follow.
        stack = [(self.node, 0, ())]
        while stack:
            node, level, continues = stack.pop()
            if continues:
                indent = "".join(style.vertical if more else style.empty for more in continues[:-1])
                pre = indent + (style.cont if continues[-1] else style.end)
                fill = indent + (style.vertical if continues[-1] else style.empty)
            else:
                pre = fill = ""
            yield Row(pre, fill, node)
            if self.maxlevel is not None and level + 1 >= self.maxlevel:
                continue
            children = list(self.childiter(node.children))
            for index in range(len(children) - 1, -1, -1):
                stack.append((children[index], level + 1, continues + (index < len(children) - 1,)))

    def by_attr(self, attrname="name"):
        """The drawing as one text: each node's attribute (or ``attrname(node)``) after its prefix."""
        lines = []
        for pre, fill, node in self:
            value = attrname(node) if callable(attrname) else getattr(node, attrname, "")
            parts = str(value).split("\n") if not isinstance(value, (list, tuple)) else [str(v) for v in value]
            lines.append(pre + parts[0])
            lines.extend(fill + part for part in parts[1:])
        return "\n".join(lines)

    def __str__(self):
        return "\n".join(f"{row.pre}{row.node!r}" for row in self)

    def __repr__(self):
        return f"{type(self).__name__}({self.node!r}, style={type(self.style).__name__}())"
