"""The small ``jsons`` layer: records to JSON text and back, with each class's plan worked out once.

The expected objects are written out by hand from the JSON text (``json.loads`` and the data class's
constructor), so they do not depend on the layer; every load is done three times, with the plan of the
class freshly built, taken from the kept plans, and freshly built again, which must all agree.
"""
import dataclasses
import gc
import json
import typing
import uuid
import weakref
from typing import Any, Dict, FrozenSet, List, Optional, Set, Tuple, Union

import pytest

from divevi_ro_zera._platform import jsons
from divevi_ro_zera.deps.brevane_core.beta.catalog import ImmutableModelCommit, ModelCommitMetadata

U1 = uuid.UUID("0f8fad5b-d9cb-469f-a165-70867728950e")
U2 = uuid.UUID("7c9e6679-7425-40de-944b-e07fc1f90ae7")
U3 = uuid.UUID("a8098c1a-f86e-11da-bd1a-00112444be1e")


@dataclasses.dataclass(frozen=True)
class Leaf:
    tag: str
    ids: List[uuid.UUID]
    weight: float = 1.0


@dataclasses.dataclass
class Tree:
    """Every kind of field the layer reads, nested."""
    name: str
    count: int
    flag: bool
    ratio: float
    owner: uuid.UUID
    parent: Optional[uuid.UUID]
    tags: Optional[List[str]]
    pair: Tuple[int, ...]
    seen: Set[str]
    frozen: FrozenSet[int]
    by_name: Dict[str, List[uuid.UUID]]
    leaf: Leaf
    leaves: List[Leaf]
    maybe_leaf: Optional[Leaf]
    either: Union[int, str]
    anything: Any
    children: List["Tree"] = dataclasses.field(default_factory=list)
    note: Optional[str] = None


def fresh_and_kept(fn):
    """``fn()`` with the kept plans dropped first, again with them kept, and again dropped: all three."""
    jsons._load_plan.cache_clear()
    jsons._dump_plan.cache_clear()
    first = fn()
    second = fn()
    jsons._load_plan.cache_clear()
    jsons._dump_plan.cache_clear()
    return first, second, fn()


def commit_record(languages=("en", "de"), parent=U2):
    return ImmutableModelCommit(repo_path="blocks/sentiment/cnn/m_@%s.zip" % U1, name="m \u00e9\u4e2d",
                                kind="block", feature="sentiment", algorithm="cnn", module_id="sentiment.cnn",
                                languages=None if languages is None else list(languages),
                                library_version="1.2.3", uuid=U1, parent_uuid=parent)


@pytest.mark.parametrize("languages, parent", [(("en", "de"), U2), (None, None), ((), U3)])
def test_commit_record_round_trip(languages, parent):
    record = commit_record(languages, parent)
    texts = fresh_and_kept(lambda: jsons.dumps(record, cls=ImmutableModelCommit, strict=True))
    assert texts[0] == texts[1] == texts[2]
    data = json.loads(texts[0])
    assert list(data) == [f.name for f in dataclasses.fields(ImmutableModelCommit)]
    assert data["uuid"] == "0f8fad5b-d9cb-469f-a165-70867728950e"
    assert data["parent_uuid"] == (None if parent is None else str(parent))
    # the reference a user would write: json.loads and the constructor, UUID texts turned by hand
    by_hand = ImmutableModelCommit(**{**data, "uuid": uuid.UUID(data["uuid"]),
                                      "parent_uuid": parent and uuid.UUID(data["parent_uuid"])})
    for back in fresh_and_kept(lambda: jsons.loads(texts[0], cls=ImmutableModelCommit)):
        assert back == by_hand == record
        assert type(back.uuid) is uuid.UUID and (parent is None or type(back.parent_uuid) is uuid.UUID)


def test_a_marked_subclass_writes_only_the_declared_fields():
    marked = ModelCommitMetadata(**{f.name: getattr(commit_record(), f.name)
                                    for f in dataclasses.fields(ImmutableModelCommit)})
    marked.set_deleted(True)
    texts = fresh_and_kept(lambda: jsons.dumps(marked, cls=ImmutableModelCommit, strict=True))
    assert texts[0] == texts[1] == texts[2] == jsons.dumps(commit_record(), cls=ImmutableModelCommit)
    # without ``cls`` the object's own class decides, and it is remembered apart from the declared one
    assert fresh_and_kept(lambda: jsons.dumps(marked))[1] == texts[0]


