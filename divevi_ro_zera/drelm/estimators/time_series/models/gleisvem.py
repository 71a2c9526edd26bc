"""The windowed pipeline estimator and its three flatten auto-ensembler presets.

``DrelmTimeSeriesEstimator`` is a pipeline whose steps before the last are
window transformers that change both the table and its target: each turns a
series table (rows in time order) into one training row per window (the
lookback history of the feature columns) and the matching targets (the next
``pred_win`` rows of the target columns). The last step is the regressor
fitted on those rows. Around it the estimator

- rescales the feature and target columns before the steps see them and maps
  predictions back (``data_transformation_scheme``: "log", "sqrt",
  "reciprocal", "anscombe", "fisher", "mean_division", "mean_substraction",
  their "_log" forms, or "auto", which picks "log" for positive data);
- maps predictions of an invertible window step back to the target's scale;
- keeps the last rows of the training data (``store_lookback_history``), so a
  forecast needs no new rows;
- takes future values of look-ahead columns from the caller, or their means
  over the stored rows;
- forecasts several steps ahead recursively (a one-step model fed its own
  predictions) or with one multi-output pass, and predicts every window of a
  table (``prediction_type="sliding_window"``);
- gives prediction intervals when its regressor is an ``EnsembleRegressor``.

::

    model = DrelmTimeSeriesEstimator(
        steps=[("flatten", Flatten(feature_columns=[0], target_columns=[0], lookback_win=12)),
               ("lr", LinearRegression())],
        feature_columns=[0], target_columns=[0], lookback_win=12,
        multistep_prediction_strategy="recursive", multistep_prediction_win=6,
        store_lookback_history=True)
    model.fit(series.reshape(-1, 1))
    model.predict()                       # the next 6 values, from the stored history
    model.predict(table, prediction_type="sliding_window")

The presets ``FlattenAutoEnsembler``, ``DifferenceFlattenAutoEnsembler`` and
``LocalizedFlattenAutoEnsembler`` build the two steps themselves: a plain,
differenced or localised flattening step and an auto-ensemble regressor
searched within a time budget.

The recursive prediction of every window of a table rolls all windows in
lockstep (one regressor call per step) when the window step is one of the
flattening transformers; other steps roll each window by its own calls, in
worker processes.
"""
import copy
from typing import List, Optional

import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_array
from divevi_ro_zera.drelm.transformers.feature_engineering.base import TargetTransformer
from divevi_ro_zera.drelm.estimators.regression.plogreis import EnsembleRegressor
from divevi_ro_zera.drelm.estimators.utils.time_series import check_object_is_estimator
from divevi_ro_zera.drelm.transformers.preprocessing.drazou import (
    Flatten, DifferenceFlatten, LocalizedFlatten, DifferenceFlattenX, LocalizedFlattenX, NormalizedFlatten,
    DifferenceNormalizedFlatten)
from sklearn.metrics import get_scorer
from joblib import Parallel, delayed
from multiprocessing import cpu_count
from divevi_ro_zera.drelm.estimators.utils.time_series import prepare_regressor
from divevi_ro_zera.drelm.estimators.utils.time_series import get_optimized_n_jobs
from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera.utils.score import Score
from divevi_ro_zera.drelm.estimators.utils.time_series import get_max_lookback

from divevi_ro_zera.drelm.estimators.time_series.models import _windowed_pipeline as _work
from divevi_ro_zera.utils._window_input import check_window_input, gaps_note

__all__ = ["DrelmTimeSeriesEstimator", "FlattenAutoEnsembler", "DifferenceFlattenAutoEnsembler",
           "LocalizedFlattenAutoEnsembler"]


