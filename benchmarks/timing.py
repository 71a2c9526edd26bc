"""Small timing helpers shared by the benchmarks."""
import time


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


def report(label, ours, reference, reference_label):
    print(f"{label:<48} ours {ours * 1e3:9.3f} ms  {reference_label} {reference * 1e3:9.3f} ms  "
          f"ratio {reference / ours:6.2f}x")
