"""Streams of the native engine: single-series and keyed streams, their operators, joins and sinks.

Every stream is keyed inside the engine; a single-series stream carries one key (``None``) and
answers with observation collections where a keyed stream answers with multi-series. A stream is
a node of a pull pipeline: ``_fetch()`` takes what its upstream resolved since the last call,
runs its operator over it, and returns the observations it resolved in turn, with a flag telling
whether the source is exhausted. Operators keep their state per key. Engine values stay engine
values all along; host callables are reached only through their callbacks (``evaluate``,
``interpolate``, ``dump``).

Resolution: an operator that needs observations beyond a tick (windows, resampling, gap filling,
joins) resolves that tick once a later observation of the same key has arrived, or once the source
is exhausted.
"""
import bisect
import datetime
import itertools
import math
import threading
import time

from divevi_ro_zera._native import engine as _engine
from divevi_ro_zera.deps.fennex.data_structures.cross_language import native_packages as _packages

E = "com.harnock.research.time_series."
_DEFAULT_INTERVAL_MS = 5
_FOREVER = float("inf")


def _sleep(interval):
    interval = _DEFAULT_INTERVAL_MS if interval is None or interval <= 0 else interval
    time.sleep(interval / 1000.0)


def _collection(items, trs=None):
    """An engine collection of (tick, value) items."""
    builder = _engine.newBuilder()
    for tick, value in items:
        builder.add(tick, value)
    return builder.result() if trs is None else builder.result(trs)


def _multi(by_key):
    return _engine.MultiTimeSeries({key: _collection(items) for key, items in by_key.items()})


def _is_null(value, null_value):
    if value is None:
        return True
    if null_value is None:
        return False
    if isinstance(value, float) and isinstance(null_value, float) and math.isnan(value) and math.isnan(null_value):
        return True
    try:
        return bool(value == null_value)
    except Exception:
        return False


# ---- the stream node -----------------------------------------------------------------------------


