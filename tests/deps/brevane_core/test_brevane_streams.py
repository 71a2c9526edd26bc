import json
import logging
import os
import random
from decimal import Decimal

import pytest
from scipy import stats

from divevi_ro_zera.deps.brevane_core.augmentors import AugmentorBase
from divevi_ro_zera.deps.brevane_core.data_model.streams import drekrol
from divevi_ro_zera.deps.brevane_core.data_model.streams.drekrol import DataStream
from divevi_ro_zera.deps.brevane_core.toolkit._channels import DEBUG2
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_code_of

S = DataStream.from_iterable


def coded(code, kind, fn, *args, **kwargs):
    with pytest.raises(kind) as info:
        fn(*args, **kwargs)
    assert type(info.value) is kind and error_code_of(info.value) == code
    return info.value


class Sub(DataStream):
    pass


class Counter:
    def __init__(self, items):
        self.items, self.calls = items, 0

    def __call__(self):
        self.calls += 1
        return iter(self.items)


# --- core -------------------------------------------------------------------------------------

def test_construction_and_iteration():
    e = coded("<COR83886275E>", TypeError, DataStream, 5)
    assert str(e) == "Data stream `generator_func` is not callable."
    calls = []

    def gen(*args, **kwargs):
        calls.append((args, kwargs))
        return iter(args)

    s = DataStream(gen, 1, 2, k=3)
    assert calls == [] and s.generator_args == (1, 2) and s.generator_kwargs == {"k": 3} and s._length is None
    assert list(s) == [1, 2] and [x for x in s] == [1, 2]
    assert calls == [((1, 2), {"k": 3})] * 3  # list() counts first


def test_from_iterable_len_peek_and_generator_objects():
    s = S([1, 2, 3])
    assert [x for x in s] == [1, 2, 3] and len(s) == 3 and s.peek() == 1 and [x for x in s] == [1, 2, 3]
    coded("<COR88684982E>", TypeError, S, 7)
    g = S(x for x in [1, 2])
    assert [x for x in g] == [1, 2] and [x for x in g] == []
    data = [1, 2]
    s = S(data)
    assert len(s) == 2
    data.append(3)
    assert [x for x in s] == [1, 2, 3] and len(s) == 2
    e = coded("<COR48484123E>", IndexError, S([]).peek)
    assert str(e) == "Cannot peek empty stream" and len(S([])) == 0


def test_generator_returning_a_non_iterable():
    s = DataStream(lambda: 5)
    for op in (lambda: [x for x in s], lambda: len(s), s.peek, s.eager, lambda: [x for x in s.map(str)]):
        e = coded("<COR35849950E>", RuntimeError, op)
        assert str(e) == "`generator_func` did not return an iterable"
    assert s._length is None
    assert [x for x in DataStream(lambda: [4, 5])] == [4, 5]  # a collection gets a fresh iterator


def test_len_counts_once_and_eager_reads_twice_when_uncounted():
    c = Counter([1, 2, 3])
    s = DataStream(c)
    assert len(s) == 3 and len(s) == 3 and c.calls == 1
    c2 = Counter([1, 2, 3])
    s2 = DataStream(c2)
    e = s2.eager()
    assert c2.calls == 2 and s2._length == 3
    assert [x for x in e] == [1, 2, 3] and [x for x in e] == [1, 2, 3] and c2.calls == 2
    c3 = Counter([1])
    s3 = DataStream(c3)
    len(s3)
    s3.eager()
    assert c3.calls == 2


def test_indexing_and_module_feeding():
    s = S([(1, 2), (3, 4)])
    assert [x for x in s[0]] == [1, 3] and [x for x in s[1]] == [2, 4] and [x for x in s[0:1]] == [(1,), (3,)]
    bad = S([1, 2])[0]
    with pytest.raises(TypeError):
        [x for x in bad]

    class Module:
        def __init__(self, tag):
            self.tag, self.calls = tag, []

        def stream(self, stream):
            self.calls.append(stream)
            return stream.map(lambda v: (self.tag, v))

    m1, m2 = Module("a"), Module("b")
    out = s | m1 | m2
    assert len(m1.calls) == 1 and m1.calls[0] is s
    assert [x for x in out] == [("b", ("a", (1, 2))), ("b", ("a", (3, 4)))]
    with pytest.raises(AttributeError):
        s | object()