def test_absent_parent_takes_its_default():
    data = json.loads(jsons.dumps(commit_record(), cls=ImmutableModelCommit))
    del data["parent_uuid"]
    for back in fresh_and_kept(lambda: jsons.loads(json.dumps(data), cls=ImmutableModelCommit)):
        assert back.parent_uuid is None and back.uuid == U1


TREE_TEXT = json.dumps({
    "name": "root", "count": 3, "flag": False, "ratio": 2, "owner": str(U1), "parent": None,
    "tags": ["a", "b"], "pair": [1, 2, 3], "seen": ["x", "y", "x"], "frozen": [5, 6],
    "by_name": {"k": [str(U2), str(U3)], "empty": []},
    "leaf": {"tag": "l0", "ids": [str(U3)]},
    "leaves": [{"tag": "l1", "ids": [], "weight": 0.5}, {"tag": "l2", "ids": [str(U1)], "weight": 3}],
    "maybe_leaf": None, "either": "seven", "anything": {"free": [1, "form"]},
    "children": [{
        "name": "child", "count": -1, "flag": True, "ratio": 0.25, "owner": str(U2), "parent": str(U1),
        "tags": None, "pair": [], "seen": [], "frozen": [], "by_name": {},
        "leaf": {"tag": "c", "ids": [], "weight": 1.5}, "leaves": [],
        "maybe_leaf": {"tag": "m", "ids": [str(U2)]}, "either": 7, "anything": None, "note": "n",
    }],
})


def tree_by_hand():
    child = Tree(name="child", count=-1, flag=True, ratio=0.25, owner=U2, parent=U1, tags=None, pair=(),
                 seen=set(), frozen=frozenset(), by_name={}, leaf=Leaf("c", [], 1.5), leaves=[],
                 maybe_leaf=Leaf("m", [U2]), either=7, anything=None, note="n")
    return Tree(name="root", count=3, flag=False, ratio=2.0, owner=U1, parent=None, tags=["a", "b"],
                pair=(1, 2, 3), seen={"x", "y"}, frozen=frozenset({5, 6}), by_name={"k": [U2, U3], "empty": []},
                leaf=Leaf("l0", [U3]), leaves=[Leaf("l1", [], 0.5), Leaf("l2", [U1], 3.0)], maybe_leaf=None,
                either="seven", anything={"free": [1, "form"]}, children=[child], note=None)


def test_nested_classes_containers_and_optional_fields():
    expected = tree_by_hand()
    for back in fresh_and_kept(lambda: jsons.loads(TREE_TEXT, cls=Tree)):
        assert back == expected
        assert type(back.ratio) is float and type(back.leaves[1].weight) is float
        assert type(back.pair) is tuple and type(back.seen) is set and type(back.frozen) is frozenset
        assert type(back.children[0]) is Tree and type(back.children[0].leaf) is Leaf
    # and back to text: containers as arrays, UUIDs as text, the nested classes as objects
    again = json.loads(jsons.dumps(expected, cls=Tree))
    assert again["children"][0]["maybe_leaf"] == {"tag": "m", "ids": [str(U2)], "weight": 1.0}
    assert again["by_name"] == {"k": [str(U2), str(U3)], "empty": []}
    assert jsons.loads(json.dumps(again), cls=Tree) == expected


def field_error(field, value):
    data = json.loads(TREE_TEXT)
    data[field] = value
    return json.dumps(data)


