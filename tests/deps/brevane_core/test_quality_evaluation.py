"""Precision, recall and F1 evaluation, checked against the worked tables and scikit-learn."""
import logging
import random
import string

import numpy as np
import pytest
from sklearn.metrics import f1_score, precision_recall_fscore_support
from sklearn.preprocessing import MultiLabelBinarizer

from divevi_ro_zera.deps.brevane_core.toolkit import svifrael
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_code_of
from divevi_ro_zera.deps.brevane_core.toolkit.svifrael import (EvalTypes, F1Metrics, F1MetricsContainer,
                                                               QualityEvaluator)

QE = QualityEvaluator
LOGGER = "divevi_ro_zera.channel.TLKIT"


def label_of(annotation):
    return annotation[1]


def with_label(annotations, label):
    return [a for a in annotations if a[1] == label]


def no_labels(annotation):
    raise NotImplementedError


class TestRecords:
    def test_defaults_and_types(self):
        assert F1Metrics() == F1Metrics(None, None, None, None, None, None)
        m = F1Metrics(precision=0.0, recall=0.0, f1=0.0)
        assert (m.true_positive, m.false_positive, m.false_negative) == (None, None, None)
        with pytest.raises(TypeError):
            F1MetricsContainer({}, F1Metrics())
        assert EvalTypes.MULTILABEL_MULTICLASS == EvalTypes.MULTILABEL_MULTICLASS
        assert EvalTypes.MULTILABEL_MULTICLASS != 2 and EvalTypes.MULTILABEL_MULTICLASS != "MULTILABEL_MULTICLASS"
        gold, pred = ["a"], ["b"]
        ev = QE(gold, pred)
        assert ev.gold is gold and ev.pred is pred


class TestSummary:
    def test_two_classes(self):
        table = {"A": F1Metrics(2, 2, 0, 0.0, 0.0, 0.0), "B": F1Metrics(0, 0, 2, 0.0, 0.0, 0.0)}
        summary = QE.calc_metrics_from_confusion_matrix(table)
        assert summary.per_class_confusion_matrix is table
        assert (table["A"].precision, table["A"].recall, table["A"].f1) == (0.5, 1.0, 0.6666666666666666)
        out = QE.convert_F1MetricsContainer_to_dict(summary)
        assert list(out) == ["per_class_confusion_matrix", "macro_true_positive", "macro_false_positive",
                             "macro_false_negative", "macro_precision", "macro_recall", "macro_f1",
                             "micro_precision", "micro_recall", "micro_f1", "overall_tp", "overall_fp",
                             "overall_fn"]
        assert out["per_class_confusion_matrix"] is table
        assert list(table["B"]) == ["true_positive", "false_positive", "false_negative", "precision", "recall", "f1"]
        assert (out["macro_precision"], out["macro_recall"], out["macro_f1"]) == (0.25, 0.5, 0.3333333333333333)
        assert out["macro_true_positive"] is None
        assert [out[k] for k in ("micro_precision", "micro_recall", "micro_f1", "overall_tp", "overall_fp",
                                 "overall_fn")] == [0.5, 0.5, 0.5, 2, 2, 2]
        with pytest.raises(TypeError):   # the records are plain mappings by now
            QE.convert_F1MetricsContainer_to_dict(summary)

    def test_empty_table(self):
        out = QE.convert_F1MetricsContainer_to_dict(QE.calc_metrics_from_confusion_matrix({}))
        assert out["per_class_confusion_matrix"] == {}
        assert [out["macro_" + k] for k in ("true_positive", "false_positive", "false_negative")] == [None] * 3
        assert [out[k] for k in ("macro_precision", "micro_f1", "overall_tp")] == [0.0, 0.0, 0]
        with pytest.raises(TypeError):
            QE.calc_metrics_from_confusion_matrix(None)


