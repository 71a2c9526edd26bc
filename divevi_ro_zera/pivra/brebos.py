"""Operator ``SmallDataWindowTransformer``: the small-data lag-window transformer for the model search.

It may keep the last window of the training rows, so that the first rows of later data get
complete windows; the optimizer may tune the lookback window. ``transform`` takes ``X`` alone.
"""
from divevi_ro_zera.sklearn.snekrem import SmallDataWindowTransformer as model_to_be_wrapped

import pivra.docstrings
import pivra.operators


class _SmallDataWindowTransformerImpl:
    def __init__(self, lookback_window=None, cache_last_window_trainset=False):
        self._hyperparams = {"lookback_window": lookback_window,
                             "cache_last_window_trainset": cache_last_window_trainset}
        self._wrapped_model = model_to_be_wrapped(**dict(self._hyperparams))

    def fit(self, X, y=None):
        self._wrapped_model.fit(X, y)
        return self

    def transform(self, X):
        return self._wrapped_model.transform(X)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits "
                           "constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["lookback_window", "cache_last_window_trainset"],
            "relevantToOptimizer": ["lookback_window"],
            "properties": {
                "lookback_window": {
                    "description": "The number of time points to include in each of the generated feature windows.",
                    "anyOf": [{"type": "integer"}, {"enum": [None]}],
                    "default": None,
                },
                "cache_last_window_trainset": {
                    "description": "Cache the last window of train set to prepend the test set, if True",
                    "type": "boolean",
                    "default": False,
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
    "required": ["X"],
    "additionalProperties": False,
    "properties": {
        "X": {
            "anyOf": [
                {"type": "array", "items": {"pivraType": "Any"}},
                {"type": "array", "items": {"type": "array", "items": {"pivraType": "Any"}}},
            ]
        }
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
    "documentation_url": "https://divevi-ro-zera.readthedocs.io/en/latest/modules/divevi_ro_zera.brebos.html",
    "import_from": "divevi_ro_zera.sklearn.snekrem",
    "type": "object",
    "tags": {"pre": [], "op": ["transformer"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_transform": _input_transform_schema,
        "output_transform": _output_transform_schema,
    },
}

SmallDataWindowTransformer = pivra.operators.make_operator(_SmallDataWindowTransformerImpl, _combined_schemas)

pivra.docstrings.set_docstrings(SmallDataWindowTransformer)
