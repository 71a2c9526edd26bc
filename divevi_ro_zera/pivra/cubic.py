"""Operator over the ``cubic`` imputer (cubic interpolation) for the model search."""
import numpy as np

from divevi_ro_zera.transforms.imputers import cubic as model_to_be_wrapped
import pivra.docstrings
import pivra.operators

_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits "
                           "constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["ts_icol_loc", "missing_val_identifier", "enable_fillna"],
            "relevantToOptimizer": [],
            "properties": {
                "ts_icol_loc": {
                    "description": "Time column.",
                    "type": "integer",
                    "default": -1,
                },
                "missing_val_identifier": {
                    "description": "Missing value to be imputed.",
                    "pivraType": "Any",
                    "default": np.nan,
                },
                "enable_fillna": {
                    "description": "Fill na after interpolation if any.",
                    "type": "boolean",
                    "default": True,
                },
            },
        },
    ],
}

_input_fit_schema = {
    "type": "object",
    "required": ["X"],
    "additionalProperties": True,
    "properties": {
        "X": {"anyOf": [{"type": "array", "items": {"pivraType": "Any"}},
                        {"type": "array", "items": {"type": "array", "items": {"pivraType": "Any"}}}]},
        "y": {"pivraType": "Any"},
    },
}

_input_transform_schema = {
    "type": "object",
    "required": ["X"],
    "additionalProperties": False,
    "properties": {"X": _input_fit_schema["properties"]["X"]},
}

_output_transform_schema = {
    "description": "Features; the outer array is over samples.",
    "anyOf": _input_fit_schema["properties"]["X"]["anyOf"],
}

_combined_schemas = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Operator from `divevi_ro_zera`_.\n"
                   "\n"
                   ".. _`divevi_ro_zera`: https://pypi.org/project/divevi-ro-zera/",
    "documentation_url": "https://divevi-ro-zera.readthedocs.io/en/latest/modules/divevi_ro_zera.pivra.cubic.html",
    "import_from": "divevi_ro_zera.transforms.imputers",
    "type": "object",
    "tags": {"pre": [], "op": ["transformer", "imputer"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_transform": _input_transform_schema,
        "output_transform": _output_transform_schema,
    },
}

cubic = pivra.operators.make_operator(model_to_be_wrapped, _combined_schemas)

pivra.docstrings.set_docstrings(cubic)
