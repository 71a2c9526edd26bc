"""Item-set and sequence mining of the engine, read through the host records and matchers.

The engine's results are checked against a plain enumeration written here: every candidate
item-set or sequence is tried on every series, every window and every embedding by brute force.
"""
import copy
import itertools
import math
import pickle
import random
import subprocess
import sys
import textwrap
import types

import numpy as np
import pytest

from engine_recorders import CallRecorder as Recorder
from divevi_ro_zera._native import engine as e
from divevi_ro_zera.deps.fennex.data_structures import context
from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries
from divevi_ro_zera.deps.fennex.data_structures.ml.itemset_mining.DiscriminatoryItemSet import DiscriminatoryItemSet
from divevi_ro_zera.deps.fennex.data_structures.ml.itemset_mining.Drudaer import Drudaer
from divevi_ro_zera.deps.fennex.data_structures.ml.itemset_mining.DurationStatistics import DurationStatistics
from divevi_ro_zera.deps.fennex.data_structures.ml.itemset_mining.Glouski import Glouski
from divevi_ro_zera.deps.fennex.data_structures.ml.itemset_mining.Koplaes import Koplaes
from divevi_ro_zera.deps.fennex.data_structures.ml.itemset_mining.Leitri import Leitri
from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.Bagen import Bagen
from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.Breilaen import Breilaen
from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.BreilaenStatistics import BreilaenStatistics
from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.Draemae import Draemae
from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.Fravun import Fravun
from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.Keplu import Keplu
from divevi_ro_zera.deps.fennex.data_structures.ml.sequence_mining.Saesin import Saesin


def collection(pairs):
    b = e.newBuilder()
    for tick, value in pairs:
        b.add(tick, value)
    return b.result()


def random_collections(rng, n, letters="abcd", max_len=6):
    out = []
    for _ in range(n):
        tick, pairs = 0, []
        for _ in range(rng.randint(0, max_len)):
            tick += rng.randint(0, 3)
            kind = rng.random()
            if kind < 0.1:
                value = None
            elif kind < 0.4:
                value = rng.sample(letters, rng.randint(1, 2))
            else:
                value = rng.choice(letters)
            pairs.append((tick, value))
        out.append(pairs)
    return out


# ---- a plain reference ---------------------------------------------------------------------------


def events(pairs):
    """(tick, set of items) per observation."""
    out = []
    for tick, value in pairs:
        items = value if isinstance(value, list) else ([] if value is None else [value])
        out.append((tick, set(items)))
    return out


def naive_span(ev, items):
    spans = [ev[b][0] - ev[a][0] for a in range(len(ev)) for b in range(a, len(ev))
             if set(items) <= set().union(*(s for _, s in ev[a:b + 1]))]
    return min(spans) if spans else None


def naive_item_set_stats(data, items):
    spans = [naive_span(events(p), items) for p in data]
    spans = [s for s in spans if s is not None]
    multi = sum(min(sum(1 for _, s in events(p) if x in s) for x in items)
                for p in data if naive_span(events(p), items) is not None)
    return len(data), multi, len(spans), spans


def naive_embedding(ev, pattern):
    """The smallest tuple of positions that holds the pattern step by step, or None."""
    for positions in itertools.combinations(range(len(ev)), len(pattern)):
        if all(set(step) <= ev[i][1] for step, i in zip(pattern, positions)):
            return positions
    return None


def subsets(letters):
    for k in range(1, len(letters) + 1):
        yield from (list(c) for c in itertools.combinations(letters, k))


def population_sd(xs):
    m = sum(xs) / len(xs)
    return math.sqrt(sum((x - m) ** 2 for x in xs) / len(xs))


# ---- item-sets -------------------------------------------------------------------------------------


