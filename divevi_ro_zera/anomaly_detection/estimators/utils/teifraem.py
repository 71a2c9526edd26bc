"""Perturbed copies of a series: jitter, noise and trend outliers, with a
seed that changes from one repetition to the next."""

from divevi_ro_zera.deps.brevane_ts.blocks.augmentors.breiki import TrendOutlier
from divevi_ro_zera.deps.brevane_ts.blocks.augmentors.mougok import Noise
from divevi_ro_zera.deps.brevane_ts.blocks.augmentors.stisaek import Jitter

__all__ = ["get_perturbed_data"]


def get_perturbed_data(x, feature_columns, target_columns, repeatations=1, random_state=5):
    """Return 3 x ``repeatations`` perturbed copies of the two-dimensional
    series ``x``: per repetition i, the ``Jitter``, ``Noise`` and
    ``TrendOutlier`` copies, each seeded with ``random_state`` + i and
    perturbing the columns of ``feature_columns`` and ``target_columns``.
    ``x`` is left unchanged."""
    copies = []
    for i in range(repeatations):
        for augmentor in (Jitter, Noise, TrendOutlier):
            seed = random_state + i
            if augmentor == Noise:
                block = augmentor(feature_columns=feature_columns, target_columns=target_columns, seed=seed)
            else:
                block = augmentor(feature_columns=feature_columns, target_columns=target_columns, random_state=seed)
            copies.append(block.fit(x).transform(x))
    return copies