@pytest.mark.parametrize("text, message", [
    (field_error("name", 5), "expected str, got int"),
    (field_error("count", True), "expected int, got bool"),
    (field_error("count", 1.5), "expected int, got float"),
    (field_error("flag", 1), "expected bool, got int"),
    (field_error("ratio", "1"), "expected float, got str"),
    (field_error("ratio", False), "expected float, got bool"),
    (field_error("owner", "not-a-uuid"), "invalid UUID text 'not-a-uuid'"),
    (field_error("owner", 12), "expected UUID text, got int"),
    (field_error("tags", "ab"), "expected a list, got str"),
    (field_error("tags", ["a", 1]), "expected str, got int"),
    (field_error("by_name", []), "expected an object, got list"),
    (field_error("leaf", {"ids": []}), "missing field `tag` for Leaf"),
    (field_error("leaf", "l0"), "expected an object for Leaf, got str"),
    (field_error("either", 1.5), "expected int, got float; expected str, got float"),
    (field_error("maybe_leaf", 3), "expected an object for Leaf, got int"),
    (json.dumps({"name": "only"}), "missing field `count` for Tree"),
    ("[1]", "expected an object for Tree, got list"),
])
def test_refusals_are_the_same_fresh_and_kept(text, message):
    for _ in range(2):
        jsons._load_plan.cache_clear()
        for _ in range(2):
            with pytest.raises(jsons.DeserializationError) as info:
                jsons.loads(text, cls=Tree)
            assert str(info.value) == message


def test_strict_refuses_unknown_fields_and_lax_ignores_them():
    data = json.loads(jsons.dumps(commit_record(), cls=ImmutableModelCommit))
    data.update(zzz=1, extra=None)
    text = json.dumps(data)
    assert jsons.loads(text, cls=ImmutableModelCommit) == commit_record()
    for _ in range(2):
        with pytest.raises(jsons.DeserializationError, match=r"unknown fields \['extra', 'zzz'\] for Immutable"):
            jsons.loads(text, cls=ImmutableModelCommit, strict=True)


def test_type_hints_are_resolved_once_per_class(monkeypatch):
    calls = []
    real = typing.get_type_hints
    monkeypatch.setattr(typing, "get_type_hints", lambda cls, *a, **k: calls.append(cls) or real(cls, *a, **k))
    jsons._load_plan.cache_clear()
    record_text = jsons.dumps(commit_record(), cls=ImmutableModelCommit)
    for _ in range(50):
        jsons.loads(record_text, cls=ImmutableModelCommit)
        jsons.loads(TREE_TEXT, cls=Tree)
    assert sorted(c.__name__ for c in calls) == ["ImmutableModelCommit", "Leaf", "Tree"]


@dataclasses.dataclass
class Late:
    other: "LaterStill"  # noqa: F821 - defined by the test below, after a first failed read


def test_a_hint_that_does_not_resolve_yet_is_not_remembered(monkeypatch):
    jsons._load_plan.cache_clear()
    for _ in range(2):
        with pytest.raises(NameError, match="LaterStill"):
            jsons.loads('{"other": {"x": 1}}', cls=Late)

    @dataclasses.dataclass
    class LaterStill:
        x: int

    monkeypatch.setitem(globals(), "LaterStill", LaterStill)
    assert jsons.loads('{"other": {"x": 1}}', cls=Late) == Late(LaterStill(1))


def test_plans_of_classes_made_on_the_fly_are_bounded():
    def make(i):
        return dataclasses.make_dataclass(f"Made{i}", [("value", int)])

    first = make(0)
    assert jsons.loads('{"value": 4}', cls=first) == first(4)
    assert json.loads(jsons.dumps(first(4))) == {"value": 4}
    gone = weakref.ref(first)
    del first
    for i in range(1, 2 * jsons._PLANS_KEPT):
        made = make(i)
        assert jsons.loads(json.dumps({"value": i}), cls=made).value == i
        jsons.dumps(made(i))
    del made
    gc.collect()
    assert gone() is None


def test_values_without_a_data_class():
    assert jsons.loads('[1, 2]') == [1, 2]
    assert jsons.loads('["%s"]' % U1, cls=List[uuid.UUID]) == [U1]
    assert jsons.loads(json.dumps([json.loads(jsons.dumps(Leaf("a", [U1])))]), cls=List[Leaf]) == [Leaf("a", [U1])]
    assert json.loads(jsons.dumps({"k": (U1, 2)})) == {"k": [str(U1), 2]}
    with pytest.raises(jsons.SerializationError, match="type object"):
        jsons.dumps(object())