@pytest.mark.parametrize("seed, support", [(1, 0.3), (2, 0.5), (3, 0.0), (4, 1.0)])
def test_frequent_item_sets_agree_with_a_plain_enumeration(tsc, seed, support):
    rng = random.Random(seed)
    data = random_collections(rng, 8)
    mined = tsc.packages.time_series.ml.itemset_mining.FrequentItemSetMining.run(
        [collection(p) for p in data], support)
    records = [Glouski(j) for j in mined]

    expected = {}
    for items in subsets("abcd"):
        size, multi, binary, spans = naive_item_set_stats(data, items)
        if binary >= 1 and binary >= support * size - 1e-9:
            expected[tuple(items)] = (size, multi, binary, spans)
    assert {tuple(sorted(r.item_set)) for r in records} == set(expected)
    for k, r in enumerate(records):
        size, multi, binary, spans = expected[tuple(sorted(r.item_set))]
        st = r.statistics
        assert r.item_set_id == k
        assert (st.original_size, st.multi_match_norm_frequency, st.binary_match_norm_frequency) == (
            size, multi, binary)
        assert st.coverage == pytest.approx(binary / size)
        d = st.duration_statistics
        assert isinstance(d, DurationStatistics)
        assert (d.min, d.max, d.sum, d.count) == (min(spans), max(spans), sum(spans), len(spans))
        assert d.average == pytest.approx(sum(spans) / len(spans))
        assert d.sd == pytest.approx(population_sd(spans))


def test_a_segmented_series_is_mined_segment_by_segment(tsc):
    whole = collection([(0, "a"), (1, "b"), (2, "a"), (3, "c")])
    segments = collection([(0, e.Segment(collection([(0, "a"), (1, "b")]), 0, 1)),
                           (2, e.Segment(collection([(2, "a"), (3, "c")]), 2, 3))])
    mining = tsc.packages.time_series.ml.itemset_mining.FrequentItemSetMining
    found = {tuple(Glouski(j).item_set): Glouski(j) for j in mining.run(BoundTimeSeries(tsc, segments), 0.5)}
    assert set(found) == {("a",), ("b",), ("c",), ("a", "b"), ("a", "c")}
    assert found[("a",)].statistics.original_size == 2
    with pytest.raises(TypeError):
        mining.run(whole, 0.5)


def test_discriminatory_model_lists_item_sets_with_their_lift(tsc):
    pos = [collection([(0, "a"), (1, "b")]), collection([(0, "a"), (5, ["b", "c"])])]
    neg = [collection([(0, "b")]), collection([(0, "a"), (1, "c")]), collection([(0, "c")]), collection([])]
    model = Drudaer(tsc, tsc.packages.time_series.ml.itemset_mining.DiscriminatoryItemSetMining.run(
        pos, neg, 1.0, 1.0, 0, "first model"))
    table = {tuple(d.item_set): d for d in model.discriminatory_item_sets}
    # a: 1 vs 1/4; b: 1 vs 1/4; a b: 1 vs 0
    assert set(table) == {("a",), ("b",), ("a", "b")}
    assert table[("a",)].lift == pytest.approx(4.0) and math.isinf(table[("a", "b")].lift)
    assert isinstance(table[("a",)].positive_statistics, Leitri)
    assert table[("a",)].negative_statistics.binary_match_norm_frequency == 1
    assert model.min_support == 1.0 and model.metadata == "first model"
    assert model.creation_date.endswith("Z") and str(model).startswith("DiscriminatoryItemSetModel(")
    assert model.discriminatory_item_sets is model.discriminatory_item_sets

    assert model.score(BoundTimeSeries(tsc, collection([(0, "a"), (9, "b")]))) == 1.0
    assert model.score(BoundTimeSeries(tsc, collection([(0, "b")]))) == pytest.approx(1 / 3)
    assert model.score(BoundTimeSeries(tsc, collection([(0, "b")])), 4.0) == 0.0  # only a b is above 4
    assert model.score(BoundTimeSeries(tsc, collection([(0, "a"), (1, "b")])), 4.0) == 1.0
    assert model.score(BoundTimeSeries(tsc, collection([(0, "b")])), math.inf) == 0.0  # no item-set left


