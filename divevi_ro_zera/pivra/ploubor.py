"""Operator over the window anomaly pipeline ``WindowedLOF`` for the model search."""
from divevi_ro_zera.anomaly_detection.estimators.brevane_ts.window_ad import WindowedLOF as model_to_be_wrapped
from .besour import *  # noqa: F401,F403 - the shared schema fragments
from divevi_ro_zera.anomaly_detection.estimators.utils.gesvouk import PredictionTypes
from divevi_ro_zera.deps.brevane_ts.blocks.transformers import Flatten
from divevi_ro_zera.deps.brevane_ts.blocks.anomaly_detection import GeneralizedAnomalyModel
from divevi_ro_zera.deps.drelm.anomaly_detection.algorithms.grouglak import ExtendedLocalOutlierFactor
import pivra.docstrings
import pivra.operators


class _WindowedLOFImpl:
    def __init__(self, steps=None, *, feature_columns=None, target_columns=None, lookback_win=100, pred_win=0,
                 time_column=None, store_lookback_history=True, distance_metric="mse", observation_window=10,
                 scoring_method="otsu_global_label", scoring_threshold=2, aggregate_ad_labels=True, **kwargs):
        if steps is None:
            steps = [
                ("Flatten", Flatten()),
                ("LocalOutlierFactor",
                 GeneralizedAnomalyModel(base_learner=ExtendedLocalOutlierFactor(n_neighbors=20, algorithm="auto",
                                                                                 leaf_size=30, metric="minkowski",
                                                                                 p=2),
                                         fit_function="fit", predict_function="fit_predict_score", score_sign=-1)),
            ]
        self._wrapped_model = model_to_be_wrapped(
            steps=steps, feature_columns=feature_columns, target_columns=target_columns, lookback_win=lookback_win,
            pred_win=pred_win, time_column=time_column, store_lookback_history=store_lookback_history,
            distance_metric=distance_metric, observation_window=observation_window, scoring_method=scoring_method,
            scoring_threshold=scoring_threshold, aggregate_ad_labels=aggregate_ad_labels, **kwargs)

    def fit(self, X, y=None, **fit_params):
        self._wrapped_model.fit(X, y, **fit_params)
        return self

    def predict(self, X=None, prediction_type=PredictionTypes.Sliding.value):
        return self._wrapped_model.predict(X, prediction_type)

    def anomaly_score(self, X, prediction_type=PredictionTypes.Sliding.value):
        return self._wrapped_model.anomaly_score(X, prediction_type)

    def decision_function(self, X):
        return self._wrapped_model.decision_function(X)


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
                "aggregate_ad_labels",
            ],
            "relevantToOptimizer": [],
            "properties": {
                "steps": get_schema_two_steps("""
                            [
                                (
                                    "Flatten",
                                    Flatten(),
                                ),
                                (
                                    "LocalOutlierFactor",
                                    GeneralizedAnomalyModel(
                                        base_learner=ExtendedLocalOutlierFactor(
                                            n_neighbors=20,
                                            algorithm="auto",
                                            leaf_size=30,
                                            metric="minkowski",
                                            p=2,
                                        ),
                                        fit_function="fit",
                                        predict_function="fit_predict_score",
                                        score_sign=-1,
                                    ),
                                ),
                            ]
                            """),
                "feature_columns": get_schema_feature_columns(),
                "target_columns": get_schema_target_columns(),
                "lookback_win": get_schema_lookback_win(100),
                "pred_win": get_schema_pred_win(0),
                "time_column": get_schema_time_column(None),
                "store_lookback_history": schema_store_lookback_history,
                "distance_metric": schema_distance_metric,
                "observation_window": schema_observation_window,
                "scoring_method": get_schema_scoring_method("otsu_global_label"),
                "scoring_threshold": schema_scoring_threshold,
                "aggregate_ad_labels": schema_aggregate_ad_labels,
                "aggregate_ad_score": schema_aggregate_ad_score,
                "remove_past_ad_score": schema_remove_past_ad_score,
                "reverse_windowing": schema_reverse_windowing,
                "scoring_noise_adjustment": schema_scoring_noise_adjustment,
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
    "documentation_url": "https://divevi-ro-zera.readthedocs.io/en/latest/modules/divevi_ro_zera.pivra.ploubor.html",
    "import_from": "divevi_ro_zera.anomaly_detection.estimators.brevane_ts.window_ad",
    "type": "object",
    "tags": {"pre": [], "op": ["classifer", "regressor", "estimator"], "post": []},
    "properties": {
        "hyperparams": _hyperparams_schema,
        "input_fit": _input_fit_schema,
        "input_predict": _input_predict_schema,
        "output_predict": _output_predict_schema,
    },
}

WindowedLOF = pivra.operators.make_operator(_WindowedLOFImpl, _combined_schemas)

pivra.docstrings.set_docstrings(WindowedLOF)