class _Stream:
    """An engine stream: a node of a pipeline with the operations callers use."""

    def __init__(self, keyed, trs=None):
        self._keyed = keyed
        self._trs = trs
        self._resolved = []  # (key, tick, value) resolved and not yet taken
        self._done = False
        self._lock = threading.RLock()

    # subclasses: new (key, tick, value) resolved since the last call, and whether nothing more comes
    def _fetch(self):
        raise NotImplementedError

    def _advance(self):
        with self._lock:
            if self._done:
                return False
            items, done = self._fetch()
            self._resolved.extend(items)
            self._done = done
            return bool(items)

    def _take(self):
        with self._lock:
            items, self._resolved = self._resolved, []
            return items

    def _answer(self, items):
        if self._keyed:
            by_key = {}
            for key, tick, value in items:
                by_key.setdefault(key, []).append((tick, value))
            return _multi(by_key)
        return _engine.TimeSeries.fromObservations(_collection([(t, v) for _, t, v in items], self._trs), self._trs)

    # -- reading
    def poll(self, interval=-1):
        """Blocks until something is resolved (checking every `interval` ms; -1 or 0: a few ms),
        then takes everything resolved so far. An exhausted stream answers at once, possibly empty."""
        while True:
            self._advance()
            with self._lock:
                if self._resolved or self._done:
                    return self._answer(self._take())
            _sleep(interval)

    def peek(self):
        self._advance()
        with self._lock:
            if not self._resolved:
                return _packages.Optional.empty()
            return _packages.Optional.of(self._answer(list(self._resolved)))

    def run(self):
        """Drives the pipeline until the source is exhausted; what is resolved is dropped."""
        while True:
            moved = self._advance()
            self._take()
            if self._done:
                return None
            if not moved:
                _sleep(None)

    def toObservationStream(self):
        return _ObservationIterator(self, keyed=False)

    def toMultiObservationStream(self):
        return _ObservationIterator(self, keyed=True)

    # -- derived streams
    def _derive(self, operator, trs=None):
        return _OperatorStream(self, operator, trs)

    def addSink(self, sink):
        return self._derive(_Sink(sink, self._keyed))

    def withTRS(self, trs):
        return self._derive(_Retime(self._trs, trs), trs)

    def map(self, f):
        return self._derive(_Map(f), self._trs)

    def mapWithKey(self, f):
        return self._derive(_MapWithKey(f), self._trs)

    def flatMap(self, f):
        return self._derive(_FlatMap(f), self._trs)

    def filter(self, f):
        return self._derive(_Filter(f), self._trs)

    def resample(self, periodicity, interpolator):
        return self._derive(_Resample(periodicity, interpolator), self._trs)

    def fillna(self, interpolator, null_value=None):
        return self._derive(_FillNa(interpolator, null_value), self._trs)

    def segment(self, window, step=1):
        return self._derive(_CountWindows(window, step), self._trs)

    def transform(self, reducer):
        return self._derive(_Reduce(reducer), self._trs)

    def transformSegments(self, transform):
        return self._derive(_TransformSegments(transform), self._trs)

    def partition(self, num_partitions, polling_interval):
        return _Partitioned(self, num_partitions, polling_interval)

    def innerJoin(self, right, join):
        return _Join(self, right, "inner", join)

    def leftJoin(self, right, join, interpolator):
        return _Join(self, right, "left", join, right_interpolator=interpolator)

    def rightJoin(self, right, join, interpolator):
        return _Join(self, right, "right", join, left_interpolator=interpolator)

    def leftOuterJoin(self, right, join, interpolator):
        return _Join(self, right, "left_outer", join, right_interpolator=interpolator)

    def rightOuterJoin(self, right, join, interpolator):
        return _Join(self, right, "right_outer", join, left_interpolator=interpolator)

    def fullJoin(self, right, join, left_interpolator, right_interpolator):
        return _Join(self, right, "full", join, left_interpolator, right_interpolator)

    def intervalJoin(self, right, filter_function, left_delta, right_delta):
        return _IntervalJoin(self, right, filter_function, left_delta, right_delta)


class _ObservationIterator:
    """Single observations (or (key, observation) pairs) of a stream, one per step; blocks while
    nothing is resolved and stops when the stream is exhausted."""

    def __init__(self, stream, keyed):
        self._stream = stream
        self._keyed = keyed
        self._pending = []

    def __iter__(self):
        return self

    def __next__(self):
        while not self._pending:
            self._stream._advance()
            self._pending = self._stream._take()
            if not self._pending:
                if self._stream._done:
                    raise StopIteration
                _sleep(None)
        key, tick, value = self._pending.pop(0)
        observation = _engine.Observation(tick, value)
        return _engine.Pair(key, observation) if self._keyed else observation

    def hasNext(self):
        while not self._pending:
            self._stream._advance()
            self._pending = self._stream._take()
            if self._pending:
                return True
            if self._stream._done:
                return False
            _sleep(None)
        return True

    def next(self):
        return self.__next__()


# ---- sources -------------------------------------------------------------------------------------


class _ReaderSource(_Stream):
    """Observations drawn from a reader: ``read()`` gives the messages ready now, ``parse(message)``
    an engine observation (single) or an engine pair of key and observation (keyed);
    ``isFinished()`` true ends the stream."""

    def __init__(self, reader, keyed, trs=None):
        super().__init__(keyed, trs)
        self._reader = reader

    def _fetch(self):
        messages = self._reader.read()
        items = []
        for message in messages or ():
            parsed = self._reader.parse(message)
            items.append(_item(parsed, self._keyed))
        done = not items and bool(self._reader.isFinished())
        return items, done


def _item(parsed, keyed):
    if keyed:
        key, observation = parsed.left(), parsed.right()
    else:
        key, observation = None, parsed
    return key, observation.getTimeTick(), observation.getValue()


