"""Operator ``QuenloWindowedWrappedRegressor``: the windowed wrapped regressor for the model search.

Its regressor is itself an operator or an operator pipeline, composed by the search; the
operator hands the wrapped regressor the scikit-learn pipeline made from it.
"""
from divevi_ro_zera.sklearn.miplin import QuenloWindowedWrappedRegressor as model_to_be_wrapped
from sklearn.pipeline import make_pipeline

import pivra.docstrings
import pivra.operators


class _QuenloWindowedWrappedRegressorImpl:
    def __init__(self, regressor=None, n_jobs=None):
        # Only an operator or an operator pipeline is turned into a regressor; anything else
        # is dropped, and its type is kept so that fit can say why there is nothing to train.
        self._dropped_regressor_type = None
        if regressor is None:
            sklearn_regressor = None
        elif isinstance(regressor, pivra.operators.TrainableIndividualOp):
            sklearn_regressor = make_pipeline(regressor.impl)
        elif isinstance(regressor, pivra.operators.BasePipeline):
            sklearn_regressor = regressor.export_to_sklearn_pipeline()
        else:
            sklearn_regressor = None
            self._dropped_regressor_type = type(regressor).__name__
        self._hyperparams = {"regressor": sklearn_regressor, "n_jobs": n_jobs}
        self._wrapped_model = model_to_be_wrapped(**dict(self._hyperparams))

    def fit(self, X, y):
        if self._dropped_regressor_type is not None and self._wrapped_model.regressor is None:
            raise TypeError(
                "QuenloWindowedWrappedRegressor has no regressor to train: its regressor must be a pivra "
                f"operator or pivra pipeline, and the {self._dropped_regressor_type} given was not one, so it "
                "was dropped. Wrap it with pivra.operators.make_operator first.")
        self._wrapped_model.fit(X, y)
        return self

    def predict(self, X, **predict_params):
        return self._wrapped_model.predict(X, **predict_params)


_hyperparams_schema = {
    "allOf": [
        {
            "description": "This first object lists all constructor arguments with their types, but omits "
                           "constraints for conditional hyperparameters.",
            "type": "object",
            "additionalProperties": False,
            "required": ["regressor", "n_jobs"],
            "relevantToOptimizer": [],
            "properties": {
                "regressor": {
                    "description": "Regressor object.\n"
                                   "For a multi-variate case, this is wrapped in "
                                   "sklearn.multioutput.MultiOutputRegressor.",
                    "anyOf": [{"pivraType": "operator"}, {"enum": [None]}],
                    "default": None,
                },
                "n_jobs": {
                    "description": "Number of CPU cores when parallelizing over targets in the case of a  "
                                   "multivariate time series.",
                    "anyOf": [
                        {"description": "1 unless in joblib.parallel_backend context.", "enum": [None]},
                        {"description": "Use all processors.", "enum": [-1]},
                        {"description": "Number of CPU cores.", "type": "integer", "minimum": 1},
                    ],
                    "default": None,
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

_combined_schemas = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Operator from `divevi_ro_zera`_.\n\n"
                   ".. _`divevi_ro_zera`: https://pypi.org/project/divevi-ro-zera/",
    "documentation_url": "https://divevi-ro-zera.readthedocs.io/en/latest/modules/divevi_ro_zera.sturoul.html",
    "import_from": "divevi_ro_zera.sklearn.miplin",
    "type": "object",
    "tags": {"pre": [], "op": ["estimator", "regressor"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
}

QuenloWindowedWrappedRegressor = pivra.operators.make_operator(_QuenloWindowedWrappedRegressorImpl, _combined_schemas)

pivra.docstrings.set_docstrings(QuenloWindowedWrappedRegressor)
