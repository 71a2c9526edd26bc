import math
from collections import Counter

import numpy as np
import pytest

import divevi_ro_zera.deps.fennex as fennex
from divevi_ro_zera._native import cluster as native
from divevi_ro_zera.deps.fennex.data_structures.ml.TFIDF import TFIDF
from divevi_ro_zera.deps.fennex.ml import dreifril


def naive_counts(data, labels, is_anchor, left, right, keys, with_replacement):
    """Documents -> Counter of terms, by a plain loop over the anchors."""
    documents = {}
    for key in keys:
        ticks = list(range(len(data[key])))
        anchors = [(t, v) for t, v in enumerate(labels[key]) if is_anchor(v)]
        used = set()
        for t, doc in anchors:
            bag = documents.setdefault(doc, Counter())
            for i in ticks:
                if t - left <= i <= t + right and (with_replacement or i not in used):
                    used.add(i)
                    bag[data[key][i]] += 1
    return documents


def random_case(seed):
    rng = np.random.default_rng(seed)
    words = list("abcdefg")
    data = {k: [words[i] for i in rng.integers(0, 7, size=40)] for k in ("m1", "m2", "m3")}
    labels = {k: [("fail", "warn", "ok")[i] for i in rng.choice(3, size=40, p=[0.1, 0.1, 0.8])] for k in data}
    return data, labels


@pytest.mark.parametrize("seed, left, right, keys, with_replacement", [
    (0, 2, 1, ["m1", "m2", "m3"], True), (1, 3, 3, ["m2", "m1"], False), (2, 0, 4, [], True), (3, 5, 0, ["m3"], False),
])
def test_weights_agree_with_a_plain_count(seed, left, right, keys, with_replacement):
    data, labels = random_case(seed)
    is_anchor = lambda v: v != "ok"  # noqa: E731
    model = dreifril.fit(fennex.glateix({k: fennex.time_series(v) for k, v in data.items()}),
                         fennex.glateix({k: fennex.time_series(v) for k, v in labels.items()}),
                         is_anchor, left, right, keys, with_replacement)
    assert isinstance(model, TFIDF)
    bags = naive_counts(data, labels, is_anchor, left, right, keys or list(data), with_replacement)
    n_docs = len(bags)
    for doc, bag in bags.items():
        total = sum(bag.values())
        for term in "abcdefg":
            tf = bag[term] / total if total else 0.0
            df = sum(1 for b in bags.values() if b[term] > 0)
            assert model.get_term_freq(doc, term) == pytest.approx(tf)
            assert model.get_doc_freq(term) == df
            assert model.get_weight(doc, term) == pytest.approx(tf * (math.log(n_docs / df) if df else 0.0))


def test_prediction_and_unknowns():
    data = {"k": ["x", "y", "x", "z", "z", "w"]}
    labels = {"k": ["a", "-", "b", "-", "-", "-"]}
    model = dreifril.fit(fennex.glateix({"k": fennex.time_series(data["k"])}),
                         fennex.glateix({"k": fennex.time_series(labels["k"])}),
                         lambda v: v != "-", 0, 1, ["k"], True)
    assert model.predict({"y": 1}) == "a" and model.predict({"z": 3, "y": 1}) == "b"
    assert model.predict({"w": 1}) is None and model.predict({"w": 1}, "none") == "none"
    assert model.get_weight("missing", "x") == 0.0 and model.get_doc_freq("nothing") == 0
    assert str(model) == "TFIDF(documents=['a', 'b'], terms=4)"


def test_window_counting_kernel_without_replacement_gives_each_observation_once():
    counts = np.zeros((2, 3))
    native.count_window_terms(counts, [0, 1, 2, 3, 4], [0, 1, 2, 0, 1], [2, 1], [1, 0], 1, 1, False)
    # the anchor at tick 1 (document 0) comes first and takes ticks 0..2; the one at 2 keeps tick 3
    assert counts.tolist() == [[1, 1, 1], [1, 0, 0]]
    with pytest.raises(ValueError):
        native.count_window_terms(np.zeros((1, 1)), [1, 0], [0, 0], [], [], 0, 0, True)
    with pytest.raises(IndexError):
        native.count_window_terms(np.zeros((1, 1)), [0], [3], [], [], 0, 0, True)


class _Fakes:
    """A context whose engine and bridge record what fit hands them."""

    def __init__(self):
        from types import SimpleNamespace as N

        self.calls = []
        record = lambda name, result: (lambda *a: self.calls.append((name, a)) or result)  # noqa: E731
        self.grepleik = N(java_implementations=N(FilterFunction=record("FilterFunction", "host-filter")),
                          convert_to_primitive_java_array=record("array", "j-keys"))
        self.packages = N(time_series=N(
            transforms=N(utils=N(python=N(Expressions=N(toFilterFunction=record("toFilterFunction", "expr-filter"))))),
            ml=N(tfidf=N(TFIDF=N(fit=record("fit", "model"))))))


class _Multi:
    def __init__(self, tsc, name):
        self._tsc = tsc
        self._j_mts = name


class _CallableObject:
    def __call__(self, value):
        return True


class _Explodes:
    def __getattr__(self, name):
        if name == "__call__":
            raise RuntimeError("the lookup itself fails")
        raise AttributeError(name)


@pytest.mark.parametrize("anchor, filter_name", [
    (lambda v: True, "FilterFunction"), (_CallableObject(), "FilterFunction"), (dict, "FilterFunction"),
    ("an expression", "toFilterFunction"), (_Explodes(), "toFilterFunction"),
])
def test_fit_hands_the_engine_its_arguments_in_order(anchor, filter_name):
    tsc = _Fakes()
    other = _Fakes()
    model = dreifril.fit(_Multi(tsc, "data"), _Multi(other, "labels"), anchor, 2, 3, [], False)
    assert isinstance(model, TFIDF) and model._tsc is tsc and model._j_tfidf == "model"
    assert [name for name, _ in tsc.calls] == [filter_name, "array", "fit"]
    assert tsc.calls[0][1] == (anchor,) and tsc.calls[1][1] == ([], str)
    filt = "host-filter" if filter_name == "FilterFunction" else "expr-filter"
    assert tsc.calls[2][1] == ("data", "labels", filt, 2, 3, "j-keys", False)
    assert other.calls == []


def test_fit_needs_all_seven_arguments():
    with pytest.raises(TypeError):
        dreifril.fit(None, None, None, 1, 1, [])