class QueueReader:
    """A reader over a host queue of engine observations (single) or engine pairs of key and
    observation (keyed). Putting None into the queue ends the stream."""

    def __init__(self, host_queue):
        self._queue = host_queue
        self._finished = False

    def read(self):
        import queue as _queue

        messages = []
        while not self._finished:
            try:
                message = self._queue.get_nowait()
            except _queue.Empty:
                break
            if message is None:
                self._finished = True
            else:
                messages.append(message)
        return messages

    def parse(self, message):
        return message

    def isFinite(self):
        return True

    def isFinished(self):
        return self._finished


class _LineReader:
    """The lines of a text file, each parsed by a function into an optional (key, observation) pair."""

    def __init__(self, path, f):
        self._path = path
        self._f = f
        self._lines = None

    def read(self):
        if self._lines is None:
            with open(self._path, "r", encoding="utf-8") as handle:
                self._lines = [line.rstrip("\n") for line in handle]
            return self._lines
        return []

    def parse(self, line):
        return self._f.evaluate(line)

    def isFinite(self):
        return True

    def isFinished(self):
        return self._lines is not None


class _TextFileSource(_ReaderSource):
    def _fetch(self):
        messages = self._reader.read()
        items = []
        for message in messages:
            optional = self._reader.parse(message)
            if optional is not None and optional.isPresent():
                items.append(_item(optional.get(), True))
        return items, self._reader.isFinished()


class Touvoum:
    """Engine keyed streams: made from a reader or a text file."""

    java_class_name = E + "streaming.timeseries.Touvoum"

    @staticmethod
    def reader(reader, trs=None):
        return _ReaderSource(reader, True, trs)

    @staticmethod
    def textFile(path, f, trs=None):
        return _TextFileSource(_LineReader(path, f), True, trs)


class Snolael:
    """Engine single-series streams: made from a reader."""

    java_class_name = E + "streaming.timeseries.Snolael"

    @staticmethod
    def reader(reader, trs=None):
        return _ReaderSource(reader, False, trs)


# ---- operators -----------------------------------------------------------------------------------


class _OperatorStream(_Stream):
    def __init__(self, upstream, operator, trs):
        super().__init__(upstream._keyed, trs)
        self._upstream = upstream
        self._operator = operator

    def _fetch(self):
        upstream = self._upstream
        with upstream._lock:
            upstream._advance()
            items = upstream._take()
            done = upstream._done
        return self._operator(items, done), done


class _Map:
    def __init__(self, f):
        self._f = f

    def __call__(self, items, done):
        f = self._f.evaluate
        return [(k, t, f(v)) for k, t, v in items]


class _MapWithKey(_Map):
    def __call__(self, items, done):
        f = self._f.evaluate
        return [(k, t, f(k, v)) for k, t, v in items]


class _FlatMap(_Map):
    def __call__(self, items, done):
        f = self._f.evaluate
        return [(k, t, x) for k, t, v in items for x in f(v)]


class _Filter(_Map):
    def __call__(self, items, done):
        f = self._f.evaluate
        return [(k, t, v) for k, t, v in items if f(v)]


class _Sink:
    def __init__(self, sink, keyed):
        self._sink = sink
        self._keyed = keyed

    def __call__(self, items, done):
        if items:
            if self._keyed:
                by_key = {}
                for k, t, v in items:
                    by_key.setdefault(k, []).append((t, v))
                self._sink.dump({k: _collection(obs) for k, obs in by_key.items()})
            else:
                self._sink.dump(_collection([(t, v) for _, t, v in items]))
        return items


class _Retime:
    """Tick n of the new stream stands for the instant start + n granularity; the ticks of the
    source stand for instants under the source's TRS, or for epoch milliseconds without one."""

    def __init__(self, source_trs, trs):
        self._source = source_trs
        self._trs = trs

    def __call__(self, items, done):
        out = []
        for k, t, v in items:
            millis = t if self._source is None else self._source.toLongLower(t)
            out.append((k, self._trs.toIndex(millis), v))
        return out


