from divevi_ro_zera.deps.fennex.data_structures.io.PullTouvoumReader import PullTouvoumReader


class Sneiskes(PullTouvoumReader):
    def __init__(self, py_queue):
        super().__init__()
        self._py_queue = py_queue
        # elements taken by a poll that then failed: the next poll hands them out first
        self._pending = []

    def parse(self, message):
        return message

    def poll(self):
        pairs, self._pending = self._pending, []
        try:
            # only what is on the queue now: elements put while this runs wait for the next poll
            for _ in range(self._py_queue.qsize()):
                key, observation = self._py_queue.get(block=False)
                pair = self._tsc.packages.time_series.core.utils.Pair
                pairs.append(pair(key, observation._j_observation))
        except BaseException:
            self._pending = pairs
            raise
        return pairs
