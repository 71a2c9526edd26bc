"""Value transforms of the feature-function module: the variance-stabilising
transforms (Box-Cox, logit, Anscombe, Fisher) and the difference,
quantisation and cumulative transforms.

Each transform starts with the input template of :mod:`._frame` and returns a
new array, or NaN for an empty series (``cumsum`` returns 0 instead).
"""

from ._frame import defined_names, np, pd, sp, LEPS, prepare_input


# Rows of the value-by-edge distance table that ``quantize`` builds at once.
_QUANTIZE_BLOCK = 1 << 14


def cumsum(x, ignore_nan=True):
    """
    Computes cumulative sum.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return 0
    return np.cumsum(x, axis=0)


def quantize(x, quantiles=50, ignore_nan=True):
    """
    Computes the code of the nearest quantile for each value.

    Parameters:
        x (numpy array, required): array of numbers.
        quantiles (int, optional): number of quantile codes.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    sig = pd.Series(x)
    codes = range(quantiles)
    if len(codes) == 0:
        raise ValueError("min() arg is an empty sequence")
    levels = [code / quantiles for code in codes]
    out = np.empty(len(sig), dtype=np.int64)
    with np.errstate(all="ignore"):
        edges = np.asarray(sig.quantile(levels), dtype=np.float64)
        values = sig.to_numpy(dtype=np.float64)
        for start in range(0, len(values), _QUANTIZE_BLOCK):
            block = values[start:start + _QUANTIZE_BLOCK]
            distances = np.abs(edges[np.newaxis, :] - block[:, np.newaxis])
            first_undefined = np.isnan(distances[:, 0])
            # Ties go to the smallest code; a distance that is not a number
            # never wins, and when the first one is not a number the first
            # code stays.
            distances[np.isnan(distances)] = np.inf
            chosen = np.argmin(distances, axis=1)
            chosen[first_undefined] = 0
            out[start:start + len(block)] = chosen
    return out


def box_cox(x, i_lambda=1, ignore_nan=True):
    """
    Computes Box-Cox transformation.

    Parameters:
        x (numpy array, required): array of numbers.
        i_lambda (float, optional): exponent of the transformation.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    with np.errstate(all="ignore"):
        values = x.astype(np.float64)
        logs = np.log(np.where(LEPS > values, LEPS, values))
        if abs(i_lambda) <= 0.01:
            return logs
        return (np.exp(logs * i_lambda) - 1) / i_lambda


def differencing(x, ignore_nan=True):
    """
    Computes first order differences.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    with np.errstate(all="ignore"):
        return np.diff(x)


def relative_differencing(x, ignore_nan=True):
    """
    Computes relative differences.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    with np.errstate(all="ignore"):
        values = x.astype(np.float64)
        guarded = np.where(np.abs(values) > LEPS, values, LEPS)
        rate = np.empty(len(guarded), dtype=np.float64)
        rate[0] = 0.0
        rate[1:] = (guarded[1:] - guarded[:-1]) / guarded[:-1]
        return np.clip(rate, -1.0e8, 1.0e8)


def logit(x, ignore_nan=True):
    """
    Computes logit transformation.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    with np.errstate(all="ignore"):
        return sp.logit(x)


def ans_combe(x, ignore_nan=True):
    """
    Computes Anscombe transformation.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    M_CONSTANT = 3.0 / 8.0
    with np.errstate(all="ignore"):
        return 2 * np.sqrt(x.astype(np.float64) + M_CONSTANT)


def fisher(x, ignore_nan=True):
    """
    Computes Fisher transformation.

    Parameters:
        x (numpy array, required): array of numbers.
        ignore_nan (boolean, optional): if True, then NaN are ignored.

    Return:
        numpy array.
    """
    x = prepare_input(x, ignore_nan)
    if len(x) < 1:
        return np.nan
    EPS = 1e-8
    with np.errstate(all="ignore"):
        return np.arctanh(np.clip(x.astype(np.float64), EPS - 1, 1 - EPS))


__all__ = defined_names(globals())
