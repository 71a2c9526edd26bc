"""Item-set and sequence mining of the native engine.

Engine classes under ``ml.itemset_mining`` and ``ml.sequence_mining`` of the engine package root.
The mining itself runs in ``divevi_ro_zera._native.mining`` on coded series: every value of an
observation is an item-set (a list, tuple, set or numeric vector gives its elements, any other
value is one item, and a missing value, None or NaN, gives no item). Items are coded per call in
the order in which they are first met; the objects here keep the items themselves.

Mined records answer the engine's no-argument methods (``itemSet()``, ``statistics()``,
``coverage()``, ...). The discriminatory item-set model serialises to text: a short header and
its content as JSON, every item tagged with its kind. Only numbers, texts, booleans, None and tuples
of them can be written, and reading a text never runs code: a model file is data.
"""
import datetime
import json
import math

import numpy as np

from divevi_ro_zera._native import engine as _engine
from divevi_ro_zera._native import mining as _mining

E = "com.harnock.research.time_series."
_MODEL_HEADER = "divevi-itemset-model:1:"


def encode_item(item):
    """A JSON form of an item that tells its kind: numbers, texts, booleans, None and tuples."""
    item = _plain(item)
    if item is None:
        return ["n"]
    if isinstance(item, bool):
        return ["b", item]
    if isinstance(item, int):
        return ["i", item]
    if isinstance(item, float):
        return ["f", repr(item)]
    if isinstance(item, str):
        return ["s", item]
    if isinstance(item, tuple):
        return ["t", [encode_item(x) for x in item]]
    raise TypeError(f"an item of type {type(item).__name__} cannot be written into a model text")


def decode_item(form):
    kind = form[0]
    if kind == "n":
        return None
    if kind == "b":
        return bool(form[1])
    if kind == "i":
        return int(form[1])
    if kind == "f":
        return float(form[1])
    if kind == "s":
        return str(form[1])
    if kind == "t":
        return tuple(decode_item(x) for x in form[1])
    raise ValueError(f"unknown item kind {kind!r} in a model text")


def dumps(content):
    """Model content as JSON text; NaN and infinities written as JSON does not allow them."""
    return json.dumps(content, allow_nan=False, separators=(",", ":"))


def loads(text):
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        raise ValueError(f"a model text that is not readable: {error}") from None
    except RecursionError:
        raise ValueError("a model text nested too deeply to read") from None


# ---- coding ------------------------------------------------------------------------------------


def _missing(value):
    return value is None or (isinstance(value, (float, np.floating)) and math.isnan(value))


def _items_of(value):
    """The items of one observation value."""
    if isinstance(value, np.ndarray):
        value = value.tolist()
    if isinstance(value, (list, tuple, set, frozenset)):
        return [x for x in value if not _missing(x)]
    return [] if _missing(value) else [value]


def _plain(item):
    return item.item() if isinstance(item, np.generic) else item


class _Coder:
    """Codes items as small integers, in the order in which they are first met."""

    def __init__(self, items=()):
        self.items = []
        self.codes = {}
        for item in items:
            self.code(item)

    def code(self, item):
        item = _plain(item)
        code = self.codes.get(item)
        if code is None:
            code = self.codes[item] = len(self.items)
            self.items.append(item)
        return code

    def known(self, item):
        return self.codes.get(_plain(item))

    def series(self, collection, add=True):
        """``(ticks, events)`` of an engine observation collection; unknown items are left out
        unless ``add``."""
        ticks = np.asarray(collection.getTimeTicks(), dtype=np.int64)
        values = collection.getValues()
        if isinstance(values, np.ndarray) and values.ndim == 2:
            rows = values.tolist()
        else:
            rows = list(values)
        events = []
        for value in rows:
            items = _items_of(value)
            if add:
                events.append([self.code(x) for x in items])
            else:
                events.append([c for c in (self.known(x) for x in items) if c is not None])
        return ticks.tolist(), events

    def decode(self, codes):
        return _list(self.items[c] for c in codes)


