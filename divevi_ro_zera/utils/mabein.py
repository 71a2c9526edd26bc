"""Pipeline names of fitted forecasters, and the accuracy of overlapping forecasts.

``Mabein`` names a fitted forecasting estimator after the product pipeline it
stands for (windowed regressors after their regressor, drelm estimators after
their class, engine forecasters after their algorithm) and classes a pipeline
name as "exogenous" or "non-exogenous". ``compute_prediction_accuracy`` scores
overlapping multi-step forecasts series by series, and ``prepare_ground_truth``
lays the ground truth out in the forecasts' windows.
"""
import pandas as pd
import numpy as np

from divevi_ro_zera.morlix.skekraem import MorlixUtils
from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera._native import metrics as _native_metrics
from divevi_ro_zera.utils._presence import present as _present
from divevi_ro_zera.utils._window_input import check_window_input



# Windowed-regressor names: (test on the estimator name, exogenous name, plain name, estimator name).
_QUENLO_NAMES = (
    (lambda name: "RandomForest" in name, "ExogenousRandomForestRegressor", "RandomForestRegressor", "RandomForest"),
    (lambda name: "SVR" in name or "SVM" in name, "ExogenousSVM", "SVM", "SVM"),
)

# Drelm names by class-name fragment, first match wins ("Flatten" is part of the two before it).
_DRELM_NAMES = (
    ("LocalizedFlatten", "ExogenousLocalizedFlattenEnsembler", "LocalizedFlattenEnsembler"),
    ("DifferenceFlatten", "ExogenousDifferenceFlattenEnsembler", "DifferenceFlattenEnsembler"),
    ("Flatten", "ExogenousFlattenEnsembler", "FlattenEnsembler"),
    ("Plasnas", "ExogenousPlasnas", "Plasnas"),
)

# Engine forecaster names: (algorithm, algorithm type or None for any, pipeline name).
_MORLIX_NAMES = (
    ("hw", "additive", "HoltWinterAdditive"),
    ("hw", "multiplicative", "HoltWinterMultiplicative"),
    ("arima", None, "ARIMA"),
    ("bats", None, "Bats"),
    ("arimax_dmlr", None, "ARIMAX_DMLR"),
    ("arimax", None, "ARIMAX"),
    ("arimax_palr", None, "ARIMAX_PALR"),
    ("arimax_rsar", None, "ARIMAX_RSAR"),
    ("arimax_rar", None, "ARIMAX_RAR"),
)


class Mabein:
    @classmethod
    def get_names_from_quenlo_estimator(cls, quenlo_est):
        """
        Get pipeline name ane estimator name from estimator
        :param est:
        :return: pipeline name and estimator name
        """
        if _present(quenlo_est, "named_steps"):
            inner = quenlo_est.named_steps["windowedttr"].regressor.named_steps["est"]
            if _present(inner, "regressor"):
                estimator_name = inner.regressor._name
            else:
                estimator_name = inner._name
            is_exogenous = quenlo_est.named_steps["windowedttr"].is_exogenous_pipeline_
        else:
            estimator_name = quenlo_est.short_name
            is_exogenous = quenlo_est.is_exogenous_pipeline_
        for matches, exogenous_name, plain_name, short_name in _QUENLO_NAMES:
            if matches(estimator_name):
                return (exogenous_name if is_exogenous else plain_name), short_name
        return "", estimator_name

    @classmethod
    def get_names_from_drelm_estimator(cls, drelm_est):
        """
        Get individual pippline name specified by user according to each pipeline of DRELM
        Input:
        est: object, an estimator from ranked pipeline
        Output:
        pipeline name: string
        """
        pipeline_name = ""
        class_name = drelm_est.__class__.__name__
        is_exogenous = bool(drelm_est.is_exogenous_pipeline_)
        for fragment, exogenous_name, plain_name in _DRELM_NAMES:
            if fragment in class_name:
                pipeline_name = exogenous_name if is_exogenous else plain_name
                break
        return pipeline_name

    @classmethod
    def get_names_from_morlix_estimator(cls, morlix_est):
        """
        Get individual pippline name specified by user according to each pipeline of Morlix
        Input:
        est: object, an estimator from ranked pipeline
        Output:
        pipeline name: string
        """
        pipeline_name = ""
        algorithm = morlix_est.algorithm
        algorithm_type = morlix_est.algorithm_type
        for name, kind, label in _MORLIX_NAMES:
            if algorithm == name and (kind is None or algorithm_type == kind):
                pipeline_name = label
                break
        return pipeline_name

    @classmethod
    def get_ts_model_type(cls, pipeline_name):
        model_type = "non-exogenous"
        if "Exogenous" in pipeline_name:
            model_type = "exogenous"
        elif "ARIMAX" in pipeline_name:
            model_type = "exogenous"
        return model_type


def prepare_ground_truth(a, stepsize=1, prediction_horizon=1):
    """Input: a [N, D] as 2D ary
    Output: one row per window of ``prediction_horizon`` consecutive rows of ``a``, the
    windows starting ``stepsize`` rows apart, each row holding its window's rows end to
    end (D * prediction_horizon columns); no rows when the window is longer than ``a``.
    """
    n = a.shape[0]
    # A window longer than the data gives no rows: the slice ends are kept at 0 or above,
    # so that they never count from the end of the data.
    slices = [a[i:max(n + 1 + i - prediction_horizon, 0):stepsize] for i in range(prediction_horizon)]
    return np.hstack(slices)


