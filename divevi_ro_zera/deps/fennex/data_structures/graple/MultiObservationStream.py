"""An iterator of the (key, observation) pairs of a keyed stream."""


class MultiObservationStream:
    """The (key, observation) pairs of a keyed stream one at a time; a step blocks while none is resolved."""

    def __init__(self, tsc, j_stream):
        self._tsc = tsc
        self._j_stream = j_stream

    def __iter__(self):
        return self

    def __next__(self):
        j_pair = next(self._j_stream)
        observation = self._tsc.grepleik.cast_to_py_if_necessary(j_pair.right())[0]
        return j_pair.left(), observation
