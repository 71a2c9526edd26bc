"""Shared toolbox of the forecast-interval anomaly detectors.

``MorlixADUtils`` is a namespace class, never instantiated: it builds engine
forecasters by algorithm name, generates one forecaster per target column, sizes
initial training and seasons, reports model state and timestamps, copies engine
models and turns prediction intervals into scores, labels and votes.

Class-level operations are called as ``MorlixADUtils.name(...)``; the plain
functions stored on the class (``create_model`` aside) take the calling detector as
their first argument ``caller_self``.
"""
import math  # noqa: F401 - part of the module's documented imports
import pickle
import logging

import numpy as np
from divevi_ro_zera.deps import fennex
import datetime

try:  # the integer alias of older numpy releases
    from numpy.compat import long
except ImportError:  # pragma: no cover - numpy without the compat module
    long = int
from scipy.special import ndtri
from sklearn.preprocessing import MinMaxScaler

from divevi_ro_zera.morlix.skekraem import MorlixUtils, bats_init_samples

logger = logging.getLogger(__name__)
logger.setLevel("WARNING")

EXOGENOUS_MODELS = {"arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"}

_TIMESTAMP_FORMAT = "%Y-%m-%d %H:%M:%S"


def unset(value):
    """Whether a column setting holds -1, "not given" (a list or an array never does)."""
    return not isinstance(value, (list, tuple, np.ndarray)) and value == -1


def _fraction(value, total, floor=None):
    """A fraction below 1 of the training rows as a count (rounded to 14 places, truncated);
    other values pass unchanged. A product of zero or less becomes ``floor`` when one is given."""
    if value < 1 and total is not None:
        count = int(round(value * total, 14))
        if floor is not None and count <= 0:
            count = floor
        return count
    return value


def _model_name_rule(caller_self, alg_args):
    if not ("_" in caller_self.algorithm and "_" in caller_self.model_name):
        caller_self.model_name = caller_self.model_name + "_" + str(alg_args["algorithm_type"])


def _identity(cls, caller_self, algorithm, alg_args):
    caller_self.model_id = cls.get_model_id(algorithm, **alg_args)
    caller_self.model_description = str(caller_self.algorithm) + "_" + str(alg_args)


def _hws_first_form(cls, caller_self, algorithm, kw_args, interpolator):
    total = caller_self._totalsamples
    m = kw_args["min_training_data"]
    n = m
    if n < 1 and m >= 0.99:
        n = total
    elif n < 1 and m < 0.99:
        n = int(total * n)
    n = min(n, 1000000)
    alg_args = {"algorithm_type": kw_args["algorithm_type"] if "algorithm_type" in kw_args else "additive",
                "number_of_samples": n, "min_training_data": m, "is_season_length": False}
    _model_name_rule(caller_self, alg_args)
    _identity(cls, caller_self, algorithm, alg_args)
    return fennex.forecasters.hws(is_season_length=alg_args["is_season_length"],
                                  number_of_samples=int(alg_args["number_of_samples"]),
                                  algorithm_type=alg_args["algorithm_type"], interpolator=interpolator)


_HWS_PARAMS = ("samples_per_season", "initial_training_seasons", "algorithm_type", "compute_seasonality",
               "error_history_length", "use_full_error_history")
_ARIMA_PARAMS = ("error_horizon_length", "use_full_error_history", "force_model", "min_training_data", "p_min",
                 "p_max", "d", "q_min", "q_max")
_ARMA_PARAMS = ("min_training_data", "p_min", "p_max", "q_min", "q_max")
_BATS_PARAMS = ("training_sample_size", "box_cox_transform")
_AUTO_PARAMS = ("min_training_data", "error_history_length")