class DrelmTimeSeriesEstimator(BaseEstimator):
    """Pipeline of window transformer steps and a final regressor, for forecasting.

    Parameters
    ----------
    steps : list of (name, object)
        Window transformers whose ``fit_transform``/``transform`` return the
        pair (training rows, targets), then the regressor.
    feature_columns, target_columns : list of int
        Columns whose history feeds the model; columns to forecast.
    look_ahead_fcolumns : list of int or None
        Exogenous columns whose future values are known (None: none).
    lookback_win : int or list
        Rows per window, or one entry per feature column.
    pred_win : int
        Rows the regressor predicts per window.
    time_column : int
        Index of the time column, -1 for none.
    init_time_optimization : bool
        Keep a final estimator given through the keyword ``estimator`` at every fit.
    data_transformation_scheme : str or None
        Rescaling of the feature and target columns (see the module documentation).
    multistep_prediction_strategy : None, "recursive" or "multioutput"
    multistep_prediction_win : int
        Steps of a multi-step forecast.
    multivariate_column_encoding : bool
        Append one indicator column per target to the rows of the per-column
        window transformers, so the regressor tells the targets apart.
    store_lookback_history : bool
        Keep the last rows of the training data for forecasts without input.
    """

    def __init__(self, steps, feature_columns, target_columns, look_ahead_fcolumns=None, lookback_win=5, pred_win=1,
                 time_column=-1, init_time_optimization=False, data_transformation_scheme=None,
                 multistep_prediction_strategy=None, multistep_prediction_win=1, multivariate_column_encoding=False,
                 store_lookback_history=False, **kwarg):
        super().__init__()
        if look_ahead_fcolumns is None:
            look_ahead_fcolumns = []
        self.steps = steps
        self.scoring = get_scorer("neg_mean_absolute_error")
        self.cv = None
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.time_column = time_column
        self.lookback_win = lookback_win
        self.pred_win = pred_win
        self.init_time_optimization = init_time_optimization
        self.data_transformation_scheme = data_transformation_scheme
        self.algorithm = "_" + str(data_transformation_scheme)
        self.multistep_prediction_strategy = multistep_prediction_strategy
        self.multistep_prediction_win = multistep_prediction_win
        self.multivariate_column_encoding = multivariate_column_encoding
        self.store_lookback_history = store_lookback_history
        self.named_steps = self._get_named_steps(steps)
        self.transformer_steps = None
        self.is_automate_run = True
        self.look_ahead_fcolumns = look_ahead_fcolumns
        if kwarg and "estimator" in kwarg:
            self.estimator = kwarg["estimator"]

    def _get_named_steps(self, steps):
        """A new dictionary of step name to step object (a repeated name keeps its last object)."""
        named_steps = {}
        for step in steps:
            named_steps[step[0]] = step[1]
        return named_steps

    def set_scoring(self, scoring):
        """Store the scorer that ``score`` calls; returns the estimator."""
        self.scoring = scoring
        return self

    def _multi_variate_col_encoder(self, Xt):
        """``Xt`` with one indicator column per target appended, for the per-column window steps."""
        n_targets = len(self.target_columns)
        if n_targets >= 2 and isinstance(self.transformer_steps[0], (
                NormalizedFlatten, DifferenceNormalizedFlatten, LocalizedFlatten, DifferenceFlatten)):
            indicators = np.zeros((Xt.shape[0], n_targets))
            encoded = np.arange(int(Xt.shape[0] / n_targets) * n_targets)
            indicators[encoded, encoded % n_targets] = 1
            return np.hstack((Xt, indicators))
        return Xt

    def _adjust_indices(self, target_columns: Optional[List[int]] = None,
                        feature_columns: Optional[List[int]] = None):
        """Take new target and feature columns and hand them to every step that can take them.

        Refused with ``RuntimeError`` on an exogenous pipeline. A step of the
        two per-column presets receives the target columns as its feature
        columns too.
        """
        if self.is_exogenous_pipeline_:
            raise RuntimeError("Should not call adjust_indices on an exogenous pipeline")
        if target_columns is None:
            target_columns = []
        if feature_columns is None:
            feature_columns = []
        self.target_columns = target_columns
        self.feature_columns = feature_columns
        if not self.transformer_steps:
            return None
        step_features = feature_columns
        if isinstance(self, (DifferenceFlattenAutoEnsembler, LocalizedFlattenAutoEnsembler)):
            step_features = target_columns
        for transformer in self.transformer_steps:
            adjust = getattr(transformer, "_adjust_indices", None)
            if callable(adjust):
                adjust(target_columns=target_columns, feature_columns=step_features)
        return None

    def set_cross_validation(self, cv):
        """Store the cross-validation setting (read by callers); returns the estimator."""
        self.cv = cv
        return self

    def _input_data_transformation(self, X):
        """``X`` rescaled by the data transformation scheme (a float copy), or ``X`` itself.

        "auto" is resolved here, once: None when some row holds a value of 0
        or less, else "log". The mean schemes record ``mean_clm_index`` and
        ``mean_clm``, the means of this call's rows (placeholder rows for the
        future left out).
        """
        if self.data_transformation_scheme == "auto":
            rows_at_or_below_zero = np.count_nonzero(np.any(np.asarray(X) <= 0, axis=-1))
            self.data_transformation_scheme = None if rows_at_or_below_zero > 0 else "log"
        scheme = self.data_transformation_scheme
        if scheme is None or not isinstance(X, (np.ndarray, np.generic)):
            return X
        if scheme not in _work.SCHEMES:
            raise _work.fail("DIVEVIROZERA0042E")
        clm_index = list(set(self.feature_columns + self.target_columns))
        X, means = _work.forward(scheme, X, clm_index, _work.data_rows(self, X))
        if means is not None:
            self.mean_clm_index = clm_index
            self.mean_clm = means
        return X

    def _output_data_transformation(self, y):
        """Predictions ``y`` mapped back from the data transformation scheme (a new array), or ``y``
        itself when there is no scheme or ``y`` is not an array."""
        scheme = self.data_transformation_scheme
        if scheme is None or not isinstance(y, (np.ndarray, np.generic)) or scheme not in _work.SCHEMES:
            return y
        return _work.inverse(scheme, y, len(self.target_columns), getattr(self, "mean_clm", None),
                             getattr(self, "mean_clm_index", None), self.target_columns)

    def _validate_steps(self, steps):
        """Raise unless ``steps`` holds a transformer step and ends with an estimator."""
        transformers = [step[1] for step in steps[:-1]]
        final = steps[-1][1]
        if not transformers:
            raise _work.fail("DIVEVIROZERA0043E")
        if not check_object_is_estimator(final):
            raise _work.fail("DIVEVIROZERA0044E")
        return None

    def _data_fit_transform(self, X, y=None):
        """Fit every transformer step in order on the running pair (X, y); the last pair."""
        for transformer in self.transformer_steps:
            result = _work.fit_transform_step(transformer, X, y)
            if isinstance(result, tuple):
                X, y = result[0], result[1]
            else:
                X = result
        return X, y

    def _data_transform(self, X, y=None):
        """Apply every fitted transformer step in order (``transform(X)``); the last pair."""
        for transformer in self.transformer_steps:
            result = transformer.transform(X)
            if isinstance(result, tuple):
                X, y = result[0], result[1]
            else:
                X = result
        return X, y

    def _init_transformer_and_estimator(self):
        """Validate the steps, split them into transformers and the final estimator, and push the
        columns of a non-exogenous pipeline into its steps."""
        self._validate_steps(self.steps)
        self.transformer_steps = [step[1] for step in self.steps[:-1]]
        if not self.is_exogenous_pipeline_:
            self._adjust_indices(self.target_columns, self.feature_columns)
        # A final estimator kept across fits must exist: a missing (or None) one is taken from the steps.
        if not (self.init_time_optimization and self.is_automate_run) or getattr(self, "estimator", None) is None:
            self.estimator = self.steps[-1][1]
        return None

    def _store_lookback_history_X(self, X):
        """Keep the last ``get_max_lookback(lookback_win)`` rows of ``X`` (a copy) and the means of
        the look-ahead columns over them, ``pred_win`` equal rows."""
        if not self.store_lookback_history:
            raise _work.fail("DIVEVIROZERA0045E")
        max_lookback = get_max_lookback(self.lookback_win)
        if max_lookback > 0:
            X = np.asarray(X)
            self.lookback_data_X = X[X.shape[0] - max_lookback:, :].copy()
            if self.look_ahead_fcolumns is not None and len(self.look_ahead_fcolumns) > 0:
                means = np.nanmean(self.lookback_data_X[:, self.look_ahead_fcolumns], axis=0)
                self.look_ahead_mean = np.repeat(means.reshape(1, len(self.look_ahead_fcolumns)), self.pred_win,
                                                 axis=0)
        else:
            self.lookback_data_X = None

    def _add_lookback_history_to_X(self, X):
        """The stored rows in front of ``X`` (or a copy of them alone when ``X`` is None)."""
        if not self.store_lookback_history:
            raise _work.fail("DIVEVIROZERA0045E")
        max_lookback = get_max_lookback(self.lookback_win)
        history = getattr(self, "lookback_data_X", None)
        if X is None:
            if max_lookback > 0:
                if history is None:
                    raise _work.fail("DIVEVIROZERA0045E")
                return history.copy()
            return X
        if max_lookback > 0:
            try:
                new_X = np.concatenate([history, X])
            except Exception as error:
                raise _work.fail("DIVEVIROZERA0055E", str(error))
            return new_X
        return X

    def _display_transformations(self, X, y=None):
        """(Xt, yt): ``X`` and ``y`` rescaled and run through the transformer steps, refitting them."""
        X = self._input_data_transformation(X)
        Xt, yt = self._data_fit_transform(X, y)
        return Xt, yt

    def fit(self, X, y=None):
        """Fit the transformer steps and the final regressor on the windows of ``X``; the estimator."""
        if self.store_lookback_history:
            self._store_lookback_history_X(X)
        X = self._input_data_transformation(X)
        self._init_transformer_and_estimator()
        Xt, yt = self._data_fit_transform(X, y)
        if self.multivariate_column_encoding:
            Xt = self._multi_variate_col_encoder(Xt)
        if self.cv is None:
            from divevi_ro_zera.drelm.joint_optimizers.cv.mugroum import TimeSeriesTrainTestSplit
            self.cv = TimeSeriesTrainTestSplit(n_test_size=int(Xt.shape[0] * 0.3))
        self.estimator.fit(Xt, yt)
        self.is_automate_run = True
        return self

    def predict_sliding_window(self, X):
        """One prediction per window of ``X``, aligned with its rows (NaN before the first window
        when ``pred_win`` is 1); one column per target."""
        y = self._predict(X)
        return y.reshape(-1, len(self.target_columns))

    def _add_exogenous_to_X(self, X, exogenous):
        """``X`` followed by ``pred_win`` rows holding the future look-ahead values (NaN elsewhere)."""
        return _work.future_rows(X, exogenous, self.pred_win, self.look_ahead_fcolumns)

    def __str__(self):
        text = self.__class__.__name__ + "("
        for key, value in sorted(self.get_params().items()):
            if key == "estimator":
                continue
            text += key + "=" + str(value) + ",\n\t\t\t\t"
        return text.rstrip(",\n\t") + ")"

    def _recursive_predict_helper(self, X):
        """Forecast ``multistep_prediction_win`` steps with a one-step model, each prediction
        becoming the newest row of the next window; one row per step, one column per target.

        ``X`` holds the last lookback rows and ``pred_win`` placeholder rows.
        """
        max_lookback = get_max_lookback(self.lookback_win)
        if getattr(self, "is_recursive_multi_step_sliding", False) is True:
            return self.predict_sliding_window(X)[max_lookback:]
        _work.require_steps(self)
        collected = []
        with _work.placeholder_rows(self, self.pred_win):
            for _ in range(self.multistep_prediction_win):
                preds = self.predict_sliding_window(X)
                pred = preds[max_lookback:]
                X = X[1:max_lookback]
                new_row = np.zeros((1, X.shape[1]))
                np.put(new_row, self.target_columns, pred)
                X = np.concatenate((X, new_row, np.full((self.pred_win, X.shape[1]), 0.0)), axis=0)
                collected.append(pred)
        return np.concatenate(collected).flatten().reshape(-1, len(self.target_columns))

    def predict(self, X=None, supporting_features=None, prediction_type=None):
        """Forecast the rows that follow ``X`` (or the stored history), or with
        ``prediction_type="sliding_window"`` predict every window of ``X``.

        ``supporting_features`` holds the future values of the look-ahead
        columns (``pred_win`` rows, one column per look-ahead column); without
        them the stored means serve.
        """
        if isinstance(supporting_features, np.matrix):
            supporting_features = np.squeeze(np.asarray(supporting_features))
        max_lookback = _work.effective_lookback(self)
        if X is not None:
            given = X
            X = check_array(X, dtype=np.float64, force_all_finite=False, ensure_2d=False, ensure_min_samples=0)
            if X.ndim != 2:  # a single series given flat: an IndexError, as reading its columns raised
                check_window_input(given, type(self).__name__, frames=True, numeric=False)
            if np.count_nonzero(np.isnan(X)) > 0:
                raise gaps_note(_work.fail("DIVEVIROZERA0067E"), X)
        if prediction_type is not None:
            if not isinstance(prediction_type, str):
                raise _work.fail("DIVEVIROZERA0046E", prediction_type)
            if prediction_type.lower() == Score.PREDICT_SLIDING_WINDOW:
                if X is None:
                    raise _work.fail("DIVEVIROZERA0047E", format(max_lookback), format(0))
                if self.pred_win == 1:
                    return self.predict_sliding_window(X)
                if self.pred_win > 1:
                    return self.predict_multi_step_sliding_window(X)
                raise _work.fail("DIVEVIROZERA0046E", prediction_type)
            if prediction_type.lower() != Score.PREDICT_FORECAST:
                raise _work.fail("DIVEVIROZERA0046E", prediction_type)
        if self.store_lookback_history:
            X = self._add_lookback_history_to_X(X)
        if X is None:
            raise _work.fail("DIVEVIROZERA0045E")
        if X.shape[0] - max_lookback < 0:
            raise _work.fail("DIVEVIROZERA0047E", format(max_lookback), format(X.shape[0]))

        placeholders = 0
        if self.look_ahead_fcolumns is not None and len(self.look_ahead_fcolumns) > 0:
            if supporting_features is None:
                if not hasattr(self, "look_ahead_mean"):
                    # The future look-ahead values default to means over the stored history.
                    raise _work.fail("DIVEVIROZERA0045E")
                supporting_features = self.look_ahead_mean
            X = self._add_exogenous_to_X(X, supporting_features)
            X = X[X.shape[0] - (max_lookback + self.pred_win):]
            X[np.isnan(X)] = 0.0
            placeholders = self.pred_win
        else:
            X = X[X.shape[0] - max_lookback:]
            if self.pred_win > 0:
                if self.multistep_prediction_strategy == "recursive" or self.multistep_prediction_win == 1:
                    # A one-pass forecast of a longer horizon needs all of its future rows.
                    placeholders = self.pred_win
                else:
                    placeholders = self.multistep_prediction_win
                X = np.concatenate((X, np.full((placeholders, X.shape[1]), 0.0)), axis=0)

        with _work.placeholder_rows(self, placeholders):
            if self.multistep_prediction_win == 1:
                preds = self.predict_sliding_window(X)
                if self.pred_win != 1:
                    # One window, not padded to the rows: its value (pred_win 0) or its horizon step by step.
                    return preds
                return preds[max_lookback:]
            if self.pred_win == 1 and self.multistep_prediction_strategy == "recursive":
                return self._recursive_predict_helper(X)
            return self.predict_multi_step_sliding_window(X).reshape(-1, len(self.target_columns))

    def _predict(self, X, num_predictions=-1):
        """One pass of the fitted pipeline over ``X``: predictions in the scale of the series; for
        ``pred_win`` 1 aligned with the rows of ``X`` (NaN in front)."""
        num_samples_in_input = X.shape[0]
        X = self._input_data_transformation(X)
        Xt, _ = self._data_transform(X, y=None)
        if self.multivariate_column_encoding:
            Xt = self._multi_variate_col_encoder(Xt)
        y_pred = self.estimator.predict(Xt)
        n_targets = len(self.target_columns)
        first = self.transformer_steps[0]
        if self.pred_win == 1:
            y_pred = y_pred.reshape(-1, n_targets)
            if isinstance(first, TargetTransformer):
                y_pred = first.inverse_transform(y_pred).reshape(-1, n_targets)
        elif isinstance(first, TargetTransformer):
            y_pred = first.inverse_transform(y_pred)
            regrouped = (NormalizedFlatten, DifferenceNormalizedFlatten, LocalizedFlatten, DifferenceFlatten)
            if self.look_ahead_fcolumns is not None:
                regrouped += (LocalizedFlattenX, DifferenceFlattenX)
            if isinstance(first, regrouped):
                y_pred = self._transformer_helper(y_pred)
        y_pred = self._output_data_transformation(y_pred)
        if isinstance(y_pred, np.ndarray) and y_pred.dtype.kind == "f":
            y_pred[np.isinf(y_pred)] = None
        if self.pred_win == 1:
            if y_pred.ndim == 1:
                null_padding = np.full(shape=num_samples_in_input, fill_value=None, dtype=y_pred.dtype)
            else:
                null_padding = np.full(shape=(num_samples_in_input, y_pred.shape[1]), fill_value=None,
                                       dtype=y_pred.dtype)
            kept = num_predictions if num_predictions > 0 else len(y_pred)
            tail = y_pred[len(y_pred) - min(kept, len(y_pred)):]
            y_pred = np.concatenate([null_padding[:max(num_samples_in_input - kept, 0)], tail])
        return y_pred

    def score(self, X, y=None, sample_weight=None):
        """The scorer's value of the final estimator on the windows of ``X`` and their targets, both
        in the scale the estimator was fitted in."""
        X = self._input_data_transformation(X)
        Xt, yt = self._data_transform(X, y=y)
        if self.multivariate_column_encoding:
            Xt = self._multi_variate_col_encoder(Xt)
        if sample_weight is not None:
            return self.scoring(self.estimator, Xt, yt, sample_weight=sample_weight)
        return self.scoring(self.estimator, Xt, yt)

    def set_params(self, attr="steps", **params):
        """Set parameters: "<step name>__<parameter>" goes to that step, a key beginning with
        "lookback_win" also to the first step, every other key becomes an attribute (a deep copy)."""
        temp_params = copy.deepcopy(params)
        for name, step in self.steps:
            step_params = {}
            prefix = name + "__"
            for key in params:
                if key.startswith(prefix):
                    step_params[key.split(prefix)[1]] = temp_params.pop(key)
            step.set_params(**step_params)
        for key in params:
            if key.startswith("lookback_win"):
                self.steps[0][1].set_params(lookback_win=params[key])
        for key, value in temp_params.items():
            setattr(self, key, value)
        return self

    def predit_recursive_multi_step(self, X):
        """Roll one lookback window forward ``multistep_prediction_win`` steps; one row per step."""
        max_lookback = _work.effective_lookback(self)
        if X.shape[0] != max_lookback:
            raise _work.fail("DIVEVIROZERA0048E", format(max_lookback), format(X.shape[0]))
        if self.pred_win != 1:
            raise _work.fail("DIVEVIROZERA0049E")
        if self.multistep_prediction_win == 1:
            return self.predict(X)
        if self.feature_columns != self.target_columns:
            raise _work.fail("DIVEVIROZERA0050E")
        _work.require_steps(self)
        window = X.copy()
        collected = []
        for _ in range(self.multistep_prediction_win):
            pred = self.predict(window)
            new_row = np.zeros((1, window.shape[1]))
            np.put(new_row, self.target_columns, pred)
            window = np.concatenate((window[1:], new_row), axis=0)
            collected.append(pred)
        return np.concatenate(collected, axis=0)

    def _use_parallel_version_of_multi_step_sliding_window(self, X):
        """Recursive predictions of every lookback window of ``X``: one row per window of
        ``multistep_prediction_win`` steps of all targets."""
        rolled = _work.lockstep(self, X)
        if rolled is not None:
            return rolled
        max_lookback = (get_max_lookback(self.lookback_win) if self.look_ahead_fcolumns != None  # noqa: E711
                        else self.lookback_win)
        _X = [X[i - max_lookback:i] for i in range(max_lookback, X.shape[0] - self.multistep_prediction_win + 1)]
        # At least one worker, also on a machine with a single processor.
        pool = Parallel(n_jobs=max(cpu_count() - 1, 1))
        predictions = pool(delayed(self.predit_recursive_multi_step)(window) for window in _X)
        return pd.DataFrame([item.flatten() for item in predictions]).values

    def _use_multioutput_version_of_multi_step_sliding_window(self, X):
        """Every window's horizon from one pass over ``X``; one column per target."""
        y = self._predict(X)
        return y.reshape(-1, len(self.target_columns))

    def predict_multi_step_sliding_window(self, X):
        """Multi-step predictions of every lookback window of ``X`` by the configured strategy, one
        column per target."""
        max_lookback = _work.effective_lookback(self)
        if max_lookback > 0 and self.multistep_prediction_strategy == "recursive":
            _work.require_steps(self)
            self.is_recursive_multi_step_sliding = True
            try:
                y = self._use_parallel_version_of_multi_step_sliding_window(X)
                y = y.reshape(-1, len(self.target_columns))
            finally:
                self.is_recursive_multi_step_sliding = False
            return y
        if max_lookback > 0 and self.multistep_prediction_strategy == "multioutput":
            return self._use_multioutput_version_of_multi_step_sliding_window(X)
        raise _work.fail("DIVEVIROZERA0051E")

    def _transformer_helper(self, y_pred):
        """Every group of k consecutive rows (k targets) laid out as one row, column by column."""
        k = len(self.target_columns)
        c_steps = int(len(y_pred) / k)
        rows = []
        for c_step in range(c_steps):
            start_idx = c_step * k
            end_idx = start_idx + k
            col_pred = y_pred[start_idx:end_idx]
            rows.append(np.transpose(col_pred).flatten())
        return np.array(rows)

    def _recursive_predict_proba_helper(self, X):
        """Intervals of ``multistep_prediction_win`` steps, the window rolled forward with the point
        forecasts; the steps' intervals joined along the first axis."""
        max_lookback = (get_max_lookback(self.lookback_win) if self.look_ahead_fcolumns != None  # noqa: E711
                        else self.lookback_win)
        predictions = self.predict(X).reshape(-1, len(self.target_columns))
        pred_probs = None
        for step in range(self.multistep_prediction_win):
            if step == 0:
                pred_probs = self.predict_proba(X)
            elif self.recursive_cnt > 0:
                pre_pred = predictions[step - 1]
                X = X[1:max_lookback]
                new_row = np.zeros((1, X.shape[1]))
                np.put(new_row, self.target_columns, pre_pred)
                X = np.concatenate((X, new_row))
                pred_probs = np.concatenate((pred_probs, self.predict_proba(X)))
        return pred_probs

    def predict_proba(self, X):
        """Lower and upper prediction bounds of the ensemble regressor, mapped back to the scale of
        the series: element [j, i] holds (lower, upper) of target j at row i."""
        if not isinstance(self.estimator, EnsembleRegressor):
            raise _work.fail("DIVEVIROZERA0053E")
        if X is None:
            raise _work.fail("DIVEVIROZERA0047E", format(_work.effective_lookback(self)), format(0))
        placeholders = 0
        if self.pred_win > 0:
            if self.multistep_prediction_strategy == "recursive" and not hasattr(self, "recursive_cnt"):
                _work.require_steps(self)
                self.recursive_cnt = self.multistep_prediction_win
                try:
                    predict_probs = self._recursive_predict_proba_helper(X)
                finally:
                    del self.recursive_cnt
                return predict_probs
            if self.multistep_prediction_strategy == "recursive":
                self.recursive_cnt -= 1
                placeholders = self.pred_win
            elif self.multistep_prediction_win == 1:
                placeholders = self.pred_win  # all future rows of a one-pass horizon
            else:
                placeholders = self.multistep_prediction_win
            X = np.concatenate((X, np.full((placeholders, X.shape[1]), 0.0)))
        with _work.placeholder_rows(self, placeholders):
            X = self._input_data_transformation(X)
        Xt, _ = self._data_transform(X, y=None)
        if self.multivariate_column_encoding:
            Xt = self._multi_variate_col_encoder(Xt)
        first = self.transformer_steps[0]
        n_targets = len(self.target_columns)
        try:
            yt = self.estimator.predict_proba(Xt)
            yt = yt.transpose()
            lower, upper = yt[0], yt[1]
            if self.pred_win > 1:
                if isinstance(first, TargetTransformer):
                    lower = first.inverse_transform(lower)
                    upper = first.inverse_transform(upper)
                    regrouped = (NormalizedFlatten, DifferenceNormalizedFlatten, LocalizedFlatten, DifferenceFlatten)
                    if self.look_ahead_fcolumns != None:  # noqa: E711
                        regrouped += (LocalizedFlattenX, DifferenceFlattenX)
                    if isinstance(first, regrouped):
                        lower = self._transformer_helper(lower)
                        upper = self._transformer_helper(upper)
            else:
                if n_targets == 1 and lower.ndim == 1:
                    lower = lower.reshape(-1, 1)
                    upper = upper.reshape(-1, 1)
                if isinstance(first, TargetTransformer):
                    lower = first.inverse_transform(lower).reshape(-1, n_targets)
                    upper = first.inverse_transform(upper).reshape(-1, n_targets)
            low_pred_yt = self._output_data_transformation(lower)
            upper_pred_yt = self._output_data_transformation(upper)
            return np.array([low_pred_yt, upper_pred_yt]).transpose()
        except Exception as error:
            raise _work.fail("DIVEVIROZERA0052E") from error

    def _reset_fc_cols_and_lookback(self, feature_columns, target_columns, lookback_win, pred_win):
        """(feature columns, lookback, look-ahead columns): a per-column lookback list split into
        ordinary feature columns (entries of 0 or more) and look-ahead columns (negative entries)."""
        look_ahead_columns, f_columns, new_lookback = [], [], []
        if isinstance(lookback_win, list):
            for position, entry in enumerate(lookback_win):
                if entry < 0:
                    assert feature_columns[position] not in target_columns, \
                        "feature col should not be part of target col."
                    look_ahead_columns.append(feature_columns[position])
                else:
                    f_columns.append(feature_columns[position])
                    new_lookback.append(entry)
            return f_columns, new_lookback, look_ahead_columns
        return feature_columns, lookback_win, look_ahead_columns

    def get_params(self, deep=True):
        """The constructor's parameters, as given, and the final estimator under "estimator" (None
        before the first fit)."""
        params = super().get_params(deep=deep)
        params.update({key: value for key, value in self.__dict__.get("_given_params", {}).items() if key in params})
        params["estimator"] = getattr(self, "estimator", None)
        return params

    @property
    def is_exogenous_pipeline_(self):
        """True with look-ahead columns, or feature columns that differ (as a set) from the target
        columns, or no feature columns; False for an estimator restored without look-ahead columns."""
        if self.look_ahead_fcolumns is None:
            return False
        if len(self.look_ahead_fcolumns) > 0:
            return True
        if set(self.feature_columns) != set(self.target_columns):
            return True
        if len(self.feature_columns) == 0:
            return True
        return False

    @property
    def is_future_exogenous_pipeline_(self):
        """True exactly when the estimator has look-ahead columns."""
        if not self.is_exogenous_pipeline_:
            return False
        return len(self.look_ahead_fcolumns) > 0

    def __setstate__(self, state):
        super().__setstate__(state)
        if not hasattr(self, "look_ahead_fcolumns"):
            self.look_ahead_fcolumns = None