def _collections(data):
    """The engine observation collections of ``data``: an iterable of collections (segments
    included) or of host series or segments holding one, or a segmented series (a collection whose
    values are collections), whose segments are the collections."""
    data = getattr(data, "_j_observations", data)
    if isinstance(data, _engine.ObservationCollection):
        data = list(data.getValues())
        if not all(isinstance(c, _engine.ObservationCollection) for c in data):
            raise TypeError("mining takes a list of collections or a series of segments")
    out = []
    for c in data:
        out.append(getattr(c, "_j_segment", getattr(c, "_j_observations", c)))
    return out


def _list(items=()):
    from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_packages import ArrayList

    return ArrayList(list(items))


def _items_text(items):
    return "[" + ", ".join(str(x) for x in items) + "]"


def _select(collection, positions):
    """A new engine collection of the observations of ``collection`` at ``positions``."""
    builder = _engine.newBuilder()
    for i in positions:
        builder.add(collection.get(i))
    return builder.result(collection.getTRS())


# ---- statistics --------------------------------------------------------------------------------


class _Summary:
    """Summary of whole-number times: smallest, largest, sum, count, mean and population deviation."""

    __slots__ = ("_values",)

    def __init__(self, values):
        self._values = tuple(values)

    def min(self):
        return self._values[0]

    def max(self):
        return self._values[1]

    def sum(self):
        return self._values[2]

    def count(self):
        return self._values[3]

    def average(self):
        return self._values[4]

    def sd(self):
        return self._values[5]

    def toString(self):
        mn, mx, total, count, average, sd = self._values
        return f"min={mn}, max={mx}, sum={total}, count={count}, average={average}, sd={sd}"


class DurationStatistics(_Summary):
    """Durations of the matches of an item-set, in ticks: ``min()``, ``max()``, ``sum()``,
    ``count()``, ``average()`` and ``sd()`` (population deviation)."""

    java_class_name = E + "ml.itemset_mining.DurationStatistics"


class InterArrivalStatistics(_Summary):
    """Times between two consecutive item-sets of a sub-sequence's matches, in ticks:
    ``min()``, ``max()``, ``sum()``, ``count()``, ``average()`` and ``sd()`` (population deviation)."""

    java_class_name = E + "ml.sequence_mining.InterArrivalStatistics"


class ItemSetStatistics:
    """How a mined item-set occurs in the collections: ``originalSize()`` (collections searched),
    ``binaryMatchNormFrequency()`` (collections that hold it), ``multiMatchNormFrequency()`` (its
    occurrences in them), ``coverage()`` (the share of collections that hold it) and
    ``durationStatistics()`` (how long its matches last)."""

    java_class_name = E + "ml.itemset_mining.ItemSetStatistics"

    def __init__(self, d):
        self._d = d
        self._duration = DurationStatistics(d["duration"])

    def originalSize(self):
        return self._d["original_size"]

    def durationStatistics(self):
        return self._duration

    def multiMatchNormFrequency(self):
        return self._d["multi_match"]

    def binaryMatchNormFrequency(self):
        return self._d["binary_match"]

    def coverage(self):
        return self._d["coverage"]

    def toString(self):
        d = self._d
        return (f"original size={d['original_size']}, multi-match frequency={d['multi_match']}, "
                f"binary-match frequency={d['binary_match']}, coverage={d['coverage']}, "
                f"duration: {self._duration.toString()}")


class FrequentItemSet:
    """A frequent item-set: ``itemSet()`` (its items), ``itemSetID()`` and ``statistics()``."""

    java_class_name = E + "ml.itemset_mining.FrequentItemSet"

    def __init__(self, item_set_id, items, statistics):
        self._id = item_set_id
        self._items = items
        self._statistics = ItemSetStatistics(statistics)

    def itemSet(self):
        return _list(self._items)

    def statistics(self):
        return self._statistics

    def itemSetID(self):
        return self._id

    def toString(self):
        return f"FrequentItemSet(id={self._id}, items={_items_text(self._items)}, {self._statistics.toString()})"