# Families sized by the fraction rule: the key that defaults to 0.999999 of the training rows,
# the parameter list, the keys taking the fraction rule with their floor (False: none), the factory.
_FAMILIES = {
    "arima": ("min_training_data", _ARIMA_PARAMS, {"error_horizon_length": 2, "min_training_data": -1}, "arima"),
    "arma": ("min_training_data", _ARMA_PARAMS, {"min_training_data": -1}, "arma"),
    "bats": ("training_sample_size", _BATS_PARAMS, {"training_sample_size": False}, "bats"),
    "autoforecaster": ("min_training_data", _AUTO_PARAMS, {"min_training_data": 2, "error_history_length": 2},
                       "auto"),
}


def _hws_second_form(cls, caller_self, algorithm, kw_args, interpolator):
    total = caller_self._totalsamples
    alg_args = {}
    for key in _HWS_PARAMS:
        value = kw_args.get(key)
        if value is None:
            continue
        if key in ("samples_per_season", "error_history_length") and value < 1 and total is not None:
            alg_args[key] = _fraction(min(value, 0.5), total, 2)
        else:
            alg_args[key] = value
    if "samples_per_season" not in alg_args:
        season = int(total * 0.25) if total is not None else 2
        alg_args["samples_per_season"] = season
        caller_self.all_args["samples_per_season"] = season
    if "initial_training_seasons" not in alg_args:
        if total is not None and alg_args["samples_per_season"] is not None:
            seasons = int(total / int(alg_args["samples_per_season"]))
        else:
            seasons = 2
        alg_args["initial_training_seasons"] = seasons
        caller_self.all_args["initial_training_seasons"] = seasons
    alg_args["algorithm_type"] = caller_self.algorithm_type
    _model_name_rule(caller_self, alg_args)
    _identity(cls, caller_self, algorithm, alg_args)
    alg_args["interpolator"] = interpolator
    return fennex.forecasters.hws(**alg_args)


def _loop(kw_args, params, total, rules):
    """The family's parameter loop: present, non-None keys in the family's order; ``rules`` maps a
    key taking the fraction rule to its floor (``False`` for no floor)."""
    alg_args = {}
    for key in params:
        value = kw_args.get(key)
        if value is None:
            continue
        if key in rules:
            floor = rules[key]
            alg_args[key] = _fraction(value, total, None if floor is False else floor)
        else:
            alg_args[key] = value
    return alg_args


