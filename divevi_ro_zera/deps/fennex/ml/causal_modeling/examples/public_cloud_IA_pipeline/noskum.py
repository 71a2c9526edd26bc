"""Command-line tool generating feature files for the autoencoder trainer.
INPUT: Duzudar data source (json format)
OUTPUT: HDF5-formatted feature file with various partitions

Importing the module binds its key constants and helper functions only; the
runner itself (reading alert files, encoding, windowing, writing the HDF5
feature file) runs when the module is started as a program::

    python -m divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline.noskum \
        -i <file of files> -o <feature file> -t <seconds> -win <length> -v <format>

- ``filter_alerts(alerts, constraints, verbose=True)`` keeps the alerts whose
  fields contain the given substrings (or hold them, for list fields).
- ``partition_features(F, rd, rt, verbose=True)`` splits windowed feature
  vectors in time order into train, dev and test blocks.
- ``sort_key_v1`` to ``sort_key_v4`` order alerts of the four record formats
  by time; they read the run's options ``args.timefield`` and
  ``args.timeparsestr`` at each call.

Alert lists in ".pkl" files are read as plain data only (lists, tuples,
dicts, texts, numbers, booleans, None): a pickle naming any other object is
refused before anything in it runs.
"""
from collections import Counter
import numpy as np
import h5py
import json
import argparse
from os.path import exists
from datetime import datetime
import copy
import pickle
import time

from divevi_ro_zera.deps.fennex.ml.causal_modeling.algorithms.taeraex import (timeEquidistantToWindowed,
                                                                           timeStampedToTimeEquidistant)
from divevi_ro_zera.deps.fennex.ml.causal_modeling.examples.public_cloud_IA_pipeline.douvok import (
    appAdapterDuzudarFeatures)
from divevi_ro_zera._safe_pickle import restricted_load

TRAINSET_X_KEY = "X_train"
TRAINSET_Y_KEY = "Y_train"
TRAINSET_Y_ORIG_KEY = "Y_train_original"
TRAINSET_FILENAMES = "trainset_filenames"
TRAINSET_DESCR_KEY = "X_train_descr"
TRAINSET_SIMID = "trainset_simid"
TRAINSET_UNQID = "trainset_info"
DEVSET_X_KEY = "X_dev"
DEVSET_Y_KEY = "Y_dev"
DEVSET_Y_ORIG_KEY = "Y_dev_original"
DEVSET_FILENAMES = "devset_filenames"
DEVSET_SIMID = "devset_simid"
DEVSET_UNQID = "devset_info"
METASET_X_KEY = "X_meta"
METASET_Y_KEY = "Y_meta"
METASET_Y_ORIG_KEY = "Y_meta_original"
METASET_FILENAMES = "metaset_filenames"
METASET_SIMID = "metaset_simid"
METASET_UNQID = "metaset_info"
TESTSET_X_KEY = "X_test"
TESTSET_Y_KEY = "Y_test"
TESTSET_Y_ORIG_KEY = "Y_test_original"
TESTSET_FILENAMES = "testset_filenames"
TESTSET_SIMID = "testset_simid"
TESTSET_UNQID = "testset_info"
X_STDSCALER = "x_stdscalerobj"
INP_STDSCALER = "inp_stdscalerobj"
INP_STDDIMS = "inp_stddims"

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


# ---------------------------------------------------------------------------
# The runner's phases. The main program below calls them in order and binds
# their results as module globals, where later phases (and the time keys,
# which read ``args``) find them.
# ---------------------------------------------------------------------------

_PLAIN_PICKLE_NOTE = ("Alert lists in .pkl files and pickled codebook files are read as plain data only "
                      "(lists, tuples, dicts, texts, numbers, booleans, None); a pickle that names any "
                      "other object is refused and nothing in it runs.")


