"""The work of ``timeStampedToTimeEquidistant._align_with_reconciliation_func``.

Two roads give the same result:

- ``align_loop`` builds the grid as a list of [grid time, set of input positions] and calls the
  aligner's bucket-assignment and reconciliation functions, whatever they are;
- the native kernel (``divevi_ro_zera._native.causal.align``) does the same for the built-in
  rules (causal or nearest grid point, closest-in-time reconciliation) in O(n + m) without the grid
  of sets. It reports a bucket whose closest events are equally close (the winner then depends on
  the order in which the loop lists a grid point's candidates) and every case its arithmetic does
  not cover; such calls take the loop.

Messages, counters, the trailing trim and the padding-object replacement are shared.
"""
import math

import numpy as np

PADDING_INDEX_MARKER = -1
_INT64_SAFE = 2 ** 62


def _native():
    from divevi_ro_zera import _native

    return _native.causal


class _Reporter:
    """The aligner's informational lines (nothing while ``verbose`` is false)."""

    def __init__(self, obj):
        self.verbose = obj.verbose
        self.prefix = obj.verbose_prefix

    @staticmethod
    def divisor(total):
        return np.floor(total / 100)

    def progress(self, label, pos, total, ndisp):
        if self.verbose and ndisp > 0 and pos % ndisp == 0:
            print("%s (INFO): %s: %d%% " % (self.prefix, label, int(np.ceil(100 * pos / total))), end="\r", flush=True)

    def all_progress(self, label, total):
        ndisp = self.divisor(total)
        if self.verbose and ndisp > 0:
            for pos in range(0, total, int(ndisp)):
                self.progress(label, pos, total, ndisp)

    def end_step(self):
        if self.verbose:
            print("")

    def skipped(self, skipped, drop_n):
        if self.verbose and skipped > 0:
            print("%s (INFO): Skipped total %d frames due to consecutive padding (length=%d)"
                  % (self.prefix, skipped, int(drop_n)))

    def summary(self, n, m, time_resolution, nzeropad, ndropped):
        if self.verbose:
            print("%s (INFO): Aligned %d original objects onto %d grid points (resolution %d)\n Padded %d "
                  "(pads/obj = %.4f)\n Dropped %d (drops/obj = %.4f)"
                  % (self.prefix, n, m, int(time_resolution), nzeropad, nzeropad / n, ndropped, ndropped / n))


def prepare(obj, event_list, timestamp_list):
    """Steps shared by both roads: inputs as arrays, the padding object, the grid size."""
    if isinstance(event_list, list):
        event_list = np.asarray(event_list)
    if isinstance(timestamp_list, list):
        timestamp_list = np.asarray(timestamp_list)
    assert isinstance(event_list, np.ndarray)
    assert isinstance(timestamp_list, np.ndarray)
    assert len(event_list) == len(timestamp_list)
    if np.isscalar(obj.padding_object) and len(event_list.shape) == 2 and event_list.shape[1] == 1:
        obj.padding_object = np.asarray([obj.padding_object])
    if len(event_list.shape) > 1:
        assert event_list[0].shape == obj.padding_object.shape
    else:
        assert not isinstance(obj.padding_object, (list, np.ndarray))
    num_grid_points = int(np.ceil((timestamp_list[-1] - timestamp_list[0]) / obj.time_resolution)) + 1
    assert num_grid_points > 0
    limit = obj.max_grid_points
    if limit is not None and num_grid_points > limit:
        raise ValueError(
            "%s (ERROR): the grid from %s to %s at resolution %s would hold %d points, more than "
            "max_grid_points (%d); check the timestamps for stray values, use a coarser resolution or raise "
            "max_grid_points" % (obj.verbose_prefix, timestamp_list[0], timestamp_list[-1], obj.time_resolution,
                                 num_grid_points, limit))
    return event_list, timestamp_list, num_grid_points


