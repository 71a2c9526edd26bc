"""Post-processing of anomaly scores: the scoring methods of the anomaly pipelines.

Each function reads a column of anomaly scores in time order (a vector, or a
table with one column per score kind; larger means more anomalous) and turns
it into a statistic per row with a threshold per row: a statistic above its
threshold is an anomaly. The statistic of row t reads rows up to t only, so a
longer series never changes the statistics of its earlier rows, and a missing
score (the leading rows that end no window) gives NaN and stays out of every
reference. The work runs in the native core (``divevi_ro_zera._native.anomaly``).

- ``chi_square_score``: each score standardised against the scores before it;
  the mean square over the last ``observation_window`` rows, against the
  chi-square critical value that matches ``scoring_threshold`` read as the
  squared deviation of one score (10, the default, is a tail of about 0.16 %).
- ``q_score``: -log10 of the normal tail probability of the standardised scores
  of the last ``observation_window`` rows taken together, against
  -log10(``scoring_threshold``), a tail probability (say 1e-5).
- ``window_score``: the score in deviations from the ``observation_window``
  scores before it, against ``scoring_threshold`` deviations (say 4).
- ``adaptive_window_score``: as ``window_score``, but every score enters the
  window clipped to ``scoring_threshold`` deviations of the window it met, so a
  spike hardly shifts the reference while a lasting change is followed.
- ``contextual_score``: the segments of rows whose mean standardised score over
  the last ``observation_window`` rows lies above ``scoring_threshold``
  deviations, as records (first row, last row, largest mean); none on a quiet
  series.

The four threshold-yielding functions return (statistics, thresholds), both
shaped like the scores.
"""

import numbers

import numpy as np

from divevi_ro_zera._native import anomaly as _native

__all__ = ["chi_square_score", "q_score", "window_score", "adaptive_window_score", "contextual_score"]


def _scores(anomaly_score):
    values = np.asarray(anomaly_score, dtype=np.float64)
    if values.ndim not in (1, 2):
        raise ValueError(f"anomaly scores must be one- or two-dimensional, got {values.ndim} dimensions")
    return values


def _window(observation_window):
    if isinstance(observation_window, bool) or not isinstance(observation_window, numbers.Integral):
        raise TypeError(f"observation_window must be an integer, got {observation_window!r}")
    if observation_window < 1:
        raise ValueError(f"observation_window must be at least 1, got {observation_window}")
    return int(observation_window)


def _number(scoring_threshold):
    if isinstance(scoring_threshold, bool) or not isinstance(scoring_threshold, numbers.Real) \
            or np.isnan(scoring_threshold):
        raise ValueError(f"scoring_threshold must be a number, got {scoring_threshold!r}")
    return float(scoring_threshold)


def chi_square_score(anomaly_score, observation_window=10, scoring_threshold=10):
    """(mean squared standardised score over the last ``observation_window`` rows, its critical value).

    ``scoring_threshold`` is the squared deviation of a single score that counts as anomalous;
    over k scores the critical mean square has the same chi-square tail probability.
    """
    return _native.chi_square_scores(_scores(anomaly_score), _window(observation_window),
                                     _number(scoring_threshold))


def q_score(anomaly_score, observation_window=10, scoring_threshold=1e-5):
    """(-log10 of the normal tail probability of the last ``observation_window`` standardised
    scores together, -log10(``scoring_threshold``)); ``scoring_threshold`` is a tail probability."""
    tail = _number(scoring_threshold)
    if not 0.0 < tail <= 1.0:
        raise ValueError(f"scoring_threshold of the Q-Score is a tail probability in (0, 1], got {tail}")
    return _native.q_scores(_scores(anomaly_score), _window(observation_window), tail)


def window_score(anomaly_score, observation_window=10, scoring_threshold=4):
    """(score in deviations from the ``observation_window`` scores before it, ``scoring_threshold``)."""
    return _native.sliding_window_scores(_scores(anomaly_score), _window(observation_window),
                                         _number(scoring_threshold))


def adaptive_window_score(anomaly_score, observation_window=10, scoring_threshold=4):
    """As ``window_score``, with every score entering the window clipped to ``scoring_threshold``
    deviations of the window it met; ``scoring_threshold`` must be positive."""
    deviations = _number(scoring_threshold)
    if not deviations > 0:
        raise ValueError(f"scoring_threshold of the adaptive window must be positive, got {deviations}")
    return _native.adaptive_window_scores(_scores(anomaly_score), _window(observation_window), deviations)


def contextual_score(anomaly_score, observation_window=None, scoring_threshold=3):
    """Anomalous segments as a list of records (first row, last row, score), rows counted in the
    scores given: maximal runs of rows whose mean standardised score over the last
    ``observation_window`` rows (one row when None; the largest over columns) lies above
    ``scoring_threshold`` deviations, scored by the largest such mean of the run."""
    window = 1 if observation_window is None else _window(observation_window)
    deviations = _number(scoring_threshold)
    if deviations < 0:
        raise ValueError(f"scoring_threshold of the contextual segments must not be negative, got {deviations}")
    return _native.contextual_segments(_scores(anomaly_score), window, deviations)
