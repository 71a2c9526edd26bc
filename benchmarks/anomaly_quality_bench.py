"""Detection quality of the window anomaly pipelines beside a rolling z-score.

Data: a seasonal series (period 24, Gaussian noise) whose second half carries injected anomalies of
one kind each: spikes, level shifts (40 rows up by two amplitudes) and variance changes (40 rows of
four times the noise); and statsmodels' Nile flows, whose level drops in 1898 (the event: 1898-1907).
Every pipeline is trained on the clean first part and scores the rest as its continuation
("sliding" with the stored history).

Methods: window pipelines from ``get_windowad_anomaly_estimator`` ("IsolationForest",
"NearestNeighbor", "MinCovDet"), each scored with "iid" (raw window scores; labels above the
largest training score), "Chi-Square" and "std_label"; the baseline is a rolling z-score over
the previous 50 rows, |z| > 3.

Prediction-residual pipelines: ``PredAD`` over a linear autoregression of the series (lookback one
period), scored with "Sliding-Window", "Chi-Square" and "std_label", and ``DeepAD`` over two such
autoregressions (lookbacks of half a period and a period), beside the same baseline (ROC AUC of the
scores the labels come from: the post-processed ones, or the squared residuals for "std_label").

Scores: ROC AUC of the scores against the anomalous rows, and event F1: a true event is found when
a flagged row falls in it (recall), a run of flagged rows is right when it meets a true event
(precision).

Multichannel part: three correlated channels (one smooth common factor, each channel its own
loading and noise) whose second half carries spikes (one channel, one row), level shifts (one
channel, 40 rows) or relationship breaks (60 rows in which the third channel follows the factor
with the opposite sign: its own distribution is kept, its dependence on the others is not).
Compared: the reconstruction pipeline (``ReconstructAD``: flattened windows of 16 rows
reconstructed by principal components) and the relationship pipeline (``RelationshipAD`` with the
covariate prediction model ``Keipraes``), each with raw scores ("iid", flags above the largest
training score) and one post-processed or threshold method, beside a rolling z-score per channel
(the largest |z| over the channels, |z| > 3).

Run: .venv/bin/python benchmarks/anomaly_quality_bench.py
"""
import warnings

import numpy as np
import statsmodels.api as sm
from sklearn.base import BaseEstimator
from sklearn.decomposition import PCA
from sklearn.linear_model import LinearRegression
from sklearn.metrics import roc_auc_score

from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.Keipraes import Keipraes
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.time_series.pipeline import DeepAD, PredAD, ReconstructAD, RelationshipAD
from divevi_ro_zera.deps.drelm.time_series.utils.keskein import get_windowad_anomaly_estimator

PERIOD, TRAIN, TEST = 24, 1500, 1500
DETECTORS = ("IsolationForest", "NearestNeighbor", "MinCovDet")
METHODS = (("iid", 10), ("Chi-Square", 10), ("std_label", 3))


def seasonal(kind, seed=0):
    rng = np.random.default_rng(seed)
    n = TRAIN + TEST
    t = np.arange(n)
    x = np.sin(2 * np.pi * t / PERIOD) + 0.5 * np.sin(2 * np.pi * t / (PERIOD / 2)) + 0.25 * rng.normal(size=n)
    labels = np.zeros(n, dtype=bool)
    events = []
    starts = TRAIN + 100 + np.arange(12 if kind == "spikes" else 6) * (220 if kind != "spikes" else 110)
    for start in starts:
        if kind == "spikes":
            x[start] += rng.choice([-1, 1]) * rng.uniform(2.0, 3.0)
            stop = start + 1
        elif kind == "shifts":
            stop = start + 40
            x[start:stop] += 2.0
        else:
            stop = start + 40
            x[start:stop] += 0.75 * rng.normal(size=stop - start)
        labels[start:stop] = True
        events.append((start - TRAIN, stop - TRAIN))
    return x.reshape(-1, 1), labels[TRAIN:], events, TRAIN


def nile():
    data = sm.datasets.nile.load_pandas().data
    x = data["volume"].to_numpy(dtype=float).reshape(-1, 1)
    years = data["year"].to_numpy().astype(int)
    train = int(np.flatnonzero(years == 1898)[0])
    labels = (years >= 1898) & (years <= 1907)
    return x, labels[train:], [(0, 10)], train


def event_f1(flags, events):
    flags = np.asarray(flags, dtype=bool)
    found = sum(flags[a:b].any() for a, b in events)
    runs, start = [], None
    for i, f in enumerate(np.r_[flags, False]):
        if f and start is None:
            start = i
        elif not f and start is not None:
            runs.append((start, i))
            start = None
    right = sum(any(a < e and s < b for s, e in events) for a, b in runs)
    recall = found / len(events)
    precision = right / len(runs) if runs else 0.0
    return 0.0 if precision + recall == 0 else 2 * precision * recall / (precision + recall)


