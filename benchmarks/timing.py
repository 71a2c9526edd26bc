"""Timing and reporting shared by the benchmarks.

Every comparison prints one line through :func:`report`:

    label  ours X ms  reference Y ms  ratio Zx

where the ratio is the reference's time over ours (above 1: the library is faster).
"""
import time
import timeit


def best_of(fn, repeat=7, min_time=0.05):
    """Best time per call in seconds over `repeat` rounds of at least `min_time` each."""
    fn()  # warm up
    best = float("inf")
    for _ in range(repeat):
        calls, start = 0, time.perf_counter()
        while True:
            fn()
            calls += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_time:
                break
        best = min(best, elapsed / calls)
    return best


def fastest(fn, repeat=3, number=1):
    """Shortest time per call in seconds over `repeat` runs of `number` calls each, no warm-up."""
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def timed(fn, repeat=1):
    """(shortest time in seconds over `repeat` calls, the last call's result)."""
    best, result = float("inf"), None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def report(label, ours, reference, against=None, width=48, agreement=None, unit="ms"):
    """Prints the times of the library (`ours`) and of the reference, in seconds, as one line
    in milliseconds (or microseconds, `unit` "us"); `against` names the reference where the
    label does not; `agreement` says how the results compare (see :func:`agreement`)."""
    scale = 1e6 if unit == "us" else 1e3
    line = (f"{label:<{width}}  ours {ours * scale:10.3f} {unit}  reference {reference * scale:10.3f} {unit}  "
            f"ratio {reference / ours:7.2f}x")
    if against is not None:
        line = f"{line}  ({against})"
    print(line if agreement is None else f"{line}  [{agreement}]")


def agreement(ours, reference, rtol=1e-9, atol=1e-12):
    """A short text comparing two arrays of results: how many agree within the tolerance."""
    import numpy as np

    ours, reference = np.asarray(ours, dtype=float), np.asarray(reference, dtype=float)
    if ours.shape != reference.shape:
        return f"shapes differ {ours.shape} / {reference.shape}"
    close = np.isclose(ours, reference, rtol=rtol, atol=atol, equal_nan=True)
    finite = np.isfinite(ours) & np.isfinite(reference)
    scale = np.maximum(np.abs(reference), atol)
    worst = float(np.max(np.abs(ours - reference)[finite] / scale[finite])) if finite.any() else 0.0
    return f"{close.sum()}/{close.size} equal, max rel diff {worst:.1e}"


def compare(label, ours, reference, repeat=3, against=None):
    """Times both callables with :func:`fastest` and reports them."""
    report(label, fastest(ours, repeat), fastest(reference, repeat), against)
