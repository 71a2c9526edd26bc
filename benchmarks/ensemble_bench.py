"""Regression ensembles: the voting ensemble of 5 leaders x 30 bagged members on windows of the co2
series, fit and 95 % interval with every core against one worker, and against five scikit-learn
BaggingRegressors (every core) with numpy percentiles of their members; then the leader search on
scikit-learn's diabetes data, its leaders beside the ranking of cross_val_score means, and the
held-out coverage of the voting ensemble's 95 % band."""
import pathlib
import sys

import numpy as np
from sklearn.base import clone
from sklearn.datasets import load_diabetes
from sklearn.ensemble import BaggingRegressor
from sklearn.model_selection import KFold, cross_val_score
from statsmodels.datasets import co2

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import report, timed  # noqa: E402

from divevi_ro_zera.drelm.estimators.regression.plogreis import EnsembleRegressor  # noqa: E402
from divevi_ro_zera.drelm.estimators.regression.skaenaen import PredictiveUncertaintyEstimator  # noqa: E402
from divevi_ro_zera.drelm.joint_optimizers.auto import _leaders  # noqa: E402
from divevi_ro_zera.drelm.joint_optimizers.auto.sefreim import AutoRegression  # noqa: E402

LOOKBACK = 12


def co2_windows():
    """Weekly co2 (gaps interpolated) as 12-week lag windows and the next week as target."""
    series = co2.load_pandas().data["co2"].interpolate().to_numpy()
    rows = len(series) - LOOKBACK
    X = np.lib.stride_tricks.sliding_window_view(series, LOOKBACK)[:rows]
    return np.ascontiguousarray(X), series[LOOKBACK:]


def voting_all_cores_against_one_worker():
    X, y = co2_windows()
    cut = int(0.8 * len(y))
    leaders = AutoRegression(cv=3, total_execution_time=5).get_leaders(5, X[:cut], y[:cut])
    print("leaders:", ", ".join(" -> ".join(name for name, _ in p.steps) for p in leaders))

    def ensemble(n_jobs):
        def run():
            model = PredictiveUncertaintyEstimator(base_model=leaders, n_estimators=30, aggr_type="median",
                                                   bootstrap=True, max_samples=1.0, n_jobs=n_jobs)
            return model.fit(X[:cut], y[:cut]).predict_interval(X[cut:], 95)
        return run

    def bagging_reference():
        members = []
        for leader in leaders:
            bagging = BaggingRegressor(clone(leader), n_estimators=30, random_state=33, n_jobs=-1)
            members += [m.predict(X[cut:]) for m in bagging.fit(X[:cut], y[:cut]).estimators_]
        return np.column_stack([np.percentile(members, 2.5, axis=0), np.percentile(members, 97.5, axis=0)])

    ensemble(-1)()  # start the worker pool once
    ours, band = timed(ensemble(-1), repeat=3)
    one, band_one = timed(ensemble(1), repeat=2)
    reference, band_reference = timed(bagging_reference, repeat=3)
    assert np.array_equal(band, band_one) and np.allclose(band, band_reference)
    report("voting 5x30 fit+interval, co2 windows", ours, one, against="one worker")
    report("voting 5x30 fit+interval, co2 windows", ours, reference,
           against="5 BaggingRegressor(n_jobs=-1) + numpy percentiles")
    inside = np.mean((band[:, 0] <= y[cut:]) & (y[cut:] <= band[:, 1]))
    print(f"co2 held-out coverage of the 95 % band: {inside:.1%}")


def diabetes_leaders_and_coverage():
    X, y = load_diabetes(return_X_y=True)
    cut = int(0.7 * len(y))
    shell = AutoRegression(cv=5)
    ranked = _leaders.rank_leaders(shell, X[:cut], y[:cut], 10)
    for pipeline, score in ranked:
        reference = cross_val_score(clone(pipeline), X[:cut], y[:cut], cv=KFold(5),
                                    scoring="neg_mean_squared_error").mean()
        names = " -> ".join(name for name, _ in pipeline.steps)
        print(f"  {names:<40} search {score:12.3f}  cross_val_score {reference:12.3f}")
    model = EnsembleRegressor(cv=5).fit(X[:cut], y[:cut])
    band = model.predict_proba(X[cut:])
    inside = np.mean((band[:, 0] <= y[cut:]) & (y[cut:] <= band[:, 1]))
    print(f"diabetes held-out coverage of the voting ensemble's 95 % band: {inside:.1%} "
          f"(mean width {np.mean(band[:, 1] - band[:, 0]):.1f}; the band spans the members' disagreement)")


def main():
    voting_all_cores_against_one_worker()
    diabetes_leaders_and_coverage()


if __name__ == "__main__":
    main()
