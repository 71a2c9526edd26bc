"""Value types of observation collections built from arrays: time ticks are 64-bit integers,
values 64-bit floats when numeric."""

import numpy as np

TICK = np.dtype(np.int64)
VALUE = np.dtype(np.float64)

__all__ = ["TICK", "VALUE"]