def _build_parser():
    """The command-line parser of the runner (thirteen options)."""
    p = argparse.ArgumentParser(description="Extract windowed features from Duzudar json file list.",
                                epilog=_PLAIN_PICKLE_NOTE)
    p.add_argument("-i", "--inFile", dest="infof", required=True, metavar="<fof>",
                   help="list of json files (file of files)")
    p.add_argument("-o", "--outFile", dest="outfn", required=True, metavar="<outfn>",
                   help="h5 file with preprocessed features, sequenced by time")
    p.add_argument("-t", "--timeRes", dest="timeres", required=True, metavar="<int>",
                   help="Time resolution in seconds. If not activated, no event padding will be done.")
    p.add_argument("-tpstr", "--tpstr", dest="timeparsestr", required=False, metavar="<str>",
                   default="%Y-%m-%dT%H:%M:%SZ", help="Time parsing string.")
    p.add_argument("-tfield", "--tfield", dest="timefield", required=False, metavar="<str>",
                   default="lastReceiveTime", help="Key within alert carrying timestamp")
    p.add_argument("-r", "--ratioDevTest", dest="rdevtest", required=False, metavar="<float,float>",
                   default="0.1,0.1",
                   help='comma-separated: fractions of data to be used for dev and test, e.g., "0.2,0.2"')
    p.add_argument("-C", "--C", dest="constraints", required=False, metavar="<str,str,...>", default=None,
                   help='Comma-separated list of fieldname:substring pairs, e.g., "datacenter:dal10"'
                        'to be used to filter alerts. Multiple fields are AND-connected.')
    p.add_argument("-win", "--win", dest="winlen", required=True, metavar="<int>", help="Window length.")
    p.add_argument("-owin", "--owin", dest="outwinlen", required=False, metavar="<int>", default=None,
                   help="Output window length, if different from -win")
    p.add_argument("-dropz", "--dropz", dest="dropzeros", action="store_true", default=False,
                   help="Drop windows with all-zeros vectors.")
    p.add_argument("-v", "--v", dest="format_version", required=True, metavar="<int>",
                   help="Input data format: 'v1'=REST-API, 'v2'=dbdump, 'v3'=dbdump-simplified")
    p.add_argument("-LD", "--loadDicts", dest="readdicts", required=False, metavar="<fn>", default=None,
                   help="Will attempt to read dictionaries from <fn> file (pkl).")
    p.add_argument("-s", "--silent", dest="silent", action="store_true", default=False, help="Shh, silent.")
    return p


def _read_file_of_files(path):
    """The entries of a file of files: one path per line, line ends removed and nothing else."""
    with open(path, "r") as f:
        return f.read().splitlines()


def _read_alert_file(path):
    """The alert records of one ".pkl" or ".json" alert file (chosen by the name's ending)."""
    if path.endswith(".pkl"):
        with open(path, "rb") as f:
            records = restricted_load(f, source=path)
    elif path.endswith(".json"):
        with open(path, "rb") as f:
            records = json.loads(f.read())
    else:
        raise ValueError("ERROR: donno how to handle this file type: %s" % path)
    if not isinstance(records, (list, tuple)):
        raise ValueError("ERROR: %s holds no list of alerts (found %s)" % (path, type(records).__name__))
    return records


def _intake(args):
    """Run settings from the options and the alerts of every listed file:
    (verbose, timeres, winlen, owinlen, fof, alerts, load_dicts, alerts_ofn, dicts_ofn)."""
    verbose = not args.silent
    timeres = float(args.timeres) if args.timeres is not None else None
    winlen = int(args.winlen)
    if args.outwinlen is not None:
        owinlen = int(args.outwinlen)
        assert owinlen >= winlen
        if owinlen != winlen:
            print("INFO: Setting the output window length to %d" % owinlen)
    else:
        owinlen = winlen
    fof = _read_file_of_files(args.infof)
    if verbose:
        print("INFO: Got %d input files to read from." % len(fof))
    alerts = []
    load_dicts = args.readdicts
    alerts_ofn = args.outfn
    dicts_ofn = alerts_ofn + ".dicts.json"
    if load_dicts is not None and not exists(load_dicts):
        raise ValueError("ERROR: loading dicts requested but file %s does not exist." % load_dicts)
    for entry in fof:
        records = _read_alert_file(entry)
        print("INFO: Read " + str(len(records)) + " alerts from " + entry)
        alerts.extend(records)
    print("INFO: Total alerts: %d" % len(alerts))
    return verbose, timeres, winlen, owinlen, fof, alerts, load_dicts, alerts_ofn, dicts_ofn