def rolling_z(x, train, window=50):
    values = x[:, 0]
    z = np.zeros(len(values) - train)
    for i, t in enumerate(range(train, len(values))):
        past = values[max(0, t - window):t]
        z[i] = abs(values[t] - past.mean()) / past.std()
    return z, z > 3


def auc(labels, scores):
    scores = np.nan_to_num(np.asarray(scores, dtype=float).ravel(), nan=np.nanmin(scores))
    return roc_auc_score(labels, scores)


def baseline_rows(x, labels, events, train):
    """Prints the table head and the rolling z-score's row; returns its (ROC AUC, event F1)."""
    print(f"  {'method':<34} {'ROC AUC':>8} {'event F1':>9}")
    z, flags = rolling_z(x, train)
    baseline = (auc(labels, z), event_f1(flags, events))
    print(f"  {'rolling z-score (50, |z| > 3)':<34} {baseline[0]:8.3f} {baseline[1]:9.3f}")
    return baseline


def evaluate(name, x, labels, events, train, lookback):
    print(f"\n{name}: {len(events)} events, {labels.sum()} anomalous of {labels.size} scored rows")
    baseline = baseline_rows(x, labels, events, train)
    best = (0.0, 0.0)
    for detector in DETECTORS:
        pipeline = get_windowad_anomaly_estimator(detector, lookback_win=lookback, target_columns=[0], time_column=-1,
                                                  scoring_method="iid", observation_window=10, scoring_threshold=10,
                                                  store_lookback_history=True)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pipeline.fit(x[:train])
            for method, threshold in METHODS:
                pipeline.set_anomaly_scoring_params(method, threshold)
                if method == "Chi-Square":
                    scores, _ = pipeline.anomaly_score(x[train:], return_threshold=True, prediction_type="sliding")
                else:
                    scores = pipeline.anomaly_score(x[train:], prediction_type="sliding")
                if method == "iid":
                    flags = np.ravel(scores) > np.nanmax(pipeline.training_error_)
                else:
                    flags = np.ravel(pipeline.predict(x[train:], prediction_type="sliding")) == -1
                result = (auc(labels, scores), event_f1(flags, events))
                best = max(best, result, key=lambda r: r[1])
                print(f"  {detector + ' / ' + method:<34} {result[0]:8.3f} {result[1]:9.3f}")
    verdict = "at or above" if best[1] >= baseline[1] else "below"
    print(f"  best window pipeline event F1 {best[1]:.3f}: {verdict} the baseline's {baseline[1]:.3f}")


PREDICTION_METHODS = (("Sliding-Window", 4), ("Chi-Square", 10), ("std_label", 3))


def autoregression(lookback, **settings):
    return PredAD([("flatten", Flatten()), ("model", LinearRegression())], feature_columns=[0], target_columns=[0],
                  lookback_win=lookback, store_lookback_history=True, **settings)


