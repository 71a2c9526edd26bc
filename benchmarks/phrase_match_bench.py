"""Partial phrase matching: ``QualityEvaluator.find_partial_matches`` against what a user would write.

2,000 gold phrases against 2,000 predictions (ASCII, one to four words from a small vocabulary,
so that many pairs match). References:

- word n-gram sets: every word n-gram of every phrase (lower case) in a dictionary, then one
  lookup per phrase of the other list (exact for such phrases of words and single spaces);
- compiled regular expressions: one pattern per phrase, searched in every phrase of the other list.
"""
import random
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import fastest, report  # noqa: E402

from divevi_ro_zera.deps.brevane_core.toolkit.svifrael import QualityEvaluator  # noqa: E402


def ngram_sets(gold, pred):
    def grams(phrases):
        index = {}
        for phrase in phrases:
            words = phrase.lower().split()
            for i in range(len(words)):
                for k in range(i + 1, len(words) + 1):
                    index.setdefault(" ".join(words[i:k]), []).append(phrase)
        return index

    gold_grams, pred_grams = grams(gold), grams(pred)
    gold_matched, pred_matched = set(), set()
    for p in pred:
        inside = gold_grams.get(p.lower())
        if inside:
            pred_matched.add(p)
            gold_matched.update(inside)
    for g in gold:
        inside = pred_grams.get(g.lower())
        if inside:
            gold_matched.add(g)
            pred_matched.update(inside)
    return gold_matched, pred_matched


def compiled_regex(gold, pred):
    gold_matched, pred_matched = set(), set()
    gold_patterns = [re.compile(r"\b%s\b" % re.escape(g), re.IGNORECASE) for g in gold]
    pred_patterns = [re.compile(r"\b%s\b" % re.escape(p), re.IGNORECASE) for p in pred]
    for g, g_pattern in zip(gold, gold_patterns):
        for p, p_pattern in zip(pred, pred_patterns):
            if p_pattern.search(g) or g_pattern.search(p):
                pred_matched.add(p)
                gold_matched.add(g)
    return gold_matched, pred_matched


def phrases(rng, n):
    words = [f"{w}{i}" for w in ("disk", "net", "cpu", "host", "pod", "node") for i in range(40)]
    return [" ".join(rng.choice(words) for _ in range(rng.randint(1, 4))) for _ in range(n)]


def main():
    rng = random.Random(7)
    gold, pred = phrases(rng, 2000), phrases(rng, 2000)
    ours = QualityEvaluator.find_partial_matches(gold, pred)
    ours_time = fastest(lambda: QualityEvaluator.find_partial_matches(gold, pred), repeat=5)
    for name, reference, repeat in (("word n-gram sets", ngram_sets, 5), ("compiled regex", compiled_regex, 1)):
        reference_time = fastest(lambda: reference(gold, pred), repeat=repeat)
        same = ours == reference(gold, pred)
        report("partial matches 2,000 x 2,000 phrases", ours_time, reference_time, against=name,
               agreement="same sets" if same else "DIFFERENT sets")


if __name__ == "__main__":
    main()