def test_class_of_derived_streams(tmp_path):
    sub = Sub.from_iterable([[1], [2]])
    (tmp_path / "a.txt").write_text("x")
    own = [sub, sub[0], sub.eager(), sub.map(str), sub.filter(), sub.shuffle(2), *sub.train_test_split(),
           Sub.from_txt(str(tmp_path / "a.txt")), Sub.from_txt_collection(str(tmp_path)),
           Sub.from_json_collection(str(tmp_path)), Sub.from_csv(str(tmp_path / "a.txt")),
           Sub._from_collection(str(tmp_path), "txt", str)]
    assert all(type(s) is Sub for s in own)
    plain = [sub.chain(sub), sub + sub, sub.zip(sub), sub.flatten(), Sub.chain(),
             sub.augment(Doubler(), 1, augment_index=0), Sub.from_file(str(tmp_path / "a.txt"))]
    assert all(type(s) is DataStream for s in plain)


# --- combinators -----------------------------------------------------------------------------------

def test_map_and_filter():
    calls = []

    def f(item, extra, k):
        calls.append(item)
        return item * extra + k

    s = S([1, 2, 3])
    m = s.map(f, 10, k=2)
    assert calls == []
    assert [x for x in m] == [12, 22, 32] and [x for x in m] == [12, 22, 32] and len(calls) == 6
    with pytest.raises(TypeError):
        [x for x in s.map(5)]
    assert [x for x in S([]).map(5)] == []
    assert [x for x in S([0, 1, None, "", "a", [], [0], False]).filter()] == [1, "a", [0]]
    assert [x for x in S([1, 2, 3, 4]).filter(lambda v, m: v % m == 0, 2)] == [2, 4]
    e = coded("<COR59884427E>", ValueError, s.filter, 5)
    assert str(e) == "filter function is not callable"


def test_chain_add_and_zip():
    a, b, c = S([1, 2]), S([3]), S([4, 5])
    for s in (DataStream.chain(a, b), a.chain(b), a + b):
        assert [x for x in s] == [1, 2, 3]
    assert [x for x in a + b + c] == [1, 2, 3, 4, 5]
    assert [x for x in DataStream.chain()] == [] and [x for x in a.chain([7, 8])] == [1, 2, 7, 8]
    assert [x for x in a + [7, 8]] == [1, 2, 7, 8]
    g = a.chain(x for x in [9])
    assert [x for x in g] == [1, 2, 9] and [x for x in g] == [1, 2]
    with pytest.raises(TypeError):
        a.chain(b, key=1)
    with pytest.raises(TypeError):
        a.zip(b, key=1)
    with pytest.raises(TypeError):
        [x for x in a.chain(5)]

    x3, y3 = S([1, 2, 3]), S(["a", "b", "c"])
    assert [x for x in DataStream.zip(x3, y3)] == [(1, "a"), (2, "b"), (3, "c")] == [x for x in x3.zip(y3)]
    assert [x for x in DataStream.zip(x3, x3)] == [(1, 1), (2, 2), (3, 3)]
    assert [x for x in DataStream.zip(x3)] == [(1,), (2,), (3,)] and [x for x in DataStream.zip()] == []
    coded("<COR19533030E>", TypeError, DataStream.zip, x3, [1, 2])
    uneven = DataStream.zip(x3, S([1, 2, 3, 4, 5]))
    assert uneven.peek() == (1, 1)
    got = []
    with pytest.raises(ValueError) as info:
        for row in uneven:
            got.append(row)
    assert got == [(1, 1), (2, 2), (3, 3)] and error_code_of(info.value) == "<COR83794589E>"
    assert str(info.value) == "Failed to zip data streams with different lengths."


def test_flatten():
    assert [x for x in S([[1, 2], [], (3,), "ab"]).flatten()] == [1, 2, 3, "a", "b"]
    assert [x for x in S([[1, [2, 3]]]).flatten()] == [1, [2, 3]]
    with pytest.raises(TypeError):
        [x for x in S([1, 2]).flatten()]


# --- shuffle and split ---------------------------------------------------------------------------------

def test_shuffle_checks_draw_nothing_when_refused():
    random.seed(5)
    state = random.getstate()
    for size, code, kind in [(0, "<COR78471251E>", ValueError), (-3, "<COR78471251E>", ValueError),
                             (2.5, "<COR06395206E>", TypeError)]:
        coded(code, kind, S([1]).shuffle, size)
    assert random.getstate() == state
    assert str(coded("<COR78471251E>", ValueError, S([1]).shuffle, 0)) == "Buffer size must be an int > 0"