class TestSingleLabel:
    def test_worked_table(self):
        out = QE(["a", "b", "a"], ["a", "a", "c"]).singlelabel_multiclass_evaluation()
        table = out["per_class_confusion_matrix"]
        assert list(table) == ["a", "b", "c"]
        counts = {k: (v["true_positive"], v["false_positive"], v["false_negative"]) for k, v in table.items()}
        assert counts == {"a": (1, 1, 1), "b": (0, 0, 1), "c": (0, 1, 0)}
        only_a = QE(["a", "b", "a"], ["a", "a", "c"]).run(EvalTypes.SINGLELABEL_MULTICLASS, detailed_metrics=True,
                                                          labels=["a", "z"])
        assert {k: (v["true_positive"], v["false_positive"], v["false_negative"])
                for k, v in only_a["per_class_confusion_matrix"].items()} == {"a": (1, 1, 1)}

    @pytest.mark.parametrize("seed", range(5))
    def test_equals_scikit_learn(self, seed):
        rng = random.Random(seed)
        gold = [rng.choice("abcde") for _ in range(200)]
        pred = [g if rng.random() < 0.6 else rng.choice("abcdef") for g in gold]
        out = QE(gold, pred).singlelabel_multiclass_evaluation()
        labels = list(out["per_class_confusion_matrix"])
        p, r, f, _ = precision_recall_fscore_support(gold, pred, labels=labels, zero_division=0)
        table = out["per_class_confusion_matrix"]
        np.testing.assert_allclose([table[k]["precision"] for k in labels], p, rtol=1e-12)
        np.testing.assert_allclose([table[k]["recall"] for k in labels], r, rtol=1e-12)
        np.testing.assert_allclose([table[k]["f1"] for k in labels], f, rtol=1e-12)
        micro = precision_recall_fscore_support(gold, pred, labels=labels, average="micro", zero_division=0)
        np.testing.assert_allclose([out["micro_precision"], out["micro_recall"], out["micro_f1"]], micro[:3])
        np.testing.assert_allclose(out["macro_f1"], np.mean(f))

    def test_length_mismatch_even_without_assertions(self):
        with pytest.raises(AssertionError, match="^Length of gold and predicted datasets does not match$"):
            QE(["a", "b", "c"], ["a", "b"]).singlelabel_multiclass_evaluation()