def trim_trailing(obj, aligned_events, aligned_times, orig_indexes, nzeropad):
    # Trailing rows equal to the padding object go, real events among them too.
    while np.array_equal(aligned_events[-1], obj.padding_object):
        del aligned_times[-1]
        del aligned_events[-1]
        del orig_indexes[-1]
        nzeropad -= 1
    return nzeropad


def align_loop(obj, event_list, timestamp_list, num_grid_points, drop_n_consecutive_paddings):
    """The alignment over the grid of sets, with the aligner's own strategy functions."""
    report = _Reporter(obj)
    n = len(event_list)
    nzeropad = ndropped = num_past_indexes_padded = skipped_due_to_consecutive_padding = 0
    aligned_events, aligned_times, orig_indexes = [], [], []
    grid = [[timestamp_list[0] + j * obj.time_resolution, set()] for j in range(num_grid_points)]

    ndisp = report.divisor(n)
    for i in range(n):
        report.progress("Bucket distribution", i, n, ndisp)
        best_bucket_idx = obj._bucket_assignment_func(grid, timestamp_list[i])
        grid[best_bucket_idx][1].add(i)
    report.end_step()

    ndisp = report.divisor(num_grid_points)
    for c, entry in enumerate(grid):
        report.progress("Candidate reconciliation", c, num_grid_points, ndisp)
        if len(entry[1]) >= 2:
            set_idxs = list(entry[1])
            cand_timestamp_list = np.asarray([timestamp_list[k] for k in set_idxs])
            cand_event_list = np.asarray([event_list[k] for k in set_idxs])
            winner_idx = obj.reconciliation_func(entry[0], cand_event_list, cand_timestamp_list)
            entry[1] = {set_idxs[winner_idx]}
            ndropped += len(set_idxs) - 1
        elif len(entry[1]) == 0:
            entry[1].add(PADDING_INDEX_MARKER)
            nzeropad += 1
    report.end_step()

    for oi, entry in enumerate(grid):
        report.progress("Generating output arrays", oi, num_grid_points, ndisp)
        assert len(entry[1]) == 1
        k = entry[1].pop()
        num_past_indexes_padded = num_past_indexes_padded + 1 if k == PADDING_INDEX_MARKER else 0
        if drop_n_consecutive_paddings is not None and num_past_indexes_padded >= int(drop_n_consecutive_paddings):
            skipped_due_to_consecutive_padding += 1
            continue
        aligned_times.append(entry[0])
        orig_indexes.append(k)
        aligned_events.append(obj.padding_object if k == PADDING_INDEX_MARKER else event_list[k])
    report.end_step()
    report.skipped(skipped_due_to_consecutive_padding, drop_n_consecutive_paddings)

    nzeropad = trim_trailing(obj, aligned_events, aligned_times, orig_indexes, nzeropad)
    assert len(orig_indexes) == len(aligned_events) == len(aligned_times)
    report.summary(n, len(orig_indexes), obj.time_resolution, nzeropad, ndropped)
    return np.asarray(aligned_events), np.asarray(aligned_times), np.asarray(orig_indexes)


_NUMERIC_EVENT_KINDS = "biufc"


