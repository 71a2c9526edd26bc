"""Feature-extraction runner of the incident-alert example.

Importing the module binds its key constants and helper functions only; the
runner itself (reading alert files, encoding, windowing, writing the HDF5
feature file) runs when the module is started as a program.

- ``filter_alerts(alerts, constraints, verbose=True)`` keeps the alerts whose
  fields contain the given substrings (or hold them, for list fields).
- ``partition_features(F, rd, rt, verbose=True)`` splits windowed feature
  vectors in time order into train, dev and test blocks.
- ``sort_key_v1`` to ``sort_key_v4`` order alerts of the four record formats
  by time; they read the run's options ``args.timefield`` and
  ``args.timeparsestr`` at each call.
"""
import copy
import time
from collections import Counter
from datetime import datetime

TRAINSET_X_KEY = "X_train"
TRAINSET_Y_KEY = "Y_train"
DEVSET_X_KEY = "X_dev"
DEVSET_Y_KEY = "Y_dev"
TESTSET_X_KEY = "X_test"
TESTSET_Y_KEY = "Y_test"
TRAINSET_SIMID = "trainset_simid"
DEVSET_SIMID = "devset_simid"
TESTSET_SIMID = "testset_simid"

# The number of distinct values listed per constrained field after filtering.
_MAX_LISTED_VALUES = 1000


def filter_alerts(alerts, constraints, verbose=True):
    """Keep the alerts whose every constrained field contains its substring.

    ``constraints`` maps a field name to a substring; a text field matches by
    substring, a list (or other collection) field by membership. With
    ``constraints`` None a deep copy of ``alerts`` is returned; otherwise a new
    list holding the kept records themselves, in input order. With
    ``verbose`` the count of kept alerts and, per constrained field, its
    values among the kept alerts (most frequent first, at most 1000) are
    printed.
    """
    if constraints is None:
        return copy.deepcopy(alerts)
    kept = []
    for alert in alerts:
        # Every constraint is evaluated, also after one has failed.
        results = [substring in alert[field] for field, substring in constraints.items()]
        if all(results):
            kept.append(alert)
    if verbose:
        print("INFO: Filtered alerts using constraints=" + str(constraints)
              + "\n --> got " + str(len(kept)) + " out of " + str(len(alerts)))
        for field in constraints:
            values = [alert[field] for alert in kept if field in alert]
            # Counter keeps first-occurrence order, and most_common is a stable sort by count.
            listed = [value for value, _ in Counter(values).most_common(_MAX_LISTED_VALUES)]
            print("INFO: --> after filtering the field " + str(field) + " has unique values "
                  + ", ".join(listed) + ". Check if that is ok.")
    return kept


def partition_features(F, rd, rt, verbose=True):
    """Split ``F`` (samples in time order) into train, dev and test blocks.

    The test block holds the last ``int(rt * len(F))`` samples, the dev block
    the ``int(rd * len(F))`` samples before it and the train block everything
    before that (nothing when the dev block is empty). Returns a new
    dictionary: for each block its inputs and targets (separate deep copies of
    the same rows), then the three index sequences.
    """
    nalerts = len(F)
    devsize = int(rd * nalerts)
    testsize = int(rt * nalerts)
    assert devsize + testsize <= nalerts
    test_idx = range(nalerts - testsize, nalerts)
    dev_idx = range(test_idx.start - devsize, test_idx.start)
    train_idx = range(0, dev_idx.start) if devsize > 0 else []
    D = {}
    for x_key, y_key, idx in ((TRAINSET_X_KEY, TRAINSET_Y_KEY, train_idx),
                              (DEVSET_X_KEY, DEVSET_Y_KEY, dev_idx),
                              (TESTSET_X_KEY, TESTSET_Y_KEY, test_idx)):
        D[x_key] = copy.deepcopy(F[list(idx)])
        D[y_key] = copy.deepcopy(F[list(idx)])
    if verbose:
        print("INFO: Partitions: |train| = " + str(len(train_idx)) + ", |dev| = " + str(len(dev_idx))
              + ", |test| = " + str(len(test_idx)) + " samples.")
    D[TRAINSET_SIMID] = train_idx
    D[DEVSET_SIMID] = dev_idx
    D[TESTSET_SIMID] = test_idx
    return D


def sort_key_v1(alert):
    """Time key of format v1 alerts: the time text parsed with ``args.timeparsestr``.

    Returns seconds since the epoch as a float. A time without a UTC offset is
    read as local time of the process (as ``time.mktime`` reads it); a parsed
    offset is applied.
    """
    parsed = datetime.strptime(alert[args.timefield], args.timeparsestr)
    if parsed.tzinfo is None:
        return time.mktime(parsed.timetuple())
    return parsed.timestamp()


def sort_key_v2(alert):
    """Time key of format v2 alerts: the stored "epoch_time" of the time field, unchanged."""
    return alert[args.timefield]["epoch_time"]


sort_key_v3 = sort_key_v2
sort_key_v4 = sort_key_v2
