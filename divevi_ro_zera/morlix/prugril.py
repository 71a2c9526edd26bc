"""The engine forecaster: the engine's statistical forecasting models behind the estimator protocol.

``MorlixForecaster`` keeps one engine model per target column, of the kind its algorithm name
selects (Holt-Winters additive or multiplicative, ARIMA, ARMA, BATS, the auto-forecaster, or one
of five ARIMAX variants that also take exogenous columns). It trains the models on a block of
rows, forecasts the next rows from the end of the training data or after feeding newer history
rows to copies of its models, evaluates itself over sliding windows, continues training when it
is fitted again, and carries its engine models inside its pickled state.

Loading the module starts no engine: ``FENNEX_LAZY_JVM`` is set first, so the engine starts on
its first use.
"""
import logging
import pickle
import os
import functools
import numbers
import threading
import warnings
import weakref

import numpy as np
from sklearn.base import BaseEstimator
from sklearn.utils.validation import check_array, check_is_fitted

from divevi_ro_zera._safe_pickle import load_nested_pickle
from divevi_ro_zera.morlix.skekraem import MorlixUtils
from divevi_ro_zera.morlix.skoustoux import _equals, _text_equals
import divevi_ro_zera.utils.tikrir as tikrir  # noqa: F401  (the product's helpers load with the forecaster)
from divevi_ro_zera.utils.messages.messages import Messages
from divevi_ro_zera.utils._window_input import date_time_column, fill_advice, gaps_note, non_finite, warn_user
from divevi_ro_zera.utils.score import Score

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

# One lock per forecaster: a prediction hands its working copies of the models on through
# ``model_update_predict``, so calls on one forecaster from several threads take turns
# (forecasters of their own still run side by side).
_LOCKS = weakref.WeakKeyDictionary()
_LOCKS_GUARD = threading.Lock()


def _serialised(method):
    @functools.wraps(method)
    def call(self, *args, **kwargs):
        with _LOCKS_GUARD:
            lock = _LOCKS.get(self)
            if lock is None:
                lock = _LOCKS[self] = threading.RLock()
        with lock:
            return method(self, *args, **kwargs)

    return call

try:
    os.environ["FENNEX_LAZY_JVM"] = "true"
    import divevi_ro_zera.deps.fennex as fennex
    from divevi_ro_zera.morlix.skekraem import MorlixUtils
    import divevi_ro_zera.utils.morlix as mx
except Exception:
    print("Exception importing fennex")
    try:
        os.environ["FENNEX_LAZY_JVM"] = "true"
        import divevi_ro_zera.deps.fennex as fennex
        from divevi_ro_zera.morlix.skekraem import MorlixUtils
        import divevi_ro_zera.utils.morlix as mx
    except Exception:
        print("Exception importing fennex twice")

EXOGENOUS_MODELS = {"arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"}

# The constructor's named parameters, in its order.
_NAMED = ("algorithm", "algorithm_type", "ts_icol_loc", "prediction_horizon", "log_transformed", "lookback_win",
          "target_column_indices", "feature_column_indices", "debug", "difference_all_data", "disable_difference",
          "diff_eta")
# Candidate training fractions of the multiplicative Holt-Winters start-up, largest first.
_HW_MULTIPLICATIVE_FRACTIONS = (0.99, 0.9, 0.8, 0.7, 0.5, 0.4, 0.3)
# A forecast is plausible while its adjusted SMAPE against the value it forecasts stays below this.
_PLAUSIBLE_SMAPE = 90
# Walk native models through history rows in one native call (False: one engine call per row,
# target and step, the same results).
_native_walks = True


class _UnknownAlgorithm(ValueError):
    """An algorithm name that the engine model factory does not know."""


