"""Labels from z-scores, shared by the neighbour anomaly models."""


def zscore_labels(z, threshold):
    """Rewrites the float array `z` in place and returns it: 1.0 where |z| is below `threshold`
    or z is exactly 0, -1.0 where |z| is at or above it (infinities included); NaN stays NaN.

    The four masked assignments run in this order, each on the result of the last."""
    z[abs(z) < threshold] = 0
    z[abs(z) > 0] = 1
    z[z == 1] = -1
    z[z == 0] = 1
    return z
