"""Host wrapper of an engine prediction."""


class Prediction:
    """A prediction made by the engine, held in ``_j_prediction``."""

    def __init__(self, tsc, j_prediction):
        self._tsc = tsc
        self._j_prediction = j_prediction

    def __repr__(self):
        return f"Prediction({self._j_prediction})"