class MorlixForecaster(BaseEstimator):
    """Forecaster over the engine's statistical models, one model per target column.

    :param algorithm: "hw" (Holt-Winters), "arima", "arma", "bats", "autoforecaster", or one of the
        exogenous models "arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"; any letter case
    :param algorithm_type: "additive" or "multiplicative", the Holt-Winters variant
    :param ts_icol_loc: -1, or a one-element list holding the index of the timestamp column; without one
        the rows are taken as equally spaced and numbered from 0
    :param prediction_horizon: number of rows forecast when a prediction call gives no horizon
    :param log_transformed: train on ln(2 + y) and transform forecasts back (the keyword
        ``log_transform`` takes its place when given)
    :param lookback_win: window length reported to the product's scoring helpers (not used here)
    :param target_column_indices: -1 (every column but the timestamp column) or a list of columns
    :param feature_column_indices: -1 or a list of columns; those that are not targets are exogenous
    :param debug: print inputs and intermediate values
    :param difference_all_data: differencing setting of the exogenous models
    :param disable_difference: differencing setting of the exogenous models
    :param diff_eta: differencing setting of the exogenous models

    Further keyword arguments are settings of the engine models (``samples_per_season``,
    ``initial_training_seasons``, ``compute_seasonality``, ``error_history_length``,
    ``use_full_error_history``, ``error_horizon_length``, ``force_model``, ``min_training_data``,
    ``p_min``, ``p_max``, ``d``, ``q_min``, ``q_max``, ``training_sample_size``, ``box_cox_transform``),
    kept in ``all_args``.
    """

    def __init__(self, algorithm="hw", algorithm_type="additive", ts_icol_loc=-1, prediction_horizon=1,
                 log_transformed=True, lookback_win=1, target_column_indices=-1, feature_column_indices=-1,
                 debug=False, difference_all_data=True, disable_difference=False, diff_eta=True, **kwargs):
        self.difference_all_data = difference_all_data
        self.disable_difference = disable_difference
        self.diff_eta = diff_eta
        self.ts_icol_loc = ts_icol_loc
        self.target_column_indices = target_column_indices
        self.feature_column_indices = feature_column_indices
        self.exog_column_indices = -1
        self.last_exogenous_values = None
        self._timestamps = None
        self._totalsamples = None
        self.prediction_horizon = prediction_horizon
        self.lookback_win = lookback_win
        self.debug = debug
        self.model = []
        self.model_dumps = []
        self.model_update_predict = None
        self.log_transformed = kwargs["log_transform"] if "log_transform" in kwargs else log_transformed
        self.compute_periodicity = True
        self.model_description = None
        self.model_family = "statistical"
        self.model_name = "hw"
        self.model_id = None
        self.n_targets_ = -1
        self.n_features_ = -1
        self.is_exogenous_pipeline_ = False
        self._derive_exogenous_columns()
        if algorithm is None or _text_equals(algorithm, "None"):
            algorithm = "hw"
        self.algorithm = algorithm
        self.model_name = algorithm
        if algorithm.lower() in EXOGENOUS_MODELS:
            self.is_exogenous_pipeline_ = True
        self.algorithm_type = algorithm_type
        # The engine settings the caller gave, as given (fitting writes its own sizes into all_args).
        self._given_args = {name: value for name, value in kwargs.items() if name != "log_transform"}
        self.all_args = kwargs
        self.all_args["algorithm"] = algorithm
        self.all_args["algorithm_type"] = algorithm_type

    def _derive_exogenous_columns(self):
        """Exogenous columns: the feature columns that are not targets, when both lists are given."""
        if not _unset(self.feature_column_indices) and not _unset(self.target_column_indices):
            self.exog_column_indices = sorted(set(self.feature_column_indices) - set(self.target_column_indices))
            if len(self.exog_column_indices) > 0:
                self.n_features_ = len(self.exog_column_indices)

    def get_model_params(self):
        """The arguments of the engine model factory (``all_args`` itself, not a copy)."""
        return self.all_args

    def is_prediction_valid(self, true_value, predicted_value):
        """True when the forecast is plausible: its adjusted SMAPE against the true value is below 90."""
        return bool(MorlixUtils.adjusted_smape(true_value, predicted_value) < _PLAUSIBLE_SMAPE)

    def initialize_hw_multiplicative(self, model_col, vals_df_array):
        """Build and train the multiplicative Holt-Winters model of target ``model_col``.

        Tries the training fractions 0.99, 0.9, 0.8, 0.7, 0.5, 0.4 and 0.3 in turn and keeps the first
        model that initialises and forecasts its last training value plausibly; when none does, the
        model is reset and a warning is logged.
        """
        model_initialized = False
        valid_predictions = False
        attempt = 0
        while not (model_initialized and valid_predictions) and attempt < len(_HW_MULTIPLICATIVE_FRACTIONS):
            fraction = _HW_MULTIPLICATIVE_FRACTIONS[attempt]
            attempt += 1
            try:
                self.all_args["min_training_data"] = fraction
                self.model[model_col] = self._getModel(**self.all_args)
                values = vals_df_array[model_col]
                self.model[model_col].update_model(_ticks(self._timestamps), _floats(values))
                model_initialized = self.model[model_col].is_initialized()
                valid_predictions = False
                if model_initialized:
                    prediction = self.model[model_col].forecast_at(self.get_last_updated())
                    if self.debug:
                        print("Predictions == ", prediction, "Last value==", values[-1], "min_training_data",
                              fraction)
                    valid_predictions = self.is_prediction_valid(values[-1], prediction)
            except Exception as error:
                logger.warning("Failed to train/update Model. %s", error)
        if not (model_initialized and valid_predictions):
            self.model[model_col].reset_model()
            logger.warning("Failed to train/update HW Multiplicative Model.")
            found = non_finite(vals_df_array[model_col], f"target {model_col}")
            if found:  # said without logging set up too: the forecaster stays unfitted for want of these values
                warn_user(f"The multiplicative Holt-Winters model of target {model_col} was not trained, and the "
                          f"forecaster stays unfitted: {found}; {fill_advice(found)}.")

    def name(self):
        """The name by which the product's helpers recognise the engine forecaster."""
        return "MorlixForecaster"

    def get_train_size(self):
        """Number of training samples: the last update time + 1 of the last initialised model."""
        for model in self.model:
            if model.is_initialized():
                self._totalsamples = model.last_time_updated + 1
        return self._totalsamples

    def get_last_updated(self, inmodle_array=None):
        """Time of the latest observation the models absorbed (-1 when none is known).

        An exogenous forecaster answers from its training timestamps; the others ask the engine
        models given (the fitted ones when none are given), the last initialised one deciding.
        """
        if self._is_exogenous_name():
            return self._timestamps[-1] if len(self._timestamps) > 0 else -1
        result = -1
        for model in self.model if inmodle_array is None else inmodle_array:
            if model.is_initialized():
                result = model.last_time_updated
        return result

    def get_train_interval(self):
        """Spacing between consecutive timestamps (-1 when it is not known)."""
        if self._is_exogenous_name():
            return self._timestamps[-1] - self._timestamps[-2] if len(self._timestamps) > 1 else -1
        result = -1
        for model in self.model:
            if model.is_initialized():
                result = model.average_interval
        return result

    def _is_exogenous_name(self):
        return isinstance(self.model_name, str) and self.model_name.lower() in EXOGENOUS_MODELS

    def __sklearn_is_fitted__(self):
        return hasattr(self, "is_fitted_")

    def get_params(self, deep=True):
        """The constructor's named parameters and the engine settings given as further keywords,
        so that a copy made from them (scikit-learn's ``clone``) builds the same models."""
        params = super().get_params(deep=deep)
        for name, value in getattr(self, "_given_args", {}).items():
            if name not in params:
                params[name] = value
        return params

    def set_params(self, **params):
        """Set parameters and return the forecaster.

        Named parameters change the attribute of that name (``algorithm`` and ``algorithm_type`` their
        entries in ``all_args`` too, ``log_transform`` sets ``log_transformed``); every other keyword
        enters ``all_args`` beside the entries it holds. Fitted models stay; the settings take effect
        when models are next built.
        """
        given = getattr(self, "_given_args", None)
        if given is None:
            given = self._given_args = {}
        for name, value in params.items():
            if name in _NAMED:
                setattr(self, name, value)
                if name in ("algorithm", "algorithm_type"):
                    self.all_args[name] = value
            elif name == "log_transform":
                self.log_transformed = value
                self.all_args[name] = value
            else:
                self.all_args[name] = value
                given[name] = value
        if "algorithm" in params:
            if self.algorithm is None or _text_equals(self.algorithm, "None"):
                self.algorithm = self.all_args["algorithm"] = "hw"
            self.model_name = self.algorithm
            self.is_exogenous_pipeline_ = self.algorithm.lower() in EXOGENOUS_MODELS
        if "feature_column_indices" in params or "target_column_indices" in params:
            self.exog_column_indices, self.n_features_ = -1, -1
            self._derive_exogenous_columns()
        return self

    def _getModel(self, **kw_args):
        """Returns model for respective algorithm."""
        algorithm = kw_args["algorithm"]
        settings = {"difference_all_data": self.difference_all_data, "disable_difference": self.disable_difference,
                    "diff_eta": self.diff_eta}
        for key in settings:
            if key in kw_args:
                settings[key] = kw_args[key]
        alg = algorithm.lower()
        if alg in _EXOGENOUS_ORDER:
            return getattr(fennex.forecasters, alg)(disable_difference=settings["disable_difference"],
                                                    difference_all_data=settings["difference_all_data"],
                                                    diff_eta=settings["diff_eta"])
        builder = _BRANCHES.get(alg)
        if builder is None:
            raise _UnknownAlgorithm(Messages.get_message(message_id="DIVEVIROZERA0004E"))
        return builder(self, algorithm, kw_args, self._totalsamples)

    def _describe(self, algorithm, alg_args):
        self.model_id = MorlixForecaster.get_model_id(algorithm, **alg_args)
        self.model_description = self.algorithm + "_" + str(alg_args)

    def _holt_winters(self, algorithm, kw_args, total):
        if "min_training_data" in kw_args:
            given = kw_args["min_training_data"]
            samples = given
            if samples < 1 and given >= 0.99:
                samples = total
            if samples < 1 and given < 0.99:
                samples = int(total * samples)
            if 1000000 < samples:
                samples = 1000000
            variant = kw_args.get("algorithm_type")
            alg_args = {"algorithm_type": variant if "algorithm_type" in kw_args and variant else "additive",
                        "number_of_samples": samples, "min_training_data": given, "is_season_length": False}
            self._name_holt_winters(algorithm, alg_args)
            return fennex.forecasters.hws(is_season_length=False, number_of_samples=int(samples),
                                          algorithm_type=alg_args["algorithm_type"])
        alg_args = _engine_arguments(kw_args, ("samples_per_season", "initial_training_seasons", "algorithm_type",
                                               "compute_seasonality", "error_history_length",
                                               "use_full_error_history"),
                                     total, {"samples_per_season": 2, "error_history_length": 2}, cap=0.5)
        if "samples_per_season" not in alg_args:
            # A quarter of the rows; fewer than four rows give the shortest season, 2.
            season = int(total * 0.25) if total is not None else 2
            alg_args["samples_per_season"] = self.all_args["samples_per_season"] = season if season > 0 else 2
        if "initial_training_seasons" not in alg_args:
            season = alg_args["samples_per_season"]
            seasons = int(total / int(season)) if total is not None and season is not None else 2
            alg_args["initial_training_seasons"] = self.all_args["initial_training_seasons"] = seasons
        if "algorithm_type" not in alg_args:
            alg_args["algorithm_type"] = "additive"
        self._name_holt_winters(algorithm, alg_args)
        return fennex.forecasters.hws(**alg_args)

    def _name_holt_winters(self, algorithm, alg_args):
        if not ("_" in self.algorithm and "_" in self.model_name):
            self.model_name = self.algorithm + "_" + alg_args["algorithm_type"]
        self._describe(algorithm, alg_args)

    def _arima(self, algorithm, kw_args, total, keys=("error_horizon_length", "use_full_error_history", "force_model",
                                                      "min_training_data", "p_min", "p_max", "d", "q_min", "q_max"),
               factory="arima"):
        if "min_training_data" not in kw_args:
            kw_args["min_training_data"] = 0.999999
        alg_args = _engine_arguments(kw_args, keys, total, {"error_horizon_length": 2, "min_training_data": -1})
        self._describe(algorithm, alg_args)
        return getattr(fennex.forecasters, factory)(**alg_args)

    def _arma(self, algorithm, kw_args, total):
        return self._arima(algorithm, kw_args, total, ("min_training_data", "p_min", "p_max", "q_min", "q_max"),
                           "arma")

    def _bats(self, algorithm, kw_args, total):
        if "training_sample_size" not in kw_args:
            kw_args["training_sample_size"] = 0.999999
        alg_args = _engine_arguments(kw_args, ("training_sample_size", "box_cox_transform"), total,
                                     {"training_sample_size": None})
        if "training_sample_size" not in alg_args:
            alg_args["training_sample_size"] = total if total is not None else 8
        self._describe(algorithm, alg_args)
        return fennex.forecasters.bats(**alg_args)

    def _auto(self, algorithm, kw_args, total):
        if "min_training_data" not in kw_args:
            kw_args["min_training_data"] = 0.999999
        alg_args = _engine_arguments(kw_args, ("min_training_data", "error_history_length"), total,
                                     {"min_training_data": 2, "error_history_length": 2})
        if "min_training_data" not in alg_args:
            alg_args["min_training_data"] = self.all_args["min_training_data"] = 8
        elif alg_args["min_training_data"] < 8:
            alg_args["min_training_data"] = 8
        self._describe(algorithm, alg_args)
        return fennex.forecasters.auto(**alg_args)

    @_serialised
    def fit(self, X, y=None, _reset_model=False):
        """Train one engine model per target column on the rows of ``X``; returns the forecaster.

        A forecaster that holds models and is fitted without ``_reset_model`` continues training
        instead: the rows go through prediction and the advanced copies of its models become its
        models. With ``_reset_model`` it is trained anew.

        Every column of ``X`` holds numbers, the timestamp column integers: a column of date-times
        is refused, before anything changes, with the ways to give it.
        """
        _refuse_date_time_columns(X, self.ts_icol_loc)
        self._fill_missing_attributes(difference_all_data=False)
        if not hasattr(self, "n_targets_"):
            self.n_targets_ = (len(self.target_column_indices) if not _unset(self.target_column_indices)
                               else len(X[0]))
            self.n_features_ = -1
            self.exog_column_indices = []
            self.last_exogenous_values = []
            self.feature_column_indices = []
        if self.model is None or _equals(self.model, []):
            self.model = []
        elif _reset_model:
            for model in self.model:
                model.reset_model()
            self.model = []
        else:
            self.predict(X)
            if self.model_update_predict is not None:
                self.model = self.model_update_predict
            return self
        if self.debug:
            print(str(self.__class__) + " fit \n X==" + str(X))
            print("Y=" + str(y))
        X = _dense(check_array(X, accept_sparse=True, force_all_finite=False))
        n_rows, n_cols = X.shape
        self.n_features_ = -1
        self._derive_exogenous_columns()
        self._timestamps = []
        ts_col = -1
        if not _unset(self.target_column_indices):
            self.n_targets_ = len(self.target_column_indices)
        else:
            self.n_targets_ = n_cols - (0 if _no_timestamp(self.ts_icol_loc) else 1)
        if _no_timestamp(self.ts_icol_loc):
            self._timestamps.extend(range(n_rows))
        else:
            ts_col = self.ts_icol_loc[0]
            if ts_col < 0 or ts_col >= n_cols:
                raise RuntimeError(Messages.get_message(str(ts_col), message_id="DIVEVIROZERA0005E"))
            self._timestamps.extend(int(value) for value in X[:, ts_col].tolist())
        vals_df_array = []
        exogenous_matrix = []
        self._totalsamples = len(self._timestamps)
        self.last_exogenous_values = None
        if (not _unset(self.exog_column_indices) and len(self.exog_column_indices) > 0
                and len(self.feature_column_indices) > 0):
            exogenous_matrix = self._get_exogenous_matrix(X, self.exog_column_indices, ts_col)
            self.last_exogenous_values = exogenous_matrix[-1] if exogenous_matrix else None
        alg = self.algorithm.lower()
        ts_l = len(self._timestamps)
        targets = [c for c in range(n_cols) if (c != ts_col if _unset(self.target_column_indices)
                                                 else c in self.target_column_indices)]
        for c in targets:
            vals_df_array.append(X[:, c])
            if self.compute_periodicity:
                self._write_training_sizes(alg, X[:, c], ts_l)
            try:
                self.model.append(self._getModel(**self.all_args))
            except _UnknownAlgorithm:
                raise
            except Exception as error:
                logger.warning("Failed to instantiate Model. %s", error)
        if self.log_transformed and vals_df_array:
            raw = np.asarray(vals_df_array, dtype=np.float64)
            with np.errstate(invalid="ignore", divide="ignore"):
                transformed = np.log1p(1 + raw)
            if np.isnan(transformed).any():
                self.log_transformed = False
                if (raw < -2).any():
                    warnings.warn(f"log_transformed was switched off: a target holds values below -2 (least "
                                  f"{np.nanmin(raw):g}), where the log transform ln(2 + y) is not defined; the "
                                  f"models are trained on the values as they are", UserWarning, stacklevel=2)
            else:
                vals_df_array = list(transformed)
        # Before any model trains (the first pass only built them, under their names). The multiplicative
        # Holt-Winters start-up keeps its own way: its attempts fail, a warning says so, and the forecaster
        # stays unfitted.
        if not (alg == mx.Forecasters.hw and self.algorithm_type == "multiplicative"):
            self._refuse_non_finite(X[:, targets], exogenous_matrix if alg in EXOGENOUS_MODELS else [], ts_col)
        if self.debug:
            print(str(self.__class__) + " fit \n X==" + str(X) + "\n y=" + str(y))
        for col in range(self.n_targets_):
            try:
                if alg in ("arima", "arma") and ts_l > 50:
                    self._train_arima(col, vals_df_array[col], ts_l)
                elif alg in EXOGENOUS_MODELS:
                    self.model[col].update_model(_floats(vals_df_array[col]).tolist(), exogenous_matrix)
                    self.is_exogenous_pipeline_ = True
                elif alg == mx.Forecasters.hw and self.algorithm_type == "multiplicative":
                    self.initialize_hw_multiplicative(col, vals_df_array)
                else:
                    self.model[col].update_model(_ticks(self._timestamps), _floats(vals_df_array[col]))
            except Exception as error:
                raise Exception("Failed to Fit Model." + self.model_name + _fit_failure_cause(vals_df_array[col], col,
                                                                                        error)) from error
            vals_df_array[col] = None
        if all([model.is_initialized() for model in self.model]):
            self.set_model_fitted()
        elif hasattr(self, "is_fitted_"):
            del self.is_fitted_
        return self

    def _refuse_non_finite(self, targets, exogenous_matrix, ts_col):
        """Refuses, before any model trains, target values (the columns of ``targets``) or exogenous
        values (the rows of ``exogenous_matrix``) that are missing or infinite: no model trains on
        them, and a model that stopped at the first of them would forecast from the rows before it."""
        named = [(targets[:, position], f"target {position}") for position in range(targets.shape[1])]
        if len(exogenous_matrix):
            exogenous = np.asarray(exogenous_matrix, dtype=np.float64)
            columns = [c for c in self._exogenous_columns() if not _same_index(c, ts_col)]
            named += [(exogenous[:, k], f"exogenous column {c}") for k, c in enumerate(columns)]
        for values, what in named:
            cause = _non_finite_cause(values, what)
            if cause:
                raise Exception("Failed to Fit Model." + self.model_name + cause)

    def _write_training_sizes(self, alg, values, rows):
        """Training sizes of the engine models from the target's own values."""
        if alg in ("autoforecaster", "bats"):
            _, ac_per, bats_samps, _ = MorlixUtils.get_init_samples(values.tolist(), upper_limit=200, lower_limit=8)
            self.all_args["samples_per_season"] = ac_per
            self.all_args["initial_training_seasons"] = int(rows / ac_per)
        self.all_args["error_history_length"] = 2
        self.all_args["error_horizon_length"] = 2
        if alg in ("autoforecaster", "bats"):
            self.all_args["min_training_data"] = bats_samps
            self.all_args["training_sample_size"] = bats_samps

    def _train_arima(self, col, values, rows):
        """Up to five attempts with decreasing minimum training sizes, the last one the engine's default."""
        model_initialized = False
        attempt = 0
        failure = None
        times, values = _ticks(self._timestamps), _floats(values)
        while not model_initialized and attempt < 5:
            size = MorlixUtils.get_arima_init_size(attempt, rows)
            attempt += 1
            try:
                self.all_args["min_training_data"] = size
                self.model[col] = self._getModel(**self.all_args)
                self.model[col].update_model(times, values)
                model_initialized = self.model[col].is_initialized()
            except Exception as error:
                failure = error
        if not self.model[col].is_initialized():
            logger.warning("Failed to train/update Model. %s", failure)

    @_serialised
    def predict(self, X=None, prediction_horizon=-1, ts_col_loc=-1, prediction_type="forecast",
                supporting_features=None):
        """Forecast the steps after ``X`` (after the training data when ``X`` is None or empty), or, with
        ``prediction_type`` "sliding_window", the sliding-window forecasts over the rows of ``X``.

        A ``prediction_horizon`` of -1 stands for the fitted horizon. With "sliding_window", a horizon of at
        most 1 walks the rows one at a time, each position giving one window of the horizon its forecast uses:
        ``prediction_horizon=1`` gives one forecast per row of ``X`` (row k made without row k), the default
        -1 a window of the fitted horizon per row (30 rows and a fitted horizon of 3 give 90); a horizon H
        above 1 gives the N - H + 1 windows of H rows that fit in ``X``.

        The fitted models never take in the rows: every call works on fresh copies of them.
        """
        self._fill_missing_attributes(difference_all_data=False)
        if X is not None:
            _refuse_date_time_columns(X, self.ts_icol_loc)
            X = check_array(X, dtype=np.float64, force_all_finite=False, ensure_2d=False, ensure_min_samples=0)
            if np.isnan(X).any():
                raise gaps_note(Exception(Messages.get_message(message_id="DIVEVIROZERA0067E")), X)
        if prediction_type.lower() == Score.PREDICT_SLIDING_WINDOW:
            if prediction_horizon <= 1:
                return self.predict_sliding_window(X=X, prediction_horizon=prediction_horizon, ts_col_loc=ts_col_loc,
                                                   supporting_features=supporting_features)
            return self.predict_multi_step_sliding_window(X=X, prediction_horizon=prediction_horizon,
                                                          ts_col_loc=ts_col_loc,
                                                          supporting_features=supporting_features)
        self.model_update_predict = self._working_copies()
        return self.predict_on_history_single(X=X, prediction_horizon=prediction_horizon, ts_col_loc=ts_col_loc,
                                              supporting_features=supporting_features)

    def predict_sliding_window(self, X, prediction_horizon=1, ts_col_loc=-1, supporting_features=None):
        """One-step sliding-window forecasts: row k is forecast without the target values of row k."""
        return self._sliding_windows(X, prediction_horizon, ts_col_loc, supporting_features, multi_step=False)

    def predict_multi_step_sliding_window(self, X, prediction_horizon=1, ts_col_loc=-1, supporting_features=None):
        """Multi-step sliding-window forecasts: one window of ``prediction_horizon`` rows per position."""
        return self._sliding_windows(X, prediction_horizon, ts_col_loc, supporting_features, multi_step=True)

    @_serialised
    def _sliding_windows(self, X, prediction_horizon, ts_col_loc, supporting_features, multi_step):
        if X is not None and _holds_nan(X):
            raise gaps_note(Exception(Messages.get_message(message_id="DIVEVIROZERA0067E")), X)
        blocks = []
        X = np.asarray(X) if X is not None else None
        if _unset(ts_col_loc) and not _no_timestamp(self.ts_icol_loc):
            ts_col_loc = self.ts_icol_loc[0]
        self.model_update_predict = self._working_copies()
        exogenous = self.is_exogenous_pipeline_
        if not exogenous:
            history = dict(prediction_horizon=prediction_horizon, ts_col_loc=ts_col_loc)
            if multi_step:
                history["supporting_features"] = supporting_features
            blocks.append(self.predict_on_history_single(None, **history))
        n_rows = 0 if X is None else len(X)
        positions = n_rows - prediction_horizon + 1 if multi_step else n_rows
        # Rows handed on one at a time: every position of an exogenous forecaster; otherwise all
        # but the last position's row, whose window would lie beyond the last position.
        passed = max(positions, 0) if exogenous else max(positions - 1, 0)
        done = 0
        if passed and self._native_windows_possible(X, exogenous):
            done, block = self._native_windows(X, passed, prediction_horizon, ts_col_loc, exogenous)
            if block is not None:
                blocks.append(block)
        for count in range(done, passed):
            blocks.append(self.predict_on_history_single([X[count]], prediction_horizon=prediction_horizon,
                                                         ts_col_loc=ts_col_loc, ph_offset=count))
        return _stack(blocks)

    def _native_windows_possible(self, X, exogenous):
        if not _native_walks or self.debug or X.ndim != 2 or X.dtype.kind not in "biuf":
            return False
        if exogenous:
            return _native_exogenous(self.model) is not None
        return self._walkable(self.model_update_predict)

    def _walkable(self, copies):
        """Whether ``copies`` are native engine models, one per target, that a native walk can take."""
        return (copies is not None and len(copies) == self.n_targets_
                and all(isinstance(m, _ForecastModel) for m in copies))

    def _native_windows(self, X, passed, prediction_horizon, ts_col_loc, exogenous):
        """The windows of the first ``passed`` rows, walked natively, up to the first row that a one-row
        forecast would refuse (not finite, or below -2 under the log transform); returns the number of
        rows done and their windows."""
        rows = X[:passed].astype(np.float64, copy=False)
        bad = ~np.isfinite(rows).all(axis=1)
        horizon = prediction_horizon if prediction_horizon != -1 else self.prediction_horizon
        if exogenous:
            done = _first_true(bad, passed)
            if done == 0:
                return 0, None
            ts_c = _first(ts_col_loc if not _unset(ts_col_loc) else self.ts_icol_loc)
            matrix = self._get_exogenous_matrix(rows[:done], self._exogenous_columns(), ts_c)
            self._check_fitted()
            fallback = self.last_exogenous_values
            table = _native.exogenous_windows(_native_exogenous(self.model),
                                              np.asarray(matrix, dtype=np.float64) if matrix else None,
                                              [] if fallback is None else list(fallback), done, max(horizon, 0))
            return done, self._inverse_log(table)
        if bad[0]:
            return 0, None
        ts_col, columns = self._history_layout(rows[:1], ts_col_loc)
        values = rows[:, columns[:self.n_targets_]]
        if self.log_transformed:
            with np.errstate(invalid="ignore", divide="ignore"):
                values = np.log1p(1 + values)
            bad |= np.isnan(values).any(axis=1)
        done = _first_true(bad, passed)
        if done == 0:
            return 0, None
        times = None if ts_col == -1 else rows[:done, ts_col]
        table, events = _native.walk_history(self.model_update_predict, np.ascontiguousarray(values[:done]), times,
                                             float(self.get_train_interval()), max(horizon, 0), True)
        _print_skips(events, None if times is None else X.dtype.kind in "biu")
        return done, self._inverse_log(table)

    def _get_exogenous_matrix(self, X, feature_column_indices, ts_col, future_exog=False):
        """The exogenous values of ``X``, one list per row.

        The past form takes the listed columns of rows in the training layout, the timestamp column
        left out; the future form (``future_exog``) takes the leading ``n_features_`` columns of a
        matrix of future exogenous values.
        """
        features_matrix = []
        if len(feature_column_indices) == 0:
            return features_matrix
        if not future_exog:
            for feature_ind in feature_column_indices:
                if not _same_index(feature_ind, ts_col):
                    features_matrix.append(X[:, feature_ind])
        else:
            for feature_ind in range(X.shape[1]):
                if feature_ind < self.n_features_:
                    features_matrix.append(X[:, feature_ind])
        return np.asarray(features_matrix, dtype=np.float64).T.tolist()

    @_serialised
    def predict_on_history_single(self, X, prediction_horizon=-1, ts_col_loc=-1, supporting_features=None,
                                  ph_offset=-1):
        """Forecast the steps after the history rows ``X`` (or after the training data).

        Rows newer than the models' last update are fed to the working copies in
        ``model_update_predict``, which then forecast; without rows, and always for an exogenous
        forecaster, the fitted models forecast from their last training point.
        """
        skip_update = X is None or _row_count(X) == 0
        x_offset = 0
        if not skip_update:
            X = _dense(check_array(X, accept_sparse=True))
            x_offset = X.shape[0] if ph_offset == -1 else ph_offset
        if not hasattr(self, "last_exogenous_values"):
            self.last_exogenous_values = None
            self.exog_column_indices = None
        if not hasattr(self, "n_targets_"):
            self.n_targets_ = len(self.target_column_indices)
        exogenous_features = [self.last_exogenous_values]
        ex_matrix = None
        if self.is_exogenous_pipeline_:
            skip_update = True
            ts_c = _first(ts_col_loc if not _unset(ts_col_loc) else self.ts_icol_loc)
            ph = prediction_horizon if prediction_horizon > 0 else self.prediction_horizon
            columns = self._exogenous_columns()
            future = supporting_features is not None and _row_count(supporting_features) > 0
            if future:
                supporting_features = _dense(check_array(supporting_features, accept_sparse=True))
                ex_matrix = self._get_exogenous_matrix(supporting_features, columns, ts_c, future_exog=True)
            if ex_matrix is None and X is not None and len(X) > 0:
                ex_matrix = self._get_exogenous_matrix(X, columns, ts_c)
            if ex_matrix is not None and len(ex_matrix) > 0:
                if ph < 1 or len(ex_matrix) <= ph:
                    exogenous_features = ex_matrix
                else:
                    # Future values serve the steps from the first on; history rows, their latest ones.
                    exogenous_features = ex_matrix[:ph] if future else ex_matrix[-ph:]
        if self.debug:
            print(str(self.__class__) + " predict \n X==" + str(X))
        self._check_fitted()
        horizon = prediction_horizon if prediction_horizon != -1 else self.prediction_horizon
        if skip_update:
            forecasts = self._forecast_without_update(horizon, x_offset, exogenous_features)
        else:
            forecasts = self._update_then_forecast(X, horizon, ts_col_loc)
        return self._inverse_log(forecasts)

    def _forecast_without_update(self, horizon, x_offset, exogenous_features):
        """Forecasts of the fitted models from their last training point."""
        if self._is_exogenous_name():
            forecasts = []
            for i in range(horizon):
                row = exogenous_features[i] if i < len(exogenous_features) else exogenous_features[-1]
                forecasts.append([model.forecast_ahead(i + 1 + x_offset, row) for model in self.model])
            return forecasts
        if _native_walks and all(isinstance(model, _ForecastModel) for model in self.model):
            table, _ = _native.walk_history(self.model, np.empty((0, len(self.model))), None,
                                            float(self.get_train_interval()), max(horizon, 0), False)
            return table
        forecasts = []
        prev_ts = self.get_last_updated()
        for _ in range(horizon):
            prev_ts = prev_ts + self.get_train_interval()
            forecasts.append([model.forecast_at(prev_ts) for model in self.model])
        return forecasts

    def _update_then_forecast(self, X, horizon, ts_col_loc):
        """Feeds the newer rows of ``X`` to the working copies, then forecasts from them."""
        copies = self.model_update_predict
        if copies is None and not self.model:
            copies = []  # a fitted forecaster without targets has nothing to copy
        ts_col, columns = self._history_layout(X, ts_col_loc)
        if ts_col == -1:
            start = self.get_last_updated(copies) + 1
            pred_timestamps = list(range(start, start + X.shape[0]))
        else:
            pred_timestamps = X[:, ts_col]
        pred_cols = [X[:, i] for i in columns]
        if self.log_transformed:
            with np.errstate(invalid="ignore", divide="ignore"):
                transformed = np.log1p(1 + np.asarray(pred_cols, dtype=np.float64))
            if np.isnan(transformed).any():
                raise Warning(Messages.get_message(message_id="DIVEVIROZERA0007E"))
            pred_cols = transformed
        if self.debug:
            print(str(self.__class__) + " fit \n X==" + str(X))
        if _native_walks and not self.debug and self._walkable(copies):
            values = np.ascontiguousarray(np.asarray(pred_cols, dtype=np.float64)[:self.n_targets_].T)
            times = None if ts_col == -1 else np.asarray(pred_timestamps, dtype=np.float64)
            table, events = _native.walk_history(copies, values.reshape(X.shape[0], self.n_targets_), times,
                                                 float(self.get_train_interval()), max(horizon, 0), False)
            _print_skips(events, None if ts_col == -1 else X.dtype.kind in "biu")
            return table
        last_update = self.get_last_updated(copies)
        for t in range(len(pred_timestamps)):
            if last_update < pred_timestamps[t]:
                for m in range(self.n_targets_):
                    value = float(pred_cols[m][t])
                    try:
                        copies[m].update_model(int(pred_timestamps[t]), value)
                    except Exception:
                        print("Skipping Update model, current Timestamp", pred_timestamps[t], "Current Value ", value)
                last_update = pred_timestamps[t]
            else:
                print("Skipping Update model, current timestamp is older than previous one.")
                print("Current Timestamp", pred_timestamps[t], "Previous Timestamp was ", last_update)
        forecasts = []
        last_update = self.get_last_updated(copies)
        for _ in range(horizon):
            last_update = last_update + self.get_train_interval()
            forecasts.append([model.forecast_at(last_update) for model in copies])
        return forecasts

    def _history_layout(self, X, ts_col_loc):
        """The timestamp column of the history rows ``X`` (-1: none) and their target columns, in
        ascending order; refuses a timestamp column outside ``X`` and too few target columns."""
        n_cols = X.shape[1]
        targets = self.target_column_indices
        if (_unset(ts_col_loc) and _unset(self.ts_icol_loc)) or _empty(self.ts_icol_loc):
            ts_col = -1
            count = len(targets) if not _unset(targets) else n_cols
        else:
            count = len(targets) if not _unset(targets) else n_cols - 1
            ts_col = _first(ts_col_loc if not _unset(ts_col_loc) else self.ts_icol_loc)
            if ts_col < 0 or ts_col >= n_cols:
                raise RuntimeError(Messages.get_message(str(ts_col), message_id="DIVEVIROZERA0005E"))
        if count < self.n_targets_:
            raise RuntimeError(Messages.get_message(str(count), str(self.n_targets_),
                                                    message_id="DIVEVIROZERA0006E"))
        if _unset(targets):
            columns = [i for i in range(n_cols) if i != ts_col]
        else:
            columns = [i for i in range(n_cols) if i in targets]
            if len(columns) < self.n_targets_:
                # A listed target column that the rows lack.
                raise RuntimeError(Messages.get_message(str(len(columns)), str(self.n_targets_),
                                                        message_id="DIVEVIROZERA0006E"))
        return ts_col, columns

    def _exogenous_columns(self):
        """The exogenous columns as a list; a forecaster without exogenous columns has none."""
        columns = getattr(self, "exog_column_indices", None)
        return [] if columns is None or _unset(columns) else columns

    def _check_fitted(self):
        try:
            check_is_fitted(self, "is_fitted_", msg=Messages.get_message(message_id="DIVEVIROZERA0056E"))
        except Exception as error:
            raise Exception(str(error)) from None

    def _inverse_log(self, forecasts):
        """Forecasts as an array, transformed back from the log scale; no step at all gives an empty
        one-dimensional array."""
        forecasts = np.asarray(forecasts, dtype=np.float64)
        if forecasts.ndim == 2 and forecasts.shape[0] == 0:
            forecasts = np.empty(0)
        if self.log_transformed:
            forecasts = np.expm1(forecasts) - 1
        return forecasts

    @classmethod
    def get_exogenous_modelnames(cls):
        """The names of the algorithms that take exogenous columns (the module's set itself)."""
        return EXOGENOUS_MODELS

    @classmethod
    def get_model_id(cls, algorithm_name, **params):
        """Short identifier of a model configuration: "st_" and one digit per recognised setting."""
        algorithm_type = params.get("algorithm_type")
        compute_seasonality = params.get("compute_seasonality")
        use_full_error_history = params.get("use_full_error_history")
        number_of_samples = params.get("number_of_samples")
        is_season_length = params.get("is_season_length")
        model_id = "st_"
        if algorithm_name.lower() == "hw":
            if (algorithm_type.lower() == "additive" and compute_seasonality is False
                    and use_full_error_history is False):
                model_id += "1"
            if (algorithm_type.lower() == "multiplicative" and compute_seasonality is False
                    and use_full_error_history is None):
                model_id += "2"
            if algorithm_type.lower() == "additive" and is_season_length is False and number_of_samples is not None:
                model_id += "6"
            if (algorithm_type.lower() == "multiplicative" and is_season_length is False
                    and number_of_samples is not None):
                model_id += "7"
        if algorithm_name.lower() == "bats" and params.get("box_cox_transform") is False:
            model_id += "3"
        if (algorithm_name.lower() == "arima" and use_full_error_history is True
                and params.get("force_model") is True and params.get("min_training_data") == -1):
            model_id += "4"
        if algorithm_name.lower() == "autoforecaster":
            model_id += "5"
        return model_id

    def __getstate__(self):
        self.model_dumps = []
        state = self.__dict__.copy()
        for model in self.model:
            state["model_dumps"].append(pickle.dumps(model))
        state["mxts_context"] = None
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)
        self._fill_missing_attributes(difference_all_data=True)
        self.model = []
        for dump in self.model_dumps:  # under the policy of the load that reads this forecaster
            self.model.append(load_nested_pickle(dump, source="an engine model of a forecaster"))

    def _fill_missing_attributes(self, difference_all_data):
        """Attributes that forecasters saved before they existed take their first values."""
        for name, value in (("is_exogenous_pipeline_", False), ("feature_column_indices", None),
                            ("difference_all_data", difference_all_data), ("diff_eta", True),
                            ("disable_difference", False)):
            if not hasattr(self, name):
                setattr(self, name, [] if value is None else value)

    def set_model_fitted(self):
        """Mark the forecaster fitted."""
        self.is_fitted_ = True

    @classmethod
    def get_estimators(cls, log_transform=False, target_column_indices=-1, time_column_index=-1,
                       prediction_horizon=-1, lookback_win=1):
        """Four preset forecasters for a model search: Holt-Winters additive and multiplicative, ARIMA
        and BATS, over the given columns and horizon (``log_transform`` is not used: no preset
        transforms its targets)."""
        common = dict(prediction_horizon=prediction_horizon, lookback_win=lookback_win,
                      target_column_indices=target_column_indices, ts_icol_loc=time_column_index)
        return [
            MorlixForecaster(algorithm=mx.Forecasters.hw, algorithm_type="additive", min_training_data=0.99,
                             log_transform=False, **common),
            MorlixForecaster(algorithm=mx.Forecasters.hw, algorithm_type="multiplicative", min_training_data=0.99,
                             log_transform=False, **common),
            MorlixForecaster(algorithm=mx.Forecasters.arima, use_full_error_history=True, force_model=False,
                             min_training_data=-1, log_transform=False, **common),
            MorlixForecaster(algorithm=mx.Forecasters.bats, training_sample_size=0.25, box_cox_transform=False,
                             log_transform=False, **common),
        ]

    def get_models_copy(self, verbose=False):
        """Independent copies of the fitted engine models, or None (with a printed line) when there is
        no model or the copy fails."""
        if self.model is None or _equals(self.model, []):
            print("No model defined")
            return None
        try:
            return self._copy_models()
        except Exception:
            print("Model Copy failed")
            return None

    def _copy_models(self):
        dumps = [pickle.dumps(model) for model in self.model]
        return [pickle.loads(dump) for dump in dumps]

    def _working_copies(self):
        """Copies of the fitted models for one prediction call. A forecaster with models whose copy
        fails raises, rather than forecasting from nothing."""
        if self.model is None or _equals(self.model, []):
            return self.get_models_copy()
        try:
            return self._copy_models()
        except Exception as error:
            print("Model Copy failed")
            raise RuntimeError("The engine models could not be copied for prediction: " + str(error)) from error

    @classmethod
    def get_param_dist(cls, size=None):
        """Candidate parameter values for a model search (a new dictionary on every call)."""
        return {"algorithm": ["hw", "arima", "arma", "bats", "autoforecaster"],
                "algorithm_type": ["additive", "multiplicative"],
                "log_transformed": [True, False]}

    def score(self, X, y=None, sample_weight=None):
        """Minus the adjusted SMAPE, in percent, of the one-step sliding-window forecasts of the rows of
        ``X`` (rows that follow the training data, in its column layout): higher is better, 0 is exact.

        ``y`` is not used: the target columns of ``X`` are the true values. ``sample_weight`` weighs
        the rows.
        """
        X = check_array(X, dtype=np.float64, force_all_finite=False)
        if X.shape[0] == 0:
            raise ValueError("score needs at least one row")
        predictions = np.asarray(self.predict(X, prediction_horizon=1, prediction_type=Score.PREDICT_SLIDING_WINDOW),
                                 dtype=np.float64)
        ts_col, columns = self._history_layout(X, -1)
        truth = X[:, columns[:self.n_targets_]]
        predictions = predictions.reshape(truth.shape)
        difference = 2.0 * np.abs(truth - predictions)
        scale = np.abs(truth) + np.abs(predictions)
        scale[scale < 1e-12] = 1.0
        terms = difference / scale
        if sample_weight is None:
            return -100.0 * float(np.nanmean(terms)) if terms.size else 0.0
        weights = np.broadcast_to(np.asarray(sample_weight, dtype=np.float64).reshape(-1, 1), terms.shape)
        known = ~np.isnan(terms)
        return -100.0 * float(np.sum(terms[known] * weights[known]) / np.sum(weights[known]))


