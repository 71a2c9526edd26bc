"""Model-search operator of the trend-residual forecaster ``Grebou``."""
from divevi_ro_zera.drelm.estimators.time_series.models.Grebou import Grebou as model_to_be_wrapped

import pivra.docstrings
import pivra.operators


class _GrebouImpl:
    def __init__(self, time_column=-1, feature_columns=None, target_columns=None, trend="Linear",
                 residual="Linear", lookback_win="auto", prediction_win=12):
        self._hyperparams = {
            "time_column": time_column,
            "feature_columns": [0] if feature_columns is None else feature_columns,
            "target_columns": [0] if target_columns is None else target_columns,
            "trend": trend,
            "residual": residual,
            "lookback_win": lookback_win,
            "prediction_win": prediction_win,
        }
        self._wrapped_model = model_to_be_wrapped(**self._hyperparams)

    def fit(self, X, y):
        self._wrapped_model.fit(self._rows(X), y)
        return self

    def predict(self, X=None, **predict_params):
        return self._wrapped_model.predict(self._rows(X), **predict_params)

    @staticmethod
    def _rows(X):
        """The rows of ``X`` as the forecaster takes them: a pandas Series as one column, a data
        frame of numbers as its array of values (columns by position); anything else as it is.
        The index is not used: the forecaster builds its time axis from the order of the rows."""
        import pandas as pd

        if isinstance(X, pd.Series):
            X = X.to_frame()
        if not isinstance(X, pd.DataFrame):
            return X
        for name in X.columns:
            column = X[name]
            if not pd.api.types.is_numeric_dtype(column) or pd.api.types.is_bool_dtype(column):
                raise ValueError(f"X column {name!r} holds {column.dtype} values, not numbers: Grebou takes rows "
                                 f"of numbers in time order and builds its own time axis from their order; drop "
                                 f"that column, or make a date-time column the index (X.set_index({name!r}))")
        return X.to_numpy()


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits "
                           "constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["time_column", "feature_columns", "target_columns", "trend", "residual", "lookback_win",
                         "prediction_win"],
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
                    "default": [0],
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
                    "description": "Estimator to use for the residuals.",
                    "enum": ["Linear", "Difference", "GeneralizedMean"],
                    "default": "Linear",
                },
                "lookback_win": {
                    "description": "The number of time points in the window of data to use as predictors in the "
                                   "estimator.",
                    "enum": ["auto"],
                    "default": "auto",
                },
                "prediction_win": {
                    "description": "The number of time points to predict into the future. The estimator(s) will be "
                                   "trained to predict all of these time points.",
                    "type": "integer",
                    "default": 12,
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
    "required": ["X"],
    "additionalProperties": False,
    "properties": {
        "X": {
            "anyOf": [
                {"type": "array", "items": {"pivraType": "Any"}},
                {"type": "array", "items": {"type": "array", "items": {"pivraType": "Any"}}},
            ]
        },
    },
}

_output_predict_schema = {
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
    "documentation_url": "https://divevi-ro-zera.readthedocs.io/en/latest/modules/divevi_ro_zera.nagrei.html",
    "import_from": "divevi_ro_zera.drelm.estimators.time_series.models.Grebou",
    "type": "object",
    "tags": {"pre": [], "op": ["estimator", "forecaster"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
}

Grebou = pivra.operators.make_operator(_GrebouImpl, _combined_schemas)

pivra.docstrings.set_docstrings(Grebou)
