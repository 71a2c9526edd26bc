"""Arguments that reach native kernels directly: index arrays that another thread rewrites while a
kernel runs without the GIL, and sizes whose arithmetic would overflow. Each case runs in a child
process, so that a crash fails the test instead of ending the test run."""
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from divevi_ro_zera._native import causal, mining, series


def run_child(code, *args, timeout=60):
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *args], capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, f"child ended with {done.returncode}: {done.stderr[-2000:]}"
    return done.stdout


# Each kernel is called over and over while a second thread flips one of its indexes between a
# valid row and 2**40. The kernel may see either value (and refuse 2**40), but must never index
# with a value it did not check.
RACING_CALLS = """
import sys, threading, time
import numpy as np
from divevi_ro_zera._native import mining, series

x = np.zeros((2000, 2000))  # copying it leaves time between a check and a use
mask = np.zeros(len(x), dtype=bool)
index = np.zeros(1, dtype=np.int64)
column = np.zeros(1, dtype=np.int64)
calls = {
    "masking_copy": lambda: mining.masking_copy(x, index, column, -1.0),
    "plant": lambda: series.plant(x, 0, column, index, np.ones(1), np.ones(1), 1, 2.0, 5),
    "mark_within": lambda: mining.mark_within(x, index, 1e300, mask),
}
running = True


def rewrite():
    while running:
        index[0] = 2 ** 40
        index[0] = 0


threading.Thread(target=rewrite, daemon=True).start()
for name in sys.argv[1:]:
    end = time.time() + 0.4
    while time.time() < end:
        try:
            calls[name]()
        except (IndexError, ValueError):
            pass  # the kernel saw 2**40 and refused it
    print(name, flush=True)
running = False
"""


def test_kernels_index_with_the_indexes_they_checked():
    names = ["masking_copy", "plant", "mark_within"]
    assert run_child(RACING_CALLS, *names).split() == names


def test_kernels_that_copy_their_indexes_still_agree_with_numpy():
    rng = np.random.default_rng(0)
    x = rng.normal(size=(30, 4))
    rows, cols = np.array([0, 3, 29]), np.array([1, 0, 3])
    expected = x.copy()
    expected[rows, cols] = -1.0
    np.testing.assert_array_equal(mining.masking_copy(x, rows, cols, -1.0), expected)

    planted, labels = series.plant(x, 0, np.array([2]), np.array([5, 20]), np.array([1.0, -1.0]), np.array([0.5]),
                                   3, 2.0, 5)
    shifted = x.copy()
    shifted[5:8, 2] += 1.0
    shifted[20:23, 2] -= 1.0
    np.testing.assert_allclose(planted, shifted)
    np.testing.assert_array_equal(np.flatnonzero(labels == -1), [5, 6, 7, 20, 21, 22])

    mask = np.zeros(len(x), dtype=bool)
    mining.mark_within(x, np.array([4, 9]), 2.0, mask)
    distances = np.linalg.norm(x[:, None, :] - x[[4, 9]][None, :, :], axis=2)
    np.testing.assert_array_equal(mask, (distances <= 2.0).any(axis=1))

    for bad in (np.array([30]), np.array([-1])):
        with pytest.raises(IndexError):
            mining.mark_within(x, bad, 1.0, np.zeros(len(x), dtype=bool))


@pytest.mark.parametrize("call, message", [
    # 2 * max_lag + 1 overflows: the row check must still refuse, with rows or without.
    ("order_paths(np.zeros((0, 1)), 2 ** 62)", "too few rows for max_lag"),
    ("order_paths(np.zeros((1, 1)), 2 ** 62)", "too few rows for max_lag"),
    ("order_paths(np.zeros((9, 2)), 2 ** 63 - 1)", "too few rows for max_lag"),
    # No degree of freedom; without rows the co-moments of 50 columns once divided by zero.
    ("causal.partial_correlation(np.zeros((0, 52)), 0, 1, list(range(2, 52)))", "more rows than 2 +"),
    ("causal.partial_correlation(np.zeros((0, 42)), 0, 1, list(range(2, 42)))", "more rows than 2 +"),
    ("causal.partial_correlation(np.ones((4, 4)), 0, 1, [2, 3])", "more rows than 2 +"),
])
def test_arguments_only_a_direct_caller_passes_are_refused(call, message):
    out = run_child(f"""
    import numpy as np
    from divevi_ro_zera._native import causal
    from divevi_ro_zera.deps.drelm.time_series.utils.lookback import order_paths
    try:
        {call}
    except ValueError as e:
        print(e)
    """)
    assert message in out


def test_partial_correlation_with_one_degree_of_freedom():
    rng = np.random.default_rng(1)
    data = rng.normal(size=(5, 4))
    pvalue, r, dof = causal.partial_correlation(data, 0, 1, [2, 3])
    assert dof == 1.0 and -1.0 <= r <= 1.0
    # The reference: the correlation of the residuals of x and y regressed on z and a constant.
    design = np.column_stack([np.ones(5), data[:, 2:]])
    residual = [data[:, k] - design @ np.linalg.lstsq(design, data[:, k], rcond=None)[0] for k in (0, 1)]
    assert r == pytest.approx(np.corrcoef(residual)[0, 1], abs=1e-9)