_EXOGENOUS_ORDER = ("arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr")
_BRANCHES = {"hw": MorlixForecaster._holt_winters, "arima": MorlixForecaster._arima,
             "arma": MorlixForecaster._arma, "bats": MorlixForecaster._bats,
             "autoforecaster": MorlixForecaster._auto}


def _refuse_date_time_columns(X, ts_icol_loc):
    """Refuses a data frame or array that holds date-times (or time spans): the models take numbers,
    and the timestamp column named by ``ts_icol_loc`` integer timestamps."""
    import pandas as pd

    position = date_time_column(X)
    if position is None:
        return
    if isinstance(X, pd.DataFrame):
        name, dtype = X.columns[position], str(X.dtypes.iloc[position])
    else:
        name, dtype = position, str(X.dtype)
    label = f"column {position}" + ("" if name == position else f" ({name!r})")
    ts_col = None if _no_timestamp(ts_icol_loc) else _first(ts_icol_loc)
    if position == ts_col:
        raise ValueError(
            f"X {label}, the timestamp column of ts_icol_loc={ts_icol_loc!r}, holds date-times ({dtype}): the "
            f"timestamps must be integers. Give them as integers (seconds since the epoch, for instance: "
            f"X[{name!r}].astype('int64') // 10**9), or, when the rows are equally spaced, drop the column and "
            f"leave ts_icol_loc at -1 (the rows are then numbered 0, 1, ...)")
    raise ValueError(
        f"X {label} holds date-times ({dtype}), but the forecaster takes columns of numbers: drop the column, or "
        f"name it as the timestamp column (ts_icol_loc=[{position}]) with its values as integers (seconds since "
        f"the epoch, for instance)")