def _native_arguments(obj, event_list, timestamp_list, num_grid_points, drop_n, rules):
    """The kernel's arguments, or None where the loop must run."""
    bucket_rule = next((code for fn, code in rules["buckets"] if fn is obj._bucket_assignment_func), None)
    if bucket_rule is None or obj.reconciliation_func is not rules["reconcile"]:
        return None
    if event_list.dtype.kind not in _NUMERIC_EVENT_KINDS:
        return None
    if timestamp_list.ndim != 1 or timestamp_list.dtype not in (np.int64, np.float64):
        return None
    r = obj.time_resolution
    if isinstance(r, (bool, np.bool_)) or not isinstance(r, (int, float, np.int64, np.float64)):
        return None
    if not (math.isfinite(r) and r > 0):
        return None
    if drop_n is None:
        drop = None
    else:
        try:
            drop = int(drop_n)
        except Exception:
            return None
        drop = max(min(drop, 2 ** 63 - 1), -(2 ** 63))
    int_resolution = isinstance(r, (int, np.int64))
    span = (num_grid_points - 1) * int(r) if int_resolution else None
    if timestamp_list.dtype == np.int64:
        lo, hi = int(timestamp_list.min()), int(timestamp_list.max())
        if max(abs(lo), abs(hi)) >= _INT64_SAFE:
            return None
        if int_resolution:
            if abs(int(timestamp_list[0]) + span) >= _INT64_SAFE:
                return None
            return dict(ts=timestamp_list, mode="int", r_int=int(r), r_float=0.0, bucket_rule=bucket_rule, drop=drop)
        ts = timestamp_list.astype(np.float64)
    else:
        if not np.isfinite(timestamp_list).all():
            return None
        ts = timestamp_list
    if int_resolution and span >= _INT64_SAFE:
        return None
    return dict(ts=ts, mode="float_int_step" if int_resolution else "float",
                r_int=int(r) if int_resolution else 0, r_float=float(r), bucket_rule=bucket_rule, drop=drop)


def _assemble_events(obj, event_list, orig_indexes):
    real = orig_indexes >= 0
    has_pad, has_real = not real.all(), real.any()
    if has_real:
        first = event_list[orig_indexes[np.argmax(real)]]
        probe = [first, obj.padding_object] if has_pad else [first]
    else:
        probe = [obj.padding_object]
    dtype = np.asarray(probe).dtype
    out = np.empty((len(orig_indexes),) + event_list.shape[1:], dtype=dtype)
    out[real] = event_list[orig_indexes[real]]
    if has_pad:
        out[~real] = obj.padding_object
    return out


def align(obj, event_list, timestamp_list, drop_n_consecutive_paddings, rules):
    """Aligns the events onto the aligner's grid; the native kernel where it applies."""
    event_list, timestamp_list, num_grid_points = prepare(obj, event_list, timestamp_list)
    args = _native_arguments(obj, event_list, timestamp_list, num_grid_points, drop_n_consecutive_paddings, rules)
    if args is None:
        return align_loop(obj, event_list, timestamp_list, num_grid_points, drop_n_consecutive_paddings)
    result = _native().align(args["ts"], num_grid_points, args["mode"], args["r_int"], args["r_float"],
                             args["bucket_rule"], args["drop"])
    if result is None:  # a tie or arithmetic the kernel leaves to the loop
        return align_loop(obj, event_list, timestamp_list, num_grid_points, drop_n_consecutive_paddings)
    orig_indexes, aligned_times, nzeropad, ndropped, skipped = result

    n = len(event_list)
    report = _Reporter(obj)
    report.all_progress("Bucket distribution", n)
    report.end_step()
    report.all_progress("Candidate reconciliation", num_grid_points)
    report.end_step()
    report.all_progress("Generating output arrays", num_grid_points)
    report.end_step()
    report.skipped(skipped, drop_n_consecutive_paddings)

    # Trailing rows equal to the padding object go (real events among them too).
    padding = obj.padding_object
    pad_is_pad = np.array_equal(padding, padding)
    m = len(orig_indexes)
    while m > 0:
        k = orig_indexes[m - 1]
        if not (pad_is_pad if k < 0 else np.array_equal(event_list[k], padding)):
            break
        m -= 1
        nzeropad -= 1
    if m == 0:
        # Nothing is left to return, as when the loop looks at the last row of an empty output.
        raise IndexError("list index out of range")
    orig_indexes, aligned_times = orig_indexes[:m], aligned_times[:m]
    aligned_events = _assemble_events(obj, event_list, orig_indexes)
    report.summary(n, m, obj.time_resolution, nzeropad, ndropped)
    return aligned_events, aligned_times, orig_indexes
