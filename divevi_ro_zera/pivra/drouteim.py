"""Operator over the graph-lasso relationship anomaly pipeline ``UnivariateGraphLassoAD`` for the model search."""
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.relationship_ad import (
    UnivariateGraphLassoAD as model_to_be_wrapped)
from divevi_ro_zera.deps.drelm.preprocessing.drazou import Flatten
from divevi_ro_zera.deps.drelm.anomaly_detection.tougak import GaussianGraphicalModel
from divevi_ro_zera.deps.drelm.anomaly_detection.leilen import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.dudroum import GraphQUIC
from .besour import *  # noqa: F401,F403 - the shared schema fragments
import pivra.docstrings
import pivra.operators


class _UnivariateGraphLassoADImpl:
    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=None, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="otsu_label", scoring_threshold=2, **kwargs):
        if steps is None:
            steps = [
                ("flatten", Flatten()),
                ("GGM_GraphLasso",
                 GeneralizedAnomalyModel(base_learner=GaussianGraphicalModel(sliding_window_size=0,
                                                                             base_learner=GraphQUIC(), scale=True),
                                         predict_function="predict", score_sign=1)),
            ]
        self._wrapped_model = model_to_be_wrapped(
            steps=steps, feature_columns=feature_columns, target_columns=target_columns, lookback_win=lookback_win,
            pred_win=pred_win, time_column=time_column, store_lookback_history=store_lookback_history,
            distance_metric=distance_metric, observation_window=observation_window, scoring_method=scoring_method,
            scoring_threshold=scoring_threshold, **kwargs)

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
            "additionalProperties": False,
            "required": [
                "steps",
                "feature_columns",
                "target_columns",
                "lookback_win",
                "time_column",
                "store_lookback_history",
                "distance_metric",
                "observation_window",
                "scoring_method",
                "scoring_threshold",
            ],
            "relevantToOptimizer": [],
            "properties": {
                "steps": get_schema_two_steps("""
                            [
                                ("flatten", Flatten()),
                                (
                                    "GGM_GraphLasso",
                                    GeneralizedAnomalyModel(
                                        base_learner=GaussianGraphicalModel(sliding_window_size=0, base_learner=GraphQUIC(), scale=True),
                                        predict_function="predict",
                                        score_sign=1,
                                    ),
                                ),
                            ]
                            """),
                "feature_columns": get_schema_feature_columns(),
                "target_columns": get_schema_target_columns(),
                "lookback_win": get_schema_lookback_win(None),
                "pred_win": get_schema_pred_win(0),
                "time_column": get_schema_time_column(None),
                "store_lookback_history": schema_store_lookback_history,
                "distance_metric": schema_distance_metric,
                "observation_window": schema_observation_window,
                "scoring_method": get_schema_scoring_method(),
                "scoring_threshold": schema_scoring_threshold,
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
    "properties": {
        "X": {"anyOf": [{"type": "array", "items": {"pivraType": "Any"}},
                        {"type": "array", "items": {"type": "array", "items": {"pivraType": "Any"}}}]},
    },
}

_output_predict_schema = {
    "description": "Features; the outer array is over samples.",
    "anyOf": [{"type": "array", "items": {"pivraType": "Any"}},
              {"type": "array", "items": {"type": "array", "items": {"pivraType": "Any"}}}],
}

_combined_schemas = {
    "$schema": "http://json-schema.org/draft-04/schema#",
    "description": "Operator from `divevi_ro_zera`_.\n"
                   ".. _`divevi_ro_zera`: https://pypi.org/project/divevi-ro-zera/",
    "documentation_url": "https://divevi-ro-zera.readthedocs.io/en/latest/modules/divevi_ro_zera.pivra.drouteim.html",
    "import_from": "divevi_ro_zera.anomaly_detection.estimators.brevane_ts.relationship_ad",
    "type": "object",
    "tags": {"pre": [], "op": ["classifer", "regressor", "estimator"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
}

UnivariateGraphLassoAD = pivra.operators.make_operator(_UnivariateGraphLassoADImpl, _combined_schemas)

pivra.docstrings.set_docstrings(UnivariateGraphLassoAD)