def _fit_failure_cause(values, target, error):
    """What follows "Failed to Fit Model.<name>": the cause and what the models accept."""
    cause = _non_finite_cause(values, f"target {target}")
    if cause:
        return cause
    return f": {error}" if str(error) else f": {type(error).__name__}"


def _non_finite_cause(values, what):
    """The refusal of ``values`` (of the target or column named by ``what``) that hold missing or
    infinite values, as it follows "Failed to Fit Model.<name>": where they are and the imputer that
    fills them; empty when all are finite."""
    found = non_finite(values, what)
    if not found:
        return ""
    return f": {found}; the models are trained on finite numbers only: {fill_advice(found)}"


def _unset(value):
    """Whether a column parameter is the number -1, "not given" (a list never is)."""
    return isinstance(value, numbers.Number) and value == -1


def _empty(value):
    return hasattr(value, "__len__") and not isinstance(value, str) and len(value) == 0


def _no_timestamp(ts_icol_loc):
    return _unset(ts_icol_loc) or _empty(ts_icol_loc)


def _first(value):
    """A column index given as an index or as a one-element list (-1 for an empty list)."""
    if isinstance(value, (list, tuple, np.ndarray)):
        return value[0] if len(value) else -1
    return value


def _same_index(index, ts_col):
    return isinstance(ts_col, numbers.Integral) and index == ts_col