class MorlixADUtils:
    debug = False
    ANOMALY = -1
    NON_ANOMALY = 1
    UNKNOWN_ANOMALY = 0
    MAX_ANOMALY_SCORE = 10000000000
    SCORE_NOISE = 1e-07
    MAX_CAP = 300000
    MAX_BATS = 2200
    INIT_SAMPLES_PER_MULTIPLIER = 4

    # ------------------------------------------------------------------ forecaster factory

    @classmethod
    def create_model(cls, caller_self, **kw_args):
        """A new, untrained engine forecaster for ``kw_args["algorithm"]``; records the model id and
        description on ``caller_self``."""
        algorithm = kw_args["algorithm"]
        fennex_interpolator = fennex.forecasters.interpolators.linear(2, 2)
        difference_all_data = False
        disable_difference = False
        diff_eta = False
        if "difference_all_data" in kw_args:
            difference_all_data = kw_args["difference_all_data"]
        if "disable_difference" in kw_args:
            disable_difference = kw_args["disable_difference"]
        if "diff_eta" in kw_args:
            diff_eta = kw_args["diff_eta"]
        name = algorithm.lower()
        total = caller_self._totalsamples
        if name in ("arimax", "arimax_palr", "arimax_rsar", "arimax_rar", "arimax_dmlr"):
            factory = getattr(fennex.forecasters, name)
            return factory(disable_difference=disable_difference, difference_all_data=difference_all_data,
                           diff_eta=diff_eta)
        if name == "hw":
            if "min_training_data" in kw_args:
                return _hws_first_form(cls, caller_self, algorithm, kw_args, fennex_interpolator)
            return _hws_second_form(cls, caller_self, algorithm, kw_args, fennex_interpolator)
        if name in _FAMILIES:
            key, params, rules, factory = _FAMILIES[name]
            if key not in kw_args:
                kw_args[key] = 0.999999
            alg_args = _loop(kw_args, params, total, rules)
            if name == "bats" and key not in alg_args:  # given as None
                alg_args[key] = total if total is not None else 8
            elif name == "autoforecaster" and key not in alg_args:
                alg_args[key] = total
                caller_self.all_args[key] = total
            elif name == "autoforecaster" and alg_args[key] < 8:
                alg_args[key] = 8
            _identity(cls, caller_self, algorithm, alg_args)
            alg_args["interpolator"] = fennex_interpolator
            return getattr(fennex.forecasters, factory)(**alg_args)
        raise ValueError("Unknown Algorithm")

    # ------------------------------------------------------------------ model state

    def get_last_updated(caller_self, inmodle_array=None):
        """Timestamp up to which the detector's forecasters were updated, or -1."""
        result = -1
        exogenous = MorlixADUtils.get_exogenous_modelnames()
        if caller_self.model_name in exogenous or not hasattr(caller_self, "model"):
            if len(caller_self._timestamps) > 0:
                result = caller_self._timestamps[-1]
            return result
        models = inmodle_array if inmodle_array is not None else caller_self.model
        for m in models:
            if m.is_initialized():
                result = m.last_time_updated
        return result

    def get_train_interval(caller_self):
        """Spacing of the detector's observations, or -1."""
        result = -1
        exogenous = MorlixADUtils.get_exogenous_modelnames()
        if caller_self.model_name in exogenous or not hasattr(caller_self, "model"):
            if len(caller_self._timestamps) >= 2:
                result = caller_self._timestamps[-1] - caller_self._timestamps[-2]
            return result
        for m in caller_self.model:
            if m.is_initialized():
                result = m.average_interval
        return result

    # ------------------------------------------------------------------ labels and scores

    @classmethod
    def get_anomaly_label(cls, flag):
        """``ANOMALY`` for a true flag, else ``NON_ANOMALY``."""
        if flag:
            return cls.ANOMALY
        return cls.NON_ANOMALY

    @classmethod
    def get_anomaly_fill_val(cls, vals, labels):
        """Mean of the values whose label is not ``ANOMALY``."""
        total = 0
        count = 0
        for t in range(len(labels)):
            if labels[t] != cls.ANOMALY:
                total = total + vals[t]
                count += 1
            if cls.debug:
                print("Count=", count, " sum=", total, " value ", vals[t], " AnomalyFlag=", labels[t])
        if cls.debug:
            print("Mean Vaue ====== " + str(total / count))
        return total / count

    # ------------------------------------------------------------------ model generation

    def generate_ad_models(caller_self, X, ts_col, vals_df_array, labels=None):
        """One engine forecaster per target column of ``X``, appended to ``caller_self.model``."""
        _collect(caller_self, X, ts_col, vals_df_array, labels, build=True)

    def populate_data(caller_self, X, ts_col, vals_df_array, labels=None):
        """The target columns of ``X`` appended to ``vals_df_array`` (anomalies replaced where asked)."""
        _collect(caller_self, X, ts_col, vals_df_array, labels, build=False)

    @classmethod
    def majority_vote(cls, anomaly_labels):
        """A one-element list with the majority label (ties involving ``ANOMALY`` go to it), or None."""
        if anomaly_labels is None or len(anomaly_labels) == 0:
            return None
        n_anomaly = n_normal = n_unknown = 0
        max_count = 0
        winner = cls.ANOMALY
        for label in anomaly_labels:
            if label == cls.ANOMALY:
                n_anomaly += 1
                if max_count <= n_anomaly:
                    max_count = n_anomaly
                    winner = cls.ANOMALY
            elif label == cls.NON_ANOMALY:
                n_normal += 1
                if n_normal > max_count:
                    max_count = n_normal
                    winner = cls.NON_ANOMALY
            elif label == cls.UNKNOWN_ANOMALY:
                n_unknown += 1
                if n_unknown > max_count:
                    max_count = n_unknown
                    winner = cls.UNKNOWN_ANOMALY
            else:
                raise ValueError("Unknown label label=", label, " in the input array")
        return [winner]

    @classmethod
    def get_exogenous_modelnames(cls):
        """The names of the algorithms that take exogenous columns (the module set itself)."""
        return EXOGENOUS_MODELS

    get_arima_init_size = MorlixUtils.__dict__["get_arima_init_size"]

    @classmethod
    def get_model_id(cls, algorithm_name, **params):
        """Short configuration id: "st_" followed by one digit per matching configuration."""
        algorithm_type = params.get("algorithm_type")
        compute_seasonality = params.get("compute_seasonality")
        box_cox_transform = params.get("box_cox_transform")
        use_full_error_history = params.get("use_full_error_history")
        force_model = params.get("force_model")
        min_training_data = params.get("min_training_data")
        number_of_samples = params.get("number_of_samples")
        is_season_length = params.get("is_season_length")
        name = algorithm_name.lower()
        model_id = "st_"
        if (name == "hw" and algorithm_type.lower() == "additive" and compute_seasonality == False  # noqa: E712
                and use_full_error_history == False):  # noqa: E712
            model_id += "1"
        if (name == "hw" and algorithm_type.lower() == "multiplicative" and compute_seasonality == False  # noqa: E712
                and use_full_error_history == None):  # noqa: E711
            model_id += "2"
        if (name == "hw" and algorithm_type.lower() == "additive" and is_season_length == False  # noqa: E712
                and number_of_samples is not None):
            model_id += "6"
        if (name == "hw" and algorithm_type.lower() == "multiplicative" and is_season_length == False  # noqa: E712
                and number_of_samples is not None):
            model_id += "7"
        if name == "bats" and box_cox_transform == False:  # noqa: E712
            model_id += "3"
        if (name == "arima" and use_full_error_history == True and force_model == True  # noqa: E712
                and min_training_data == -1):
            model_id += "4"
        if name == "autoforecaster":
            model_id += "5"
        return model_id

    # ------------------------------------------------------------------ sizing

    get_init_samples = MorlixUtils.__dict__["get_init_samples"]

    @classmethod
    def get_regular_season_periodicity(cls, X, mx_context=None, sub_season_percent_delta=0.0, max_num_seasons=2):
        """(longest season length or 1, ascending season list or None) from the engine's season selector."""
        per = 1
        multi_season_len = None
        try:
            selector = fennex.forecasters.season_selector(sub_season_percent_delta)
            multi_season_len = selector.get_multi_season_length(max_num_seasons, X)
            if len(multi_season_len) > 0:
                multi_season_len.sort()
                per = multi_season_len[-1]
        except Exception:
            logger.warning("Cannot find seasons")
        return per, multi_season_len

    @classmethod
    def get_bats_init_samples(cls, num_data_samples, all_seasson_lens):
        """Initial training samples of a BATS model, within ``MAX_BATS`` and ``MAX_CAP``."""
        return bats_init_samples(num_data_samples, all_seasson_lens, cls.MAX_BATS, cls.MAX_CAP)

    # ------------------------------------------------------------------ timestamps

    @classmethod
    def get_unixtimestamp(cls, datetime_timestamp):
        """The value as an integer Unix timestamp: numbers directly, texts as "%Y-%m-%d %H:%M:%S" in
        the process's local time zone."""
        try:
            return int(datetime_timestamp)
        except Exception:
            pass
        try:
            moment = datetime.datetime.strptime(datetime_timestamp, _TIMESTAMP_FORMAT)
        except Exception:
            raise TypeError("Data format conversion not supported") from None
        return int(moment.timestamp())

    @classmethod
    def get_vectorize_unixts(cls):
        """``get_unixtimestamp`` applied element by element to an array-like."""
        return np.vectorize(cls.get_unixtimestamp)

    # ------------------------------------------------------------------ interval scores

    @classmethod
    def compute_PI_multiplier(self, conf_interval=0.95):
        """Standard normal quantile at (1 + ``conf_interval``) / 2."""
        return ndtri((1 + conf_interval) / 2)

    @classmethod
    def average_listoflists(cls, listoflist):
        """Position-wise means of a list of sequences (up to the shortest)."""
        return [sum(values) / len(listoflist) for values in zip(*listoflist)]

    @classmethod
    def compute_score_from_interval(cls, prediction_interval, ground_truth, conf_interval=0.95):
        """Distance of ``ground_truth`` from the interval's centre in standard deviations."""
        if np.any(np.isinf(prediction_interval)):
            return 0
        if not isinstance(prediction_interval, np.ndarray):
            prediction_interval = np.asarray(prediction_interval)
        if len(prediction_interval) != 2:
            raise ValueError("Prediction Interval array should be lenght 2, provided prediction_interval=",
                             prediction_interval)
        mean = prediction_interval.mean()
        if np.isnan(mean):
            mean = 0
        diff = abs(prediction_interval[-1] - mean)
        c = cls.compute_PI_multiplier(conf_interval)
        with np.errstate(divide="ignore", invalid="ignore"):
            sigma = np.float64(diff) / c
        score = 0
        if sigma == 0 and abs(mean - ground_truth) != 0:
            score = cls.MAX_ANOMALY_SCORE
        elif sigma == 0 and abs(mean - ground_truth) == 0:
            score = 0
        elif np.isnan(sigma):
            score = 0
        else:
            score = abs(ground_truth - mean) / sigma
        return score

    # ------------------------------------------------------------------ copies

    @classmethod
    def get_models_copy(cls, model, verbose=False):
        """An independent copy of an engine model (or of each in a list) through pickling."""
        if model is None:
            logger.error("No model defined")
            return None
        if isinstance(model, list):
            return [pickle.loads(pickle.dumps(m)) for m in model]
        try:
            return pickle.loads(pickle.dumps(model))
        except Exception:
            logger.error("Model Copy failed")
            return None


