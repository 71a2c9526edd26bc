"""Precision, recall and F1 of predictions against gold data.

``QualityEvaluator(gold, pred).run(evaluation_type, ...)`` evaluates one data
set: single-label multi-class (one label per example), multi-label
multi-class (any number of annotations per example, each carrying a label)
or hierarchical multi-label (the multi-label evaluation once per level of a
label hierarchy). Every evaluation returns a plain dictionary with per-class,
macro and micro precision, recall and F1.

Partial phrase matching counts a predicted phrase and a gold phrase as a match
when one lies inside the other as whole words, case ignored. Pairs of ASCII
phrases are decided by the native core; any other pair by the regular
expression ``\\b<phrase>\\b``, so Unicode word rules stay exact.
"""
import enum
import math
import re
from dataclasses import dataclass
from typing import Dict, Optional

from divevi_ro_zera.deps.brevane_core.toolkit import use_channel
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler

log = use_channel("TLKIT")
error = error_handler.get(log)

_LENGTH_MISMATCH = "Length of gold and predicted datasets does not match"


class EvalTypes(enum.Enum):
    """The kinds of evaluation that ``QualityEvaluator.run`` performs."""

    SINGLELABEL_MULTICLASS = 1
    MULTILABEL_MULTICLASS = 2
    MULTILABEL_MULTICLASS_HIERARCHICAL = 3


@dataclass
class F1Metrics:
    """Counts and ratios of one class, or the macro or micro summary of many."""

    true_positive: Optional[int] = None
    false_positive: Optional[int] = None
    false_negative: Optional[int] = None
    precision: Optional[float] = None
    recall: Optional[float] = None
    f1: Optional[float] = None


@dataclass
class F1MetricsContainer:
    """Per-class records with their macro and micro summaries."""

    per_class_confusion_matrix: Dict[str, F1Metrics]
    macro_metrics: F1Metrics
    micro_metrics: F1Metrics


def _zeroed():
    return F1Metrics(true_positive=0, false_positive=0, false_negative=0, precision=0.0, recall=0.0, f1=0.0)


def _check_lengths(gold, pred):
    # Raised explicitly so that the check also holds when assertions are disabled.
    if len(gold) != len(pred):
        raise AssertionError(_LENGTH_MISMATCH)


def _phrase_in(phrase, text):
    return re.search(r"\b%s\b" % re.escape(phrase), text, re.IGNORECASE) is not None


def _regex_matches(gold, preds, gold_ascii, pred_ascii, gold_matched, pred_matched):
    """Adds the matches of the pairs in which either phrase is not ASCII, by regular expression."""
    gold_patterns, pred_patterns = {}, {}

    def pattern(cache, phrase):
        found = cache.get(phrase)
        if found is None:
            found = cache[phrase] = re.compile(r"\b%s\b" % re.escape(phrase), re.IGNORECASE)
        return found

    wide_preds = [p for p, a in zip(preds, pred_ascii) if not a]
    for g, g_ascii in zip(gold, gold_ascii):
        for p in (wide_preds if g_ascii else preds):
            if pattern(pred_patterns, p).search(g) or pattern(gold_patterns, g).search(p):
                pred_matched.add(p)
                gold_matched.add(g)


def _native_text():
    try:
        from divevi_ro_zera._native import text
    except ImportError:  # pragma: no cover - the native core is part of every build
        return None
    return text


