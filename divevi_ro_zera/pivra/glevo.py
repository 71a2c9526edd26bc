"""Operator over the anomaly pipeline: ``TSADPipeline`` for the model search."""
from divevi_ro_zera.anomaly_detection.estimators.api.base import TSADPipeline as model_to_be_wrapped
import pivra.docstrings
import pivra.operators


class _TSADPipelineImpl:
    def __init__(self, steps, **kwargs):
        self._wrapped_model = model_to_be_wrapped(**{"steps": steps, **kwargs})

    def fit(self, X, y=None, **fit_params):
        self._wrapped_model.fit(X, y, **fit_params)
        return self

    def predict(self, X=None, **predict_params):
        return self._wrapped_model.predict(X, **predict_params)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits "
                           "constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": True,
            "required": ["steps"],
            "relevantToOptimizer": [],
            "properties": {
                "steps": {
                    "description": "List of (name, transform) tuples (implementing fit/transform) that are "
                                   "chained, in the order in which they are chained, with the last object an "
                                   "estimator.",
                    "type": "array",
                    "items": {
                        "description": "Tuple of (name, transform).",
                        "type": "array",
                        "pivraType": "tuple",
                        "minItems": 2,
                        "maxItems": 2,
                        "items": [
                            {"description": "Name.", "type": "string"},
                            {"anyOf": [{"description": "Transform.", "pivraType": "operator"},
                                       {"description": "NoOp", "enum": [None, "passthrough"]}]},
                        ],
                    },
                },
            },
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
    "documentation_url": "https://divevi-ro-zera.readthedocs.io/en/latest/modules/divevi_ro_zera.pivra.glevo.html",
    "import_from": "divevi_ro_zera.anomaly_detection.estimators.api.base",
    "type": "object",
    "tags": {"pre": [], "op": ["classifer", "regressor", "estimator"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
}

TSADPipeline = pivra.operators.make_operator(_TSADPipelineImpl, _combined_schemas)

pivra.docstrings.set_docstrings(TSADPipeline)