def test_shuffle_orders():
    src = S(list(range(20)))
    a, b = src.shuffle(10, seed=3), src.shuffle(10, seed=3)
    first = [x for x in a]
    assert sorted(first) == list(range(20)) and first == [x for x in a] == [x for x in b]
    assert [x for x in src.shuffle(1, seed=4)] == list(range(20))
    random.seed(11)
    seeds = [random.randint(0, 10000), random.randint(0, 10000)]
    random.seed(11)
    u, v = src.shuffle(5), src.shuffle(5)
    assert [x for x in u] == [x for x in src.shuffle(5, seed=seeds[0])]
    assert [x for x in v] == [x for x in src.shuffle(5, seed=seeds[1])]
    five = S([1, 2, 3, 4, 5])
    p1, p2 = [x for x in five.shuffle(5, seed=9)], [x for x in five.shuffle(100, seed=9)]
    len(five)
    assert p1 == p2 == [x for x in five.shuffle(5, seed=9)]


def test_shuffle_reads_buffer_before_first_output_and_honours_stale_length():
    pulled = []

    def source():
        for i in range(1000):
            pulled.append(i)
            yield i

    it = iter(DataStream(source).shuffle(10, seed=1))
    first = next(it)
    assert len(pulled) == 11 and first < 10
    stale = S([1, 2, 3, 4, 5, 6, 7, 8])
    stale._length = 5
    out = [x for x in stale.shuffle(6, seed=2)]
    assert sorted(out) == [1, 2, 3, 4, 5, 6]


def test_shuffle_window_and_uniform_first_output():
    n, buffer_size, runs = 12, 3, 1500
    first_counts = [0] * buffer_size
    src = S(list(range(n)))
    for seed in range(runs):
        out = [x for x in src.shuffle(buffer_size, seed=seed)]
        assert sorted(out) == list(range(n))
        for j, value in enumerate(out[: n - buffer_size], start=1):
            assert value < buffer_size + j  # one of the first buffer_size + j - 1 items
        first_counts[out[0]] += 1
    assert stats.chisquare(first_counts).pvalue > 0.001


def test_train_test_split():
    src = S(list(range(200)))
    train, test = src.train_test_split(seed=7)
    tr, te = [x for x in train], [x for x in test]
    assert sorted(tr + te) == list(range(200)) and not set(tr) & set(te)
    assert tr == [x for x in train] and te == [x for x in test] and 20 < len(te) < 80
    t2, s2 = src.train_test_split(seed=7)
    assert [x for x in t2] == tr
    rng = random.Random(7)
    assert te == [i for i in range(200) if rng.random() <= 0.25]
    all_test = src.train_test_split(1.0)
    assert [x for x in all_test[0]] == [] and len(all_test[1]) == 200
    with pytest.raises(AssertionError):
        src.train_test_split(1.5)
    rev_train, _ = S(list(reversed(range(200)))).train_test_split(seed=7)
    assert [x for x in rev_train] == [199 - i for i in tr]  # goes by position, not value


# --- file readers ------------------------------------------------------------------------------------------

def test_from_txt(tmp_path):
    f = tmp_path / "a.txt"
    f.write_bytes(b"a\r\nb\n\nc")
    s = DataStream.from_txt(str(f))
    assert [x for x in s] == ["a", "b", "", "c"] and [x for x in s] == ["a", "b", "", "c"]
    f.write_bytes(b"x  \n")
    assert [x for x in s] == ["x  "]
    f.write_bytes(b"p\rq\n")
    assert [x for x in s] == ["p", "q"]
    f.write_bytes("\ufeffbom\n".encode())
    assert [x for x in s] == ["\ufeffbom"]
    f.write_bytes(b"ok\n\xff\n")
    with pytest.raises(UnicodeDecodeError):
        [x for x in s]
    coded("<COR79693043E>", FileNotFoundError, DataStream.from_txt, str(tmp_path / "missing"))
    coded("<COR79693043E>", FileNotFoundError, DataStream.from_txt, str(tmp_path))
    os.remove(f)
    with pytest.raises(FileNotFoundError) as info:
        [x for x in s]
    assert error_code_of(info.value) is None


