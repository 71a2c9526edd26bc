"""Partial phrase matching: the native containment kernel against the regular-expression loop.

2,000 gold phrases against 2,000 predictions (ASCII, two to four words from a
small vocabulary, so that many pairs match).
"""
import random
import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from timing import fastest, report  # noqa: E402

from divevi_ro_zera.deps.brevane_core.toolkit.svifrael import QualityEvaluator  # noqa: E402


def regex_loop(gold, pred):
    gold_matched, pred_matched = set(), set()
    for g in gold:
        for p in pred:
            if (re.search(r"\b%s\b" % re.escape(p), g, re.IGNORECASE)
                    or re.search(r"\b%s\b" % re.escape(g), p, re.IGNORECASE)):
                pred_matched.add(p)
                gold_matched.add(g)
    return gold_matched, pred_matched


def phrases(rng, n):
    words = [f"{w}{i}" for w in ("disk", "net", "cpu", "host", "pod", "node") for i in range(40)]
    return [" ".join(rng.choice(words) for _ in range(rng.randint(1, 4))) for _ in range(n)]


def main():
    rng = random.Random(7)
    gold, pred = phrases(rng, 2000), phrases(rng, 2000)
    ours_time = fastest(lambda: QualityEvaluator.find_partial_matches(gold, pred), repeat=3)
    reference_time = fastest(lambda: regex_loop(gold, pred), repeat=1)
    same = QualityEvaluator.find_partial_matches(gold, pred) == regex_loop(gold, pred)
    report("partial matches 2,000 x 2,000 phrases", ours_time, reference_time, against="re loop",
           agreement="same sets" if same else "DIFFERENT sets")


if __name__ == "__main__":
    main()
