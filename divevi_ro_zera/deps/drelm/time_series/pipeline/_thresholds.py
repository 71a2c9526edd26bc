"""Threshold families of the anomaly pipelines and their progressive form.

The anomaly pipelines label new scores against thresholds drawn from reference
scores by the threshold rules of ``AnomalyPipeline``. In the progressive label
methods every new score has a threshold of its own, drawn from the reference
known up to it (the training scores and the new scores so far). Recomputing
each from its prefix costs a pass (or a sort) per score; ``progressive_flags``
gives the same thresholds and flags from one native pass over a reference
ranked once.

``FAMILIES`` maps each family to the ``AnomalyPipeline`` operation and the
three method names that select it (the family alone, with "_label", with
"_oneshot_label"); a pipeline builds its threshold table from it.
"""

import math
import numbers
import warnings

import numpy as np
from scipy.special import erfcinv

from divevi_ro_zera._native import anomaly as _native
from divevi_ro_zera.deps.drelm.pipeline.siskaek import AnomalyPipeline

# Family: (operation of AnomalyPipeline, whether it takes the scoring threshold).
FAMILIES = {
    "otsu": ("_otsu_threshold", False),
    "contamination": ("_contamination_threshold", True),
    "adaptivecontamination": ("_adaptive_contamination_threshold", True),
    "qfunction": ("_qfunction_threshold", True),
    "medianabsolutedev": ("_medianabsolutedev_threshold", True),
    "std": ("_std_threshold", True),
    "max": ("_max_threshold", True),
}


def family_names(family):
    """The three method names of a family: "<family>", "<family>_label", "<family>_oneshot_label"."""
    return (family, family + "_label", family + "_oneshot_label")


def family_of(scoring_method):
    """The family among whose three names ``scoring_method`` is (the first in the order of
    ``FAMILIES``), or "largest" for a name of no family."""
    for family in FAMILIES:
        if scoring_method in family_names(family):
            return family
    return "largest"


def check_qfunction_share(scoring_threshold):
    """Refuses a q-function tail probability outside [0, 1], where its threshold does not exist."""
    if isinstance(scoring_threshold, numbers.Real) and not 0 <= scoring_threshold <= 1:
        raise ValueError("scoring_threshold of the q-function threshold is a tail probability between 0 and 1, "
                         f"got {scoring_threshold!r}")


def family_threshold(scores, family, parameter):
    """The threshold of ``family`` (a key of ``FAMILIES``; any other name means the largest score)
    over the non-NaN ``scores``, with ``parameter`` for the families that take one."""
    x = np.asarray(scores)
    x = x[~np.isnan(x)]
    threshold = np.max(x)
    if family in FAMILIES:
        operation, takes_parameter = FAMILIES[family]
        if family == "qfunction":
            check_qfunction_share(parameter)
        operation = getattr(AnomalyPipeline(), operation)
        threshold = operation(x, parameter) if takes_parameter else operation(x)
    return threshold


def noise_gate_open(anomaly_score, noise_level):
    """Whether a threshold method labels rows at all: always without a noise level (None), else
    when the largest non-NaN score exceeds it (never when every score is NaN)."""
    if noise_level is None:
        return True
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        largest = np.nanmax(anomaly_score)
    return largest > noise_level


def _real(value):
    return isinstance(value, numbers.Real) and not isinstance(value, np.ndarray)


def _kernel_rule(family, parameter):
    """(native rule, its parameter) that reproduces the family's operation, or None."""
    if family == "largest":
        return "largest", 0.0
    if family == "otsu":
        return "otsu", 0.0
    if not _real(parameter) or math.isnan(parameter):
        return None
    if family == "max":
        return "max", float(parameter)
    if family == "std":
        return "std", float(parameter)
    if family == "qfunction":
        return "std", float(erfcinv(2.0 * parameter) * math.sqrt(2))
    if family == "medianabsolutedev":
        return "medianabsolutedev", float(parameter)
    if family == "contamination":
        fraction = float(np.true_divide((1 - parameter) * 100, 100.0))
        return ("percentile", fraction) if 0.0 <= fraction <= 1.0 else None
    if family == "adaptivecontamination":
        return ("grubbs", float(parameter)) if math.isfinite(parameter) else None
    return None


def progressive_flags(reference, compared, family, parameter, *, inclusive, drop_flagged):
    """Flags and thresholds of the progressive label methods, or None where the per-row path must run.

    ``reference``: the reference table (rows, or rows by columns; float64, NaN for no score), whose
    last rows belong to the compared values. ``compared``: one value per labelled row (float64).
    Value i meets the threshold of the first ``len(reference) - len(compared) + i + 1`` reference
    rows (all their non-NaN values), computed by ``family`` ("largest" or a key of ``FAMILIES``)
    with ``parameter`` as that operation's tuning value; it is flagged when the threshold is
    <= the value (``inclusive``) or < the value. With ``drop_flagged`` the reference row of a flagged
    value leaves the references of the values after it.

    Returns (flags, thresholds) as arrays, or None when the kernel would not give what the
    operations give row by row: other element types, infinite reference values, a parameter the
    operation refuses, or a row whose reference holds no score (the per-row path then raises the
    operation's own error).
    """
    rule = _kernel_rule(family, parameter)
    if rule is None or not isinstance(reference, np.ndarray) or reference.dtype != np.float64 \
            or reference.ndim not in (1, 2) or np.isinf(reference).any():
        return None
    compared = np.asarray(compared)
    if compared.dtype != np.float64 or compared.ndim != 1:
        return None
    first_prefix = reference.shape[0] - compared.shape[0] + 1
    if compared.shape[0] == 0:
        return np.zeros(0, dtype=bool), np.zeros(0)
    if first_prefix < 1:
        return None
    thresholds, flags, empty_row = _native.progressive_thresholds(
        np.ascontiguousarray(reference), compared, first_prefix, rule[0], rule[1], inclusive, drop_flagged)
    if empty_row >= 0:
        return None
    return flags, thresholds


def running_flags(reference, compared, family, parameter, threshold_of, *, native, inclusive, drop_flagged=False):
    """Flags of the progressive label methods: value i of ``compared`` against the threshold of
    the first ``len(reference) - len(compared) + i + 1`` reference rows (see ``progressive_flags``).

    With ``native`` (the pipeline's threshold rule is its own, not overridden) the native pass gives
    them where it can; otherwise, and where it cannot, ``threshold_of`` is called on every prefix.
    """
    if native:
        if family == "qfunction":
            check_qfunction_share(parameter)
        outcome = progressive_flags(reference, compared, family, parameter,
                                    inclusive=inclusive, drop_flagged=drop_flagged)
        if outcome is not None:
            return outcome[0]
    flags = np.zeros(len(compared), dtype=bool)
    first = len(reference) - len(compared) + 1
    kept = np.ones(len(reference), dtype=bool)
    with np.errstate(invalid="ignore"):
        for i, value in enumerate(compared):
            prefix = reference[:first + i]
            if drop_flagged:
                prefix = prefix[kept[:first + i]]
            threshold = threshold_of(prefix)
            flags[i] = bool(threshold <= value) if inclusive else bool(threshold < value)
            if flags[i] and drop_flagged:
                kept[first + i - 1] = False
    return flags
