"""Noise augmentor: seeded Gaussian, Laplace or uniform noise, additive
(optionally scaled by each column's range) or multiplicative, on chosen
columns of a series."""

import numpy as np

from ._base import BaseAugmentor, apply_columnwise, legacy_generator
from divevi_ro_zera.deps.drelm.utils._columns import joined_columns

__all__ = ["Noise", "_augment_noise", "_add_noise"]

# Half-width of the uniform draw of mean 0 and variance 1: the square root of 3.
_UNIFORM_HALF_WIDTH = 1.7320508075688772


def _generator(seed):
    """A new generator seeded with ``seed``; None gives it fresh entropy."""
    if seed is None:
        return np.random.RandomState()
    return legacy_generator(seed)


def _per_point(value, n, rs):
    """``n`` values of a location or scale setting: a number repeated, a
    tuple (low, high) drawn uniformly, or elements of a sequence drawn with
    replacement."""
    if isinstance(value, (float, int)):
        return np.ones(n) * value
    if isinstance(value, tuple):
        return rs.uniform(value[0], value[1], n)
    return rs.choice(value, n)


def _add_noise(x, distr, seed, loc, scale, kind, normalize):
    """Return the noisy values of the block ``x`` (N rows, T columns).

    A generator seeded with ``seed`` draws, in this order, the per-row
    locations (unless ``loc`` is a number), the per-row scales (unless
    ``scale`` is a number) and N x T standard draws ("gaussian", "laplace",
    otherwise uniform with mean 0 and variance 1). The noise of row i is
    draw * scale[i] + loc[i]; "additive" adds it (times each column's range
    when ``normalize``), any other kind multiplies by (1 + noise).
    """
    n, t = x.shape
    rs = _generator(seed)
    if distr == "gaussian":
        def draw(size):
            return rs.normal(0.0, 1.0, size)
    elif distr == "laplace":
        def draw(size):
            return rs.laplace(0.0, 1.0, size)
    else:
        def draw(size):
            return rs.uniform(-_UNIFORM_HALF_WIDTH, _UNIFORM_HALF_WIDTH, size)
    locs = _per_point(loc, n, rs)
    scales = _per_point(scale, n, rs)
    noise = draw((n, t)) * scales.reshape(n, 1) + locs.reshape(n, 1)
    if kind == "additive":
        if normalize:
            return x + noise * (np.max(x, axis=0, keepdims=True) - np.min(x, axis=0, keepdims=True))
        return x + noise
    return x * (1.0 + noise)


def _augment_noise(x, distr, loc, scale, kind, normalize, seed, repeats, prob):
    """Return the column ``x`` (n values) repeated ``repeats`` times per
    value, each copy receiving noise with probability ``prob``.

    The selection is drawn from a generator seeded with ``seed``; the noise
    of the selected values comes from :func:`_add_noise` with the same seed.
    """
    x = x.reshape(-1, 1)
    n = x.shape[0]
    rs = _generator(seed)
    selected = rs.uniform(size=repeats * n) <= prob
    if repeats > 1:
        work = np.repeat(x.copy(), repeats, axis=0)
    else:
        work = x.copy()
    if selected.any():
        work[selected, :] = _add_noise(work[selected, :], distr, seed, loc, scale, kind, normalize)
    return work.reshape(-1)


class Noise(BaseAugmentor):
    """Class for Noise augmentor

    Adds random noise to the feature and target columns of a series.

    Parameters:
        feature_columns (list of int): column positions to perturb.
        target_columns (list of int): further column positions to perturb.
        loc: location of the noise per point: a number, a tuple (low, high)
            drawn uniformly per point, or a sequence whose elements are drawn
            per point.
        scale: multiplier of the standard draw per point, in the same forms.
        distr (str): "gaussian", "laplace", or anything else for the uniform
            draw on plus or minus the square root of 3.
        kind (str): "additive", or anything else for multiplicative noise.
        normalize (bool): additive noise is scaled by the range of the
            values that receive it.
        repeats (int): copies of every point made by the column function.
        prob (float): probability that a point receives noise.
        seed (int or None): seed of the generators; every column restarts
            from it, so all columns share one selection and one stream of
            draws. None gives fresh entropy on every call.
    """

    def __init__(
        self,
        feature_columns=[0],
        target_columns=[0],
        loc=0.0,
        scale=0.1,
        distr="gaussian",
        kind="additive",
        normalize=True,
        repeats=1,
        prob=1.0,
        seed=1,
    ):
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.loc = loc
        self.scale = scale
        self.distr = distr
        self.kind = kind
        self.normalize = normalize
        self.repeats = repeats
        self.prob = prob
        self.seed = seed
        BaseAugmentor.__init__(self)

    def transform(self, X):
        """Return a copy of ``X`` with noise in the selected columns."""
        return apply_columnwise(
            X,
            joined_columns(self.feature_columns, self.target_columns),
            _augment_noise,
            self.distr,
            self.loc,
            self.scale,
            self.kind,
            self.normalize,
            self.seed,
            self.repeats,
            self.prob,
            owner=type(self).__name__,
        )
