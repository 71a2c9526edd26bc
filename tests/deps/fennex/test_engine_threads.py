"""Engine objects shared between threads, and engine threads at interpreter exit. Each scenario is
bounded: a deadlock or a crash fails the test instead of hanging the run."""
import queue
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

from divevi_ro_zera._native import engine as e
from divevi_ro_zera._native import forecast as native_forecast
from divevi_ro_zera.deps.fennex import forecasters
from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_streams import QueueReader


def run_side_by_side(*jobs, seconds=1.0):
    """Runs every job in a loop in its own thread for `seconds`; returns the first error raised."""
    stop = time.monotonic() + seconds
    errors = []

    def loop(job):
        try:
            while time.monotonic() < stop:
                job()
        except BaseException as error:  # noqa: BLE001 - handed to the test
            errors.append(error)

    threads = [threading.Thread(target=loop, args=(job,)) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=seconds + 30)
        assert not t.is_alive(), "a thread did not finish"
    return errors[0] if errors else None


@pytest.mark.parametrize("make", [lambda: forecasters.hws(samples_per_season=12, initial_training_seasons=2),
                                  forecasters.arima, forecasters.bats])
def test_a_model_updated_in_batches_while_other_threads_forecast(make):
    model = make()
    y = 10 + np.sin(np.arange(200_000) / 2.0)
    at = [0]

    def update():
        start = at[0]
        model.update_model(np.arange(start, start + 2000), y[start % 190_000:start % 190_000 + 2000])
        at[0] = start + 2000

    def ask():
        if model.is_initialized():
            lo, hi = model.bounds_at(model.last_time_updated + 3, 0.9)
            assert lo <= hi and np.isfinite(model.forecast_at(model.last_time_updated + 3))
            forecasters.ForecastModel.deserialize(model.serialize())
            assert model.parameters["kind"]

    assert run_side_by_side(update, ask, ask) is None
    assert model.is_initialized()


def test_an_exogenous_model_refitted_while_another_thread_forecasts():
    model = native_forecast.ExogenousModel("arimax")
    rng = np.random.default_rng(1)
    X = rng.normal(size=(400, 2))
    y = X @ [1.5, -2.0] + rng.normal(size=400)

    def fit():
        model.update_model(list(y), [list(r) for r in X])

    def ask():
        if model.is_initialized():
            assert np.isfinite(model.forecast_ahead(5, [0.0, 0.0]))
            native_forecast.deserializeAlgorithm(native_forecast.serializeAlgorithm(model))

    assert run_side_by_side(fit, ask, ask) is None


def test_an_observation_builder_read_while_other_threads_add_and_clear():
    builder = e.newBuilder()

    def add():
        for t in range(500):
            builder.add(t, float(t))

    def clear():
        builder.clear()

    def read():
        c = builder.result()
        ticks = c.getTimeTicks()
        assert len(ticks) == c.size() and np.all(np.diff(ticks) >= 0)

    assert run_side_by_side(add, add, clear, read, read) is None


def test_threads_drawing_from_one_observation_iterator_share_every_observation_once():
    # blocks long enough that a thread is still handing out one when another pulls the next
    n, block = 60000, 5000
    collection = e.fromArrays(np.arange(n), np.arange(n, dtype=float))
    iterator = e.Stream.fromCollection(collection, None, False, block).map(e.Expression.id() * 1.0).toObservationStream()
    drawn = [[], []]

    def drain(k):
        for observation in iterator:
            drawn[k].append(observation.getTimeTick())

    threads = [threading.Thread(target=drain, args=(k,), daemon=True) for k in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    assert not any(thread.is_alive() for thread in threads)
    assert sorted(drawn[0] + drawn[1]) == list(range(n))
    for ticks in drawn:  # each thread sees the stream's order
        assert ticks == sorted(ticks)


def _script(body):
    return textwrap.dedent("""
        import faulthandler, queue, threading
        from divevi_ro_zera._native import engine as e
        from divevi_ro_zera.deps.fennex.data_structures.cross_language.native_streams import QueueReader
        faulthandler.dump_traceback_later(20, exit=True)  # a hang of the threads, not a slow import on a busy machine

        class Double:
            def evaluate(self, v):
                return v * 2

        def keyed_queue(n, end=True):
            q = queue.Queue()
            for k in range(n):
                q.put(e.Pair("k%d" % (k % 13), e.Observation(k, float(k))))
            if end:
                q.put(None)
            return q
    """) + textwrap.dedent(body)


def test_two_threads_drain_one_partitioned_stream_without_deadlock():
    # isDone used to wait for the stream's lock with the GIL held, while a poll held that lock and
    # waited for the GIL to call the map back.
    body = """
        for round in range(10):
            s = e.Stream.fromReader(QueueReader(keyed_queue(3000)), True).partition(4, 1).map(Double())
            counts = []

            def drain():
                n = 0
                while True:
                    n += sum(c.size() for _, c in s.poll(1).items())
                    if s.isDone():
                        counts.append(n)
                        return

            threads = [threading.Thread(target=drain) for _ in range(4)]
            [t.start() for t in threads]
            [t.join() for t in threads]
            assert sum(counts) == 3000, counts
        print("drained")
    """
    done = subprocess.run([sys.executable, "-c", _script(body)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0 and done.stdout.strip() == "drained", done.stderr[-2000:]


def test_a_script_may_end_while_partitioned_streams_still_run():
    body = """
        endless = e.Stream.fromReader(QueueReader(keyed_queue(200, end=False)), True).map(Double()).partition(3, 1)
        endless.poll(1)
        also = e.Stream.fromReader(QueueReader(keyed_queue(200, end=False)), True).partition(2, 1).map(Double())
        also.poll(1)
        print("leaving")
    """
    for _ in range(3):
        done = subprocess.run([sys.executable, "-c", _script(body)], capture_output=True, text=True, timeout=60)
        assert done.returncode == 0 and done.stdout.strip() == "leaving", done.stderr[-2000:]
    # Stopped streams count as exhausted.
    parted = e.Stream.fromReader(QueueReader(queue.Queue()), True).partition(2, 1)
    parted.peek()  # starts its threads
    e.stopThreads()
    assert parted.poll(1).size() == 0 and parted.isDone()


def test_exit_is_clean_while_daemon_threads_wait_in_poll():
    body = """
        import time
        waiting = []

        def wait_forever(stream):
            waiting.append(1)
            stream.poll(1)          # nothing ever arrives

        for partitions in (1, 3):
            idle = e.Stream.fromReader(QueueReader(keyed_queue(0, end=False)), True).partition(partitions, 1)
            threading.Thread(target=wait_forever, args=(idle,), daemon=True).start()
            busy = e.Stream.fromReader(QueueReader(keyed_queue(50, end=False)), True).map(Double())
            threading.Thread(target=lambda s=busy.partition(partitions, 1): [s.poll(1) for _ in iter(int, 1)],
                             daemon=True).start()
        while len(waiting) < 2:
            time.sleep(0.01)
        time.sleep(0.05)
        print("leaving")
    """
    for _ in range(6):
        done = subprocess.run([sys.executable, "-c", _script(body)], capture_output=True, text=True, timeout=60)
        assert done.returncode == 0 and done.stdout.strip() == "leaving", (done.returncode, done.stderr[-2000:])