def _step_means(forecasts, ph):
    """Per-time-step means of one series' forecasts of ``ph`` values laid end to end, as a
    column vector; NaN values are skipped, a step with none left is NaN."""
    rows = np.asarray(forecasts).reshape(-1, ph)
    return _native_metrics.forecast_step_means(rows.reshape(-1, 1), ph)


_LIST_LAYOUT = "a list of one array per series"


def _columns_of(values, name):
    """``values`` (``y`` or ``y_pred`` in column layout) as an array of one column per series: a
    data frame as its values; a single series given flat, or anything else that is not such a
    table, is refused with the line that makes it one (an ``IndexError``, as reading its columns
    raised)."""
    values = check_window_input(values, "compute_prediction_accuracy", frames=True, numeric=False, name=name,
                                also=_LIST_LAYOUT)
    return values.to_numpy() if isinstance(values, pd.DataFrame) else values


def _series_of(y, y_pred, ph):
    """Yields each series' ground truth and predictions as column vectors, with ``ph`` cut to the
    length of its ground truth. ``y`` and ``y_pred`` are in list layout when ``y`` is a list, in
    column layout (one column per series) otherwise."""
    column_is_series = not isinstance(y, list)
    for i in range(y.shape[1] if column_is_series else len(y)):
        if column_is_series:
            y1D, y_pred1D = y[:, i].reshape(-1, 1), y_pred[:, i].reshape(-1, 1)
        else:
            y1D, y_pred1D = y[i].reshape(-1, 1), y_pred[i].reshape(-1, 1)
        yield y1D, y_pred1D, (ph if ph <= y1D.shape[0] else y1D.shape[0])


def _join_series(joined, column, column_is_series):
    """``joined`` (None before the first series) with the series ``column`` added: stacked side by
    side in column layout, appended to a list in list layout."""
    if joined is None:
        return column if column_is_series else [column]
    if column_is_series:
        return np.column_stack((joined, column))
    joined.append(column)
    return joined


def _print_staggered_rows(rows, ph):
    for r, row in enumerate(rows.reshape(-1, ph).tolist()):
        padding = np.empty(r)
        padding.fill(np.nan)
        print(r, padding.tolist() + row)


def compute_prediction_accuracy(y, y_pred, ph, ppy="average", verbose=False):
    """Compute prediction accuracy by comparing y_pred against groundtruth y.

    ``y`` and ``y_pred`` are in column layout (2-D arrays or data frames, one column per
    series; a single series is one column, ``y.reshape(-1, 1)``) or list layout (a list of
    one array per series). Each series' predictions are forecasts of
    ``ph`` values laid end to end, forecast r predicting time steps r to r + ph - 1.
    With ``ppy`` "average" the forecasts of every time step are averaged before they are
    scored; with "original" every predicted value is scored against its time step.

    Returns (mae, mse, r2, smape, y_pred_avg, mts): for one series the four metric values,
    for several a list of each and the summary dictionary ``mts``.
    """

    def __compute_on_one_series(y1D, y_pred1D, ph, verbose):
        """Goal: Average out 1 univariate time series
        into one prediction per time step, and score it against y1D.
        """
        if verbose:
            print("\n== y1D.shape, y_pred1D.shape: ", y1D.shape, y_pred1D.shape)
        rows = np.asarray(y_pred1D).reshape(-1, ph)
        if verbose:
            _print_staggered_rows(rows, ph)
        averaged = _step_means(rows, ph)
        mae, mse, r2, smape = MorlixUtils.compute_metrics(y1D, averaged)
        return mae, mse, r2, smape, averaged

    column_is_series = not isinstance(y, list)
    given_y = y
    if column_is_series:
        y, y_pred = _columns_of(y, "y"), _columns_of(y_pred, "y_pred")
    n_series = y.shape[1] if column_is_series else len(y)
    if verbose:
        if column_is_series:
            print("\n== y.shape, y_pred.shape: ", y.shape, y_pred.shape)
        else:
            print("\n== len(y), len(y_pred): ", len(y), len(y_pred))
        print("\n== ppy: ", ppy)
    if n_series == 0:
        raise ValueError("compute_prediction_accuracy needs at least one series; y has none.")

    mae, mse, r2, smape = [], [], [], []
    y_pred_avg = None
    for y1D, y_pred1D, horizon in _series_of(y, y_pred, ph):
        if ppy == "average":
            m_ae, m_se, m_r2, m_smape, aligned = __compute_on_one_series(y1D, y_pred1D, horizon, verbose)
        elif ppy == "original":
            aligned = y_pred1D
            truth = prepare_ground_truth(y1D, stepsize=1, prediction_horizon=horizon).reshape(-1, 1)
            m_ae, m_se, m_r2, m_smape, _ = __compute_on_one_series(truth, y_pred1D, ph=1, verbose=verbose)
        else:
            raise Exception(Messages.get_message(message_id="QUENLOTS0072E"))
        mae.append(m_ae)
        mse.append(m_se)
        r2.append(m_r2)
        smape.append(m_smape)
        y_pred_avg = _join_series(y_pred_avg, aligned, column_is_series)

    if n_series > 1:
        mts = {"maes": mae, "mses": mse, "r2s": r2, "smapes": smape, "y_truth": given_y, "y_pred": y_pred_avg,
               "prediction_horizon": ph, "stepsize": 1}
    else:
        mts = {}
        mae, mse, r2, smape = mae[0], mse[0], r2[0], smape[0]
    return mae, mse, r2, smape, y_pred_avg, mts