def _dense(X):
    return X.toarray() if hasattr(X, "toarray") else X


def _ticks(values):
    return np.asarray(values, dtype=np.int64)


def _floats(values):
    return np.asarray(values, dtype=np.float64)


def _engine_arguments(kw_args, keys, total, scaled, cap=None):
    """The engine arguments of ``keys``, in that order (a key absent or None is left out). A value of a
    key of ``scaled`` below 1, with the training rows known, becomes that fraction of them (first
    lowered to ``cap``); a count at or below 0 is replaced by the key's floor (None: kept)."""
    alg_args = {}
    for key in keys:
        value = kw_args.get(key)
        if value is None:
            continue
        if key in scaled and value < 1 and total is not None:
            if cap is not None and value > cap:
                value = cap
            count = _scaled_count(value, total)
            floor = scaled[key]
            alg_args[key] = floor if floor is not None and count <= 0 else count
        else:
            alg_args[key] = value
    return alg_args


def _scaled_count(fraction, total):
    """A fraction of the training rows as a count: the product rounded to 14 places, truncated."""
    return int(round(fraction * total, 14))


def _holds_nan(X):
    try:
        return bool(np.isnan(np.asarray(X, dtype=np.float64)).any())
    except (TypeError, ValueError):
        return False


def _row_count(X):
    shape = getattr(X, "shape", None)
    return shape[0] if shape is not None and len(shape) > 0 else len(X)