class _PerKey:
    """An operator with state per key: `step(state, items, done)` gives the resolved items of one key."""

    def __init__(self):
        self._states = {}

    def __call__(self, items, done):
        by_key = {}
        for k, t, v in items:
            by_key.setdefault(k, []).append((t, v))
        keys = list(self._states) + [k for k in by_key if k not in self._states]
        out = []
        for key in keys:
            state = self._states.setdefault(key, self._new_state())
            out.extend((key, t, v) for t, v in self._step(state, by_key.get(key, []), done))
        return out


def _around(ticks, values, at, before, after, exclude_at=True):
    """History (up to `before` observations before `at`) and future (up to `after` from `at` on, or
    after `at`) as engine collections."""
    i = bisect.bisect_left(ticks, at)
    j = bisect.bisect_right(ticks, at) if exclude_at else i
    history = list(zip(ticks[max(0, i - before):i], values[max(0, i - before):i]))
    future = list(zip(ticks[j:j + after], values[j:j + after]))
    return _collection(history), _collection(future)


def _sizes(interpolator):
    if interpolator is None:
        return 0, 0
    return max(0, int(interpolator.getHistorySize())), max(0, int(interpolator.getFutureSize()))


def _interpolate(interpolator, history, future, tick):
    if interpolator is None:
        return None
    return interpolator.interpolate(history, future, tick)


class _Resample(_PerKey):
    """Ticks first, first + periodicity, ...; a tick with observations keeps the last of them,
    another gets the interpolator's value. A tick is resolved once an observation beyond it (and
    the interpolator's future) has arrived."""

    def __init__(self, periodicity, interpolator):
        super().__init__()
        if int(periodicity) <= 0:
            raise ValueError(f"resampling needs a positive periodicity, not {periodicity}")
        self._p = int(periodicity)
        self._interpolator = interpolator
        self._before, self._after = _sizes(interpolator)

    def _new_state(self):
        return {"ticks": [], "values": [], "next": None}

    def _step(self, state, new, done):
        ticks, values = state["ticks"], state["values"]
        for t, v in new:
            ticks.append(t)
            values.append(v)
        if not ticks:
            return []
        if state["next"] is None:
            state["next"] = ticks[0]
        out = []
        while True:
            at = state["next"]
            later = len(ticks) - bisect.bisect_right(ticks, at)
            if not done and (later == 0 or later < self._after):
                break
            if at > ticks[-1]:
                break
            lo, hi = bisect.bisect_left(ticks, at), bisect.bisect_right(ticks, at)
            if hi > lo:
                out.append((at, values[hi - 1]))
            else:
                history, future = _around(ticks, values, at, self._before, self._after)
                out.append((at, _interpolate(self._interpolator, history, future, at)))
            state["next"] = at + self._p
        keep = max(0, bisect.bisect_left(ticks, state["next"]) - self._before)
        del ticks[:keep], values[:keep]
        return out


class _FillNa(_PerKey):
    """Null values (None, or values equal to `null_value`; NaN matches NaN) replaced by the
    interpolator's value from the non-null observations around them."""

    def __init__(self, interpolator, null_value):
        super().__init__()
        self._interpolator = interpolator
        self._null = null_value
        self._before, self._after = _sizes(interpolator)

    def _new_state(self):
        return {"pending": [], "ticks": [], "values": []}

    def _step(self, state, new, done):
        pending, ticks, values = state["pending"], state["ticks"], state["values"]
        out = []
        for t, v in new:
            pending.append((t, v))
            if not _is_null(v, self._null):
                ticks.append(t)
                values.append(v)
        while pending:
            t, v = pending[0]
            if not _is_null(v, self._null):
                out.append(pending.pop(0))
                continue
            later = len(ticks) - bisect.bisect_right(ticks, t)
            if not done and later < max(1, self._after):
                break
            history, future = _around(ticks, values, t, self._before, self._after)
            out.append((t, _interpolate(self._interpolator, history, future, t)))
            pending.pop(0)
        first_pending = pending[0][0] if pending else (ticks[-1] + 1 if ticks else 0)
        keep = max(0, bisect.bisect_left(ticks, first_pending) - self._before)
        del ticks[:keep], values[:keep]
        return out


