"""The forecasting pipeline.

``Forecaster`` is a scikit-learn ``Pipeline`` whose transformer steps may change
the targets as well as the inputs (window transformers turn a series table
into lookback windows and their targets, X-and-y scalers scale both) and whose
last step forecasts. The pipeline keeps the time-series settings (feature,
target, time, id and look-ahead columns, lookback window, prediction window)
and writes them into every step that has a parameter of the same name at each
fit. It can keep the last training rows as lookback history, so that a
prediction needs only new rows or none; it appends future values of
look-ahead columns for a forecast, undoes the target transformations of its
steps on the predictions, gives prediction intervals through an interval
regressor and scores itself by sliding prediction.

Prediction types: "forecast" (the next ``pred_win`` rows after the input),
"rolling" (every window of the input and the forecast after it), "training"
(the windows of the input as it stands, without history) and "sliding" (the
windows of the history followed by the input); any other text is "sliding".
"""

import logging

import numpy as np
import pandas as pd
from sklearn.metrics import get_scorer  # noqa: F401  (the default scorer's source)
from sklearn.pipeline import FeatureUnion, Pipeline

from divevi_ro_zera.deps.drelm.preprocessing.transformer import DualTransformer, XYScaler  # noqa: F401
from divevi_ro_zera.deps.drelm.preprocessing.ts_column_transformer import TSColumnTransformer
from divevi_ro_zera.deps.drelm.preprocessing.drazou import TargetTransformer
from divevi_ro_zera.deps.drelm.time_series.models.base import StateSpaceEstimator
from divevi_ro_zera.deps.drelm.utils.platous import get_max_lookback
from divevi_ro_zera.deps.drelm.time_series.pipeline import _common
from divevi_ro_zera.utils._window_input import check_table

LOGGER = logging.getLogger(__name__)

__all__ = ["Forecaster"]

_NOT_STORED = "Lookback information is not stored inside model"
_TOO_SHORT = "lookback window cannot be greater than the data-set size."
_STEP_PARAMS = ("feature_columns", "target_columns", "lookback_win", "pred_win", "time_column", "id_column",
                "look_ahead_columns")


class _NoLookAheadColumns(list):
    """The shared default of ``look_ahead_columns``: an empty list that cannot be changed in place,
    so that no pipeline or step can alter the default of every other one."""

    __slots__ = ()

    def _refuse(self, *args, **kwargs):
        raise TypeError("the default look_ahead_columns is shared by every Forecaster and cannot be "
                        "changed in place; assign a list of your own instead")

    append = extend = insert = remove = pop = clear = sort = reverse = _refuse
    __setitem__ = __delitem__ = __iadd__ = __imul__ = _refuse

    def __reduce__(self):
        return (_NoLookAheadColumns, ())


def forecasts_by_itself(step):
    """Whether ``step`` forecasts the series by itself: a state-space
    estimator, or a block wrapping one."""
    return isinstance(_common.step_model(step), StateSpaceEstimator)


def training_prediction_type(step):
    """The prediction type that gives ``step``'s in-sample forecasts of its
    training rows: its (or its wrapped model's) own, else "training"."""
    return getattr(_common.step_model(step), "training_prediction_type", "training")


def _zero_rows(count, like):
    """``count`` rows of 0.0 as wide as ``like``."""
    return np.full((count, like.shape[1]), 0.0)


