"""Side-by-side timings of the window anomaly pipeline's label kernels. Prints reference time / our time.

- Progressive labels of 2,000 new scores behind 5,000 training scores, for every threshold family
  (without rows already labelled anomalous in later references): one native pass over the
  reference ranked once, against the row-by-row path that draws each threshold from its prefix
  with the threshold operations of ``AnomalyPipeline``. Both give the same labels.
- Reverse windowing of 10^5 scores with windows of 64 rows: native forward window means against
  the (n + 63) x 64 matrix of shifted copies and its NaN-ignoring row means.
- The ready "IsolationForest" window pipeline (stationariser, flattened windows, scikit-learn's
  forest) and the two named extended forest pipelines (flattened windows of 50 rows; stationariser
  and windows of 10 rows) on the four data sets of ``anomaly_quality_bench.py``: fit on the clean
  part and sliding scores of the rest, against a plain scikit-learn ``IsolationForest`` with the
  same seed fitted on the same windows, scoring the training windows (the pipeline keeps their
  scores) and the new ones. The pipeline's own work is the share of a run spent outside the
  forest's ``fit`` and ``decision_function`` (timed inside the run). Its scores are compared with
  the forest's and with those of the pipeline whose stationarity tests run through statsmodels'
  ``adfuller``; ROC AUC of all three. Beside them, the ready pipeline with the library's native
  ``ExtendedIsolationForest`` (same seed): its time and ROC AUC.

Run: .venv/bin/python benchmarks/anomaly_window_bench.py
"""
import pathlib
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import agreement, fastest, report  # noqa: E402

from divevi_ro_zera.deps.drelm.time_series.pipeline.treisael import WindowAD  # noqa: E402
from divevi_ro_zera.deps.drelm.time_series.utils.keskein import (  # noqa: E402
    get_windowad_anomaly_estimator, get_windowad_pipelines)
from divevi_ro_zera.deps.drelm.preprocessing import transformer  # noqa: E402


class RowByRow(WindowAD):
    """The same pipeline drawing every threshold on its own (its threshold operation is its own)."""

    def _get_threshold(self, anomaly_scores):
        return WindowAD._get_threshold(self, anomaly_scores)


def labelled(cls, method, threshold, training, new):
    pipeline = cls([("model", None)], scoring_method=method, scoring_threshold=threshold, lookback_win=8)
    pipeline.training_error_ = training
    pipeline.anomaly_score = lambda X, prediction_type="sliding": new
    return pipeline


