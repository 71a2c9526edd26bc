"""Operator over the point-wise bounded anomaly detector for the model search."""
from divevi_ro_zera.anomaly_detection.estimators.morlix.kumoul import PointwiseBoundedAnomalyDetector as model_to_be_wrapped
from .besour import *  # noqa: F401,F403  (the shared schema fragments)
from divevi_ro_zera.anomaly_detection.estimators.constants import RUNMODE_TEST
import pivra.docstrings
import pivra.operators


class _PointwiseBoundedAnomalyDetectorImpl:
    def __init__(self, confidence_interval=0.95, algorithm="hw", algorithm_type="additive", ts_icol_loc=-1,
                 log_transform=False, lookback_win=1, target_column_indices=-1, feature_column_indices=-1,
                 error_history_length=2, use_full_error_history=False, error_horizon_length=2,
                 max_anomaly_count=-1, update_with_anomaly=True, run_mode=RUNMODE_TEST, **kwargs):
        self._wrapped_model = model_to_be_wrapped(
            confidence_interval=confidence_interval, algorithm=algorithm, algorithm_type=algorithm_type,
            ts_icol_loc=ts_icol_loc, log_transform=log_transform, lookback_win=lookback_win,
            target_column_indices=target_column_indices, feature_column_indices=feature_column_indices,
            error_history_length=error_history_length, use_full_error_history=use_full_error_history,
            error_horizon_length=error_horizon_length, max_anomaly_count=max_anomaly_count,
            update_with_anomaly=update_with_anomaly, run_mode=run_mode, **kwargs)

    def fit(self, X, y=None, _reset_model=True, **fit_params):
        self._wrapped_model.fit(X, y, _reset_model, **fit_params)
        return self

    def predict(self, X=None):
        return self._wrapped_model.predict(X)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits "
                           "constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["confidence_interval", "algorithm", "algorithm_type", "ts_icol_loc", "log_transform",
                         "lookback_win", "target_column_indices", "feature_column_indices", "error_history_length",
                         "use_full_error_history", "error_horizon_length", "max_anomaly_count",
                         "update_with_anomaly", "run_mode"],
            "relevantToOptimizer": [],
            "properties": {
                "confidence_interval": {
                    "description": "",
                    "type": "number",
                    "default": 0.95,
                },
                "algorithm": {
                    "description": "The algorithm that is used to initialize the prediction model. Currently supported "
                    "algorithms are\n"
                    "                'hw' (Holt-Winters), 'arima', 'bats' and autoforecaster (a BATS "
                    "model with a Box-Cox transformation).\n"
                    "                Algorithm specific parameters also need to be specified for the "
                    "chosen algorithm.\n"
                    "                Additive and multiplicative Holt-Winters algorithms assume that the "
                    "data already meet their\n"
                    "                conditions, so any pre-processing of the data (e.g. filling of "
                    "missing values) has to take place\n"
                    "                before model updates and predictions, independently of the core "
                    "Holt-Winters algorithm.\n"
                    "                BATS is an exponential smoothing state space model with Box-Cox "
                    "transform, ARMA errors, Trend and\n"
                    "                Seasonal components. Reference: De Livera, A. M., Hyndman, R. J. "
                    "and Snyder, R. D. (2011), Forecasting\n"
                    "                time series with complex seasonal patterns using exponential "
                    "smoothing, Journal of the American\n"
                    "                Statistical Association 106(496), 1513-1527.\n"
                    "                The autoforecaster trains all of the models and keeps running "
                    "statistics of their forecasting errors\n"
                    "                as updates arrive. It uses these statistics to keep selecting the "
                    "best model for forecasting, so the\n"
                    "                model in use can change as the data change. The autoforecaster is "
                    "initialized as soon as its first\n"
                    "                algorithm is initialized, and it keeps rating the other algorithms "
                    "as they become initialized or\n"
                    "                are updated with new values, and it switches over to a better rated "
                    "algorithm as soon as one appears.\n"
                    "                Choose the autoforecaster, when the behaviour of the series is not "
                    "known beforehand, or when it is expected to change over time; it costs more "
                    "computation and more memory than one algorithm does.",
                    "enum": ["hw", "arima", "bats", "autoforecaster", "arimax", "arimax_palr", "arimax_rsar",
                             "arimax_rar", "arimax_dmlr"],
                    "default": "hw",
                },
                "algorithm_type": {
                    "description": "(HoltWinters(hw) ONLY, i.e. when algorithm=morlix.Forecasters.hw or algorithm='hw')\n"
                    "                additive: the seasonal and trend/slope components enter the "
                    "forecasting function additively,\n"
                    "                y(t+h) = L(t) + t*H(t) + S(t+h)\n"
                    "                where\n"
                    "                t = the latest time for which the model has been updated,\n"
                    "                h = the number of steps ahead that are forecast,\n"
                    "                L(t) = the estimate of the level at time t,\n"
                    "                H(t) = the estimate of the slope at time t,\n"
                    "                S(t+h) = the seasonal component at time t + h.\n"
                    "                For more information on the method see Hyndman, R. J. and "
                    "Athanasopoulos, G., Forecasting: principles and practice.\n"
                    "                multiplicative: the seasonal and trend/slope components enter the "
                    "forecasting function\n"
                    "                multiplicatively, as\n"
                    "                y(t+h) = (L(t) + t* H(t)) * S(t+h)\n"
                    "                with t, h, L(t), H(t) and S(t+h) as for the additive variant. The "
                    "multiplicative variant suits\n"
                    "                series whose seasonal swings grow with the level; it needs positive "
                    "values throughout the series.\n"
                    "                The additive variant suits series whose seasonal swings stay about "
                    "the same size as the level changes.",
                    "enum": ["additive", "multiplicative", None],
                    "default": "additive",
                },
                "ts_icol_loc": {
                    "description": "This parameter tells the forecasting model the absolute location of the "
                                   "timestamp column. For specifying\n"
                                   "time stamp location put value in array e.g., [0] if 0th column is time "
                                   "stamp. The array is to support\n"
                                   "multiple timestamps in future. If ts_icol_loc = -1 that means no timestamp "
                                   "is provided and all data is\n"
                                   "time series. With ts_icol_loc=-1, the model will assume all the data is "
                                   "ordered and equally sampled.",
                    "anyOf": [{"type": "array", "items": {"type": "integer"}}, {"enum": [-1]}],
                    "default": -1,
                },
                "log_transform": {
                    "description": "Whether a log transform of the data should be applied before fitting the "
                                   "estimator.",
                    "anyOf": [{"type": "boolean"}, {"enum": [None]}],
                    "default": False,
                },
                "lookback_win": get_schema_lookback_win(1),  # noqa: F405
                "target_column_indices": get_schema_target_columns(-1),  # noqa: F405
                "feature_column_indices": get_schema_feature_columns(-1),  # noqa: F405
                "error_history_length": {
                    "description": " (hw ONLY)",
                    "type": "integer",
                    "default": 2,
                },
                "use_full_error_history": {
                    "description": "(ARIMA and HoltWinters (hw) ONLY) Trains arima model using full\n"
                                   "error history from the data. If False, then only the last "
                                   "errorHorizonLength updates will be considered in the\n"
                                   "values returned. The resulting instance:\n"
                                   "1. does not force a model if suitable orders and/or coefficients can not be "
                                   "found. This can result in a model\n"
                                   "which can not be initialized.\n"
                                   "2.picks the required amount of training data automatically.\n"
                                   "3.finds the AR order automatically.\n"
                                   "4. finds the MA order automatically.\n"
                                   "5.finds the difference order automatically.",
                    "type": "boolean",
                    "default": False,
                },
                "error_horizon_length": {
                    "description": "(ARIMA ONLY) This parameter is used only when algorithm='arima' or "
                                   "morlix.Forecasters.arima, this is error horizon for\n"
                                   "error in arima model.",
                    "type": "integer",
                    "default": 2,
                },
                "max_anomaly_count": {
                    "description": "",
                    "type": "integer",
                    "default": -1,
                },
                "update_with_anomaly": {
                    "description": "",
                    "type": "boolean",
                    "default": True,
                },
                "run_mode": {
                    "description": "",
                    "enum": ["test", "integration"],
                    "default": "test",
                },
            },
        },
        {
            "description": "use_full_error_history can only be specified for arima or hw algorithms",
            "anyOf": [
                {"type": "object", "required": ["algorithm"], "properties": {"algorithm": {"enum": ["hw", "arima"]}}},
                {"type": "object", "properties": {"use_full_error_history": {"enum": [False]}}},
            ],
        },
    ],
}