def _segment(items, start, end):
    collection = _collection(items)
    return _engine.Segment(collection, start, end)


class _CountWindows(_PerKey):
    """Windows of exactly `window` observations every `step` observations; the segment stands at
    its first tick and spans its first to its last tick."""

    def __init__(self, window, step):
        super().__init__()
        if int(window) <= 0 or int(step) <= 0:
            raise ValueError(f"a segmentation needs a positive window and step, not {window} and {step}")
        self._w, self._s = int(window), int(step)

    def _new_state(self):
        return {"buffer": []}

    def _step(self, state, new, done):
        buffer = state["buffer"]
        buffer.extend(new)
        out = []
        while len(buffer) >= self._w:
            window = buffer[:self._w]
            out.append((window[0][0], _segment(window, window[0][0], window[-1][0])))
            del buffer[:self._s]
        return out


class _TimeWindows(_PerKey):
    """Windows [s, s + window - 1] of ticks, s = first tick + k step; a window is resolved once a
    tick beyond it has arrived; empty windows give no segment."""

    def __init__(self, window, step):
        super().__init__()
        if int(window) <= 0 or int(step) <= 0:
            raise ValueError(f"a segmentation needs a positive window and step, not {window} and {step}")
        self._w, self._s = int(window), int(step)

    def _new_state(self):
        return {"buffer": [], "start": None}

    def _step(self, state, new, done):
        buffer = state["buffer"]
        buffer.extend(new)
        if not buffer:
            return []
        if state["start"] is None:
            state["start"] = buffer[0][0]
        out = []
        while buffer:
            start = state["start"]
            end = start + self._w - 1
            if not done and buffer[-1][0] <= end:
                break
            window = [(t, v) for t, v in buffer if start <= t <= end]
            if window:
                out.append((start, _segment(window, start, end)))
            state["start"] = start + self._s
            buffer[:] = [(t, v) for t, v in buffer if t >= state["start"]]
            if buffer and buffer[0][0] > state["start"] + self._w - 1:  # skip windows with nothing in them
                skip = (buffer[0][0] - state["start"] - self._w + 1 + self._s - 1) // self._s
                state["start"] += skip * self._s
        return out


class _AnchorWindows(_PerKey):
    """One segment [a - left_delta, a + right_delta] per anchor a (an observation whose value passes
    the filter), standing at the anchor's tick; resolved once a tick beyond it has arrived."""

    def __init__(self, filter_function, left_delta, right_delta):
        super().__init__()
        self._f = filter_function
        self._l, self._r = int(left_delta), int(right_delta)

    def _new_state(self):
        return {"buffer": [], "anchors": []}

    def _step(self, state, new, done):
        buffer, anchors = state["buffer"], state["anchors"]
        for t, v in new:
            buffer.append((t, v))
            if self._f.evaluate(v):
                anchors.append(t)
        out = []
        while anchors:
            a = anchors[0]
            if not done and (not buffer or buffer[-1][0] <= a + self._r):
                break
            window = [(t, v) for t, v in buffer if a - self._l <= t <= a + self._r]
            out.append((a, _segment(window, a - self._l, a + self._r)))
            anchors.pop(0)
        horizon = (anchors[0] if anchors else (buffer[-1][0] + 1 if buffer else 0)) - self._l
        buffer[:] = [(t, v) for t, v in buffer if t >= horizon]
        return out


