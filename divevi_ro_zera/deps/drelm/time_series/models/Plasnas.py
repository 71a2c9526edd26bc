"""Per-target trend-residual forecaster.

``Plasnas`` forecasts several target columns of one series table at once. It keeps one
trend-residual forecaster ``Grebou`` per target column; the model of a target always sees
the per-target layout: that target column followed by the exogenous columns (the feature
columns that are not targets, in feature-column order). Fitting, forecasting and
intervals run target after target, or in joblib worker processes when ``n_jobs`` is
above 1; sliding-window predictions always go through joblib. Every result has one column
per target, in the order of ``target_columns``.
"""
from multiprocessing import cpu_count
import numbers

import numpy as np
import pandas as pd
from joblib import Parallel, delayed
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_array

from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator
from divevi_ro_zera.deps.drelm.time_series.models.Grebou import Grebou
from divevi_ro_zera.utils._window_input import check_table, check_window_input, gaps_note, refuse_gaps

__all__ = ["Plasnas", "Grebou"]

_INVALID_WINDOW = "invalid lookback window!"


def _is_integer(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


class Plasnas(BaseEstimator, StateSpaceEstimator):
    """Trend-to-Residual Multi-Step Multi-Variate Singal Predictor.

    One trend-residual model per target column, each fitted on its target column followed
    by the exogenous columns.

    Parameters
    ----------
    time_column : int, default -1
        Index of the time column, -1 for none; kept for reference only.
    feature_columns : list of int or None, default None
        Indices of all feature columns, targets and exogenous columns alike; None means
        the target columns alone (no exogenous columns).
    target_columns : list of int, default [0]
        Indices of the target columns.
    trend : str, default "Linear"
        Trend model of every per-target model ("Linear", "Poly" or "Mean").
    residual : str, default "Linear"
        Residual model of every per-target model ("Linear", "Difference" or "GeneralizedMean").
    lookback_win : int or str, default "auto"
        Look-back window; "auto" lets every per-target model detect its own.
    pred_win : int, default 12
        Look-ahead window (the forecast horizon).
    n_jobs : int, default 1
        Number of jobs: worker processes for fitting and prediction; -1 uses all CPUs
        but one; never more than the number of targets.
    """

    # in-sample forecasts are the one-step sliding-window forecasts
    training_prediction_type = "sliding"

    def __init__(self, time_column=-1, feature_columns=None, target_columns=[0], trend="Linear",
                 residual="Linear", lookback_win="auto", pred_win=12, n_jobs=1):
        self.time_column = time_column
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.trained_models = []
        self.trend = trend
        self.residual = residual
        if lookback_win == "auto" or _is_integer(lookback_win):
            self.lookback_window = lookback_win
        else:
            raise Exception(_INVALID_WINDOW)
        self.pred_win = pred_win
        self.base_model = Grebou(trend=self.trend, residual=self.residual, lookback_win=self.lookback_window,
                                 pred_win=self.pred_win)
        if n_jobs == -1:
            n_jobs = cpu_count() - 1
        if n_jobs < 1:
            n_jobs = 1
        self.n_jobs = min(n_jobs, len(self._targets()))

    def __setstate__(self, state):
        super().__setstate__(state)
        if not hasattr(self, "feature_columns"):
            self.feature_columns = None
        if not hasattr(self, "time_column"):
            self.time_column = -1

    def name(self):
        return "Plasnas"

    # --- look-back window and column bookkeeping -----------------------------------

    @property
    def lookback_window(self):
        """The look-back window: the configured one, or after fitting with "auto" the largest
        window of the per-target models."""
        if not hasattr(self, "lookback_window_"):
            self.lookback_window_ = "auto"
            self.is_auto_lookback_win_ = True
        if self.is_auto_lookback_win_:
            if self.trained_models:
                return max([model.i_lookback_win for model in self.trained_models])
            return self.lookback_window_
        if _is_integer(self.lookback_window_):
            return self.lookback_window_
        raise Exception(_INVALID_WINDOW)

    @lookback_window.setter
    def lookback_window(self, value):
        self.is_auto_lookback_win_ = value == "auto"
        self.lookback_window_ = value

    @property
    def lookback_win(self):
        """The value of ``lookback_window``; assigning sets ``lookback_window`` (None, as a
        pipeline without a window of its own hands it down, stands for "auto")."""
        return self.lookback_window

    @lookback_win.setter
    def lookback_win(self, value):
        self.lookback_window = "auto" if value is None else value

    @property
    def is_exogenous_pipeline_(self):
        """True when feature columns other than the targets are present."""
        if self.feature_columns is None:
            return False
        return (len(self.feature_columns) != len(self._targets())
                and set(self._targets()).issubset(set(self.feature_columns)))

    @property
    def is_future_exogenous_pipeline_(self):
        return self.is_exogenous_pipeline_

    def _targets(self):
        """The target columns ([0] when ``target_columns`` is None)."""
        return [0] if self.target_columns is None else self.target_columns

    def _features(self):
        """The feature columns (the targets when ``feature_columns`` is None)."""
        return self._targets() if self.feature_columns is None else self.feature_columns

    def _get_exogenous_cols(self):
        targets = self._targets()
        return [c for c in self._features() if c not in targets]

    def _check_meta_data(self):
        if not set(self._targets()).issubset(set(self._features())):
            raise Exception("1 or more `target_col_index` are not present in `feature_col_index`")

    def _adjust_indices(self, target_columns=[], feature_columns=[]):
        if self.is_exogenous_pipeline_:
            raise RuntimeError("Should not call adjust_indices on an exogenous pipeline")
        self.target_columns = target_columns
        self.feature_columns = feature_columns

    def _columns_of(self, target, exogenous):
        """Column list of the per-target layout of ``target``."""
        return [target] + exogenous

    @staticmethod
    def _layout(X, columns):
        """The rows of ``X`` in ``columns``; numbers held in an object array are read as floats."""
        values = X[:, columns]
        return values.astype(np.float64) if values.dtype == object else values

    # --- fitting -------------------------------------------------------------------

    def fit(self, X, y=None):
        """Fits one model per target column on the rows ``X`` (a two-dimensional array or a data
        frame, rows in time order, columns by position); ``y`` is not used."""
        self._check_meta_data()
        exogenous = self._get_exogenous_cols()
        model_features = list(range(len(exogenous) + 1))
        if not self.trained_models:
            # All models are built before any is kept, so a failing constructor leaves none.
            self.trained_models = [
                Grebou(trend=self.trend, target_columns=[0], feature_columns=model_features,
                       residual=self.residual, lookback_win=self.lookback_win, pred_win=self.pred_win)
                for _ in self._targets()]
        X = self._table(X)
        # a gap in a target column is named by its position here, not in the per-target layout
        refuse_gaps(X, type(self).__name__, self._targets())
        if self.n_jobs > 1:
            self._parallel_fit(X)
        else:
            self._sequential_fit(X)
        return self

    def _table(self, X):
        """The training rows as an array whose columns the per-target layout selects: a data frame
        as its values; a single series given flat, or anything else that is not such a table, is
        refused with what to pass instead (an ``IndexError``, as the column selection raised)."""
        X = check_window_input(X, type(self).__name__, frames=True, numeric=False)
        return X.to_numpy() if isinstance(X, pd.DataFrame) else X

    def _sequential_fit(self, X, y=None):
        exogenous = self._get_exogenous_cols()
        for j, target in enumerate(self._targets()):
            self.trained_models[j].fit(self._layout(X, self._columns_of(target, exogenous)))

    def _parallel_fit(self, X, y=None):
        exogenous = self._get_exogenous_cols()
        tasks = (delayed(self._fit_single_model)(X, j, self._columns_of(target, exogenous))
                 for j, target in enumerate(self._targets()))
        self.trained_models = Parallel(n_jobs=self.n_jobs)(tasks)

    def _fit_single_model(self, X, idx, i):
        model = self.trained_models[idx]
        model.fit(self._layout(X, i))
        return model

    # --- forecasts and one-step sliding windows --------------------------------------

    def predict(self, X=None, supporting_features=None, prediction_type=None):
        """Forecasts of every target (``prediction_type`` None or "forecast"), or sliding-window
        predictions over the rows ``X`` ("sliding"); one column per target."""
        if X is not None:
            X = check_array(X, dtype=np.float64, force_all_finite=False, ensure_2d=False, ensure_min_samples=0)
            if np.count_nonzero(np.isnan(X)) > 0:
                raise gaps_note(Exception("input data contains one more nans"), X)
        if prediction_type is not None:
            prediction_type = prediction_type.lower()
            if prediction_type == "sliding":
                if self.pred_win == 1:
                    return self.predict_sliding_window(X)
                if self.pred_win > 1:
                    return self.predict_multi_step_sliding_window(X, self.pred_win)
                raise Exception("prediction type not supported")
            if prediction_type != "forecast":
                raise Exception("prediction type not supported")
        options = {"supporting_features": supporting_features}
        if self.n_jobs > 1:
            return self._parallel_predict(X, **options)
        return self._sequential_predict(X, **options)

    def _joined(self, outputs):
        """The per-target outputs side by side: one column per target."""
        k = len(self.trained_models)
        if k > 1:
            result = np.hstack([np.reshape(out, (-1, 1)) for out in outputs])
        else:
            result = outputs[0]
        return np.asarray(result).flatten().reshape(-1, k)

    def _sequential_predict(self, X=None, supporting_features=None):
        exogenous = self._get_exogenous_cols()
        outputs = []
        for t, target in enumerate(self._targets()):
            if X is None:
                outputs.append(self.trained_models[t].predict(supporting_features=supporting_features))
                continue
            cols = self._columns_of(target, exogenous)
            try:
                check_table(X, type(self).__name__)
                outputs.append(self.trained_models[t].predict(X=X[:, cols], supporting_features=supporting_features))
            except Exception as error:
                raise Exception("Invalid input is specified for the model: " + str(error)
                                + ". Correct the input and try again.") from error
        return self._joined(outputs)

    def _parallel_predict(self, X=None, supporting_features=None):
        if X is not None:
            check_table(X, type(self).__name__)
        exogenous = self._get_exogenous_cols()
        outputs = Parallel(n_jobs=self.n_jobs)(
            delayed(self._predict)(X, t, self._columns_of(target, exogenous), supporting_features=supporting_features)
            for t, target in enumerate(self._targets()))
        return self._joined(outputs)

    def _predict(self, X, idx, index, supporting_features=None):
        if X is None:
            return self.trained_models[idx].predict(supporting_features=supporting_features)
        return self.trained_models[idx].predict(X=X[:, index], supporting_features=supporting_features)

    def predict_sliding_window(self, X):
        """One-step-ahead predictions of every target for each row of ``X``."""
        return self._parallel_predict_sliding_window(X).reshape(-1, len(self.trained_models))

    def _parallel_predict_sliding_window(self, X):
        check_table(X, type(self).__name__)
        exogenous = self._get_exogenous_cols()
        outputs = Parallel(n_jobs=self.n_jobs)(
            delayed(self._predict_single_model)(X, t, self._columns_of(target, exogenous))
            for t, target in enumerate(self._targets()))
        self.ret_ans = outputs
        return pd.DataFrame(outputs).T.values

    def _predict_single_model(self, X, idx, i):
        return self.trained_models[idx].predict_sliding_window(X[:, i])

    # --- multi-step sliding windows and intervals -------------------------------------

    def predict_multi_step_sliding_window(self, X, pred_win):
        """Predictions 1 .. ``pred_win`` steps ahead from every origin of ``X``: row
        ``r * pred_win + d`` holds step d + 1 from origin r, one column per target."""
        return self._parallel_predict_multi_step_sliding_window(X, pred_win).reshape(-1, len(self.trained_models))

    def _parallel_predict_multi_step_sliding_window(self, X, pred_win):
        check_table(X, type(self).__name__)
        exogenous = self._get_exogenous_cols()
        blocks = Parallel(n_jobs=self.n_jobs)(
            delayed(self._predict_single_multi_step_model)(X, t, self._columns_of(target, exogenous), pred_win)
            for t, target in enumerate(self._targets()))
        self.ret_ans = blocks
        return _step_major(blocks, pred_win, len(self.trained_models))

    def _predict_single_multi_step_model(self, X, idx, i, pred_win):
        return self.trained_models[idx].predict_multi_step_sliding_window(X[:, i], pred_win)

    def predict_proba(self, X=None):
        """Prediction intervals: (step, target, lower/upper)."""
        if self.n_jobs > 1:
            return self._parallel_predict_proba(X)
        return self._sequential_predict_proba(X)

    def _sequential_predict_proba(self, X=None):
        intervals = [self._predict_proba(X, t, target) for t, target in enumerate(self._targets())]
        return self._stacked_intervals(intervals)

    def _parallel_predict_proba(self, X=None):
        ret_preds = Parallel(n_jobs=self.n_jobs)(
            delayed(self._predict_proba)(X, t, target) for t, target in enumerate(self._targets()))
        return self._stacked_intervals(ret_preds)

    def _predict_proba(self, X, idx, index):
        if X is None:
            return self.trained_models[idx].predict_interval()
        return self.trained_models[idx].predict_interval(X[:, index])

    def _stacked_intervals(self, intervals):
        blocks = [np.reshape(interval, (-1, 1, 2)) for interval in intervals]
        if len(self.trained_models) > 1:
            return np.hstack(blocks)
        return blocks[0]


def _step_major(blocks, pred_win, targets):
    """The wide array of per-target blocks: cell ``[r, d * targets + k]`` is ``blocks[k][r, d]``,
    for the rows of the first block and the first ``pred_win`` columns of each."""
    rows = np.shape(blocks[0])[0]
    wide = np.empty((rows, pred_win, targets))
    for k in range(targets):
        block = np.asarray(blocks[k])
        if block.ndim != 2 or block.shape[0] < rows or block.shape[1] < pred_win:
            raise IndexError("the prediction block of target %d has shape %s; at least (%d, %d) is needed"
                             % (k, block.shape, rows, pred_win))
        wide[:, :, k] = block[:rows, :pred_win]
    return wide.reshape(rows, pred_win * targets)