def _first_true(flags, default):
    hits = np.flatnonzero(flags)
    return int(hits[0]) if hits.size else default


def _stack(blocks):
    """The rows of every block, in order, as one array (an empty one-dimensional array without rows)."""
    blocks = [np.asarray(block) for block in blocks]
    blocks = [block for block in blocks if block.ndim == 2 and block.shape[0] > 0]
    return np.vstack(blocks) if blocks else np.array([])


def _print_skips(events, integer_times):
    """The lines of rows that the models did not take in (``integer_times`` None: rows numbered on
    from the last update)."""
    for kind, _row, _target, time, value, previous_is_tick in events:
        shown = int(time) if integer_times is None or integer_times else time
        if kind == 0:
            print("Skipping Update model, current Timestamp", shown, "Current Value ", value)
        else:
            print("Skipping Update model, current timestamp is older than previous one.")
            print("Current Timestamp", shown, "Previous Timestamp was ", int(value) if previous_is_tick else value)


def _native_exogenous(models):
    """The native exogenous models behind the wrappers, or None when one is of another kind."""
    found = []
    for model in models:
        inner = getattr(model, "_j_algorithm", model)
        if not isinstance(inner, _ExogenousModel):
            return None
        found.append(inner)
    return found


from divevi_ro_zera._native import forecast as _native  # noqa: E402

_ForecastModel = _native.ForecastModel
_ExogenousModel = _native.ExogenousModel
