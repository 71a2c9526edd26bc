"""The windowed transformed-target regressor.

``QuenloWindowTransformedTargetRegressor`` trains any regressor to predict
the target columns of the next row from a lag window of the latest
``lookback_window`` rows, and forecasts ``prediction_horizon`` rows by
rolling that one-step model forward: each step's predictions become the
newest observation of every window. The regressor is a pipeline whose first
step windows the rows itself, or, with ``row_mean_center``, the windows are
built here and every window row is standardised by its own statistics.
Exogenous columns (features that are not forecast) take their future values
from the caller or from an imputer learnt in ``fit``.
"""
import logging
import sys

import numpy as np
from sklearn.base import clone
from sklearn.compose import TransformedTargetRegressor
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LinearRegression
from sklearn.utils import check_array

from divevi_ro_zera.deps.drelm.utils._targets import transformed_target
from divevi_ro_zera.sklearn import _exog_rollout
from divevi_ro_zera.sklearn.kodrel import StandardRowMeanCenterMTS, WindowTransformerMTS
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTargetTransformer
from divevi_ro_zera.utils._window_input import check_table, check_window_input, gaps_note
from divevi_ro_zera.utils.messages.messages import Messages

LOGGER = logging.getLogger(__name__)


def get_future_exogenous_input(imputer, supporting_features, X, exogenous_indices, prediction_horizon):
    """The exogenous values of the next ``prediction_horizon`` rows: the given rows (padded
    with missing rows, or cut), every missing value filled by ``imputer`` after the history
    of those columns in X."""
    rows = max(prediction_horizon, 0)
    if supporting_features is None:
        future = np.full((rows, len(exogenous_indices)), np.nan)
    else:
        if supporting_features.shape[1] != len(exogenous_indices):
            raise AssertionError("supporting_features provided, but supporting_features.shape[1] is incorrect")
        future = np.asarray(supporting_features, dtype=np.float64)
        padding = rows - future.shape[0]
        if padding > 0:
            future = np.pad(future, ((0, padding), (0, 0)), mode="constant", constant_values=np.nan)
        else:
            future = future[:rows]
    filled = imputer.transform(np.vstack((X[:, exogenous_indices], future)))
    return filled[len(filled) - rows:]


def _native_byte_order(X, y):
    """X and y stored in the host's byte order when X is stored in the other one."""
    order = X.dtype.str[0]
    if (order == "<" and sys.byteorder == "big") or (order == ">" and sys.byteorder == "little"):
        X = X.byteswap().view(X.dtype.newbyteorder())
        y = y.byteswap().view(y.dtype.newbyteorder())
    return X, y


