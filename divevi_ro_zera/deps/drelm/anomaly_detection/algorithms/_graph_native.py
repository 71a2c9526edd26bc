"""Calls into the native precision solvers under numpy's floating-point error state.

The kernels of `divevi_ro_zera._native.graph` record the IEEE flags that their arithmetic
raises (divide by zero, overflow, underflow, invalid value) and stop early once a flag that
numpy is set to raise comes up. `call` then does what numpy does for its own arithmetic:
`raise` gives `FloatingPointError`, `warn` a `RuntimeWarning`, `print`, `call` and `log` go
to numpy's error handlers and `ignore` does nothing. Lines a kernel has for standard output
are printed first, in their order, and a failed factorisation, inversion or line search
raises numpy's `LinAlgError` last.
"""
import warnings

import numpy as np

from divevi_ro_zera._native import graph as native

# numpy's flag bits, state keys and message texts, in the order numpy reports them.
_KINDS = ((1, "divide", "divide by zero"), (2, "over", "overflow"), (4, "under", "underflow"),
          (8, "invalid", "invalid value"))


def _stop_mask(state):
    return sum(bit for bit, key, _ in _KINDS if state[key] == "raise")


def _report(flags, state, where):
    for bit, key, text in _KINDS:
        if not flags & bit:
            continue
        mode, message = state[key], f"{text} encountered in {where}"
        if mode == "raise":
            raise FloatingPointError(message)
        if mode == "warn":
            warnings.warn(message, RuntimeWarning, stacklevel=4)
        elif mode == "print":
            print(f"Warning: {message}")
        elif mode == "call":
            np.geterrcall()(text, bit)
        elif mode == "log":
            np.geterrcall().write(f"Warning: {message}\n")


def call(kernel, *args, where):
    """Runs `native.<kernel>(*args, stop_mask)` and returns its value."""
    state = np.geterr()
    value, flags, lines, error = getattr(native, kernel)(*args, _stop_mask(state))
    for line in lines:
        print(line)
    _report(flags, state, where)
    if error is not None:
        raise np.linalg.LinAlgError(error)
    return value
