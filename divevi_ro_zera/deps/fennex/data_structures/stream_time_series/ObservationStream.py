"""An iterator of the single observations of a stream."""


class ObservationStream:
    """The observations of a stream one at a time; a step blocks while none is resolved."""

    def __init__(self, tsc, j_stream):
        self._tsc = tsc
        self._j_stream = j_stream

    def __iter__(self):
        return self

    def __next__(self):
        j_observation = next(self._j_stream)
        return self._tsc.grepleik.cast_to_py_if_necessary(j_observation)[0]
