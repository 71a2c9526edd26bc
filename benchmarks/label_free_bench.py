"""Side-by-side timings of the label-free ratings, the conformal threshold and the forecasting
pipeline against their plain formulations. Prints reference time / our time.

- EM and MV scores of a model on 10^4 rows with 10^4 uniform points, against the per-threshold loops;
- the conformal threshold of 2*10^4 distinct scores, against one quantile per level and one
  comparison of every score with every threshold;
- a windowed linear forecaster on 10^5 rows (fit, then the score of its sliding prediction of the
  test rows), against windows cut with sliding_window_view and a LinearRegression by hand.

Run: .venv/bin/python benchmarks/label_free_bench.py
"""
import pathlib
import sys

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
from sklearn.linear_model import LinearRegression
from sklearn.metrics import auc, mean_absolute_error

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import fastest, report  # noqa: E402

from divevi_ro_zera.deps.drelm.anomaly_detection.svustux import EM_score_parameter, MV_score_parameter  # noqa: E402
from divevi_ro_zera.deps.drelm.anomaly_detection.zasnouk import get_ad_threshold  # noqa: E402
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.pipeline import Forecaster  # noqa: E402


class GaussianScore:
    """Higher near the origin: minus the squared norm of a row."""

    def predict(self, X):
        return -np.einsum("ij,ij->i", X, X)


def loop_em(clf, X, lim_inf, lim_sup, n_features, n_generated, t_max):
    volume_support = (lim_sup - lim_inf).prod()
    t = np.arange(0, 100 / volume_support, 0.01 / volume_support)
    unif = np.random.uniform(lim_inf, lim_sup, size=(n_generated, n_features))
    s_X, s_unif = clf.predict(X), clf.predict(unif)
    EM_t = np.zeros(t.shape[0])
    n_samples = s_X.shape[0]
    EM_t[0] = 1.0
    for u in np.unique(s_X):
        EM_t = np.maximum(EM_t, 1.0 / n_samples * (s_X > u).sum()
                          - t * (s_unif > u).sum() / n_generated * volume_support)
    amax = np.argmax(EM_t <= t_max) + 1
    if amax == 1:
        amax = -1
    return auc(t[:amax], EM_t[:amax])


def loop_mv(clf, X, lim_inf, lim_sup, n_features, n_generated, alpha_min, alpha_max):
    axis_alpha = np.arange(alpha_min, alpha_max, 0.0001)
    volume_support = (lim_sup - lim_inf).prod()
    unif = np.random.uniform(lim_inf, lim_sup, size=(n_generated, n_features))
    s_X, s_unif = clf.predict(X), clf.predict(unif)
    n_samples = s_X.shape[0]
    s_X_argsort = s_X.argsort()
    mass, cpt, u = 0, 0, s_X[s_X_argsort[-1]]
    mv = np.zeros(axis_alpha.shape[0])
    for i in range(axis_alpha.shape[0]):
        while mass < axis_alpha[i]:
            cpt += 1
            u = s_X[s_X_argsort[-cpt]]
            mass = 1.0 / n_samples * cpt
        mv[i] = float((s_unif >= u).sum()) / n_generated * volume_support
    return auc(axis_alpha, mv)


def loop_threshold(train_score, prob):
    levels = np.linspace(0, 1, len(np.unique(train_score)))
    n = train_score.shape[0]
    thresholds = []
    for alpha in levels:
        q = min(np.ceil((n + 1) * ((100 * (1 - alpha)) / 100)) / n, 1)
        thresholds.append(np.quantile(train_score, q, method="higher"))
    thresholds = np.array(thresholds)
    values = []
    for score in train_score:
        flags = score > thresholds
        flags[-1] = True
        values.append(np.min(levels[flags]))
    anomaly_prob = 1 - np.array(values)
    if np.any(anomaly_prob > prob):
        return np.min(train_score[anomaly_prob >= prob])
    return np.max(train_score)


def hand_made_forecaster(series, test, lookback):
    windows = sliding_window_view(series, lookback + 1)
    model = LinearRegression().fit(windows[:, :lookback], windows[:, lookback])
    joined = np.concatenate((series[-lookback:], test))
    prediction = model.predict(sliding_window_view(joined, lookback)[:len(test)])
    return -mean_absolute_error(test, prediction)


def main():
    rng = np.random.default_rng(0)
    X = rng.normal(size=(10_000, 2))
    lim_inf, lim_sup = X.min(axis=0), X.max(axis=0)
    model = GaussianScore()
    em = EM_score_parameter(lim_inf, lim_sup, 2, 10_000, 0.9)
    mv = MV_score_parameter(lim_inf, lim_sup, 2, 10_000, 0.9, 0.999)
    np.random.seed(0)
    assert em(model, X) == (np.random.seed(0) or loop_em(model, X, lim_inf, lim_sup, 2, 10_000, 0.9))
    np.random.seed(0)
    assert mv(model, X) == (np.random.seed(0) or loop_mv(model, X, lim_inf, lim_sup, 2, 10_000, 0.9, 0.999))
    report("EM score, 1e4 rows, 1e4 uniform points", fastest(lambda: em(model, X)),
           fastest(lambda: loop_em(model, X, lim_inf, lim_sup, 2, 10_000, 0.9), repeat=1),
           against="per-threshold numpy loop")
    report("MV score, 1e4 rows, 1e4 uniform points", fastest(lambda: mv(model, X)),
           fastest(lambda: loop_mv(model, X, lim_inf, lim_sup, 2, 10_000, 0.9, 0.999), repeat=1),
           against="descending numpy walk")

    scores = rng.gamma(2.0, size=20_000)
    assert get_ad_threshold(scores, 0.99) == loop_threshold(scores, 0.99)
    report("conformal threshold, 2e4 distinct scores", fastest(lambda: get_ad_threshold(scores, 0.99)),
           fastest(lambda: loop_threshold(scores, 0.99), repeat=1),
           against="quantile per level, comparison per score")

    series = np.cumsum(rng.normal(size=100_000)) + 0.01 * np.arange(100_000)
    train, test = series[:90_000], series[90_000:]
    lookback = 8

    def ours():
        f = Forecaster([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0],
                       target_columns=[0], lookback_win=lookback, pred_win=1, store_lookback_history=True)
        f.fit(train.reshape(-1, 1))
        return f.score(test.reshape(-1, 1))   # the sliding prediction of the test rows, then its error

    assert abs(ours() - hand_made_forecaster(train, test, lookback)) < 1e-9
    report("Forecaster fit + sliding-prediction score, 1e5 rows", fastest(ours),
           fastest(lambda: hand_made_forecaster(train, test, lookback)),
           against="sliding_window_view + LinearRegression")


if __name__ == "__main__":
    main()