class DiscriminatoryItemSet:
    """An item-set frequent among the positive collections: ``itemSet()``, ``itemSetID()``,
    ``lift()`` over the negative ones, ``positiveStatistics()`` and ``negativeStatistics()``."""

    java_class_name = E + "ml.itemset_mining.DiscriminatoryItemSet"

    def __init__(self, item_set_id, items, positive, negative, lift):
        self._id = item_set_id
        self._items = items
        self._positive = ItemSetStatistics(positive)
        self._negative = ItemSetStatistics(negative)
        self._lift = lift

    def itemSet(self):
        return _list(self._items)

    def itemSetID(self):
        return self._id

    def lift(self):
        return self._lift

    def positiveStatistics(self):
        return self._positive

    def negativeStatistics(self):
        return self._negative

    def toString(self):
        return (f"DiscriminatoryItemSet(id={self._id}, items={_items_text(self._items)}, lift={self._lift}, "
                f"positive coverage={self._positive.coverage()}, negative coverage={self._negative.coverage()})")


# ---- item-set matcher --------------------------------------------------------------------------


class ItemSetMatcher:
    """``matches(item_set, collection)``: the observations of the shortest window of the collection
    that holds every item of the set (those that hold one of its items), or None. An empty item-set
    matches with an empty collection."""

    java_class_name = E + "ml.itemset_mining.ItemSetMatcher"

    def matches(self, item_set, collection):
        collection = getattr(collection, "_j_observations", collection)
        items = [_plain(x) for x in item_set]
        if not items:
            return _select(collection, [])
        coder = _Coder(items)
        ticks, events = coder.series(collection, add=False)
        window = _mining.shortest_window((ticks, events), list(range(len(coder.items))))
        if window is None:
            return None
        first, last = window
        return _select(collection, [i for i in range(first, last + 1) if events[i]])

    def toString(self):
        return "ItemSetMatcher(shortest window holding every item)"

    def __eq__(self, other):
        return isinstance(other, ItemSetMatcher)

    def __hash__(self):
        return hash(ItemSetMatcher)


# ---- mining entry points -----------------------------------------------------------------------


class FrequentItemSetMining:
    """Frequent item-sets of a list of observation collections, each collection one set (for
    instance the segments of a segmented series)."""

    java_class_name = E + "ml.itemset_mining.FrequentItemSetMining"

    @staticmethod
    def run(collections, min_support, max_size=0):
        coder = _Coder()
        data = [coder.series(c) for c in _collections(collections)]
        found = _mining.frequent_item_sets(data, float(min_support), int(max_size))
        return _list(FrequentItemSet(i, coder.decode(codes), st) for i, (codes, st) in enumerate(found))


class DiscriminatoryItemSetMining:
    """The discriminatory item-set model of two labelled lists of observation collections: the
    frequent item-sets of the positive collections whose lift over the negative ones is above
    ``min_lift``."""

    java_class_name = E + "ml.itemset_mining.DiscriminatoryItemSetMining"

    @staticmethod
    def run(positive, negative, min_support, min_lift=1.0, max_size=0, metadata=""):
        coder = _Coder()
        pos = [coder.series(c) for c in _collections(positive)]
        neg = [coder.series(c) for c in _collections(negative)]
        found = _mining.discriminatory_item_sets(pos, neg, float(min_support), float(min_lift), int(max_size))
        item_sets = [(coder.decode(codes), p, n, lift) for codes, p, n, lift in found]
        return DiscriminatoryItemSetModel(float(min_support), float(min_lift), str(metadata), _now_micros(), item_sets)


def _now_micros():
    delta = datetime.datetime.now(datetime.timezone.utc) - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    return (delta.days * 86400 + delta.seconds) * 1_000_000 + delta.microseconds


class CreationDate:
    """When a model was created; ``toString()`` gives the UTC instant in ISO form with microseconds."""

    java_class_name = E + "ml.itemset_mining.CreationDate"

    def __init__(self, epoch_micros):
        self._micros = epoch_micros

    def toString(self):
        instant = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(
            microseconds=self._micros)
        return instant.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