class TestMultiLabel:
    GOLD = [[("a", "X"), ("b", "Y")]]
    PRED = [[("a", "X"), ("c", "Y")]]

    def counts(self, out):
        return {k: (v["true_positive"], v["false_positive"], v["false_negative"])
                for k, v in out["per_class_confusion_matrix"].items()}

    def test_tuple_match(self, caplog):
        caplog.set_level(logging.INFO, logger=LOGGER)
        out = QE(self.GOLD, self.PRED).run(EvalTypes.MULTILABEL_MULTICLASS, label_of, with_label)
        assert self.counts(out) == {"X": (1, 0, 0), "Y": (0, 1, 1)}
        assert (out["macro_precision"], out["macro_recall"], out["macro_f1"]) == (0.5, 0.5, 0.5)
        assert [out[k] for k in ("overall_tp", "overall_fp", "overall_fn", "micro_f1")] == [1, 1, 1, 0.5]
        assert list(out)[-4:] == ["detailed_metrics", "micro_precision_partial_match",
                                  "micro_recall_partial_match", "micro_f1_partial_match"]
        assert out["detailed_metrics"] == [] and out["micro_f1_partial_match"] == 0.0
        assert [r.getMessage() for r in caplog.records] == [
            "WARNING: Only Micro_avg metrics could be calculated based on the information available for this "
            "block type."]

    def test_label_matching_and_label_filter(self, caplog):
        caplog.set_level(logging.INFO, logger=LOGGER)
        out = QE(self.GOLD, self.PRED).multilabel_multiclass_evaluation(label_of, with_label,
                                                                        use_labels_for_matching=True)
        assert [out[k] for k in ("overall_tp", "overall_fp", "overall_fn", "micro_precision")] == [1, 1, 1, 0.5]
        assert caplog.records == []
        only_x = QE(self.GOLD, self.PRED).multilabel_multiclass_evaluation(label_of, with_label, labels=["X"])
        assert self.counts(only_x) == {"X": (1, 0, 0)} and only_x["micro_f1"] == 1.0
        assert QE(self.GOLD, self.PRED).multilabel_multiclass_evaluation(label_of, with_label, labels=[]) == \
            QE(self.GOLD, self.PRED).multilabel_multiclass_evaluation(label_of, with_label)

    def test_label_filter_without_labels_is_a_coded_error(self):
        with pytest.raises(NotImplementedError, match=r"^find_label_func must be implemented to use \[labels\]$") \
                as info:
            QE(self.GOLD, self.PRED).multilabel_multiclass_evaluation(no_labels, with_label, labels=["X"])
        assert error_code_of(info.value) == "<COR19114599E>"

    def test_new_york_example(self, caplog):
        caplog.set_level(logging.INFO, logger=LOGGER)
        out = QE([["New York City", "Paris"]], [["york", "Rome"]]).multilabel_multiclass_evaluation(
            no_labels, with_label, detailed_metrics=True, partial_match_metrics=True)
        assert out["per_class_confusion_matrix"] == {}
        assert out["detailed_metrics"] == [{
            "exact_match_precision": 0.0, "exact_match_recall": 0.0, "exact_match_f1": 0.0,
            "partial_match_precision": 0.5, "partial_match_recall": 0.5, "partial_match_f1": 0.5}]
        assert [out[k] for k in ("overall_fp", "overall_fn", "micro_f1")] == [2, 2, 0.0]
        assert [out["micro_%s_partial_match" % k] for k in ("precision", "recall", "f1")] == [0.5, 0.5, 0.5]
        assert [r.getMessage()[:8] for r in caplog.records] == ["INFO: fi", "WARNING:"]

    def test_repeated_annotations_count_once_and_empty_data(self):
        out = QE([[("a", "X"), ("a", "X")]], [[("a", "X"), ("a", "X")]]).multilabel_multiclass_evaluation(
            label_of, with_label)
        assert self.counts(out) == {"X": (1, 0, 0)} and out["overall_tp"] == 1
        empty = QE([], []).multilabel_multiclass_evaluation(None, None, partial_match_metrics=True)
        assert empty["overall_tp"] == 0 and empty["micro_f1_partial_match"] == 0.0
        with pytest.raises(TypeError):   # no label function to call
            QE(self.GOLD, self.PRED).multilabel_multiclass_evaluation(None, None)
        with pytest.raises(AssertionError, match="does not match"):
            QE(self.GOLD * 3, self.PRED * 2).multilabel_multiclass_evaluation(label_of, with_label)

    @pytest.mark.parametrize("seed", range(4))
    def test_tuple_match_equals_scikit_learn_micro(self, seed):
        rng = random.Random(seed)
        items = [(w, l) for w in "abcdefg" for l in "XYZ"]
        gold = [rng.sample(items, rng.randint(0, 4)) for _ in range(60)]
        pred = [rng.sample(items, rng.randint(0, 4)) for _ in range(60)]
        out = QE(gold, pred).multilabel_multiclass_evaluation(label_of, with_label)
        binarizer = MultiLabelBinarizer(classes=items).fit([items])
        want = f1_score(binarizer.transform(gold), binarizer.transform(pred), average="micro", zero_division=0)
        assert out["micro_f1"] == pytest.approx(want, rel=1e-12)

    def test_hierarchical_levels(self):
        calls = []

        def label_builder(level):
            calls.append(("label", level))
            return label_of

        def data_builder(level):
            calls.append(("data", level))
            return with_label

        out = QE(self.GOLD, self.PRED).run(EvalTypes.MULTILABEL_MULTICLASS_HIERARCHICAL, label_builder, data_builder)
        assert list(out) == ["level_all", "level_1", "level_2", "level_3"]
        assert calls[:4] == [("label", None), ("data", None), ("label", 1), ("data", 1)]
        assert out["level_2"]["micro_precision"] == 0.5
        assert list(QE(self.GOLD, self.PRED).multilabel_multiclass_hierarchical_evaluation(
            label_builder, data_builder, 0)) == ["level_all"]
        with pytest.raises(TypeError):
            QE(self.GOLD, self.PRED).multilabel_multiclass_hierarchical_evaluation(label_builder, data_builder, 2.0)

    @pytest.mark.parametrize("kind", ["SINGLELABEL_MULTICLASS", 1, None])
    def test_unknown_evaluation_type(self, kind):
        with pytest.raises(ValueError, match="^Unknown evaluation_type: %s$" % kind) as info:
            QE([], []).run(kind)
        assert error_code_of(info.value) == "<COR81451123E>"