def _collect(caller_self, X, ts_col, vals_df_array, labels, build):
    cls = MorlixADUtils
    targets = caller_self.target_column_indices
    for val_ind in range(X.shape[1]):
        if not ((val_ind != ts_col and unset(targets)) or (not unset(targets) and val_ind in targets)):
            continue
        vals = X[:, val_ind]
        if not caller_self.update_with_anomaly and labels is not None:
            if labels.any() is not None and labels.shape[0] > 0:
                lbs = labels[:, val_ind]
                if cls.ANOMALY in lbs:
                    caller_self.anomalies_replaced = True
                    vals = vals.copy()  # the caller's table keeps its values
                    for t in range(len(lbs)):
                        if lbs[t] == cls.ANOMALY:
                            vals[t] = cls.get_anomaly_fill_val(vals, lbs)
        vals_df_array.append(vals)
        if not build:
            continue
        n_timestamps = len(caller_self._timestamps)
        if caller_self.algorithm.lower() in ("autoforecaster", "bats"):
            sizes = cls.get_init_samples(vals.tolist(), upper_limit=200, lower_limit=8)
            caller_self.all_args["samples_per_season"] = sizes[1]
            caller_self.all_args["initial_training_seasons"] = int(n_timestamps / sizes[1])
        if "error_history_length" not in caller_self.all_args:
            caller_self.all_args["error_history_length"] = 2
        if "error_horizon_length" not in caller_self.all_args:
            caller_self.all_args["error_horizon_length"] = 2
        try:
            per, _multi_season_len = cls.get_regular_season_periodicity(vals)
            if per != 1:
                size = int(cls.INIT_SAMPLES_PER_MULTIPLIER * per)
                if size > len(vals):
                    size = len(vals)
            else:
                size = len(vals) if len(vals) <= cls.MAX_BATS else cls.MAX_BATS
            caller_self.all_args["min_training_data"] = size
            caller_self.all_args["training_sample_size"] = size
            caller_self.model.append(cls.create_model(caller_self=caller_self, **caller_self.all_args))
            if hasattr(caller_self, "scalers"):
                caller_self.scalers.append(MinMaxScaler())
        except Exception as error:
            raise Exception(str(error)) from error