class FlattenAutoEnsembler(DrelmTimeSeriesEstimator):
    """Forecaster of flattened lookback windows and an auto-ensemble regressor.

    The regressor is searched for about ``total_execution_time`` minutes
    (``execution_time_per_pipeline`` per candidate) over the stage list of
    ``dag_granularity`` and bags its ``n_leaders_for_ensemble`` leaders into a
    "voting" or "stacked" ensemble with prediction intervals. The search
    budget doubles for more than 19 target columns over 100 or more steps.
    """

    def __init__(self, feature_columns, target_columns, lookback_win, pred_win, time_column=-1,
                 init_time_optimization=False, data_transformation_scheme=None, total_execution_time=2,
                 execution_time_per_pipeline=1, dag_granularity="default",
                 execution_platform="spark_node_random_search",
                 n_leaders_for_ensemble=5, n_estimators_for_pred_interval=30, max_samples_for_pred_interval=1.0,
                 multistep_prediction_strategy=None, multistep_prediction_win=1, ensemble_type="voting",
                 store_lookback_history=False, n_jobs=-1, look_ahead_fcolumns=None, **kwarg):
        arguments = dict(locals())
        look_ahead = _work.store_preset_settings(self, arguments)
        self.n_jobs = get_optimized_n_jobs(n_jobs=n_jobs, no_outputs=len(target_columns) * pred_win)
        if len(target_columns) > 19 and pred_win >= 100:
            # The stored times double; the parameters report them as given, so a clone is the same model.
            self._given_params = {"execution_time_per_pipeline": execution_time_per_pipeline,
                                  "total_execution_time": total_execution_time}
            self.execution_time_per_pipeline = self.execution_time_per_pipeline * 2
            self.total_execution_time = self.total_execution_time * 2
        window = Flatten(feature_columns=feature_columns, target_columns=target_columns, lookback_win=lookback_win,
                         pred_win=pred_win, look_ahead_columns=look_ahead)
        steps = [("Flatten", window), _work.preset_regressor(prepare_regressor, self)]
        super().__init__(**_work.base_arguments(arguments, steps, look_ahead), **kwarg)

    def set_params(self, attr="steps", **params):
        """The estimator's ``set_params`` with ``params``; ``attr`` is not used."""
        super().set_params(**params)
        return self

    def name(self):
        return "FlattenAutoEnsembler"


