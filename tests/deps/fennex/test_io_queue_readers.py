"""Queue-backed stream readers: everything on the queue now, in engine form, without waiting."""
import queue
import threading

import pytest

from divevi_ro_zera.deps.fennex.data_structures.io.Doutan import Doutan
from divevi_ro_zera.deps.fennex.data_structures.io.PullSnolaelReader import PullSnolaelReader
from divevi_ro_zera.deps.fennex.data_structures.io.PullTouvoumReader import PullTouvoumReader
from divevi_ro_zera.deps.fennex.data_structures.io.Sneiskes import Sneiskes
from divevi_ro_zera.deps.fennex.data_structures.observations.Observation import Observation


def _filled(*items):
    q = queue.Queue()
    for item in items:
        q.put(item)
    return q


def test_classes_and_docs():
    assert issubclass(Doutan, PullSnolaelReader) and issubclass(Sneiskes, PullTouvoumReader)
    assert Doutan.__doc__.strip() == "Python Queue-based SnolaelReader" and Doutan.__doc__ != Doutan.__doc__.strip()
    assert Sneiskes.__doc__ is None
    assert type(Doutan) is type(PullSnolaelReader)


def test_empty_queue_gives_an_empty_list_at_once(tsc):
    for reader in (Doutan(queue.Queue()), Sneiskes(queue.Queue())):
        assert reader.poll() == [] and reader._read() == []


def test_doutan_hands_out_the_engine_twins_in_put_order(tsc):
    obs = [Observation(tsc, t, float(t)) for t in (3, 1, 2)]
    q = _filled(*obs)
    reader = Doutan(py_queue=q)
    out = reader._read()
    assert [o for o in out] == [o._j_observation for o in obs]
    assert all(a is b._j_observation for a, b in zip(out, obs))
    assert q.empty() and reader.poll() == []


def test_sneiskes_makes_engine_pairs_key_first(tsc):
    obs = Observation(tsc, 5, "v")
    for element in (("k", obs), ["k", obs]):
        (pair,) = Sneiskes(_filled(element)).poll()
        assert isinstance(pair, tsc.packages.time_series.core.utils.Pair)
        assert pair.left() == "k" and pair.right() == obs._j_observation
    keys = [p.left() for p in Sneiskes(_filled((1, obs), (None, obs), ((2, 3), obs))).poll()]
    assert keys[:2] == [1, None]


def test_parse_returns_the_message_itself(tsc):
    message = object()
    for reader in (Doutan(queue.Queue()), Sneiskes(queue.Queue())):
        assert reader.parse(message) is message and reader._parse(message) is message
        assert reader.parse(None) is None


def test_constructor_needs_the_queue():
    with pytest.raises(TypeError):
        Doutan()


@pytest.mark.parametrize(
    "make, bad, error",
    [
        (Doutan, object(), AttributeError),
        (Sneiskes, ("k", object()), AttributeError),
        (Sneiskes, ("k", None, "extra"), ValueError),
    ],
)
def test_failing_element_raises_and_earlier_elements_are_not_lost(tsc, make, bad, error):
    good = [Observation(tsc, t, 1.0) for t in (1, 2)]
    later = Observation(tsc, 3, 1.0)
    wrap = (lambda o: o) if make is Doutan else (lambda o: ("k", o))
    q = _filled(wrap(good[0]), wrap(good[1]), bad, wrap(later))
    reader = make(q)
    with pytest.raises(error):
        reader.poll()
    # what the failed call had taken comes first in the next one; the bad element is dropped
    taken = reader.poll()
    twins = [x if make is Doutan else x.right() for x in taken]
    assert twins == [good[0]._j_observation, good[1]._j_observation, later._j_observation]
    assert reader.poll() == []


def test_elements_put_during_a_poll_wait_for_the_next(tsc):
    class Growing(queue.Queue):
        def get(self, block=True, timeout=None):
            item = super().get(block, timeout)
            if item.time_tick < 3:
                self.put(Observation(tsc, item.time_tick + 10, 0.0))
            return item

    q = Growing()
    for t in (1, 2):
        q.put(Observation(tsc, t, 0.0))
    reader = Doutan(q)
    assert [o.getTimeTick() for o in reader.poll()] == [1, 2]
    assert [o.getTimeTick() for o in reader.poll()] == [11, 12]


def test_a_second_consumer_surfaces_as_queue_empty(tsc):
    class Stolen(queue.Queue):
        """Counts one element that another consumer takes, once."""

        stolen = False

        def qsize(self):
            extra = 0 if self.stolen else 1
            self.stolen = True
            return super().qsize() + extra

    q = Stolen()
    q.put(Observation(tsc, 1, 0.0))
    reader = Doutan(q)
    with pytest.raises(queue.Empty):
        reader.poll()
    assert [o.getTimeTick() for o in reader.poll()] == [1]


def test_producers_on_other_threads(tsc):
    q = queue.Queue()
    reader = Doutan(q)

    def produce(base):
        for i in range(200):
            q.put(Observation(tsc, base + i, float(i)))

    threads = [threading.Thread(target=produce, args=(k * 1000,)) for k in range(4)]
    seen = []
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        seen.extend(reader.poll())
    for t in threads:
        t.join()
    seen.extend(reader.poll())
    assert sorted(o.getTimeTick() for o in seen) == sorted(k * 1000 + i for k in range(4) for i in range(200))