class TestF1AndPartialMatches:
    @pytest.mark.parametrize("gold, pred, expected", [
        ([], [], (0.0, 0.0, 0.0)),
        (["a", "b"], ["a", "c"], (0.5, 0.5, 0.5)),
        (["a"], ["a", "a"], (0.5, 1.0, 2 / 3)),
        (["a"], ["b"], (0.0, 0.0, 0.0)),
    ])
    def test_default_matching(self, gold, pred, expected):
        assert QE.calc_f1_score(gold, pred) == pytest.approx(expected)
        assert QE.calc_f1_score(gold, pred, 0) == pytest.approx(expected)

    @pytest.mark.parametrize("match", [lambda g, p: (1, 2, 3), lambda g, p: 5])
    def test_bad_match_function(self, match):
        with pytest.raises(ValueError, match="^Match function not returning expected tuple format$") as info:
            QE.calc_f1_score(["a"], ["a"], match)
        assert error_code_of(info.value) == "<COR19474599E>"

    def test_match_function_errors_of_other_kinds_pass(self):
        def boom(g, p):
            raise KeyError("k")
        with pytest.raises(KeyError):
            QE.calc_f1_score(["a"], ["a"], boom)

    @pytest.mark.parametrize("gold, pred, expected", [
        (["New York City"], ["york", "Boston"], ({"New York City"}, {"york"})),
        (["York"], ["New York City"], ({"York"}, {"New York City"})),
        (["New York City"], ["York City Hall"], (set(), set())),
        (["Yorkshire"], ["York"], (set(), set())),
        (["Acme Inc."], ["Inc."], (set(), set())),
        (["Inc."], ["Inc."], (set(), set())),
        (["abc", "..."], [""], ({"abc"}, {""})),
        ([], ["a"], (set(), set())),
        (["Zürich Stadt"], ["zürich"], ({"Zürich Stadt"}, {"zürich"})),
        (["straße 5"], ["STRASSE"], (set(), set())),
    ])
    def test_partial_matches(self, gold, pred, expected):
        assert QE.find_partial_matches(gold, pred) == expected

    def test_non_text_phrases_fail(self):
        with pytest.raises(TypeError):
            QE.find_partial_matches(["a"], [5])


def _regex_reference(gold, pred):
    import re
    g_m, p_m = set(), set()
    for g in gold:
        for p in pred:
            if (re.search(r"\b%s\b" % re.escape(p), g, re.IGNORECASE)
                    or re.search(r"\b%s\b" % re.escape(g), p, re.IGNORECASE)):
                g_m.add(g)
                p_m.add(p)
    return g_m, p_m


@pytest.mark.parametrize("seed", range(6))
def test_partial_matches_equal_the_regular_expression(seed):
    rng = random.Random(seed)
    words = ["new", "York", "city", "a1", "_x", "42", "Hall", "ÉTÉ", "été", "o'neil", "inc."]
    punct = ["", ".", "-", "(", ")", "!", " ", "_"]

    def phrase():
        text = " ".join(rng.choice(words) for _ in range(rng.randint(0, 3)))
        if rng.random() < 0.3:
            text = rng.choice(punct) + text
        if rng.random() < 0.3:
            text = text + rng.choice(punct)
        return "".join(c.upper() if rng.random() < 0.2 else c for c in text)

    gold = [phrase() for _ in range(60)]
    pred = [phrase() for _ in range(60)] + ["".join(rng.choice(string.printable) for _ in range(5))
                                            for _ in range(20)]
    assert QE.find_partial_matches(gold, pred) == _regex_reference(gold, pred)
    assert QE.find_partial_matches(set(gold), pred) == _regex_reference(set(gold), pred)


@pytest.mark.parametrize("count, words_per_phrase", [(300, 4), (100, 2000)])
def test_partial_matches_of_repeated_words_equal_the_regular_expression(count, words_per_phrase):
    # A tiny vocabulary repeats words inside phrases and phrases across the lists, in several
    # cases and separators; the long phrases (over 2^18 characters a list) are searched in parallel.
    rng = random.Random(count)
    words = ["a", "A", "ab", "b_", "ab.", "-", "x1"]
    separators = [" ", " ", "  ", "\t", ", ", "-"]

    def phrase():
        parts = [rng.choice(words) for _ in range(rng.randint(0, words_per_phrase))]
        return "".join(p + rng.choice(separators) for p in parts).strip(" ") if rng.random() < 0.8 \
            else " ".join(parts)

    gold = [phrase() for _ in range(count)]
    pred = [phrase() for _ in range(count)] + gold[:5]
    assert sum(map(len, gold)) > 2 ** 18 or words_per_phrase < 10
    assert QE.find_partial_matches(gold, pred) == _regex_reference(gold, pred)
