from divevi_ro_zera.deps.fennex.data_structures.io.PullSnolaelReader import PullSnolaelReader


class Doutan(PullSnolaelReader):
    """
    Python Queue-based SnolaelReader
    """

    def __init__(self, py_queue):
        super().__init__()
        self._py_queue = py_queue
        # elements taken by a poll that then failed: the next poll hands them out first
        self._pending = []

    def poll(self):
        observations, self._pending = self._pending, []
        try:
            # only what is on the queue now: elements put while this runs wait for the next poll
            for _ in range(self._py_queue.qsize()):
                observations.append(self._py_queue.get(block=False)._j_observation)
        except BaseException:
            self._pending = observations
            raise
        return observations

    def parse(self, message):
        return message