def _parse_constraints(text):
    """The field-to-substring mapping of a "-C" value (pieces field:substring, comma-separated)."""
    constraints = {}
    for tok in text.split(","):
        fld, val = tok.strip().split(":")
        assert len(fld) > 0 and len(val) > 0
        constraints[fld.strip()] = val.strip()
    return constraints


def _order_by_time(alerts, format_version, verbose):
    """The alerts in ascending order of their format's time key (a stable sort)."""
    if verbose:
        print("INFO: Sorting alerts by timestamp...")
    keys = {"v1": sort_key_v1, "v2": sort_key_v2, "v3": sort_key_v3, "v4": sort_key_v4}
    if format_version not in keys:
        raise ValueError("ERROR: unknown input format...")
    return sorted(alerts, key=keys[format_version])


def _dev_test_ratios(text, verbose):
    """(dev fraction, test fraction) of a "-r" value."""
    rd, rt = [float(piece) for piece in text.split(",")]
    if verbose:
        print("INFO: Ratio dev=%f / test=%f" % (rd, rt))
    return rd, rt


def _encode_alerts(alerts, format_version, load_dicts, dicts_ofn, verbose):
    """Builds the encoder, fits and saves (or loads) its codebooks and encodes the alerts:
    (fe, alert_feavecs, alert_ids, alert_encoding_descr)."""
    if verbose:
        print("INFO: Encoding features...")
    fe = appAdapterDuzudarFeatures(feature_version=format_version, verbose=verbose)
    if load_dicts is not None:
        fe.load(load_dicts)
    else:
        fe.fit(alerts=alerts)
        fe.save(dicts_ofn)
    alert_feavecs, alert_ids, alert_encoding_descr = fe.encode(alerts=alerts)
    assert len(alert_feavecs) == len(alerts)
    return fe, alert_feavecs, alert_ids, alert_encoding_descr


def _alert_timestamps(alerts, format_version):
    """Each alert's time in seconds since the epoch, read as its format's time key reads it."""
    if format_version == "v1":
        return [float(sort_key_v1(a)) for a in alerts]
    timefield = args.timefield
    return [float(a[timefield]["epoch_time"]) for a in alerts]


def _check_grid_settings(timeres, winlen):
    """Refuses a time resolution that is not a positive number and a window length below 1."""
    if not timeres > 0:
        raise ValueError("ERROR: the time resolution must be a positive number of seconds (got %s)" % timeres)
    if winlen < 1:
        raise ValueError("ERROR: the window length must be at least 1 (got %d)" % winlen)


