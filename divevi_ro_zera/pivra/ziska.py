"""Operator ``Plasnas``: the per-target trend-residual forecaster for the model search.

The optimizer may tune the trend and the residual model; columns, windows and the
worker count are the caller's.
"""
from divevi_ro_zera.drelm.estimators.time_series.models.Plasnas import Plasnas as model_to_be_wrapped

import pivra.docstrings
import pivra.operators


class _PlasnasImpl:
    def __init__(self, time_column=-1, feature_columns=None, target_columns=None, trend="Linear", residual="Linear",
                 lookback_win="auto", prediction_win=12, n_jobs=-1):
        self._hyperparams = {
            "time_column": time_column,
            "feature_columns": [0] if feature_columns is None else feature_columns,
            "target_columns": [0] if target_columns is None else target_columns,
            "trend": trend,
            "residual": residual,
            "lookback_win": lookback_win,
            "prediction_win": prediction_win,
            "n_jobs": n_jobs,
        }
        self._wrapped_model = model_to_be_wrapped(**dict(self._hyperparams))

    def fit(self, X, y):
        self._wrapped_model.fit(X, y)
        return self

    def predict(self, X=None, **predict_params):
        return self._wrapped_model.predict(X, **dict(predict_params))

    def predict_proba(self, X=None):
        return self._wrapped_model.predict_proba(X)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits "
                           "constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["time_column", "feature_columns", "target_columns", "trend", "residual", "lookback_win",
                         "prediction_win", "n_jobs"],
            "relevantToOptimizer": ["trend", "residual"],
            "properties": {
                "time_column": {
                    "description": "Column index for column containing timestamps for the time series data.",
                    "type": "integer",
                    "default": -1,
                },
                "feature_columns": {
                    "description": "Column indices for columns to be included as features in the model.",
                    "anyOf": [{"type": "array", "items": {"type": "integer"}}, {"enum": [None]}],
                    "default": None,
                },
                "target_columns": {
                    "description": "Column indices for columns to be forecasted.",
                    "anyOf": [{"type": "array", "items": {"type": "integer"}}, {"enum": [None]}],
                    "default": [0],
                },
                "trend": {
                    "description": "Estimator to use for the trend in the data.",
                    "enum": ["Linear", "Mean", "Poly"],
                    "default": "Linear",
                },
                "residual": {
                    "description": "Estimator to use for the residuals",
                    "enum": ["Linear", "Difference", "GeneralizedMean"],
                    "default": "Linear",
                },
                "lookback_win": {
                    "description": "The number of time points in the window of data to use as predictors in the "
                                   "estimator.",
                    "anyOf": [{"enum": ["auto"]}, {"type": "integer"}],
                    "default": "auto",
                },
                "prediction_win": {
                    "description": "The number of time points to predict into the future. The estimator(s) will "
                                   "be trained to predict all of these time points.",
                    "type": "integer",
                    "default": 12,
                },
                "n_jobs": {
                    "description": "Number of processors to use when fitting a multivariate model.",
                    "anyOf": [
                        {"description": "Use all processors.", "enum": [-1]},
                        {"description": "Number of CPU cores.", "type": "integer", "minimum": 1},
                    ],
                    "default": -1,
                },
            },
        }
    ]
}

_input_fit_schema = {
    "type": "object",
    "required": ["X", "y"],
    "additionalProperties": False,
    "properties": {
        "X": {
            "anyOf": [
                {"type": "array", "items": {"pivraType": "Any"}},
                {"type": "array", "items": {"type": "array", "items": {"pivraType": "Any"}}},
            ]
        },
        "y": {"pivraType": "Any"},
    },
}

_input_predict_schema = {
    "type": "object",
    "additionalProperties": False,
    "required": ["X"],
    "properties": {
        "X": {
            "anyOf": [
                {"enum": [None]},
                {"type": "array", "items": {"pivraType": "Any"}},
                {"type": "array", "items": {"type": "array", "items": {"pivraType": "Any"}}},
            ]
        }
    },
}

_output_predict_schema = {
    "description": "Features; the outer array is over samples.",
    "anyOf": [
        {"type": "array", "items": {"pivraType": "Any"}},
        {"type": "array", "items": {"type": "array", "items": {"pivraType": "Any"}}},
    ],
}

_input_predict_proba_schema = {
    "type": "object",
    "additionalProperties": False,
    "required": ["X"],
    "properties": {
        "X": {
            "anyOf": [
                {"enum": [None]},
                {"type": "array", "items": {"pivraType": "Any"}},
                {"type": "array", "items": {"type": "array", "items": {"pivraType": "Any"}}},
            ]
        }
    },
}

_output_predict_proba_schema = {
    "description": "Features; the outer array is over samples.",
    "anyOf": [
        {"type": "array", "items": {"pivraType": "Any"}},
        {"type": "array", "items": {"type": "array", "items": {"pivraType": "Any"}}},
    ],
}

_combined_schemas = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Operator from `divevi_ro_zera`_.\n\n"
                   ".. _`divevi_ro_zera`: https://pypi.org/project/divevi-ro-zera/",
    "documentation_url": "https://divevi-ro-zera.readthedocs.io/en/latest/modules/divevi_ro_zera.ziska.html",
    "import_from": "divevi_ro_zera.drelm.estimators.time_series.models.Plasnas",
    "type": "object",
    "tags": {"pre": [], "op": ["estimator", "forecaster"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
        "input_predict_proba": _input_predict_proba_schema,
        "output_predict_proba": _output_predict_proba_schema,
    },
}

Plasnas = pivra.operators.make_operator(_PlasnasImpl, _combined_schemas)

pivra.docstrings.set_docstrings(Plasnas)