def scores(rows, seed):
    rng = np.random.default_rng(seed)
    x = rng.gamma(2.0, size=(rows, 1))
    spikes = rng.choice(rows, rows // 50, replace=False)
    x[spikes] += rng.uniform(8, 20, size=(spikes.size, 1))
    return x


def matrix_reverse_windowing(column, window):
    n = len(column)
    mapped = np.full((window - 1 + n, window), np.nan)
    mapped[:n, 0] = column
    for w in range(1, window):
        mapped[:, w] = np.roll(mapped[:, 0], w)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmean(mapped, axis=1)[window - 1:]


def forest_pipeline(lookback):
    return get_windowad_anomaly_estimator("IsolationForest", lookback_win=lookback, target_columns=[0],
                                          time_column=-1, scoring_method="iid", observation_window=10,
                                          scoring_threshold=10, store_lookback_history=True)


def native_forest_pipeline(lookback):
    """The ranked pipeline of the library's ExtendedIsolationForest, seeded like the forest."""
    pipeline = [p for p in get_windowad_pipelines(6, lookback, [0], -1, "iid", 10, 10)
                if type(p.steps[-1][1].base_learner).__name__ == "ExtendedIsolationForest"][0]
    pipeline.steps[-1][1].base_learner.set_params(random_state=42)
    return pipeline


def fit_and_score(pipeline, x, train):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pipeline.fit(x[:train])
        return np.ravel(pipeline.anomaly_score(x[train:], prediction_type="sliding"))


def statsmodels_road(make, x, train):
    """The pipeline's scores with its stationarity tests run through statsmodels' adfuller."""
    from statsmodels.tsa.stattools import adfuller

    original = transformer.adf_test
    transformer.adf_test = lambda series, regression: adfuller(series, regression=regression)[:2]
    try:
        return fit_and_score(make(), x, train)
    finally:
        transformer.adf_test = original


def alternating(first, second, repeat):
    """Shortest times of two callables run in turn ``repeat`` times (a shared machine's load
    falls on both alike)."""
    best = [float("inf"), float("inf")]
    for _ in range(repeat):
        for k, fn in enumerate((first, second)):
            start = time.perf_counter()
            fn()
            best[k] = min(best[k], time.perf_counter() - start)
    return best


def own_share(run, repeat):
    """The smallest share of a pipeline run's time spent outside scikit-learn's forest (its
    ``fit`` and ``decision_function``, timed inside the run) over ``repeat`` runs."""
    from sklearn.ensemble import IsolationForest

    inside = [0.0]
    originals = {name: getattr(IsolationForest, name) for name in ("fit", "decision_function")}

    def timed_method(method):
        # Named parameters as the adapter reads them (it calls by the names X and y).
        def call(self, X, y=None, *args, **kwargs):
            start = time.perf_counter()
            try:
                return method(self, X, *args, **kwargs) if y is None else method(self, X, y, *args, **kwargs)
            finally:
                inside[0] += time.perf_counter() - start
        return call

    best = float("inf")
    try:
        for name, method in originals.items():
            setattr(IsolationForest, name, timed_method(method))
        for _ in range(repeat):
            inside[0] = 0.0
            start = time.perf_counter()
            run()
            total = time.perf_counter() - start
            best = min(best, (total - inside[0]) / total)
    finally:
        for name, method in originals.items():
            setattr(IsolationForest, name, method)
    return best


def forest_rows(x, train, lookback):
    """(label, maker) of the forest pipelines timed on one data set: the ready pipeline, and the
    two named extended pipelines (their default windows; the data set's window on short data)."""
    from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.window_ad.nisnek import (
        DSExtendedWindowedIsolationForest, ExtendedWindowedIsolationForest)

    columns = dict(target_columns=[0], feature_columns=[0])
    short = train < 100
    return [("ready pipeline", lambda: forest_pipeline(lookback)),
            ("extended named", lambda: ExtendedWindowedIsolationForest(
                **columns, **({"lookback_win": lookback} if short else {}))),
            ("stationarised named", lambda: DSExtendedWindowedIsolationForest(
                **columns, **({"lookback_win": lookback} if short else {})))]


def window_forests():
    from sklearn.ensemble import IsolationForest
    from sklearn.metrics import roc_auc_score
    from anomaly_quality_bench import nile, seasonal

    print("\nwindow pipelines with a forest: fit + sliding scores, against a plain forest on the same windows")
    data = [(f"seasonal {kind}", *seasonal(kind), 24) for kind in ("spikes", "shifts", "variance")]
    data.append(("Nile flows", *nile(), 5))
    for name, x, labels, _, train, lookback in data:
        print(f"{name}:")
        for label, make in forest_rows(x, train, lookback):
            pipeline = make()
            ours = fit_and_score(pipeline, x, train)
            training_windows = pipeline._forward_fit_data_transformation(x[:train])
            joined, appended, added = pipeline._join_history(x[train:])
            new_windows = pipeline._forward_data_transformation(joined, appended, added)

            def plain():
                forest = IsolationForest(random_state=42).fit(training_windows)
                forest.score_samples(training_windows)
                return forest.score_samples(new_windows)

            mine, theirs = alternating(lambda: fit_and_score(make(), x, train), plain, repeat=11)
            share = own_share(lambda: fit_and_score(make(), x, train), repeat=7)
            forest_scores = -plain() - 0.5   # the pipeline's sign and the forest's offset
            old_road = statsmodels_road(make, x, train)
            same = np.array_equal(ours, old_road, equal_nan=True)
            report(f"  {label}, {len(training_windows)} + {len(new_windows)} windows of "
                   f"{training_windows.shape[1]}", mine, theirs, against="plain IsolationForest", width=46,
                   agreement=f"own work {share * 100:.1f} % of the run; scores vs forest: "
                             f"{agreement(ours, forest_scores, rtol=0, atol=0)}; vs adfuller road: "
                             f"{'bit-equal' if same else 'differ'}")
            print(f"      ROC AUC {roc_auc_score(labels, ours):.3f} (adfuller road "
                  f"{roc_auc_score(labels, old_road):.3f}, plain forest {roc_auc_score(labels, forest_scores):.3f})")
        forest_time, _ = alternating(lambda: fit_and_score(forest_pipeline(lookback), x, train), lambda: None, 5)
        native_time, _ = alternating(lambda: fit_and_score(native_forest_pipeline(lookback), x, train),
                                     lambda: None, repeat=5)
        native_auc = roc_auc_score(labels, fit_and_score(native_forest_pipeline(lookback), x, train))
        print(f"  ready pipeline with the library's ExtendedIsolationForest instead: {native_time * 1e3:.1f} ms, "
              f"{forest_time / native_time:.2f}x the speed of the scikit-learn forest's pipeline, "
              f"ROC AUC {native_auc:.3f}")


def main():
    training, new = scores(5000, 0), scores(2000, 1)
    training[:7] = np.nan
    X = np.zeros((2000, 1))
    for method, threshold in (("std_label", 3), ("qfunction_label", 0.001), ("max_label", 0.9),
                              ("contamination_label", 0.02), ("adaptivecontamination_label", 0.05),
                              ("medianabsolutedev_label", 3), ("otsu_label", 0)):
        ours = labelled(WindowAD, method, threshold, training, new)
        reference = labelled(RowByRow, method, threshold, training, new)
        expected = reference._predict_anomaly_label(X, "sliding")
        assert np.array_equal(ours._predict_anomaly_label(X, "sliding"), expected), method
        report(f"progressive labels, {method} ({(expected == -1).sum()} flagged)",
               fastest(lambda: ours._predict_anomaly_label(X, "sliding"), repeat=5),
               fastest(lambda: reference._predict_anomaly_label(X, "sliding"), repeat=1),
               against="a threshold per row from its prefix", width=56)

    column = np.random.default_rng(2).normal(size=(100_000, 1))
    column[:63] = np.nan
    pipeline = WindowAD([("model", None)], lookback_win=64)
    np.testing.assert_allclose(pipeline._adjust_anomaly_score(column), matrix_reverse_windowing(column[:, 0], 64),
                               rtol=1e-12, atol=1e-12)
    report("reverse windowing, 10^5 scores, windows of 64", fastest(lambda: pipeline._adjust_anomaly_score(column)),
           fastest(lambda: matrix_reverse_windowing(column[:, 0], 64)), against="matrix of shifted copies", width=56)
    window_forests()


if __name__ == "__main__":
    main()
