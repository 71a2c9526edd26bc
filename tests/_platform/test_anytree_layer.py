"""The small tree layer: node links, pre-order search and the default text drawing."""
import pytest

from divevi_ro_zera._platform.anytree import LoopError, Node, PreOrderIter, RenderTree, findall


@pytest.fixture
def tree():
    root = Node("root", model=None)
    a = Node("a", parent=root, model=1)
    a1 = Node("a1", parent=a, model=2)
    Node("a1x", parent=a1, model=None)
    Node("a2", parent=a, model=3)
    b = Node("b", parent=root, model=None)
    Node("b1", parent=b, model=4)
    return root


def test_links_depth_and_attributes(tree):
    a, b = tree.children
    assert [child.name for child in a.children] == ["a1", "a2"]  # appended last, in attachment order
    assert (tree.depth, a.depth, a.children[0].children[0].depth) == (0, 1, 3)
    assert a.parent is tree and tree.parent is None and a.model == 1 and a.children[0].root is tree
    moved = b.children[0]
    moved.parent = a
    assert [child.name for child in a.children] == ["a1", "a2", "b1"] and b.is_leaf
    with pytest.raises(LoopError):
        tree.parent = a.children[0]
    assert "Node('/root/a', model=1)" == repr(a)


def test_findall_in_pre_order_with_the_start(tree):
    assert [n.name for n in findall(tree, filter_=lambda n: n.model is not None)] == ["a", "a1", "a2", "b1"]
    assert [n.name for n in findall(tree.children[0])] == ["a", "a1", "a1x", "a2"]
    assert findall(tree, filter_=lambda n: n.name == "zz") == ()
    assert [n.name for n in PreOrderIter(tree, maxlevel=2)] == ["root", "a", "b"]


def test_render_with_default_prefixes(tree):
    assert RenderTree(tree).by_attr("name") == "\n".join([
        "root",
        "├── a",
        "│   ├── a1",
        "│   │   └── a1x",
        "│   └── a2",
        "└── b",
        "    └── b1",
    ])
    assert RenderTree(Node("alone")).by_attr("name") == "alone"
    two_lines = Node("top\nsecond")
    Node("leaf", parent=two_lines)
    assert RenderTree(two_lines).by_attr(lambda n: n.name) == "top\nsecond\n└── leaf"
    assert [row.pre for row in RenderTree(tree, maxlevel=2)] == ["", "├── ", "└── "]