def test_from_csv(tmp_path):
    f = tmp_path / "d.csv"
    f.write_text('h1,h2\n1,"a, b"\n\n2,"x\ny"\n', encoding="utf-8")
    assert [x for x in DataStream.from_csv(str(f))] == [["h1", "h2"], ["1", "a, b"], [], ["2", "x\ny"]]
    assert [x for x in DataStream.from_csv(str(f), skip=1)][0] == ["1", "a, b"]
    assert [x for x in DataStream.from_csv(str(f), skip=99)] == []
    (tmp_path / "s.csv").write_text("a;b\n", encoding="utf-8")
    assert [x for x in DataStream.from_csv(str(tmp_path / "s.csv"), delimiter=";")] == [["a", "b"]]
    assert [x for x in DataStream.from_csv(str(tmp_path / "s.csv"), "excel-tab")] == [["a;b"]]
    bad = DataStream.from_csv(str(f), nonsense=1)
    with pytest.raises(TypeError):
        [x for x in bad]
    for path in (str(tmp_path / "missing.csv"), str(tmp_path)):
        e = coded("<COR82308234E>", FileNotFoundError, DataStream.from_csv, path)
        assert str(e) == f"csv filename `{path}` does not exist or is not a regular file."


def test_from_json_array(tmp_path, caplog):
    caplog.set_level(DEBUG2, logger="divevi_ro_zera.channel")
    f = tmp_path / "a.json"
    f.write_text('[1.5, [1, 2], {"k": null}, true]', encoding="utf-8")
    assert [x for x in DataStream.from_json_array(str(f))] == [Decimal("1.5"), [1, 2], {"k": None}, True]
    logged = [r.getMessage() for r in caplog.records]
    assert logged[0] == f"Loading JSON array file: {f}" and logged[1:] == [f"Loading object index {i}" for i in range(4)]
    for text, items in [("[]", []), ('{"item": 5, "x": 1}', [5]), ('{"x": 1}', [])]:
        f.write_text(text, encoding="utf-8")
        assert [x for x in DataStream.from_json_array(str(f))] == items
    for text in ["", "[1, 2, ", "[1, 2, }"]:
        f.write_text(text, encoding="utf-8")
        got = []
        with pytest.raises(ValueError) as info:
            for item in DataStream.from_json_array(str(f)):
                got.append(item)
        assert error_code_of(info.value) == "<COR85596551E>" and str(info.value) == f"Invalid JSON object in `{f}`"
        assert got in ([], [1], [1, 2]) and info.value.__context__ is not None
    coded("<COR39609575E>", FileNotFoundError, DataStream.from_json_array, str(tmp_path / "missing.json"))


@pytest.mark.parametrize("name, reader_items", [
    ("x.JSON", [1]), ("x.Csv", [["[1]"]]), ("x.txt", ["[1]"]), ("x.json.gz", ["[1]"]), ("noext", ["[1]"]),
    (".json", ["[1]"]), (".csv", ["[1]"]),
])
def test_from_file_picks_reader(tmp_path, caplog, name, reader_items):
    caplog.set_level(DEBUG2, logger="divevi_ro_zera.channel")
    path = tmp_path / name
    path.write_text("[1]", encoding="utf-8")
    s = Sub.from_file(str(path))
    assert type(s) is DataStream and len(caplog.records) == 1
    assert [x for x in s] == reader_items
    with pytest.raises(TypeError):
        DataStream.from_file(5)


# --- collections -----------------------------------------------------------------------------------------------

def test_collections(tmp_path):
    for name, text in [("a.txt", "A\r\nfull"), ("b.TXT", "B"), (".c.txt", "C"), ("d.json", '{"d": 1}')]:
        (tmp_path / name).write_text(text, encoding="utf-8", newline="")
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "e.txt").write_text("E")
    s = DataStream.from_txt_collection(str(tmp_path))
    assert [x for x in s] == ["A\r\nfull"]
    assert [x for x in DataStream.from_json_collection(str(tmp_path) + os.sep)] == [{"d": 1}]
    (tmp_path / "z.txt").write_text("Z")
    assert sorted(x for x in s) == ["A\r\nfull", "Z"]
    assert [x for x in DataStream.from_txt_collection(str(tmp_path), ".txt")] == []
    (tmp_path / "dir.txt").mkdir()
    with pytest.raises(IsADirectoryError):
        [x for x in s]
    empty = tmp_path / "empty"
    empty.mkdir()
    gone = DataStream.from_txt_collection(str(empty))
    assert [x for x in gone] == []
    empty.rmdir()
    assert [x for x in gone] == []
    e = coded("<COR82306771E>", FileNotFoundError, DataStream.from_txt_collection, str(tmp_path / "nope"))
    assert str(e) == f"Could not find text collection directory `{tmp_path / 'nope'}`"
    e = coded("<COR82306849E>", NotADirectoryError, DataStream.from_json_collection, str(tmp_path / "a.txt"))
    assert str(e) == f"Text collection path `{tmp_path / 'a.txt'}` is not a directory"
    with pytest.raises(TypeError):
        [x for x in DataStream.from_txt_collection(str(tmp_path), 5)]