def _trace_windows(winfeavecs_indexes, feavecs_origidx, alert_ids):
    """(aux, winfeavecs_orig_idx, aux2, winfeavecs_orig_ids): per window position the position and identifier of
    the alert behind it, the padding marker where there is none (the text "-1" for text identifiers)."""
    marker = timeEquidistantToWindowed.PADDING_INDEX_MARKER
    m = len(feavecs_origidx)
    aux = np.where(winfeavecs_indexes == marker, m, winfeavecs_indexes)
    winfeavecs_orig_idx = np.append(np.asarray(feavecs_origidx), marker)[aux]
    aux2 = np.where(winfeavecs_orig_idx == marker, len(alert_ids), winfeavecs_orig_idx)
    dtype = alert_ids.dtype
    if dtype.kind in "US":
        # A text type too narrow for the marker would cut it to "-".
        width = max(dtype.itemsize // np.dtype(dtype.kind + "1").itemsize, len(str(marker)))
        dtype = np.dtype("%s%d" % (dtype.kind, width))
    ids = np.append(alert_ids.astype(dtype), np.asarray([marker]).astype(dtype))
    winfeavecs_orig_ids = ids[aux2]
    return aux, winfeavecs_orig_idx, aux2, winfeavecs_orig_ids


def _complete_result(D, new_alert_encoding_descr, winfeavecs_orig_ids):
    """Adds the description and the identifier rows of each partition to ``D``."""
    D[TRAINSET_DESCR_KEY] = new_alert_encoding_descr
    D[TRAINSET_UNQID] = winfeavecs_orig_ids[list(D[TRAINSET_SIMID])]
    for simid, unqid in ((DEVSET_SIMID, DEVSET_UNQID), (METASET_SIMID, METASET_UNQID),
                         (TESTSET_SIMID, TESTSET_UNQID)):
        if simid in D:
            D[unqid] = winfeavecs_orig_ids[list(D[simid])]
    return D


def _write_feature_file(D, alerts_ofn, outfn, verbose):
    """Writes every entry of ``D`` as a dataset: "descr" keys as JSON text, "info" keys as pickle
    bytes, the rest as arrays (empty ones are left out)."""
    with h5py.File(alerts_ofn, "w") as f:
        print("INFO: Saving...")
        for k, v in D.items():
            if "descr" in k:
                f.create_dataset(k, data=json.dumps(v))
            elif "info" in k:
                f.create_dataset(k, data=np.frombuffer(pickle.dumps(v), dtype=np.uint8))
            elif v is not None and len(v) > 0:
                f.create_dataset(k, data=np.asarray(v))
    if verbose:
        print("INFO: New data saved in " + outfn + " (keys=" + ",".join(D.keys()) + ")")


if __name__ == "__main__":
    # Command line.
    parser = _build_parser()
    args = parser.parse_args()

    # Alert intake.
    verbose, timeres, winlen, owinlen, fof, alerts, load_dicts, alerts_ofn, dicts_ofn = _intake(args)

    # Filtering, time ordering and encoding.
    constraints = None
    if args.constraints is not None:
        constraints = _parse_constraints(args.constraints)
        print("INFO: User-supplied constraints: %s" % (constraints,))
        print("INFO: Now filtering alerts...")
        alerts = filter_alerts(alerts, constraints)
    alerts = _order_by_time(alerts, args.format_version, verbose)
    rd, rt = _dev_test_ratios(args.rdevtest, verbose)
    fe, alert_feavecs, alert_ids, alert_encoding_descr = _encode_alerts(alerts, args.format_version, load_dicts,
                                                                        dicts_ofn, verbose)
    alert_timestamps = _alert_timestamps(alerts, args.format_version)
    zero_pad_code = [d[1] for d in alert_encoding_descr]
    new_alert_encoding_descr = [(d[0], d[1] + 1) for d in alert_encoding_descr]

    # Alignment on the time grid, windowing, tracing and partitioning.
    _check_grid_settings(timeres, winlen)
    ts2te = timeStampedToTimeEquidistant(
        time_resolution=timeres, padding_object=zero_pad_code,
        bucket_assignment_func=timeStampedToTimeEquidistant._min_distance_bucket_assignment_function,
        reconciliation_func=timeStampedToTimeEquidistant._default_reconciliation_function, verbose=verbose)
    feavecs, feavecs_timestamps, feavecs_origidx = ts2te.transform(
        events=alert_feavecs, timestamp_list=alert_timestamps, drop_n_consecutive_paddings=int(2 * winlen))
    if verbose:
        print("INFO: Windowing features...")
    te2win = timeEquidistantToWindowed(wlen=winlen, padding_mode=timeEquidistantToWindowed.PADDING_MODE_TAILPADDING,
                                       verbose=verbose)
    winfeavecs = te2win.fit(feavecs, zeroobj=zero_pad_code, dropz=bool(args.dropzeros))
    winfeavecs_indexes = te2win.getOriginalIndexes()
    aux, winfeavecs_orig_idx, aux2, winfeavecs_orig_ids = _trace_windows(winfeavecs_indexes, feavecs_origidx,
                                                                         alert_ids)
    if verbose:
        print("INFO: Partitioning...")
    D = partition_features(winfeavecs, rd, rt)
    D = _complete_result(D, new_alert_encoding_descr, winfeavecs_orig_ids)

    # The feature file.
    _write_feature_file(D, alerts_ofn, args.outfn, verbose)