def evaluate_prediction_pipelines(name, x, labels, events, train, lookback):
    """Prints PredAD and DeepAD beside the rolling z-score, and whether the best ROC AUC reaches the baseline's."""
    print(f"\n{name}: prediction-residual pipelines")
    baseline = baseline_rows(x, labels, events, train)
    pipelines = (("PredAD", autoregression(lookback)),
                 ("DeepAD", DeepAD([autoregression(max(lookback // 2, 2)), autoregression(lookback)])))
    best = 0.0
    for label, pipeline in pipelines:
        pipeline.fit(x[:train])
        for method, threshold in PREDICTION_METHODS:
            pipeline.set_anomaly_scoring_params(10, method, threshold)
            scores = pipeline.anomaly_score(x[train:], prediction_type="sliding")
            flags = np.ravel(pipeline.predict(x[train:], prediction_type="sliding")) == -1
            result = (auc(labels, scores), event_f1(flags, events))
            best = max(best, result[0])
            print(f"  {label + ' / ' + method:<34} {result[0]:8.3f} {result[1]:9.3f}")
    verdict = "at or above" if best >= baseline[0] else "below"
    print(f"  best prediction pipeline ROC AUC {best:.3f}: {verdict} the baseline's {baseline[0]:.3f}")


def main():
    for kind in ("spikes", "shifts", "variance"):
        evaluate(f"seasonal series with {kind}", *seasonal(kind), lookback=PERIOD)
        evaluate_prediction_pipelines(f"seasonal series with {kind}", *seasonal(kind), lookback=PERIOD)
    evaluate("Nile flows (1898 drop)", *nile(), lookback=5)
    evaluate_prediction_pipelines("Nile flows (1898 drop)", *nile(), lookback=5)
    main_channels()



# ---------------------------------------------------------------------- correlated channels
CHANNEL_LOADINGS = np.array([1.0, 0.8, -0.6])
CHANNEL_NOISE = 0.2


def correlated_channels(kind, seed=0):
    """Three channels of one smooth factor; the second half carries events of ``kind``."""
    rng = np.random.default_rng(seed)
    n = TRAIN + TEST
    factor = np.zeros(n)
    for t in range(1, n):
        factor[t] = 0.97 * factor[t - 1] + 0.25 * rng.normal()
    loadings = np.tile(CHANNEL_LOADINGS, (n, 1))
    labels = np.zeros(n, dtype=bool)
    events, shifts = [], np.zeros((n, 3))
    length = {"spikes": 1, "shifts": 40, "breaks": 60}[kind]
    starts = TRAIN + 100 + np.arange(12 if kind == "spikes" else 6) * (110 if kind == "spikes" else 220)
    for start in starts:
        stop = start + length
        channel = rng.integers(3)
        if kind == "spikes":
            shifts[start, channel] = rng.choice([-1, 1]) * rng.uniform(1.0, 1.5)
        elif kind == "shifts":
            shifts[start:stop, channel] = 1.0
        else:
            loadings[start:stop, 2] = -CHANNEL_LOADINGS[2]
        labels[start:stop] = True
        events.append((start - TRAIN, stop - TRAIN))
    x = loadings * factor[:, None] + CHANNEL_NOISE * rng.normal(size=(n, 3)) + shifts
    return x, labels[TRAIN:], events, TRAIN


def rolling_z_channels(x, train, window=50):
    """The largest |z| over the channels of each row against the previous ``window`` rows."""
    z = np.zeros(len(x) - train)
    for i, t in enumerate(range(train, len(x))):
        past = x[max(0, t - window):t]
        z[i] = np.max(np.abs(x[t] - past.mean(axis=0)) / past.std(axis=0))
    return z, z > 3


class PCAReconstruction(BaseEstimator):
    """Reconstructs rows through the principal components that hold ``variance`` of the variance."""

    def __init__(self, variance=0.9):
        self.variance = variance

    def fit(self, X, y=None):
        self.pca_ = PCA(self.variance, svd_solver="full").fit(X)
        return self

    def predict(self, X):
        return self.pca_.inverse_transform(self.pca_.transform(X))


def channel_pipelines():
    """(name, pipeline, second scoring method and its threshold) of the two pipelines."""
    columns = dict(feature_columns=[0, 1, 2], target_columns=[0, 1, 2])
    reconstruct = ReconstructAD([("flatten", Flatten()), ("pca", PCAReconstruction())], lookback_win=16,
                                observation_window=10, **columns)
    relationship = RelationshipAD([("keipraes", Keipraes())], lookback_win=0, **columns)
    return [("ReconstructAD (Flatten 16, PCA)", reconstruct, ("Chi-Square", 10)),
            ("RelationshipAD (Keipraes)", relationship, ("std_label", 3))]


def evaluate_channels(name, x, labels, events, train):
    print(f"\n{name}: {len(events)} events, {labels.sum()} anomalous of {labels.size} scored rows")
    print(f"  {'method':<44} {'ROC AUC':>8} {'event F1':>9}")
    z, flags = rolling_z_channels(x, train)
    baseline = (auc(labels, z), event_f1(flags, events))
    print(f"  {'rolling z-score per channel (50, |z| > 3)':<44} {baseline[0]:8.3f} {baseline[1]:9.3f}")
    results = {}
    for title, pipeline, (method, threshold) in channel_pipelines():
        np.random.seed(0)   # the covariate model's networks start from numpy's global generator
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pipeline.fit(x[:train])
            raw = np.ravel(pipeline.anomaly_score(x[train:], prediction_type="sliding"))
            rows = [("iid", raw, raw > np.nanmax(pipeline.training_error_))]
            pipeline.set_anomaly_scoring_params(method, threshold)
            scores = pipeline.anomaly_score(x[train:], prediction_type="sliding")
            if isinstance(scores, tuple):
                scores = scores[0]
            flags = np.ravel(pipeline.predict(x[train:], prediction_type="sliding")) == -1
            rows.append((method, np.ravel(scores), flags))
        for method_name, scores, flags in rows:
            result = (auc(labels, scores), event_f1(flags, events))
            results[(title, method_name)] = result
            print(f"  {title + ' / ' + method_name:<44} {result[0]:8.3f} {result[1]:9.3f}")
    return baseline, results


def main_channels():
    for kind in ("spikes", "shifts", "breaks"):
        baseline, results = evaluate_channels(f"three correlated channels with {kind}", *correlated_channels(kind))
        if kind == "breaks":
            best = max((r for (title, _), r in results.items() if title.startswith("RelationshipAD")),
                       key=lambda r: r[1])
            verdict = "above" if best[1] > baseline[1] and best[0] > baseline[0] else "not above"
            print(f"  relationship pipeline on relationship breaks: ROC AUC {best[0]:.3f}, event F1 {best[1]:.3f}, "
                  f"{verdict} the baseline's {baseline[0]:.3f} / {baseline[1]:.3f}")

if __name__ == "__main__":
    main()