# --- augmentation --------------------------------------------------------------------------------------------------

class Doubler(AugmentorBase):
    def augment(self, value):
        return value * 2


class Counting(AugmentorBase):
    def __init__(self, produces_none=False, none_for=()):
        self.n, self.produces_none, self.none_for = 0, produces_none, none_for

    def augment(self, value):
        self.n += 1
        return None if value in self.none_for else value + self.n

    def reset(self):
        self.n = 0


def test_augment_examples():
    out = S([[1, 2], [3, 4]]).augment(Doubler(), 1, augment_index=1)
    assert [x for x in out] == [(1, 2), (3, 4), (1, 4), (3, 8)]
    assert [x for x in S([1, 2]).augment(Doubler(), 2)] == [1, 2, 2, 4, 2, 4]
    assert [x for x in S([[1, 2]]).augment(Doubler(), 1, augment_index=-1)] == [(1, 2), (1, 4)]
    plus_one = S([1, 2]).augment(Counting(), 1, post_augment_func=lambda v: v + 100)
    assert [x for x in plus_one][:2] == [101, 102]


def test_augment_call_checks():
    src = S([1, 2])
    table = [
        ((Doubler(), 0), {}, "<COR56795914E>", ValueError),
        ((Doubler(), -1), {}, "<COR56795914E>", ValueError),
        ((Doubler(), 2.5), {}, "<COR45851623E>", TypeError),
        ((object(), 1), {}, "<COR80001982E>", TypeError),
        ((Doubler(), 1), {"enforce_determinism": 1}, "<COR87701982E>", TypeError),
        ((Doubler(), 1), {"post_augment_func": 5}, "<COR32996115E>", TypeError),
        ((Doubler(), 1), {"augment_index": 0}, "<COR31116115E>", ValueError),
    ]
    for args, kwargs, code, kind in table:
        coded(code, kind, src.augment, *args, **kwargs)
    coded("<COR31316445E>", ValueError, S([[1]]).augment, Doubler(), 1)
    coded("<COR48484123E>", IndexError, S([]).augment, Doubler(), 1)
    with pytest.raises(TypeError):
        src.augment(Doubler(), 1, None)  # the options are keyword-only


def test_augment_iteration_errors_and_drops():
    got = []
    with pytest.raises(IndexError) as info:
        for item in S([[1, 2, 3], [4, 5]]).augment(Doubler(), 1, augment_index=2):
            got.append(item)
    assert got == [(1, 2, 6 // 2)] and error_code_of(info.value) == "<COR31352545E>"
    with pytest.raises(IndexError) as info:
        [x for x in S([[1], []]).augment(Doubler(), 1, augment_index=0)]
    assert error_code_of(info.value) is None
    dropping = S([1, None, 3]).augment(Counting(produces_none=True, none_for=(None, 3)), 1)
    assert [x for x in dropping] == [1, 3, 2]
    with pytest.raises(ValueError) as info:
        [x for x in S([1, None]).augment(Counting(), 1)]
    assert error_code_of(info.value) == "<COR34377515E>"


def test_augment_determinism():
    aug = Counting()
    det = S([10, 20]).augment(aug, 1)
    assert [x for x in det] == [10, 20, 11, 22] == [x for x in det]
    aug2 = Counting()
    free = S([10, 20]).augment(aug2, 1, enforce_determinism=False)
    assert [x for x in free] == [10, 20, 11, 22] and [x for x in free] == [10, 20, 13, 24]
    item = [object(), 5]
    out = [x for x in S([item]).augment(Doubler(), 1, augment_index=1)]
    assert out[1][0] is item[0] and out[1][1] == 10


def test_module_globals():
    assert drekrol.log.name == "DATSTRM" and drekrol.error.channel is drekrol.log