_input_fit_schema = {
    "type": "object",
    "required": ["X"],
    "additionalProperties": False,
    "properties": {
        "X": {"anyOf": [{"type": "array", "items": {"pivraType": "Any"}},
                        {"type": "array", "items": {"type": "array", "items": {"pivraType": "Any"}}}]},
        "y": {"pivraType": "Any"},
    },
}

_input_predict_schema = {
    "type": "object",
    "required": ["X"],
    "additionalProperties": False,
    "properties": {"X": _input_fit_schema["properties"]["X"]},
}

_output_predict_schema = {
    "description": "Features; the outer array is over samples.",
    "anyOf": _input_fit_schema["properties"]["X"]["anyOf"],
}

_combined_schemas = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Operator from `divevi_ro_zera`_.\n"
                   ".. _`divevi_ro_zera`: https://pypi.org/project/divevi-ro-zera/",
    "documentation_url": "https://divevi-ro-zera.readthedocs.io/en/latest/modules/divevi_ro_zera.pivra.kumoul.html",
    "import_from": "divevi_ro_zera.anomaly_detection.estimators.morlix.kumoul",
    "type": "object",
    "tags": {"pre": [], "op": ["classifer", "regressor", "estimator"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
}

PointwiseBoundedAnomalyDetector = pivra.operators.make_operator(_PointwiseBoundedAnomalyDetectorImpl,
                                                                _combined_schemas)

pivra.docstrings.set_docstrings(PointwiseBoundedAnomalyDetector)