class Forecaster(_common.OwnFitPipelineMixin, Pipeline):
    """Forecasting pipeline of transformer steps that change X and y, and a final forecaster.

    Parameters
    ----------
    steps : list of (name, estimator)
        Transformers, then the final forecaster.
    feature_columns, target_columns : list of int
        Input and forecast columns of X (converted to float on input).
    time_column, id_column : int or None
    lookback_win : int or list
        Rows per window (or one entry per feature column); None only with a final step that
        forecasts the series by itself.
    pred_win : int
        Rows forecast per window.
    store_lookback_history : bool, default False
        Keep the last ``lookback_win`` training rows for prediction.
    scoring : scorer, default the mean-absolute-error scorer
        Read by ``score`` (its sign, metric and options).
    pred_interval_regressor : estimator or None
        Fitted around a clone of the final step in its place; gives point predictions and
        intervals through ``predict(Xt, alpha=0.05)``.
    look_ahead_columns : list of int, default []
        Columns whose future values are known when a forecast is asked for.

    Attributes
    ----------
    lookback_data_X : array or None
        The stored history (last rows of the checked training input).
    look_ahead_mean : array
        Per look-ahead column, the NaN-ignoring mean over the stored history, repeated
        ``pred_win`` times: the future values used when a forecast is given none.
    """

    def __init__(self, steps, *, feature_columns=None, target_columns=None, time_column=None, id_column=None,
                 lookback_win=None, pred_win=None, store_lookback_history=False,
                 scoring=_common.default_scorer(), pred_interval_regressor=None,
                 look_ahead_columns=_NoLookAheadColumns()):
        self.steps = steps
        _common.keep_arguments(self, locals())

    def set_scoring(self, scoring):
        """Replaces the scorer used by ``score``."""
        self.scoring = scoring

    def _check_X(self, X):
        """A copy of a numpy array ``X`` of element type object with float feature and target columns;
        any other input unchanged."""
        _common.refuse_missing_columns(self)
        return _common.check_X(X, self.feature_columns, self.target_columns)

    # ------------------------------------------------------------------------------------------
    # Lookback history and look-ahead rows

    def _add_exogenous_to_X(self, X, exogenous):
        """``X`` followed by ``pred_win`` rows that hold ``exogenous`` in the look-ahead columns and NaN
        elsewhere."""
        return _common.future_rows(X, exogenous, self.pred_win, self.look_ahead_columns)

    def _store_lookback_history_X(self, X):
        """Keeps a copy of the last ``max_lookback`` rows of ``X`` and the look-ahead means."""
        if not self.store_lookback_history:
            raise Exception(_NOT_STORED)
        max_lookback = get_max_lookback(self.lookback_win)
        if max_lookback > 0:
            self.lookback_data_X = X[-max_lookback:].copy()
            if len(self.look_ahead_columns) > 0:
                history = np.asarray(self.lookback_data_X[:, self.look_ahead_columns], dtype=np.float64)
                means = np.nanmean(history, axis=0).reshape(1, -1)
                self.look_ahead_mean = np.repeat(means, self.pred_win, axis=0)
        else:
            self.lookback_data_X = None

    def _stored_history(self):
        if not hasattr(self, "lookback_data_X"):
            raise Exception("No lookback history is stored yet: fit the Forecaster first")
        if self.lookback_data_X is None:
            raise Exception("The stored lookback history does not cover lookback_win: fit the Forecaster again")
        return self.lookback_data_X

    def _add_lookback_history_to_X(self, X):
        """The stored history followed by ``X`` (a copy of the history when ``X`` is None)."""
        if not self.store_lookback_history:
            raise Exception(_NOT_STORED)
        max_lookback = get_max_lookback(self.lookback_win)
        if X is None:
            return self._stored_history().copy() if max_lookback > 0 else None
        if max_lookback > 0:
            if isinstance(X, (pd.Series, list, tuple)):
                # A single series given flat (a Series, a list of values) cannot follow the stored rows: the
                # refusal (a ValueError, as the concatenation's) names the line that makes it a column.
                check_table(X, type(self).__name__, frames=True, lists=True)
            return np.concatenate((self._stored_history(), X), axis=0)
        return X

    # ------------------------------------------------------------------------------------------
    # Data through the steps

    def _forward_fit_data_transformation(self, X, y=None):
        """Fits every transformer in turn on the output of the one before; returns (X, y) as the
        final step receives them. After a ``TSColumnTransformer`` or ``FeatureUnion`` step, later
        transformers that name both ``feature_columns`` and ``lookback_win`` take the appended
        columns as further feature columns with a lookback of 1."""
        step_pos = 0
        for name, transformer in self.steps[:-1]:
            x_res, y = _common.split_output(_common.fit_transform_step(transformer, X, y), y)
            if isinstance(transformer, (TSColumnTransformer, FeatureUnion)):
                self._widen_later_steps(step_pos, X.shape[1], x_res.shape[1] - X.shape[1])
            if x_res.shape[1] < X.shape[1]:
                LOGGER.info("Applying %s has reduced the number of columns. It may results in violation", str(name))
            X = x_res
            step_pos += 1
        return X, y

    def _widen_later_steps(self, step_pos, n_columns, added):
        for _, step in self.steps[step_pos + 1:-1]:
            if "feature_columns" not in step.get_params():
                continue
            if "lookback_win" not in step.get_params():
                continue
            feature_columns = step.feature_columns
            fc_len = len(feature_columns)
            step.feature_columns = list(feature_columns) + list(range(n_columns, n_columns + added))
            lookback_win = step.lookback_win
            if isinstance(lookback_win, list):
                step.lookback_win = lookback_win + [1] * added
            else:
                step.lookback_win = [lookback_win] * fc_len + [1] * added

    def _forward_data_transformation(self, X, y=None):
        """Passes ``X`` alone through the fitted transformers; returns (X, y)."""
        for _, transformer in self.steps[:-1]:
            res = transformer.transform(X)
            if isinstance(res, tuple):
                X, y = res[0], res[1]
            else:
                X = res
        return X, y

    def _inverse_data_transformation(self, y=None):
        """Undoes the target transformations of the steps on predictions, last step first; after a
        window transformer the rows of one sample become one row (time step first, then target)."""
        n_targets = len(self.target_columns)
        for _, transformer in reversed(self.steps[:-1]):
            if isinstance(transformer, TargetTransformer):
                if self.pred_win == 1:
                    y = transformer.inverse_transform(y).reshape(-1, n_targets)
                else:
                    y = transformer.inverse_transform(y)
                    samples = int(len(y) / n_targets)
                    y = np.asarray(y)
                    if samples == 0:
                        y = np.array([])
                    else:
                        blocks = y[:samples * n_targets].reshape((samples, n_targets) + y.shape[1:])
                        axes = (0,) + tuple(range(blocks.ndim - 1, 0, -1))
                        y = blocks.transpose(axes).reshape(samples, -1)
            elif isinstance(transformer, DualTransformer):
                y = transformer.inverse_transform(y)
        return y

    # ------------------------------------------------------------------------------------------
    # Fit

    def _set_steps_for_fit(self):
        """Writes the pipeline's settings into every step that names them."""
        _common.push_settings(self.steps, _STEP_PARAMS, self)

    def _fit_transformers(self, X, y, missing_lookback_message):
        final = self.steps[-1][1]
        state_space = forecasts_by_itself(final)
        if self.lookback_win is None and not state_space:
            raise Exception(missing_lookback_message)
        self._set_steps_for_fit()
        if not state_space and self.store_lookback_history:
            self._store_lookback_history_X(X)
        return self._forward_fit_data_transformation(X, y)

    def _get_fit_X_y(self, X, y=None):
        """Configures and fits the transformers on ``X`` (as given); returns the (Xt, yt) that the
        final step would be fitted on."""
        return self._fit_transformers(X, y, "Set the lookback window")

    def fit(self, X, y=None):
        """Fits the transformers, stores the lookback history (when asked) and fits the final step, or
        the interval regressor around a clone of it. Returns the pipeline."""
        X = self._check_X(X)
        Xt, yt = self._fit_transformers(X, y, "Set the lookback window to integer value")
        final = self.steps[-1][1]
        if self.pred_interval_regressor:
            from sklearn.base import clone

            self.pred_interval_regressor.estimator = clone(final)
            self.pred_interval_regressor.fit(Xt, yt)
        else:
            final.fit(Xt, _common.targets_for(final, yt))
        return self

    # ------------------------------------------------------------------------------------------
    # Prediction

    def _prepare_window_input(self, X, prediction_type, supporting_features=None, look_ahead=False):
        """The rows the transformers get for ``prediction_type`` (window route)."""
        if self.store_lookback_history and prediction_type != "training":
            X = self._add_lookback_history_to_X(X)
        if X is None:
            raise Exception("X is required: no lookback history is stored to stand for it")
        if prediction_type == "forecast":
            max_lookback = get_max_lookback(self.lookback_win)
            if X.shape[0] - max_lookback < 0:
                raise Exception(_TOO_SHORT)
            if look_ahead and len(self.look_ahead_columns) > 0:
                values = supporting_features
                if values is None:
                    if not hasattr(self, "look_ahead_mean"):
                        raise Exception("Future values of the look-ahead columns are needed: pass "
                                        "supporting_features or fit with store_lookback_history")
                    values = self.look_ahead_mean
                X = self._add_exogenous_to_X(X, values)
                X = X[X.shape[0] - (max_lookback + self.pred_win):]
                X[pd.isnull(X)] = 0.0
            else:
                X = X[X.shape[0] - max_lookback:]
                if self.pred_win > 0:
                    X = np.concatenate((X, _zero_rows(self.pred_win, X)))
        elif prediction_type == "rolling":
            if self.pred_win > 0:
                X = np.concatenate((X, _zero_rows(self.pred_win, X)))
        return X

    def _get_predict_X(self, X, prediction_type="forecast"):
        """The transformed input that the final step would be given for ``prediction_type``."""
        X = self._check_X(X)
        if not forecasts_by_itself(self.steps[-1][1]):
            X = self._prepare_window_input(X, prediction_type)
        return self._forward_data_transformation(X)[0]

    def predict(self, X=None, supporting_features=None, prediction_type="forecast"):
        """Predictions for ``prediction_type``; for "forecast" and "rolling" one column per target.

        ``X`` None predicts from the stored history alone. ``supporting_features`` gives the future
        values of the look-ahead columns for a "forecast" (``pred_win`` rows, one column per
        look-ahead column, or one value per row for a single column); without them the stored
        look-ahead means stand in.
        """
        if isinstance(supporting_features, np.matrix):
            supporting_features = np.asarray(supporting_features).squeeze()
        if isinstance(X, (pd.Series, list, tuple)):
            # a single series given flat has no columns to read, as a one-dimensional array has none
            check_table(X, type(self).__name__, frames=True, lists=True)
        if X is not None:
            X = self._check_X(X)
        final = self.steps[-1][1]
        if forecasts_by_itself(final):
            Xt = self._forward_data_transformation(X)[0]
            y_pred = final.predict(Xt, prediction_type=prediction_type)
            y_pred = self._inverse_data_transformation(y_pred)
        else:
            X = self._prepare_window_input(X, prediction_type, supporting_features, look_ahead=True)
            Xt = self._forward_data_transformation(X)[0]
            if self.pred_interval_regressor:
                y_pred, _ = self.pred_interval_regressor.predict(Xt, alpha=0.05)
            else:
                y_pred = final.predict(Xt)
            y_pred = np.reshape(y_pred, (Xt.shape[0], -1))
            if "output_type" not in final.get_params():
                y_pred = self._inverse_data_transformation(y_pred)
        if prediction_type in ("forecast", "rolling"):
            y_pred = np.reshape(y_pred, (-1, len(self.target_columns)))
        return y_pred

    def predict_interval(self, X, prediction_type="forecast"):
        """[lower bounds, point forecast, upper bounds] side by side, from the interval regressor at
        ``alpha`` 0.05; for "forecast" each block has one column per target."""
        X = self._check_X(X)
        final = self.steps[-1][1]
        if forecasts_by_itself(final):
            raise Exception("Prediction intervals need a pred_interval_regressor; a final step that "
                            "forecasts the series by itself gives none")
        X = self._prepare_window_input(X, prediction_type)
        if not self.pred_interval_regressor:
            raise Exception("Prediction intervals need a pred_interval_regressor: none was given to the "
                            "Forecaster")
        Xt = self._forward_data_transformation(X)[0]
        y_pred, y_pis = self.pred_interval_regressor.predict(Xt, alpha=0.05)
        rows = Xt.shape[0]
        y_pred = np.reshape(y_pred, (rows, -1))
        y_pis_lower = np.reshape(y_pis[:, 0], (rows, -1))
        y_pis_higher = np.reshape(y_pis[:, 1], (rows, -1))
        if "output_type" not in final.get_params():
            y_pred = self._inverse_data_transformation(y_pred)
            y_pis_lower = self._inverse_data_transformation(y_pis_lower)
            y_pis_higher = self._inverse_data_transformation(y_pis_higher)
        if prediction_type == "forecast":
            n_targets = len(self.target_columns)
            y_pred = np.reshape(y_pred, (-1, n_targets))
            y_pis_lower = np.reshape(y_pis_lower, (-1, n_targets))
            y_pis_higher = np.reshape(y_pis_higher, (-1, n_targets))
        return np.column_stack([y_pis_lower, y_pred, y_pis_higher])

    # ------------------------------------------------------------------------------------------
    # Score

    def score(self, X, y=None, sample_weight=None):
        """The scorer's sign times its metric of the target columns of ``X``, shifted over the
        prediction window, against the sliding prediction of ``X``. ``y`` is not used."""
        X = self._check_X(X)

        n = X.shape[0]
        if n < self.pred_win - 1:
            raise Exception("At least pred_win - 1 rows are needed to score, got {}".format(n))
        if self.pred_win < 1:
            raise ValueError("pred_win must be at least 1 to score, got {}".format(self.pred_win))
        y_gt = _common.horizon_rows(X[:, self.target_columns], self.pred_win)
        if not self.store_lookback_history:
            y_gt = y_gt[get_max_lookback(self.lookback_win):]
        y_pred = self._sliding_forecast(X)
        return _common.signed_score(self.scoring, y_gt, y_pred, sample_weight)

    def _sliding_forecast(self, X):
        """The sliding forecasts of ``X`` that ``score`` and the time-series scorer rate:
        ``predict(X, prediction_type="sliding")``. A subclass whose ``predict`` answers with
        something else than forecasts (an anomaly pipeline's labels) gives its forecasts here."""
        return self.predict(X, prediction_type="sliding")