class DiscriminatoryItemSetModel:
    """The discriminatory item-sets mined from positive and negative collections.

    ``discriminatoryItemSets()`` lists them; ``score(collection, threshold)`` is the share of the
    item-sets with a lift above ``threshold`` that a collection holds. ``serialize()`` and
    ``deserialize(text)`` give and read the model's text form, which holds data only."""

    java_class_name = E + "ml.itemset_mining.DiscriminatoryItemSetModel"

    def __init__(self, min_support, min_lift, metadata, created_micros, item_sets):
        self._min_support = min_support
        self._min_lift = min_lift
        self._metadata = metadata
        self._created = created_micros
        self._raw = item_sets
        self._dis = _list(DiscriminatoryItemSet(i, items, p, n, lift)
                          for i, (items, p, n, lift) in enumerate(item_sets))
        self._matcher = ItemSetMatcher()

    def discriminatoryItemSets(self):
        return _list(self._dis)

    def minSupport(self):
        return self._min_support

    def koplaes(self):
        return self._matcher

    def creationDate(self):
        return CreationDate(self._created)

    def metadata(self):
        return self._metadata

    def score(self, collection, threshold):
        """Share of the item-sets with a lift above ``threshold`` that the collection holds; 0.0
        when no item-set has such a lift."""
        collection = getattr(collection, "_j_observations", collection)
        chosen = [d for d in self._dis if d.lift() > threshold]
        if not chosen:
            return 0.0
        present = set()
        coder = _Coder()
        for event in coder.series(collection)[1]:
            present.update(event)
        held = {coder.items[c] for c in present}
        matched = sum(1 for d in chosen if all(_plain(x) in held for x in d._items))
        return matched / len(chosen)

    def save(self, stream):
        stream.write(self.serialize().encode("ascii"))
        close = getattr(stream, "close", None)
        if close is not None:
            close()

    def serialize(self):
        content = {
            "min_support": repr(self._min_support),
            "min_lift": repr(self._min_lift),
            "metadata": self._metadata,
            "created": self._created,
            "item_sets": [[[encode_item(x) for x in items], _stats_list(p), _stats_list(n), repr(lift)]
                          for items, p, n, lift in self._raw],
        }
        return _MODEL_HEADER + dumps(content)

    @staticmethod
    def deserialize(text):
        text = str(text)
        if not text.startswith(_MODEL_HEADER):
            raise ValueError("not a serialised discriminatory item-set model")
        content = loads(text[len(_MODEL_HEADER):])
        try:
            item_sets = [([decode_item(x) for x in items], _stats_dict(p), _stats_dict(n), _number(lift, "a lift"))
                         for items, p, n, lift in content["item_sets"]]
            min_support = _number(content["min_support"], "the minimum support")
            min_lift = _number(content["min_lift"], "the minimum lift")
            created = content["created"]
            if isinstance(created, bool) or not isinstance(created, int) or not _MIN_MICROS <= created <= _MAX_MICROS:
                raise ValueError(f"a model text whose creation time {created!r} is no instant")
            return DiscriminatoryItemSetModel(min_support, min_lift, str(content["metadata"]), created, item_sets)
        except (KeyError, TypeError, IndexError) as error:
            raise ValueError(f"an incomplete discriminatory item-set model text: {error!r}") from None
        except RecursionError:
            raise ValueError("a model text nested too deeply to read") from None

    def toString(self):
        return (f"DiscriminatoryItemSetModel(min support={self._min_support}, min lift={self._min_lift}, "
                f"item-sets={len(self._dis)}, created={self.creationDate().toString()}, metadata={self._metadata})")

    def __eq__(self, other):
        return isinstance(other, DiscriminatoryItemSetModel) and self.serialize() == other.serialize()

    __hash__ = None


_STAT_KEYS = ("original_size", "multi_match", "binary_match", "coverage")

# Creation times a model text may hold: the instants of years 1 to 9999, in epoch microseconds.
_MIN_MICROS = -62135596800 * 1_000_000
_MAX_MICROS = 253402300799 * 1_000_000 + 999_999


def _number(value, what):
    """A number read from a model text; NaN is refused (no support or lift is one)."""
    number = float(value)
    if math.isnan(number):
        raise ValueError(f"a model text whose {what} is not a number")
    return number


def _stats_list(d):
    mn, mx, total, count, average, sd = d["duration"]
    return [d["original_size"], d["multi_match"], d["binary_match"], repr(d["coverage"]),
            [mn, mx, total, count, repr(average), repr(sd)]]


