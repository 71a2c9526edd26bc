"""Engine class of TF-IDF over labelled series: ``ml.tfidf.TFIDF`` and the model it fits.

Documents are the label values of the anchors: the observations of the label multi-series that the
filter function accepts. Around each anchor, the observations of the data series of the same key whose
ticks lie in [anchor - left_delta, anchor + right_delta] are the anchor's terms; the terms of all anchors
with one label value make that value's document. Only the keys named in ``keys`` are read (all keys held
by both multi-series when ``keys`` is empty). Without replacement an observation counts for the first
anchor of its key (in tick order) whose window holds it; with replacement it counts for every one.

term frequency = count of the term in the document / count of all terms in the document
document frequency = number of documents holding the term
weight = term frequency x ln(number of documents / document frequency)

The window counting runs in ``divevi_ro_zera._native.cluster.count_window_terms``.
"""
import math

import numpy as np

from divevi_ro_zera._native import cluster as _cluster

_E = "com.harnock.research.time_series."


def _items(collection):
    values = collection.getValues()
    values = values.tolist() if hasattr(values, "tolist") else list(values)
    return np.asarray(collection.getTimeTicks(), dtype=np.int64), values


class _Codes:
    """Values numbered in order of first appearance (host equality, so 1 and 1.0 are one value)."""

    def __init__(self):
        self.index = {}
        self.values = []

    def code(self, value):
        key = _hashable(value)
        found = self.index.get(key)
        if found is None:
            found = self.index[key] = len(self.values)
            self.values.append(value)
        return found


def _hashable(value):
    if isinstance(value, list):
        return ("list", tuple(_hashable(v) for v in value))
    if isinstance(value, dict):
        return ("map", tuple(sorted((repr(k), _hashable(v)) for k, v in value.items())))
    return value


class TFIDFModel:
    """Term weights of the documents of a fitted TF-IDF model."""

    java_class_name = _E + "ml.tfidf.TFIDFModel"

    def __init__(self, documents, terms, counts):
        self._documents = list(documents)
        self._terms = list(terms)
        self._doc_index = {_hashable(d): i for i, d in enumerate(self._documents)}
        self._term_index = {_hashable(t): i for i, t in enumerate(self._terms)}
        counts = np.asarray(counts, dtype=np.float64).reshape(len(self._documents), len(self._terms))
        totals = counts.sum(axis=1, keepdims=True)
        with np.errstate(invalid="ignore", divide="ignore"):
            self._tf = np.where(totals > 0, counts / np.where(totals > 0, totals, 1), 0.0)
            self._df = (counts > 0).sum(axis=0)
            idf = np.where(self._df > 0, np.log(len(self._documents) / np.maximum(self._df, 1)), 0.0)
        self._weights = self._tf * idf

    def _at(self, doc, term):
        d = self._doc_index.get(_hashable(doc))
        t = self._term_index.get(_hashable(term))
        return d, t

    def getWeight(self, doc, term):
        d, t = self._at(doc, term)
        return 0.0 if d is None or t is None else float(self._weights[d, t])

    def getTermFreq(self, doc, term):
        d, t = self._at(doc, term)
        return 0.0 if d is None or t is None else float(self._tf[d, t])

    def getDocFreq(self, term):
        t = self._term_index.get(_hashable(term))
        return 0 if t is None else int(self._df[t])

    def predict(self, term_map, default_doc=None):
        """The document with the largest sum of count x weight over the terms of ``term_map`` (term ->
        count); ``default_doc`` when no document scores above 0. Ties go to the earlier document."""
        scores = np.zeros(len(self._documents))
        for term, count in term_map.items():
            t = self._term_index.get(_hashable(term))
            if t is not None:
                scores += float(count) * self._weights[:, t]
        if len(scores) == 0 or not scores.max() > 0:
            return default_doc
        return self._documents[int(np.argmax(scores))]

    def toString(self):
        return f"TFIDF(documents={self._documents!r}, terms={len(self._terms)})"

    __str__ = toString

    @property
    def documents(self):
        return list(self._documents)


class TFIDF:
    """Fitting of the TF-IDF model."""

    java_class_name = _E + "ml.tfidf.TFIDF"

    @staticmethod
    def fit(data_mts, label_mts, filter_function, left_delta, right_delta, keys, with_replacement):
        data = dict(data_mts.items())
        labels = dict(label_mts.items())
        wanted = [k for k in data if k in labels] if len(keys) == 0 else list(keys)
        left, right = _whole(left_delta, "left_delta"), _whole(right_delta, "right_delta")
        documents, terms = _Codes(), _Codes()
        per_key = []
        for key in wanted:
            if key not in data or key not in labels:
                raise KeyError(f"no data and label series under the key {key!r}")
            ticks, values = _items(data[key])
            label_ticks, label_values = _items(labels[key])
            anchors = [(int(t), documents.code(v)) for t, v in zip(label_ticks.tolist(), label_values)
                       if filter_function.evaluate(v)]
            order = np.argsort(ticks, kind="stable")
            codes = [terms.code(values[i]) for i in order]
            per_key.append((ticks[order], codes, anchors))
        counts = np.zeros((len(documents.values), len(terms.values)))
        for ticks, codes, anchors in per_key:
            _cluster.count_window_terms(counts, ticks.tolist(), codes, [a for a, _ in anchors],
                                        [d for _, d in anchors], left, right, bool(with_replacement))
        return TFIDFModel(documents.values, terms.values, counts)


def _whole(value, what):
    if isinstance(value, bool) or not float(value).is_integer():
        raise TypeError(f"{what} must be a whole number of ticks")
    return int(value)