class QuenloWindowTransformedTargetRegressor(TransformedTargetRegressor):
    """Forecaster that turns any regressor into a multi-step forecaster of one or several series.

    The series are the columns of one 2-D array whose rows are in time order. The regressor
    learns the target columns of the next row from a window of the latest ``lookback_window``
    rows; a forecast of ``prediction_horizon`` rows rolls that one-step model forward, each
    step's predictions becoming the newest row of the window.

    Parameters
    ----------
    feature_columns, target_columns : list of int, optional
        Columns that feed the model and columns that are forecast; give both or neither
        (neither: every column is both). Feature columns that are not targets are exogenous:
        their future values come from the caller (``supporting_features``) or are imputed.
    regressor : estimator
        A pipeline: with ``row_mean_center`` its single step is the regressor proper;
        otherwise its first step builds the windows itself.
    lookback_window : int, default 10
        Rows per window; the last ``lookback_window`` training rows are kept for forecasts.
    prediction_horizon : int, default 1
        Rows forecast ahead.
    row_mean_center : bool, default False
        Build the windows here and standardise every window by its own mean and spread (not
        for exogenous models).
    estimator_prediction_type : str, default "forecast"
        What ``predict`` returns when no ``prediction_type`` is given: "forecast" (the rows
        after the data), "rowwise" or "rowwise_2d" (a forecast from every row of ``X``).
    short_name : str
        Short name of the regressor.
    random_state : int, default 42
        Seed of the window centring.

    ``check_inverse`` goes to scikit-learn's ``TransformedTargetRegressor``; ``time_column``
    accepts only -1 (no time column); ``scaling_func``, ``inverse_scaling_func`` and
    ``one_shot`` are kept for the estimator protocol only.

    Example::

        model = QuenloWindowTransformedTargetRegressor(regressor=Pipeline([("est", Ridge())]),
                                                       lookback_window=12, prediction_horizon=3,
                                                       row_mean_center=True)
        model.fit(series, None).predict()   # the 3 rows after the data, one column per target
    """

    def __init__(self, feature_columns=None, target_columns=None, regressor=None, lookback_window=10,
                 prediction_horizon=1, scaling_func=None, inverse_scaling_func=None, check_inverse=False,
                 short_name="", one_shot=False, row_mean_center=False, estimator_prediction_type="forecast",
                 time_column=-1, random_state=42):
        self.prediction_horizon = prediction_horizon
        self.lookback_window = lookback_window
        self.one_shot = one_shot
        self.row_mean_center = row_mean_center
        self.estimator_prediction_type = estimator_prediction_type
        self.cached_last_window_train_set_ = None
        self.scaling_func = scaling_func
        self.inverse_scaling_func = inverse_scaling_func
        self.short_name = short_name
        self.forecasts_ = None
        self.feature_columns = feature_columns
        self.target_columns = target_columns
        self.time_column = time_column
        self.random_state = random_state
        if feature_columns and target_columns:
            self.is_exogenous_pipeline_ = set(feature_columns) != set(target_columns)
        else:
            self.is_exogenous_pipeline_ = False
        self.debug = False
        self.exogenous_imputer = None
        self.use_target_columns_ = True
        super().__init__(regressor=regressor, transformer=None, func=self.function,
                         inverse_func=self.inverse_function, check_inverse=check_inverse)
        self._check_args()

    def _check_args(self):
        if self.time_column != -1:
            raise Exception(Messages.get_message(message_id="DIVEVIROZERA0058E"))
        if self.row_mean_center and self.is_exogenous_pipeline_:
            raise RuntimeError("Row mean center is not supported for exogenous use cases.")

    def __repr__(self):
        return repr(self.regressor)

    def function(self, y):
        """The one-step targets: each row's values replaced by the next row's (the last row,
        which has no next row, takes the column means); passed through when the windows
        and targets were built and centred by ``fit``."""
        if self.row_mean_center:
            return y
        shifted = SmallDataWindowTargetTransformer(prediction_horizon=1).transform(X=y)
        return SimpleImputer().fit_transform(shifted)

    def inverse_function(self, y):
        return y

    def _input_data_transformation(self, X):
        if getattr(self, "feature_columns", None):
            return X[:, self.feature_columns]
        return X

    def _output_data_transformation(self, X):
        if getattr(self, "target_columns", None):
            return X[:, self.target_columns]
        return X

    def _adjust_indices(self, target_columns=None, feature_columns=None):
        self.target_columns = [] if target_columns is None else target_columns
        self.feature_columns = [] if feature_columns is None else feature_columns

    def _check_features_targets(self, X):
        features, targets = self.feature_columns or [], self.target_columns or []
        if bool(features) != bool(targets):
            raise ValueError("If one of feature or target columns is specified, they must both be specified.")
        if not features:
            columns = [i for i in range(X.shape[1]) if i != self.time_column]
            self.feature_columns = columns
            self.target_columns = columns

    def _check_future_exogenous(self, Z):
        if not isinstance(Z, np.ndarray):
            raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0090E"))
        exogenous = set(self.feature_columns or []) - set(self.target_columns or [])
        if Z.ndim != 2 or Z.shape[0] != self.prediction_horizon or Z.shape[1] != len(exogenous):
            LOGGER.warning(Messages.get_message(self.prediction_horizon, len(exogenous),
                                                message_id="DIVEVIROZERA0008W"))
            return False
        return True

    def _positions(self):
        """(target positions, exogenous positions) within ``feature_columns``."""
        targets = self.target_columns
        target_positions = [i for i, c in enumerate(self.feature_columns) if c in targets]
        exogenous_positions = [i for i, c in enumerate(self.feature_columns) if c not in targets]
        return target_positions, exogenous_positions

    def _rollout_setup(self, X, supporting_features):
        """(target positions, exogenous positions, the future exogenous rows or None) of a
        forecast rolled out over the prediction horizon."""
        target_positions, exogenous_positions = self._positions()
        if exogenous_positions:
            supporting_features = get_future_exogenous_input(self.exogenous_imputer, supporting_features, X,
                                                             exogenous_positions, self.prediction_horizon)
        else:
            supporting_features = None
        if getattr(self, "debug", False):
            print("targets:", target_positions)
            print("exogenous:", exogenous_positions)
        return target_positions, exogenous_positions, supporting_features

    def _fit_one_step(self, X, y):
        """The base class's fit, except that in pipeline-windowed mode the last row is left
        out: it has no next row, so its target would be a filled-in mean, not an observation."""
        self._validate_params()
        y_trans = transformed_target(self, y, self._fit_transformer)
        self.regressor_ = LinearRegression() if self.regressor is None else clone(self.regressor)
        if not self.row_mean_center:
            X, y_trans = X[:-1], y_trans[:-1]
        self.regressor_.fit(X, y_trans)
        if hasattr(self.regressor_, "feature_names_in_"):
            self.feature_names_in_ = self.regressor_.feature_names_in_

    def _check_regressor(self):
        """Refuses, before anything is fitted, a regressor whose steps prediction cannot read: with
        ``row_mean_center`` a pipeline of the regressor alone; otherwise a pipeline of a window step,
        an imputer step (a scaler step for a short name with "SVR") and the regressor."""
        regressor = self.regressor
        steps = getattr(regressor, "steps", None)
        count = len(steps) if isinstance(steps, (list, tuple)) else None
        if count is not None:
            given = f"a pipeline of {count} step(s) ({', '.join(repr(step[0]) for step in steps)})"
        else:
            given = "None" if regressor is None else f"a {type(regressor).__name__}, not a pipeline"
        if self.row_mean_center:
            if count is not None and count != 1:
                raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0013E"))
            if count is None:
                raise ValueError(f"regressor is {given}: with row_mean_center=True the windows are built here and "
                                 f"the regressor must be a pipeline of the regressor alone, such as "
                                 f"Pipeline([('est', Ridge())])")
            return
        needed = 4 if "SVR" in str(self.short_name) else 3
        if count is None or count < needed:
            middle = "an imputer step, a scaler step" if needed == 4 else "an imputer step"
            raise ValueError(f"regressor is {given}: with row_mean_center=False the regressor must be a pipeline "
                             f"whose first step builds the lag windows, then {middle} and last the regressor, "
                             f"such as Pipeline([('window', SmallDataWindowTransformer(lookback_window="
                             f"{self.lookback_window})), ('impute', SimpleImputer()), ('est', Ridge())]); or give "
                             f"row_mean_center=True with a pipeline of the regressor alone, such as "
                             f"Pipeline([('est', Ridge())])")

    def fit(self, X, y):
        X = check_window_input(X, type(self).__name__)
        self._check_features_targets(X)
        self._check_regressor()
        random_state = getattr(self, "random_state", None)
        rows = X.shape[0]
        self.cached_last_window_train_set_ = X[rows - self.lookback_window:] if rows > self.lookback_window else X
        if getattr(self, "use_target_columns_", True):
            y = self._output_data_transformation(X)
        X = self._input_data_transformation(X)
        if self.row_mean_center:
            windows = WindowTransformerMTS(lookback_window=self.lookback_window)
            centring = StandardRowMeanCenterMTS(lookback_window=self.lookback_window, random_state=random_state)
            X, y = _native_byte_order(X, y)
            X, y = windows.fit_transform(X, y)
            X, y = centring.fit_transform(X, y)
        try:
            self._fit_one_step(X, y)
        except ValueError as error:
            if not str(error).startswith("Found array with 0 sample(s)"):
                raise
            raise ValueError(f"{error} The series has {rows} rows, too few for lookback_window "
                             f"{self.lookback_window}: give at least {self.lookback_window + 1} rows (a window "
                             "and the row after it) or a shorter lookback_window.") from error
        future = None
        if getattr(self, "is_exogenous_pipeline_", False):
            self.exogenous_imputer = SimpleImputer()
            _, exogenous_positions = self._positions()
            self.exogenous_imputer.fit(X[:, exogenous_positions])
            future = get_future_exogenous_input(self.exogenous_imputer, None, X, exogenous_positions,
                                                self.prediction_horizon)
        forecast = self.predict_rowwise_2d(X=self.cached_last_window_train_set_, supporting_features=future)
        self.forecasts_ = forecast[-1:].reshape(-1, len(self.target_columns))
        return self

    def _accepted_future(self, supporting_features):
        return supporting_features is not None and self._check_future_exogenous(supporting_features)

    def predict(self, X=None, prediction_type=None, supporting_features=None):
        if not hasattr(self, "debug"):
            self.debug = False
        has_future = self._accepted_future(supporting_features)
        if X is not None:
            X = check_array(X, dtype=np.float64, force_all_finite=False, ensure_2d=False, ensure_min_samples=0)
            if np.count_nonzero(np.isnan(X)):
                raise gaps_note(Exception(Messages.get_message(message_id="DIVEVIROZERA0067E")), X)
        if prediction_type is None:
            prediction_type = self.estimator_prediction_type
        name = prediction_type if isinstance(prediction_type, str) else str(prediction_type)
        method = getattr(self, "predict_" + name, None)
        if not method:
            raise ValueError(Messages.get_message({prediction_type}, message_id="DIVEVIROZERA0011E"))
        if has_future:
            return method(X=X, supporting_features=supporting_features)
        return method(X=X)

    def _series_count(self, X):
        return len(self.target_columns) if hasattr(self, "target_columns") else X.shape[1]

    def predict_forecast(self, X=None, supporting_features=None):
        has_future = self._accepted_future(supporting_features)
        if X is None and (supporting_features is None or not getattr(self, "is_exogenous_pipeline_", False)):
            return self.forecasts_
        try:
            series = self._series_count(X)
            if X is not None:  # a series given flat: the message says what is taken and the line that makes a column
                check_table(X, type(self).__name__)
            history = (self.cached_last_window_train_set_ if X is None
                       else np.concatenate((self.cached_last_window_train_set_, X), axis=0))
        except Exception as error:
            raise Exception(Messages.get_message(str(error), message_id="DIVEVIROZERA0055E"))
        history = history[max(len(history) - self.lookback_window, 0):]
        if has_future:
            rows = self.predict_rowwise_2d(X=history, supporting_features=supporting_features)
        else:
            rows = self.predict_rowwise_2d(X=history)
        return rows[-1:].reshape(-1, series)

    def predict_rowwise(self, X, supporting_features=None):
        has_future = self._accepted_future(supporting_features)
        if X is None:
            raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0012E"))
        series = self._series_count(X)
        cached = self.cached_last_window_train_set_
        history = np.concatenate((cached, X), axis=0)
        if has_future:
            rows = self.predict_rowwise_2d(X=history, supporting_features=supporting_features)
        else:
            rows = self.predict_rowwise_2d(X=history)
        rows = rows[len(cached):]
        return rows.reshape(rows.shape[0], rows.shape[1] // series, series)

    def predict_rowwise_2d(self, X, supporting_features=None):
        has_future = self._accepted_future(supporting_features)
        X = self._input_data_transformation(X)
        if self.row_mean_center:
            if len(self.regressor_.steps) != 1:
                raise ValueError(Messages.get_message(message_id="DIVEVIROZERA0013E"))
            lags = WindowTransformerMTS(lookback_window=self.lookback_window).fit_transform(X)[0]
            if self.prediction_horizon < 1:
                return np.empty((len(lags), 0))
            estimator = self.regressor_.steps[-1][1]
            return self._predict_rolling_recursive(X=lags, model=estimator,
                                                   remaining_prediction_horizon=self.prediction_horizon)
        if getattr(self, "is_exogenous_pipeline_", False):
            if has_future:
                forecasts = self._predict_rolling_exog(X, supporting_features=supporting_features)
            else:
                forecasts = self._predict_rolling_exog(X)
        else:
            forecasts = self._predict_rolling(X)
        # no step to forecast: no values per row
        return np.empty((len(X), 0)) if forecasts is None else forecasts

    def _predict_rolling_recursive(self, X, model=None, remaining_prediction_horizon=0):
        random_state = getattr(self, "random_state", None)
        width = self.lookback_window
        steps = []
        for _ in range(max(1, remaining_prediction_horizon)):
            centring = StandardRowMeanCenterMTS(lookback_window=width, random_state=random_state)
            Xt = centring.fit_transform(X=X)[0]
            yt = model.predict(Xt)
            if yt.ndim == 1:
                yt = yt.reshape(-1, 1)
            y_pred = centring.inverse_transform(yt)
            for i in range(1, y_pred.shape[1]):
                X[:, i * width] = y_pred[:, i - 1]
            X = np.concatenate((X[:, 1:], y_pred[:, -1:]), axis=1)
            steps.append(y_pred)
        return np.concatenate(steps, axis=1)

    def _predict_rolling(self, X, supporting_features=None):
        target_positions, exogenous_positions, supporting_features = self._rollout_setup(X, supporting_features)
        num_features = len(self.feature_columns)
        steps = self.regressor_.steps
        window_transformer, imputer, estimator = steps[0][1], steps[1][1], steps[-1][1]
        Xt = imputer.transform(window_transformer.transform(X))
        X4_svr = Xt
        y_pred = None
        for k in range(self.prediction_horizon):
            if "SVR" in self.short_name:
                Xt = steps[2][1].transform(X4_svr)
            yt = estimator.predict(Xt)
            if yt.ndim == 1:
                yt = yt.reshape(-1, 1)
            if getattr(self, "debug", False):
                print("Xt:", Xt.shape)
                print("Xt:", Xt)
                print("yt", yt.shape)
            y_pred = yt if y_pred is None else np.concatenate((y_pred, yt), axis=1)
            Xtmp = X4_svr if "SVR" in self.short_name else Xt
            Xnext = np.full((Xtmp.shape[0], num_features), np.nan)
            if target_positions:
                Xnext[:, target_positions] = yt
            if exogenous_positions:
                newest = Xtmp[:, Xtmp.shape[1] - num_features:]
                Xnext[:-1, exogenous_positions] = newest[1:, exogenous_positions]
                Xnext[-1, exogenous_positions] = supporting_features[k]
            rolled = np.concatenate((Xtmp[:, num_features:], Xnext), axis=1)
            if "SVR" in self.short_name:
                X4_svr = rolled
            else:
                Xt = rolled
        return y_pred

    def _predict_rolling_exog(self, X, supporting_features=None):
        target_positions, exogenous_positions, supporting_features = self._rollout_setup(X, supporting_features)
        horizon = self.prediction_horizon
        steps = self.regressor_.steps
        window_transformer, imputer = steps[0][1], steps[1][1]
        scaler = steps[2][1] if "SVR" in self.short_name else None
        estimator = steps[-1][-1]
        Xt = imputer.transform(window_transformer.transform(X))
        if scaler is not None:
            Xt = scaler.transform(Xt)
        lookahead = getattr(window_transformer, "lookahead_window", 0)
        if lookahead > 1:
            raise ValueError("Features based on lookahead greater than one is not supported for one step ahead "
                             "models.")
        maxwin = self.lookback_window + 1 + lookahead
        present = maxwin - 1 - lookahead
        Xseg = _exog_rollout.build_segments(X, maxwin, lookahead)
        if exogenous_positions and lookahead > 0 and len(supporting_features):
            Xseg[-1, -1, exogenous_positions] = supporting_features[0]

        def make_Xt_from_Xseg(Xseg):
            for j in range(Xseg.shape[0]):
                rows = imputer.transform(window_transformer.transform(Xseg[j]))
                if scaler:
                    rows = scaler.transform(rows)
                Xt[j] = rows[-1 - lookahead]
            return Xt

        native_rows = _exog_rollout.native_present_rows(window_transformer, imputer, scaler, present,
                                                        Xseg.shape[2], Xt.shape[1])

        def model_input(predictions):
            # the native rows equal the steps' own output unless an infinite
            # prediction entered the segments: the steps then refuse it themselves
            if native_rows is None or (predictions is not None and np.isinf(predictions).any()):
                return make_Xt_from_Xseg(Xseg)
            Xt[...] = native_rows(Xseg)
            return Xt

        Xt = model_input(None)
        y_pred = None
        for k in range(horizon):
            yt = estimator.predict(Xt)
            if yt.ndim == 1:
                yt = yt.reshape(-1, 1)
            if getattr(self, "debug", False):
                print("Xt:", Xt.shape)
                print("Xt:", Xt)
                print("yt", yt.shape)
                print("yt:", yt)
            y_pred = yt if y_pred is None else np.concatenate((y_pred, yt), axis=1)
            if k == horizon - 1:
                break
            future_row = supporting_features[k + lookahead] if exogenous_positions else None
            _exog_rollout.roll_segments(Xseg, present, target_positions, yt, exogenous_positions, future_row)
            Xt = model_input(yt)
        return y_pred

    @property
    def get_estimators(self):
        return [getattr(self, "regressor", None)]