class DifferenceFlattenAutoEnsembler(DrelmTimeSeriesEstimator):
    """Forecaster of differenced window columns (targets measured from each window's newest value)
    and an auto-ensemble regressor.

    Exogenous settings (look-ahead columns, or feature columns other than the
    targets) use ``DifferenceFlattenX``, which flattens the other columns
    plainly. The search settings are those of ``FlattenAutoEnsembler``; the
    budget never doubles.
    """

    def __init__(self, feature_columns, target_columns, lookback_win, pred_win, time_column=-1,
                 init_time_optimization=False, data_transformation_scheme=None, total_execution_time=2,
                 execution_time_per_pipeline=1, dag_granularity="default",
                 execution_platform="spark_node_random_search",
                 n_leaders_for_ensemble=5, n_estimators_for_pred_interval=30, max_samples_for_pred_interval=1.0,
                 multistep_prediction_strategy=None, multistep_prediction_win=1, ensemble_type="voting",
                 multivariate_column_encoding=False, store_lookback_history=False, n_jobs=-1,
                 look_ahead_fcolumns=None, **kwarg):
        arguments = dict(locals())
        look_ahead = _work.store_preset_settings(self, arguments)
        self.n_jobs = get_optimized_n_jobs(n_jobs=n_jobs, no_outputs=pred_win)
        window = _work.per_column_window("DifferenceFlatten", DifferenceFlatten, DifferenceFlattenX, arguments,
                                         look_ahead)
        steps = [window, _work.preset_regressor(prepare_regressor, self)]
        super().__init__(**_work.base_arguments(arguments, steps, look_ahead), **kwarg)

    def set_params(self, attr="steps", **params):
        """The estimator's ``set_params`` with ``params``; ``attr`` is not used."""
        super().set_params(**params)
        return self

    def name(self):
        return "DifferenceFlattenAutoEnsembler"