def _stats_dict(values):
    size, multi, binary, coverage, (mn, mx, total, count, average, sd) = values
    return {"original_size": int(size), "multi_match": int(multi), "binary_match": int(binary),
            "coverage": float(coverage),
            "duration": (int(mn), int(mx), int(total), int(count), float(average), float(sd))}


class ItemSetMiningConnector:
    """Text form of the discriminatory item-set model."""

    java_class_name = E + "ml.itemset_mining.PythonConnector"

    @staticmethod
    def serializeDrudaer(model):
        return model.serialize()

    @staticmethod
    def deserializeDrudaer(text):
        return DiscriminatoryItemSetModel.deserialize(text)


# ---- sequences ---------------------------------------------------------------------------------


class ItemSetSequence:
    """A sequence of item-sets; ``itemsets()`` lists them, each a list of items."""

    java_class_name = E + "ml.sequence_mining.ItemSetSequence"

    def __init__(self, itemsets):
        self._itemsets = [list(s) for s in itemsets]

    def itemsets(self):
        return _list(_list(s) for s in self._itemsets)

    def toString(self):
        return "[" + ", ".join(_items_text(s) for s in self._itemsets) + "]"


class SubSequenceStatistics:
    """How a mined sub-sequence occurs in the sequences: ``originalSize()`` (sequences searched),
    ``binaryMatchNormalizedFrequency()`` (sequences that hold it), ``coverage()`` (their share) and
    ``draemae()``, the statistics of the times between its consecutive item-sets."""

    java_class_name = E + "ml.sequence_mining.SubSequenceStatistics"

    def __init__(self, d):
        self._d = d
        self._iat = [InterArrivalStatistics(x) for x in d["inter_arrival"]]

    def draemae(self):
        return _list(self._iat)

    def originalSize(self):
        return self._d["original_size"]

    def binaryMatchNormalizedFrequency(self):
        return self._d["binary_match"]

    def coverage(self):
        return self._d["coverage"]

    def toString(self):
        d = self._d
        steps = "; ".join(x.toString() for x in self._iat)
        return (f"original size={d['original_size']}, binary-match frequency={d['binary_match']}, "
                f"coverage={d['coverage']}, inter-arrival: [{steps}]")


class DiscriminatorySubSequenceStatistics:
    """Statistics of a discriminatory sub-sequence: ``positiveStatistics()``,
    ``negativeStatistics()`` and ``lift()``."""

    java_class_name = E + "ml.sequence_mining.DiscriminatorySubSequenceStatistics"

    def __init__(self, positive, negative, lift):
        self._positive = SubSequenceStatistics(positive)
        self._negative = SubSequenceStatistics(negative)
        self._lift = lift

    def positiveStatistics(self):
        return self._positive

    def negativeStatistics(self):
        return self._negative

    def lift(self):
        return self._lift

    def toString(self):
        return (f"lift={self._lift}, positive: {self._positive.toString()}, "
                f"negative: {self._negative.toString()}")


class FrequentSubSequence:
    """A frequent sub-sequence: ``sequence()`` (an ``ItemSetSequence``), ``sequenceID()`` and
    ``statistics()``."""

    java_class_name = E + "ml.sequence_mining.FrequentSubSequence"

    def __init__(self, sequence_id, pattern, statistics):
        self._id = sequence_id
        self._sequence = ItemSetSequence(pattern)
        self._statistics = SubSequenceStatistics(statistics)

    def sequence(self):
        return self._sequence

    def statistics(self):
        return self._statistics

    def sequenceID(self):
        return self._id

    def toString(self):
        return (f"FrequentSubSequence(id={self._id}, sequence={self._sequence.toString()}, "
                f"{self._statistics.toString()})")


class DiscriminatorySubSequence:
    """A sub-sequence frequent among the positive sequences: ``sequence()``, ``sequenceID()`` and
    ``statistics()`` (positive and negative statistics and the lift)."""

    java_class_name = E + "ml.sequence_mining.DiscriminatorySubSequence"

    def __init__(self, sequence_id, pattern, positive, negative, lift):
        self._id = sequence_id
        self._sequence = ItemSetSequence(pattern)
        self._statistics = DiscriminatorySubSequenceStatistics(positive, negative, lift)

    def sequence(self):
        return self._sequence

    def statistics(self):
        return self._statistics

    def sequenceID(self):
        return self._id

    def toString(self):
        return (f"DiscriminatorySubSequence(id={self._id}, sequence={self._sequence.toString()}, "
                f"{self._statistics.toString()})")