def mined_model(tsc, metadata="m"):
    pos = [collection([(0, "a"), (1, 2)]), collection([(3, "a"), (4, 2), (7, "z")])]
    neg = [collection([(0, 2)])]
    return tsc.packages.time_series.ml.itemset_mining.DiscriminatoryItemSetMining.run(pos, neg, 0.5, 1.0, 0, metadata)


def test_discriminatory_model_copies_and_saves_through_its_text(tsc, tmp_path, monkeypatch):
    model = Drudaer(tsc, mined_model(tsc))
    state = model.__getstate__()
    assert list(state) == ["j_model"] and type(state["j_model"]) is str

    monkeypatch.setattr(context, "get_or_create", lambda: tsc)
    twin = copy.deepcopy(model)
    assert twin._j_model is not model._j_model and twin._j_model == model._j_model
    assert [d.item_set for d in twin.discriminatory_item_sets] == [d.item_set for d in model.discriminatory_item_sets]
    assert twin.creation_date == model.creation_date

    path = tmp_path / "model.txt"
    model.save(str(path))
    saved = path.read_text()
    assert saved == state["j_model"]
    reloaded = tsc.packages.time_series.ml.itemset_mining.PythonConnector.deserializeDrudaer(saved)
    assert reloaded == model._j_model


def test_a_corrupted_model_text_is_refused(tsc):
    connector = tsc.packages.time_series.ml.itemset_mining.PythonConnector
    text = connector.serializeDrudaer(mined_model(tsc))
    for broken in ("", "something else", text[:-8]):
        with pytest.raises(ValueError):
            connector.deserializeDrudaer(broken)


def test_model_text_keeps_the_kind_of_every_item_and_holds_only_data(tsc):
    mining = tsc.packages.time_series.ml.itemset_mining
    items = [1, 1.5, "1", False, ("a", 2), np.int64(7), None, -2.5]
    model = mining.DiscriminatoryItemSetMining.run([collection([(k, [x]) for k, x in enumerate(items)])],
                                                   [], 1.0, 1.0, 1)
    text = mining.PythonConnector.serializeDrudaer(model)
    back = mining.PythonConnector.deserializeDrudaer(text)
    restored = [list(d.itemSet())[0] for d in back.discriminatoryItemSets()]
    original = [list(d.itemSet())[0] for d in model.discriminatoryItemSets()]
    assert restored == original and [type(x) for x in restored] == [type(x) for x in original]
    assert {type(x) for x in restored} == {int, float, str, bool, tuple}

    unwritable = mining.DiscriminatoryItemSetMining.run([collection([(0, [frozenset("ab")])])], [], 1.0, 1.0)
    with pytest.raises(TypeError):
        mining.PythonConnector.serializeDrudaer(unwritable)
    crafted = text.replace('["s","1"]', '["p","cos\\nsystem"]')
    assert crafted != text
    with pytest.raises(ValueError):
        mining.PythonConnector.deserializeDrudaer(crafted)