class LocalizedFlattenAutoEnsembler(DrelmTimeSeriesEstimator):
    """Forecaster of plain per-column window rows and an auto-ensemble regressor.

    Exogenous settings use ``LocalizedFlattenX``. The search settings are those
    of ``DifferenceFlattenAutoEnsembler``.
    """

    def __init__(self, feature_columns, target_columns, lookback_win, pred_win, time_column=-1,
                 init_time_optimization=False, data_transformation_scheme=None, total_execution_time=2,
                 execution_time_per_pipeline=1, dag_granularity="default",
                 execution_platform="spark_node_random_search",
                 n_leaders_for_ensemble=5, n_estimators_for_pred_interval=30, max_samples_for_pred_interval=1.0,
                 multistep_prediction_strategy=None, multistep_prediction_win=1, ensemble_type="voting",
                 multivariate_column_encoding=False, store_lookback_history=False, n_jobs=-1,
                 look_ahead_fcolumns=None, **kwarg):
        arguments = dict(locals())
        look_ahead = _work.store_preset_settings(self, arguments)
        self.n_jobs = get_optimized_n_jobs(n_jobs=n_jobs, no_outputs=pred_win)
        window = _work.per_column_window("LocalizedFlatten", LocalizedFlatten, LocalizedFlattenX, arguments, look_ahead)
        steps = [window, _work.preset_regressor(prepare_regressor, self)]
        super().__init__(**_work.base_arguments(arguments, steps, look_ahead), **kwarg)

    def set_params(self, attr="steps", **params):
        """The estimator's ``set_params`` with ``params``; ``attr`` is not used."""
        super().set_params(**params)
        return self

    def name(self):
        return "LocalizedFlattenAutoEnsembler"