def _clock_seconds(clock_time):
    if isinstance(clock_time, datetime.time):
        return clock_time.hour * 3600 + clock_time.minute * 60 + clock_time.second
    parts = [int(p) for p in str(clock_time).split(":")]
    if not 1 <= len(parts) <= 3:
        raise ValueError(f"a clock time reads HH, HH:MM or HH:MM:SS, not {clock_time!r}")
    parts += [0] * (3 - len(parts))
    return parts[0] * 3600 + parts[1] * 60 + parts[2]


class _ClockWindows(_PerKey):
    """Segments cut at the clock times of day (ticks as instants under the stream's TRS, else epoch
    milliseconds, in UTC) and at gaps longer than `factor` times the mean gap so far; a segment of
    fewer than `min_sample_size` observations joins the next one."""

    def __init__(self, trs, min_sample_size, clock_times, factor):
        super().__init__()
        self._trs = trs
        self._min = int(min_sample_size)
        self._cuts = sorted({_clock_seconds(c) for c in clock_times})
        self._factor = float(factor)

    def _new_state(self):
        return {"buffer": [], "gaps": 0.0, "count": 0}

    def _millis(self, t):
        return t if self._trs is None else self._trs.toLongLower(t)

    def _period(self, t):
        """Index of the clock period holding tick t: days and cuts crossed since the epoch."""
        seconds = self._millis(t) // 1000
        day, in_day = divmod(seconds, 86400)
        return day * (len(self._cuts) + 1) + bisect.bisect_right(self._cuts, in_day)

    def _step(self, state, new, done):
        buffer = state["buffer"]
        out = []
        for t, v in new:
            if buffer:
                gap = t - buffer[-1][0]
                mean_gap = state["gaps"] / state["count"] if state["count"] else None
                cut = self._period(t) != self._period(buffer[-1][0])
                if mean_gap is not None and self._factor > 0 and gap > self._factor * mean_gap:
                    cut = True
                state["gaps"] += gap
                state["count"] += 1
                if cut and len(buffer) >= self._min:
                    out.append((buffer[0][0], _segment(buffer, buffer[0][0], buffer[-1][0])))
                    buffer.clear()
            buffer.append((t, v))
        if done and buffer:
            out.append((buffer[0][0], _segment(buffer, buffer[0][0], buffer[-1][0])))
            buffer.clear()
        return out


class _Reduce:
    """Each segment replaced by its reduction: an engine reducer (``reduce(collection)``) or a map
    from names to reducers (the value is then a map of the reductions)."""

    def __init__(self, reducer):
        self._reducer = reducer

    def _one(self, reducer, segment):
        return reducer.reduce(segment)

    def __call__(self, items, done):
        r = self._reducer
        if isinstance(r, dict):
            return [(k, t, {name: self._one(x, v) for name, x in r.items()}) for k, t, v in items]
        return [(k, t, self._one(r, v)) for k, t, v in items]


class _TransformSegments:
    def __init__(self, transform):
        self._transform = transform

    def __call__(self, items, done):
        out = []
        for k, t, v in items:
            result = self._transform.apply(v)
            out.append((k, t, _engine.Segment(result, v.start(), v.end())))
        return out