class QualityEvaluator:
    """Holds gold data and predictions, and evaluates the predictions."""

    def __init__(self, gold, pred):
        self.gold = gold
        self.pred = pred

    def run(self, evaluation_type, find_label_func=None, find_label_data_func=None, detailed_metrics=False,
            labels=None, partial_match_metrics=False, max_hierarchy_levels=3):
        """Evaluate with the evaluation that ``evaluation_type`` (an ``EvalTypes`` member) selects.

        For the hierarchical evaluation ``find_label_func`` and
        ``find_label_data_func`` are builders: functions of a level (None for
        the whole hierarchy) returning the functions for that level.
        """
        if evaluation_type == EvalTypes.MULTILABEL_MULTICLASS:
            return self.multilabel_multiclass_evaluation(find_label_func, find_label_data_func, labels,
                                                         detailed_metrics, partial_match_metrics)
        if evaluation_type == EvalTypes.SINGLELABEL_MULTICLASS:
            return self.singlelabel_multiclass_evaluation(labels)
        if evaluation_type == EvalTypes.MULTILABEL_MULTICLASS_HIERARCHICAL:
            return self.multilabel_multiclass_hierarchical_evaluation(find_label_func, find_label_data_func,
                                                                      max_hierarchy_levels)
        error("<COR81451123E>", ValueError("Unknown evaluation_type: {0}".format(evaluation_type)))

    def singlelabel_multiclass_evaluation(self, labels=None):
        """Per-class counts of one label per example, optionally only for the classes in ``labels``."""
        gold, pred = self.gold, self.pred
        _check_lengths(gold, pred)
        unrestricted = labels == None  # noqa: E711 - an equality test, as collections may define it
        per_class_confusion_matrix = {}

        def evaluated(label):
            return unrestricted or label in labels

        for g, p in zip(gold, pred):
            if g not in per_class_confusion_matrix and evaluated(g):
                per_class_confusion_matrix[g] = _zeroed()
            if p not in per_class_confusion_matrix and evaluated(p):
                per_class_confusion_matrix[p] = _zeroed()
            if g == p and evaluated(g):
                per_class_confusion_matrix[g].true_positive += 1
            else:
                if evaluated(p):
                    per_class_confusion_matrix[p].false_positive += 1
                if evaluated(g):
                    per_class_confusion_matrix[g].false_negative += 1
        metrics_summary = QualityEvaluator.calc_metrics_from_confusion_matrix(per_class_confusion_matrix)
        return QualityEvaluator.convert_F1MetricsContainer_to_dict(metrics_summary)

    def multilabel_multiclass_evaluation(self, find_label_func, find_label_data_func, labels=None,
                                         detailed_metrics=False, partial_match_metrics=False,
                                         use_labels_for_matching=False):
        """Per-class, micro and (optionally) per-example and partial-match scores of annotation sets.

        ``find_label_func(annotation)`` gives an annotation's label;
        ``find_label_data_func(annotations, label)`` the annotations of one
        example that carry ``label``. Without label matching the micro values
        are those of the annotations themselves (tuple match).
        """
        gold = self.gold
        pred = self.pred
        _check_lengths(gold, pred)
        detailed_output = []
        per_class_confusion_matrix = {}
        all_labels = set()
        num_preds_partial_matched = 0
        num_gold_partial_matched = 0
        total_pred = 0
        total_gold = 0
        overall_tp = overall_fp = overall_fn = 0
        micro_precision = micro_recall = micro_f1 = 0.0
        micro_metrics_partial = F1Metrics(precision=0.0, recall=0.0, f1=0.0)

        if labels:
            try:
                gold = [[a for a in example if find_label_func(a) in labels] for example in gold]
                pred = [[a for a in example if find_label_func(a) in labels] for example in pred]
            except NotImplementedError:
                error("<COR19114599E>", NotImplementedError("find_label_func must be implemented to use [labels]"))

        for gold_ex, pred_ex in zip(gold, pred):
            if detailed_metrics:
                precision, recall, f1 = QualityEvaluator.calc_f1_score(gold_ex, pred_ex)
                p_precision, p_recall, p_f1 = QualityEvaluator.calc_f1_score(
                    gold_ex, pred_ex, QualityEvaluator.find_partial_matches)
                detailed_output.append({
                    "exact_match_precision": precision,
                    "exact_match_recall": recall,
                    "exact_match_f1": f1,
                    "partial_match_precision": p_precision,
                    "partial_match_recall": p_recall,
                    "partial_match_f1": p_f1,
                })
            try:
                gold_labels = {find_label_func(a) for a in gold_ex}
                pred_labels = {find_label_func(a) for a in pred_ex}
                all_labels = gold_labels | pred_labels
            except NotImplementedError:
                log.info("INFO: find_label_func not implemented for this block type - falling back to tuple match!!")
                use_labels_for_matching = False

            for label in all_labels:
                if label not in per_class_confusion_matrix:
                    per_class_confusion_matrix[label] = _zeroed()
                predicted = set(find_label_data_func(pred_ex, label))
                golden = set(find_label_data_func(gold_ex, label))
                record = per_class_confusion_matrix[label]
                record.true_positive += len(golden & predicted)
                record.false_positive += len(predicted - golden)
                record.false_negative += len(golden - predicted)

            if use_labels_for_matching:
                gold_ex_set, pred_ex_set = gold_labels, pred_labels
            else:
                gold_ex_set, pred_ex_set = set(gold_ex), set(pred_ex)
                overall_tp += len(gold_ex_set & pred_ex_set)
                overall_fp += len(pred_ex_set - gold_ex_set)
                overall_fn += len(gold_ex_set - pred_ex_set)
                if not math.isclose(overall_tp + overall_fp, 0):
                    micro_precision = overall_tp / (overall_tp + overall_fp)
                if not math.isclose(overall_tp + overall_fn, 0):
                    micro_recall = overall_tp / (overall_tp + overall_fn)
                if not math.isclose(micro_precision + micro_recall, 0):
                    micro_f1 = 2.0 * micro_precision * micro_recall / (micro_precision + micro_recall)

            if partial_match_metrics:
                gold_matched, pred_matched = QualityEvaluator.find_partial_matches(gold_ex_set, pred_ex_set)
                num_preds_partial_matched += len(pred_matched)
                num_gold_partial_matched += len(gold_matched)
                total_pred += len(pred_ex_set)
                total_gold += len(gold_ex_set)

        metrics_summary = QualityEvaluator.calc_metrics_from_confusion_matrix(per_class_confusion_matrix)
        if not use_labels_for_matching:
            log.warning("WARNING: Only Micro_avg metrics could be calculated based on the information available "
                        "for this block type.")
            micro = metrics_summary.micro_metrics
            micro.precision = micro_precision
            micro.recall = micro_recall
            micro.f1 = micro_f1
            micro.true_positive = overall_tp
            micro.false_positive = overall_fp
            micro.false_negative = overall_fn
        result = QualityEvaluator.convert_F1MetricsContainer_to_dict(metrics_summary)

        if partial_match_metrics:
            if total_pred > 0:
                micro_metrics_partial.precision = num_preds_partial_matched / total_pred
            if total_gold > 0:
                micro_metrics_partial.recall = num_gold_partial_matched / total_gold
            p, r = micro_metrics_partial.precision, micro_metrics_partial.recall
            if not math.isclose(p + r, 0):
                micro_metrics_partial.f1 = 2.0 * p * r / (p + r)

        result["detailed_metrics"] = detailed_output
        result["micro_precision_partial_match"] = micro_metrics_partial.precision
        result["micro_recall_partial_match"] = micro_metrics_partial.recall
        result["micro_f1_partial_match"] = micro_metrics_partial.f1
        return result

    def multilabel_multiclass_hierarchical_evaluation(self, find_label_func_builder, find_label_data_func_builder,
                                                      max_hierarchy_levels=3):
        """The multi-label evaluation for the whole hierarchy ("level_all") and levels 1 to ``max_hierarchy_levels``."""
        results = {}
        levels = [None] + list(range(1, max_hierarchy_levels + 1))
        for level in levels:
            find_label_func = find_label_func_builder(level)
            find_label_data_func = find_label_data_func_builder(level)
            key = "level_all" if level is None else "level_{}".format(level)
            results[key] = self.multilabel_multiclass_evaluation(find_label_func, find_label_data_func,
                                                                 use_labels_for_matching=True)
        return results

    @staticmethod
    def calc_f1_score(gold, pred, match_fun=None):
        """(precision, recall, f1) of ``pred`` against ``gold``.

        ``match_fun(gold, pred)`` returns (matched gold items, matched
        predictions); by default an item matches when it is in both lists.
        """
        if match_fun:
            try:
                gold_matched, pred_matched = match_fun(gold, pred)
            except (ValueError, TypeError):
                error("<COR19474599E>", ValueError("Match function not returning expected tuple format"))
        else:
            gold_matched = pred_matched = set(gold) & set(pred)
        correct_preds = len(pred_matched)
        num_preds = len(pred)
        num_gold = len(gold)
        correct_gold = len(gold_matched)
        precision = correct_preds / num_preds if num_preds > 0 else 0.0
        recall = correct_gold / num_gold if num_gold > 0 else 0.0
        f1 = 2 * precision * recall / (precision + recall) if precision != 0 and recall != 0 else 0.0
        return precision, recall, f1

    @staticmethod
    def find_partial_matches(groundtruth, prediction):
        """(matched gold phrases, matched predicted phrases): pairs where either lies inside the other as whole words."""
        gold = list(groundtruth)
        preds = list(prediction)
        gold_matched = set()
        pred_matched = set()
        native = _native_text()
        if native is not None and gold and preds and all(type(s) is str for s in gold) \
                and all(type(s) is str for s in preds):
            gold_ascii = [s.isascii() for s in gold]
            pred_ascii = [s.isascii() for s in preds]
            ascii_gold = gold if all(gold_ascii) else [g for g, a in zip(gold, gold_ascii) if a]
            ascii_preds = preds if all(pred_ascii) else [p for p, a in zip(preds, pred_ascii) if a]
            if ascii_gold and ascii_preds:
                g_flags, p_flags = native.partial_matches(ascii_gold, ascii_preds)
                gold_matched.update(g for g, hit in zip(ascii_gold, g_flags.tolist()) if hit)
                pred_matched.update(p for p, hit in zip(ascii_preds, p_flags.tolist()) if hit)
            # Pairs with a phrase beyond ASCII keep the regular expression and its Unicode rules.
            if len(ascii_gold) < len(gold) or len(ascii_preds) < len(preds):
                _regex_matches(gold, preds, gold_ascii, pred_ascii, gold_matched, pred_matched)
            return gold_matched, pred_matched
        for g in gold:
            for p in preds:
                if _phrase_in(p, g) or _phrase_in(g, p):
                    pred_matched.add(p)
                    gold_matched.add(g)
        return gold_matched, pred_matched

    @staticmethod
    def calc_metrics_from_confusion_matrix(per_class_confusion_matrix):
        """Per-class ratios (written into the records), macro and micro summaries."""
        macro_metrics = F1Metrics(precision=0.0, recall=0.0, f1=0.0)
        micro_metrics = _zeroed()
        num_classes = len(per_class_confusion_matrix)
        for label in per_class_confusion_matrix:
            record = per_class_confusion_matrix[label]
            tp, fp, fn = record.true_positive, record.false_positive, record.false_negative
            if not math.isclose(tp + fp, 0):
                record.precision = tp / (tp + fp)
            if not math.isclose(tp + fn, 0):
                record.recall = tp / (tp + fn)
            prec, rec = record.precision, record.recall
            if not math.isclose(prec + rec, 0):
                record.f1 = 2.0 * prec * rec / (prec + rec)
            micro_metrics.true_positive += tp
            micro_metrics.false_positive += fp
            micro_metrics.false_negative += fn
            macro_metrics.precision += record.precision
            macro_metrics.recall += record.recall
            macro_metrics.f1 += record.f1
        if num_classes > 0:
            macro_metrics.precision /= num_classes
            macro_metrics.recall /= num_classes
            macro_metrics.f1 /= num_classes
        tp, fp, fn = micro_metrics.true_positive, micro_metrics.false_positive, micro_metrics.false_negative
        if not math.isclose(tp + fp, 0):
            micro_metrics.precision = tp / (tp + fp)
        if not math.isclose(tp + fn, 0):
            micro_metrics.recall = tp / (tp + fn)
        p, r = micro_metrics.precision, micro_metrics.recall
        if not math.isclose(p + r, 0):
            micro_metrics.f1 = 2.0 * p * r / (p + r)
        return F1MetricsContainer(per_class_confusion_matrix, macro_metrics, micro_metrics)

    @staticmethod
    def convert_F1MetricsContainer_to_dict(metrics_summary):
        """The summary as a plain dictionary; the per-class records become field mappings in place."""
        per_class = metrics_summary.per_class_confusion_matrix
        for label, record in per_class.items():
            per_class[label] = dict(vars(record))
        output = {"per_class_confusion_matrix": per_class}
        for field, value in vars(metrics_summary.macro_metrics).items():
            output["macro_" + field] = value
        micro = metrics_summary.micro_metrics
        output["micro_precision"] = micro.precision
        output["micro_recall"] = micro.recall
        output["micro_f1"] = micro.f1
        output["overall_tp"] = micro.true_positive
        output["overall_fp"] = micro.false_positive
        output["overall_fn"] = micro.false_negative
        return output