class SequenceMining:
    """Frequent and discriminatory sub-sequences of lists of observation collections, each
    collection one sequence of item-sets in tick order."""

    java_class_name = E + "ml.sequence_mining.SequenceMining"

    @staticmethod
    def frequent(collections, min_support, max_length=0, max_items=0):
        coder = _Coder()
        data = [coder.series(c) for c in _collections(collections)]
        found = _mining.frequent_sequences(data, float(min_support), int(max_length), int(max_items))
        return _list(FrequentSubSequence(i, [coder.decode(s) for s in pattern], st)
                     for i, (pattern, st) in enumerate(found))

    @staticmethod
    def discriminatory(positive, negative, min_support, min_lift=1.0, max_length=0, max_items=0):
        coder = _Coder()
        pos = [coder.series(c) for c in _collections(positive)]
        neg = [coder.series(c) for c in _collections(negative)]
        found = _mining.discriminatory_sequences(pos, neg, float(min_support), float(min_lift), int(max_length),
                                                 int(max_items))
        return _list(DiscriminatorySubSequence(i, [coder.decode(s) for s in pattern], p, n, lift)
                     for i, (pattern, p, n, lift) in enumerate(found))


class SequenceMatcher:
    """``matches(itemset_sequence, collection)``: the observations of the earliest match of the
    sequence in the collection, one per item-set, or None. An empty sequence matches with an empty
    collection."""

    java_class_name = E + "ml.sequence_mining.SequenceMatcher"

    def matches(self, itemset_sequence, collection):
        collection = getattr(collection, "_j_observations", collection)
        steps = [[_plain(x) for x in s] for s in itemset_sequence.itemsets()]
        coder = _Coder(x for s in steps for x in s)
        pattern = [[coder.known(x) for x in s] for s in steps]
        if not pattern:
            return _select(collection, [])
        at = _mining.earliest_embedding(coder.series(collection, add=False), pattern)
        if at is None:
            return None
        return _select(collection, at)

    def toString(self):
        return "SequenceMatcher(earliest match)"


class _Adapter:
    def __init__(self, sequence_matcher, collection):
        self._matcher = sequence_matcher
        self._collection = collection

    def matches(self, itemset_sequence):
        return self._matcher.matches(itemset_sequence, self._collection)


class PythonListMatcher(_Adapter):
    """Matches a sequence against a collection whose values are lists of items."""

    java_class_name = E + "ml.sequence_mining.functions.PythonListMatcher"


class PythonSingletonMatcher(_Adapter):
    """Matches a sequence against a collection whose values are single items; a list value still
    counts as the items it holds."""

    java_class_name = E + "ml.sequence_mining.functions.PythonSingletonMatcher"


ENGINE_NAMES = {
    "ml.itemset_mining.PythonConnector": ItemSetMiningConnector,
    "ml.itemset_mining.FrequentItemSetMining": FrequentItemSetMining,
    "ml.itemset_mining.DiscriminatoryItemSetMining": DiscriminatoryItemSetMining,
    "ml.itemset_mining.ItemSetMatcher": ItemSetMatcher,
    "ml.sequence_mining.SequenceMining": SequenceMining,
    "ml.sequence_mining.SequenceMatcher": SequenceMatcher,
    "ml.sequence_mining.ItemSetSequence": ItemSetSequence,
    "ml.sequence_mining.functions.PythonListMatcher": PythonListMatcher,
    "ml.sequence_mining.functions.PythonSingletonMatcher": PythonSingletonMatcher,
}

ENGINE_TYPES = (
    DurationStatistics, InterArrivalStatistics, ItemSetStatistics, FrequentItemSet, DiscriminatoryItemSet,
    ItemSetMatcher, CreationDate, DiscriminatoryItemSetModel, ItemSetSequence, SubSequenceStatistics,
    DiscriminatorySubSequenceStatistics, FrequentSubSequence, DiscriminatorySubSequence, SequenceMatcher,
    PythonListMatcher, PythonSingletonMatcher,
)
