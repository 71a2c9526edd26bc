"""Accuracy of overlapping forecasts: per-step means of 2,000 forecasts of horizon 12 by the native
kernel against the staggered pandas table (one row per forecast, NaN-padded to the step it starts
at, column means), the same for the holdout adjustment of three targets, and the accuracy of one series scored value by value ("original") on 4,000
predicted values against the same table built at horizon 1 over every value."""
import pathlib
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "utils"))
from timing import fastest, report, timed  # noqa: E402
from forecast_average_reference import staggered_means  # noqa: E402

from divevi_ro_zera._native import metrics as native_metrics  # noqa: E402
from divevi_ro_zera.morlix.skekraem import MorlixUtils  # noqa: E402
from divevi_ro_zera.utils.mabein import compute_prediction_accuracy, prepare_ground_truth  # noqa: E402
from divevi_ro_zera.utils.predict import Predict  # noqa: E402


def staggered_original(y1D, y_pred1D, ph):
    truth = prepare_ground_truth(y1D, stepsize=1, prediction_horizon=ph).reshape(-1, 1)
    return MorlixUtils.compute_metrics(truth, staggered_means(y_pred1D, 1))


def staggered_adjustment(y, y_pred, ph):
    """Every target's staggered table, the averaged columns side by side."""
    return np.column_stack([staggered_means(y_pred[:, j], min(ph, len(y))) for j in range(y.shape[1])])


def main():
    rng = np.random.default_rng(0)
    n, ph = 2000, 12
    forecasts = rng.normal(size=(n * ph, 1))
    forecasts[rng.random(forecasts.shape) < 0.05] = np.nan
    ours = fastest(lambda: native_metrics.forecast_step_means(forecasts, ph), repeat=5, number=20)
    reference, want = timed(lambda: staggered_means(forecasts, ph), repeat=3)
    np.testing.assert_allclose(native_metrics.forecast_step_means(forecasts, ph), want, rtol=1e-12)
    report(f"step means, {n} forecasts x horizon {ph}", ours, reference, against="staggered pandas table")

    targets = 3
    y_pred = rng.normal(size=(n * ph, targets))
    y_pred[rng.random(y_pred.shape) < 0.05] = np.nan
    y = rng.normal(size=(n + ph - 1, targets))
    ours = fastest(lambda: Predict.adjust_prediction(y, y_pred, ph), repeat=5, number=20)
    reference, want = timed(lambda: staggered_adjustment(y, y_pred, ph), repeat=3)
    np.testing.assert_allclose(Predict.adjust_prediction(y, y_pred, ph), want, rtol=1e-12)
    report(f"holdout adjustment, {targets} x {n} forecasts x {ph}", ours, reference, against="staggered pandas tables")

    y = rng.normal(size=(n + ph - 1, 1))
    ours = fastest(lambda: compute_prediction_accuracy(y, forecasts, ph), repeat=5, number=5)
    reference, _ = timed(lambda: MorlixUtils.compute_metrics(y, staggered_means(forecasts, ph)), repeat=3)
    report(f"accuracy averaged, {n} forecasts x horizon {ph}", ours, reference, against="staggered pandas table")

    ph, values = 4, 4000
    y = rng.normal(size=(values // ph + ph - 1, 1))
    y_pred = rng.normal(size=(values, 1))
    ours = fastest(lambda: compute_prediction_accuracy(y, y_pred, ph, ppy="original"), repeat=5, number=5)
    reference, want = timed(lambda: staggered_original(y, y_pred, ph))
    got = compute_prediction_accuracy(y, y_pred, ph, ppy="original")[:4]
    np.testing.assert_allclose(got, want, rtol=1e-9)
    report(f"accuracy value by value, {values} values", ours, reference, against="staggered table at horizon 1")


if __name__ == "__main__":
    main()