class _Partitioned(_Stream):
    """The keys of the upstream spread over `n` partitions, each drawn by its own engine thread
    every `polling_interval` ms; what the partitions resolve is gathered in arrival order."""

    def __init__(self, upstream, num_partitions, polling_interval):
        super().__init__(upstream._keyed, None)
        n = int(num_partitions)
        if n <= 0:
            raise ValueError(f"a stream needs at least one partition, not {num_partitions}")
        self._upstream = upstream
        self._n = n
        self._interval = polling_interval
        self._threads = None
        self._inbox = [[] for _ in range(n)]
        self._outbox = []
        self._error = None
        self._stop = threading.Event()
        self._cond = threading.Condition()
        self._upstream_done = False

    def _start(self):
        self._threads = [threading.Thread(target=self._work, args=(i,), daemon=True) for i in range(self._n)]
        for thread in self._threads:
            thread.start()

    def _work(self, i):
        try:
            while not self._stop.is_set():
                with self._cond:
                    up = self._upstream
                    with up._lock:
                        up._advance()
                        for k, t, v in up._take():
                            self._inbox[hash(k) % self._n].append((k, t, v))
                        self._upstream_done = up._done
                    mine, self._inbox[i] = self._inbox[i], []
                    self._outbox.extend(mine)
                    if self._upstream_done and not any(self._inbox):
                        return
                _sleep(self._interval)
        except BaseException as e:  # handed to the thread that reads the stream
            self._error = e

    def _fetch(self):
        if self._threads is None:
            self._start()
        if self._error is not None:
            raise self._error
        with self._cond:
            items, self._outbox = self._outbox, []
            done = self._upstream_done and not any(self._inbox) and not any(t.is_alive() for t in self._threads)
        if done:
            with self._cond:
                items.extend(self._outbox)
                self._outbox = []
        return items, done


# ---- joins ---------------------------------------------------------------------------------------


class _Side:
    """The observations of one side of a join seen so far, in tick order."""

    def __init__(self):
        self.ticks = []
        self.values = []

    def add(self, t, v):
        if self.ticks and t < self.ticks[-1]:
            i = bisect.bisect_right(self.ticks, t)
            self.ticks.insert(i, t)
            self.values.insert(i, v)
        else:
            self.ticks.append(t)
            self.values.append(v)

    def at(self, t):
        return self.values[bisect.bisect_left(self.ticks, t):bisect.bisect_right(self.ticks, t)]

    def reach(self, done):
        """The tick up to which this side is complete."""
        if done:
            return _FOREVER
        return self.ticks[-1] if self.ticks else -_FOREVER


class _TwoSided(_Stream):
    def __init__(self, left, right):
        super().__init__(left._keyed, None)
        self._left = left
        self._right = right
        self._states = {}

    @staticmethod
    def _pull(side):
        with side._lock:
            side._advance()
            return side._take(), side._done

    def _fetch(self):
        new_left, left_done = self._pull(self._left)
        new_right, right_done = self._pull(self._right)
        for index, items in ((0, new_left), (1, new_right)):
            for k, t, v in items:
                state = self._states.setdefault(k, {"sides": (_Side(), _Side()), "since": -_FOREVER, "anchors": []})
                state["sides"][index].add(t, v)
                if index == 0:
                    self._arrived(state, t, v)
        out = []
        for key, state in self._states.items():
            out.extend((key, t, v) for t, v in self._step(state, left_done, right_done))
        return out, left_done and right_done

    def _arrived(self, state, t, v):
        pass


class _Join(_TwoSided):
    """Temporal joins by equal tick. A tick is resolved once both sides have reached it (or are
    exhausted). inner: ticks on both sides; left: every left tick, a missing right value from the
    right interpolator; left_outer: the left ticks without a right value, filled likewise; right
    and right_outer: the mirror images; full: every tick of either side, each missing side from its
    interpolator. Several observations of one side at a tick join every one of the other side's."""

    def __init__(self, left, right, kind, join, left_interpolator=None, right_interpolator=None):
        super().__init__(left, right)
        self._kind = kind
        self._join = join
        self._interpolators = (left_interpolator, right_interpolator)
        self._sizes = (_sizes(left_interpolator), _sizes(right_interpolator))

    def _fill(self, side, index, tick):
        before, after = self._sizes[index]
        history, future = _around(side.ticks, side.values, tick, before, after)
        return _interpolate(self._interpolators[index], history, future, tick)

    def _step(self, state, left_done, right_done):
        left, right = state["sides"]
        horizon = min(left.reach(left_done), right.reach(right_done))
        since = state["since"]
        ticks = sorted({t for t in itertools.chain(left.ticks, right.ticks) if since < t <= horizon})
        kind = self._kind
        evaluate = self._join.evaluate
        out = []
        for t in ticks:
            lv, rv = left.at(t), right.at(t)
            if kind == "inner" and not (lv and rv):
                continue
            if kind in ("left", "left_outer") and not lv or kind == "left_outer" and rv:
                continue
            if kind in ("right", "right_outer") and not rv or kind == "right_outer" and lv:
                continue
            if not lv:
                lv = [self._fill(left, 0, t)]
            if not rv:
                rv = [self._fill(right, 1, t)]
            out.extend((t, evaluate(a, b)) for a in lv for b in rv)
        if horizon != _FOREVER:
            state["since"] = max(since, horizon)
        elif ticks:
            state["since"] = ticks[-1]
        return out