def test_discriminatory_model_pickles_into_another_process(tsc):
    model = Drudaer(tsc, mined_model(tsc, metadata="made elsewhere"))
    code = textwrap.dedent("""
        import pickle, sys
        from divevi_ro_zera._native import engine as e
        from divevi_ro_zera.deps.fennex.data_structures.context import TSContext
        from divevi_ro_zera.deps.fennex.data_structures.observations.BoundTimeSeries import BoundTimeSeries
        assert TSContext._active is None
        model = pickle.loads(sys.stdin.buffer.read())
        assert model._tsc is TSContext._active
        b = e.newBuilder(); b.add(0, "a"); b.add(1, 2)
        print(model.metadata, model.min_support, [d.item_set for d in model.discriminatory_item_sets],
              model.score(BoundTimeSeries(model._tsc, b.result())))
    """)
    result = subprocess.run([sys.executable, "-c", code], input=pickle.dumps(model), capture_output=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    expected = [d.item_set for d in model.discriminatory_item_sets]
    assert result.stdout.decode().strip() == (
        f"made elsewhere 0.5 {expected} {model.score(BoundTimeSeries(tsc, collection([(0, 'a'), (1, 2)])))}")


def test_discriminatory_model_restore_without_text_keeps_only_the_context(tsc, monkeypatch):
    monkeypatch.setattr(context, "get_or_create", lambda: tsc)
    obj = Drudaer.__new__(Drudaer)
    with pytest.raises(KeyError):
        obj.__setstate__({})
    assert obj._tsc is tsc and not hasattr(obj, "_j_model") and not hasattr(obj, "_dis_list")


def types_with(**attributes):
    return types.SimpleNamespace(**attributes)


def test_model_wrapper_passes_arguments_and_answers_unchanged(tsc, tmp_path):
    created = Recorder(toString="2026-01-01T00:00:00Z")
    j = Recorder(discriminatoryItemSets=[], score=0.5, minSupport=0.25, koplaes="engine matcher",
                 creationDate=created, metadata="meta", toString="model text")
    model = Drudaer(tsc, j)
    series = BoundTimeSeries(tsc, collection([(0, "a")]))
    assert model.discriminatory_item_sets == []
    assert model.score(series) == 0.5 and j.calls[-1] == ("score", (series._j_observations, 0.0))
    assert (model.min_support, model.item_set_matcher, model.creation_date, model.metadata, str(model)) == (
        0.25, "engine matcher", "2026-01-01T00:00:00Z", "meta", "model text")
    path = tmp_path / "p"
    model.save(path)
    assert j.calls[-1] == ("save", (path,))


def test_item_set_records_keep_the_engine_items_as_they_come(tsc):
    duration = Recorder(toString="d")
    statistics = Recorder(durationStatistics=duration, originalSize=lambda: len(statistics.calls), toString="s")
    j_fis = Recorder(itemSet=["b", "a", "b"], statistics=statistics, itemSetID=7, toString="fis text")
    record = Glouski(j_fis=j_fis)
    assert record.item_set == ["b", "a", "b"] and record.item_set is record.item_set
    record.item_set.append("c")
    assert record.item_set[-1] == "c"
    assert record.statistics is record.statistics
    assert record.statistics.duration_statistics is record.statistics.duration_statistics
    assert record.statistics.duration_statistics._j_duration_statistics is duration
    assert j_fis.names() == ["itemSet", "statistics"]
    assert (record.item_set_id, record.item_set_id) == (7, 7) and j_fis.names().count("itemSetID") == 2
    assert record.statistics.original_size != record.statistics.original_size  # asked anew each time
    assert repr(record) == str(record) == "fis text"
    assert repr(record.statistics) == "s"
    with pytest.raises(AttributeError):
        record.item_set = []


# ---- item-set matcher -------------------------------------------------------------------------------


def test_item_set_matcher_returns_the_shortest_window_or_none(tsc):
    mined = tsc.packages.time_series.ml.itemset_mining.FrequentItemSetMining.run(
        [collection([(0, "a"), (1, "b")])], 1.0)
    ab = next(Glouski(j) for j in mined if sorted(Glouski(j).item_set) == ["a", "b"])
    matcher = Koplaes(tsc, tsc.packages.time_series.ml.itemset_mining.ItemSetMatcher())
    series = BoundTimeSeries(tsc, collection([(0, "a"), (2, "x"), (5, "b"), (6, "x"), (7, "a"), (8, "q")]))
    match = matcher.matches(ab, series)
    assert isinstance(match, BoundTimeSeries) and match._tsc is tsc
    assert [(o.time_tick, o.value) for o in match] == [(5, "b"), (7, "a")]
    other = matcher.matches(ab, series)
    assert other is not match
    assert matcher.matches(ab, BoundTimeSeries(tsc, collection([(0, "a"), (1, "c")]))) is None


@pytest.mark.parametrize("seed", range(5))
def test_item_set_matcher_window_agrees_with_every_window_tried(tsc, seed):
    rng = random.Random(seed)
    matcher = tsc.packages.time_series.ml.itemset_mining.ItemSetMatcher()
    for pairs in random_collections(rng, 30, max_len=8):
        for items in subsets("abc"):
            got = matcher.matches(items, collection(pairs))
            span = naive_span(events(pairs), items)
            if span is None:
                assert got is None
            else:
                ticks = list(got.getTimeTicks())
                assert ticks[-1] - ticks[0] == span


def test_item_set_matcher_picks_the_engine_object_by_class():
    class Sub(Glouski):
        pass

    j_matcher = Recorder(matches=None)
    matcher = Koplaes(None, j_matcher)
    sub = Sub.__new__(Sub)
    sub._j_fis = Recorder(itemSet="fis items")
    assert matcher.matches(sub, types_with(_j_observations="obs")) is None
    both = types_with(_j_fis=Recorder(itemSet="fis items"), _j_dis=Recorder(itemSet="dis items"))
    matcher.matches(both, types_with(_j_observations="obs"))
    assert j_matcher.calls == [("matches", ("fis items", "obs")), ("matches", ("dis items", "obs"))]
    with pytest.raises(AttributeError, match="_j_dis"):
        matcher.matches(["a", "b"], types_with(_j_observations="obs"))
    assert len(j_matcher.calls) == 2


def test_discriminatory_item_sets_are_matched_through_their_engine_object(tsc):
    model = Drudaer(tsc, mined_model(tsc))
    matcher = Koplaes(tsc, model.item_set_matcher)
    assert all(isinstance(d, DiscriminatoryItemSet) for d in model.discriminatory_item_sets)
    first = model.discriminatory_item_sets[0]
    match = matcher.matches(first, BoundTimeSeries(tsc, collection([(0, "q"), (4, "a"), (6, 2)])))
    assert match is not None and {o.value for o in match} <= set(first.item_set)


# ---- sequences -------------------------------------------------------------------------------------


@pytest.mark.parametrize("seed, support", [(5, 0.4), (6, 0.6), (7, 0.25)])
def test_frequent_sub_sequences_agree_with_a_plain_enumeration(tsc, seed, support):
    rng = random.Random(seed)
    data = random_collections(rng, 6, letters="abc", max_len=5)
    mined = tsc.packages.time_series.ml.sequence_mining.SequenceMining.frequent(
        [collection(p) for p in data], support, 3)
    records = [Fravun(j) for j in mined]

    expected = {}
    steps = list(subsets("abc"))
    for length in (1, 2, 3):
        for pattern in itertools.product(steps, repeat=length):
            found = [(p, naive_embedding(events(p), pattern)) for p in data]
            found = [(p, at) for p, at in found if at is not None]
            if found and len(found) >= support * len(data) - 1e-9:
                expected[tuple(tuple(s) for s in pattern)] = found
    assert {tuple(tuple(sorted(s)) for s in r.sequence) for r in records} == set(expected)
    for k, r in enumerate(records):
        found = expected[tuple(tuple(sorted(s)) for s in r.sequence)]
        st = r.statistics
        assert r.sequence_id == k and isinstance(st, Saesin)
        assert (st.original_size, st.binary_match_normalized_frequency) == (len(data), len(found))
        assert st.coverage == pytest.approx(len(found) / len(data))
        assert len(st.inter_arrival_statistics) == len(r.sequence.sequence) - 1
        for step, iat in enumerate(st.inter_arrival_statistics):
            gaps = [p[at[step + 1]][0] - p[at[step]][0] for p, at in found]
            assert (iat.min, iat.max, iat.sum, iat.count) == (min(gaps), max(gaps), sum(gaps), len(gaps))
            assert iat.average == pytest.approx(sum(gaps) / len(gaps))
            assert iat.sd == pytest.approx(population_sd(gaps))


def test_discriminatory_sub_sequences_carry_both_sides_and_their_lift(tsc):
    pos = [collection([(0, "a"), (2, "b")]), collection([(0, "a"), (1, "c"), (4, "b")])]
    neg = [collection([(0, "b"), (2, "a")]), collection([(0, "a")])]
    mined = tsc.packages.time_series.ml.sequence_mining.SequenceMining.discriminatory(pos, neg, 1.0, 1.0, 2)
    records = {tuple(tuple(s) for s in Breilaen(j_dss=j).sequence): Breilaen(j) for j in mined}
    ab = records[(("a",), ("b",))]
    assert isinstance(ab.statistics, BreilaenStatistics) and math.isinf(ab.statistics.lift)
    assert ab.statistics.positive_statistics.binary_match_normalized_frequency == 2
    assert ab.statistics.negative_statistics.binary_match_normalized_frequency == 0
    iat = ab.statistics.positive_statistics.inter_arrival_statistics[0]
    assert (iat.min, iat.max, iat.count) == (2, 4, 2)
    assert (("a",),) not in records  # lift 1: as common in both sets
    assert records[(("b",),)].statistics.lift == pytest.approx(2.0)
    assert "DiscriminatorySubSequence" in str(ab) and repr(ab) == str(ab)


def test_sequence_records_build_their_parts_once():
    iats = [Recorder(min=1, toString="iat 1"), Recorder(min=2), Recorder(min=3)]
    sizes = iter([3, 4])
    statistics = Recorder(draemae=iats, originalSize=lambda: next(sizes), toString="stats")
    j_seq = Recorder(itemsets=[["a", "a"], [], ["b"]], toString="[[a, a], [], [b]]")
    ids = iter([10, 11])
    j_fss = Recorder(sequence=j_seq, statistics=statistics, sequenceID=lambda: next(ids), toString="fss")
    record = Fravun(j_fss)
    assert record.sequence is record.sequence and record.statistics is record.statistics
    assert record.sequence.sequence == [["a", "a"], [], ["b"]] and list(record.sequence) == list(record.sequence)
    assert repr(record.sequence) == str(record.sequence) == "[[a, a], [], [b]]"
    assert (record.sequence_id, record.sequence_id) == (10, 11)
    st = record.statistics
    assert [d._j_iat for d in st.inter_arrival_statistics] == iats
    assert st.inter_arrival_statistics is st.inter_arrival_statistics
    assert (st.original_size, st.original_size) == (3, 4)
    assert repr(st.inter_arrival_statistics[0]) == "iat 1" and repr(st) == "stats"
    for attribute in ("sequence", "sequence_id", "statistics"):
        with pytest.raises(AttributeError):
            setattr(record, attribute, None)
    with pytest.raises(AttributeError):
        del record.sequence.sequence


def test_sequence_record_constructors_take_their_own_keyword_and_fail_with_their_parts():
    def broken():
        raise RuntimeError("no statistics")

    j = Recorder(sequence=Recorder(itemsets=[]), statistics=broken)
    with pytest.raises(RuntimeError):
        Fravun(j_fss=j)
    assert j.names() == ["sequence", "statistics"]
    for call in (lambda: Fravun(j_dss=j), lambda: Breilaen(j_fss=j), lambda: Fravun(), lambda: Fravun(j, j)):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(AttributeError):
        Draemae(j_iat=object()).min
    assert Saesin(j_statistics=Recorder(draemae=[])).inter_arrival_statistics == []


# ---- sequence matcher ------------------------------------------------------------------------------


@pytest.fixture
def ab_sequence(tsc):
    mined = tsc.packages.time_series.ml.sequence_mining.SequenceMining.frequent(
        [collection([(0, "a"), (1, "b")])], 1.0)
    return next(Keplu(j.sequence()) for j in mined if Keplu(j.sequence()).sequence == [["a"], ["b"]])


@pytest.mark.parametrize("pairs, expected", [
    ([(0, "b"), (3, "a"), (4, "c"), (6, "b"), (9, "b")], [(3, "a"), (6, "b")]),
    ([(0, ["x", "a"]), (2, ["b", "y"])], [(0, ["x", "a"]), (2, ["b", "y"])]),
    ([(0, 1.5), (2, "a"), (3, ["b"])], [(2, "a"), (3, ["b"])]),
    ([(0, "b"), (1, "a")], None),
    ([], None),
])
def test_sequence_matcher_returns_the_earliest_match(tsc, ab_sequence, pairs, expected):
    matcher = Bagen(tsc, tsc.packages.time_series.ml.sequence_mining.SequenceMatcher())
    got = matcher.matches(ab_sequence, BoundTimeSeries(tsc, collection(pairs)))
    if expected is None:
        assert got is None
    else:
        assert isinstance(got, BoundTimeSeries) and [(o.time_tick, o.value) for o in got] == expected


@pytest.mark.parametrize("seed", range(4))
def test_sequence_matcher_agrees_with_every_embedding_tried(tsc, seed):
    rng = random.Random(seed)
    matcher = tsc.packages.time_series.ml.sequence_mining.SequenceMatcher()
    ItemSetSequence = tsc.packages.time_series.ml.sequence_mining.ItemSetSequence
    for pairs in random_collections(rng, 25, letters="abc", max_len=7):
        pattern = [rng.sample("abc", rng.randint(1, 2)) for _ in range(rng.randint(1, 3))]
        got = matcher.matches(ItemSetSequence(pattern), collection(pairs))
        at = naive_embedding(events(pairs), pattern)
        if at is None:
            assert got is None
        else:
            assert list(got.getTimeTicks()) == [pairs[i][0] for i in at]


class FakeSeries:
    def __init__(self, values):
        self.values = values
        self._j_observations = "observations"
        self.first_calls = 0

    def __len__(self):
        return len(self.values)

    def first(self):
        self.first_calls += 1
        return types_with(value=self.values[0])


class ListBridge:
    def __init__(self):
        self.asked = []

    def is_instance_of_java_class(self, obj, name):
        self.asked.append((obj, name))
        return isinstance(obj, list)


@pytest.mark.parametrize("values, adapter, asked", [
    ([], "PythonSingletonMatcher", False),
    ([["a"], "b"], "PythonListMatcher", True),
    (["a", ["b"]], "PythonSingletonMatcher", True),
])
def test_sequence_matcher_chooses_the_adapter_on_the_first_value(values, adapter, asked):
    built = []

    def adapter_class(name):
        def make(matcher, observations):
            built.append((name, matcher, observations))
            return Recorder(matches=None)
        return make

    functions = types_with(PythonListMatcher=adapter_class("PythonListMatcher"),
                           PythonSingletonMatcher=adapter_class("PythonSingletonMatcher"))
    bridge = ListBridge()
    tsc = types_with(grepleik=bridge, packages=types_with(time_series=types_with(
        ml=types_with(sequence_mining=types_with(functions=functions)))))
    series = FakeSeries(values)
    matcher = Bagen(tsc, "engine matcher")
    assert matcher.matches(types_with(_j_itemset_sequence="seq"), series) is None
    matcher.matches(types_with(_j_itemset_sequence="seq"), series)
    assert built == [(adapter, "engine matcher", "observations")] * 2
    assert (series.first_calls > 0) == asked and bool(bridge.asked) == asked
    if asked:
        assert bridge.asked[0] == (values[0], "java.util.List")
