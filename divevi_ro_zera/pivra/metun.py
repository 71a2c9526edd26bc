"""Operator ``WindowStandardRowMeanCenterMTS``: row-mean-centred windows of several series for the model search.

``transform`` returns the wrapped transformer's pair (features, targets): windows of past
values and the values that follow them, each standardised by its window's own mean and
standard deviation. The optimizer may tune the lookback window.
"""
from divevi_ro_zera.sklearn.kodrel import WindowStandardRowMeanCenterMTS as model_to_be_wrapped

import pivra.docstrings
import pivra.operators


class _WindowStandardRowMeanCenterMTSImpl:
    def __init__(self, lookback_window=10, prediction_horizon=1):
        self._hyperparams = {"lookback_window": lookback_window, "prediction_horizon": prediction_horizon}
        self._wrapped_model = model_to_be_wrapped(**dict(self._hyperparams))

    def fit(self, X, y=None):
        self._wrapped_model.fit(X, y)
        return self

    def transform(self, X, y=None):
        return self._wrapped_model.transform(X, y)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits "
                           "constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["prediction_horizon"],
            "relevantToOptimizer": ["lookback_window"],
            "properties": {
                "lookback_window": {
                    "description": "The number of time points to include in each of the generated feature windows.",
                    "type": "integer",
                    "default": 10,
                },
                "prediction_horizon": {
                    "description": "The number of time points to include in each of the generated target windows.",
                    "type": "integer",
                    "default": 1,
                },
            },
        }
    ]
}

_input_fit_schema = {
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
        "y": {"pivraType": "Any"},
    },
}

_input_transform_schema = {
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

_output_transform_schema = {
    "description": "Features; the outer array is over samples.",
    "type": "array",
    "items": {"type": "array", "items": {"pivraType": "Any"}},
}

_combined_schemas = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Operator from `divevi_ro_zera`_.\n\n"
                   ".. _`divevi_ro_zera`: https://pypi.org/project/divevi-ro-zera/",
    "documentation_url": "https://divevi-ro-zera.readthedocs.io/en/latest/modules/divevi_ro_zera.metun.html",
    "import_from": "divevi_ro_zera.sklearn.kodrel",
    "type": "object",
    "tags": {"pre": [], "op": ["transformer"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_transform": _input_transform_schema,
        "output_transform": _output_transform_schema,
    },
}

WindowStandardRowMeanCenterMTS = pivra.operators.make_operator(_WindowStandardRowMeanCenterMTSImpl, _combined_schemas)

pivra.docstrings.set_docstrings(WindowStandardRowMeanCenterMTS)