class _IntervalJoin(_TwoSided):
    """To each left observation whose value passes the filter, at tick a, the right observations
    with a - left_delta <= tick <= a + right_delta: the value is the pair (left value, collection of
    those right observations), resolved once the right side has passed a + right_delta."""

    def __init__(self, left, right, filter_function, left_delta, right_delta):
        super().__init__(left, right)
        self._f = filter_function
        self._l, self._r = int(left_delta), int(right_delta)

    def _arrived(self, state, t, v):
        if self._f.evaluate(v):
            state["anchors"].append((t, v))

    def _step(self, state, left_done, right_done):
        right = state["sides"][1]
        reach = right.reach(right_done)
        anchors = state["anchors"]
        out = []
        while anchors and anchors[0][0] + self._r < reach or anchors and reach == _FOREVER:
            a, v = anchors.pop(0)
            lo = bisect.bisect_left(right.ticks, a - self._l)
            hi = bisect.bisect_right(right.ticks, a + self._r)
            matched = _collection(zip(right.ticks[lo:hi], right.values[lo:hi]))
            out.append((a, _engine.Pair(v, matched)))
        return out


# ---- connector and expressions -------------------------------------------------------------------


class PythonConnector:
    """Segmentations by time, by anchor and by clock time, of single-series and keyed streams."""

    java_class_name = E + "streaming.utils.PythonConnector"

    @staticmethod
    def segmentByTime(stream, window, step):
        return stream._derive(_TimeWindows(window, step), stream._trs)

    @staticmethod
    def segmentByAnchor(stream, filter_function, left_delta, right_delta):
        return stream._derive(_AnchorWindows(filter_function, left_delta, right_delta), stream._trs)

    @staticmethod
    def segmentByAutoClockTime(stream, min_sample_size, clock_times, factor):
        return stream._derive(_ClockWindows(stream._trs, min_sample_size, clock_times, factor), stream._trs)


class Expression:
    """An engine expression over one value: ``evaluate(value)``."""

    java_class_name = E + "transforms.utils.python.Expression"

    def __init__(self, f, text):
        self._f = f
        self._text = text

    def evaluate(self, value):
        return self._f(value)

    def __repr__(self):
        return self._text


class _ExpressionFilter:
    java_class_name = E + "core.functions.FilterFunction"

    def __init__(self, expression):
        self._expression = expression

    def evaluate(self, value):
        return bool(self._expression.evaluate(value))


class Expressions:
    java_class_name = E + "transforms.utils.python.Expressions"

    @staticmethod
    def toFilterFunction(expression):
        if not isinstance(expression, Expression):
            raise TypeError(f"a filter needs a function or an engine expression, not {type(expression).__name__}")
        return _ExpressionFilter(expression)


ENGINE_NAMES = {
    "streaming.timeseries.Touvoum": Touvoum,
    "streaming.timeseries.Snolael": Snolael,
    "streaming.utils.PythonConnector": PythonConnector,
    "streaming.io.QueueReader": QueueReader,
    "transforms.utils.python.Expressions": Expressions,
    "transforms.utils.python.Expression": Expression,
}

ENGINE_TYPES = (_Stream, _ObservationIterator, Expression, _ExpressionFilter)
