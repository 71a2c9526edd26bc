"""Hyperparameter schema fragments shared by the anomaly operators.

The builder functions return a new fragment for a given default on every call;
the ready fragments are built once, at import, and shared by every operator
schema that uses them. The anomaly operator modules take all public names of
this module with one star import.
"""
from typing import Any, Dict

JSON_TYPE = Dict[str, Any]


def _column_indices(description, default):
    return {
        "description": description,
        "anyOf": [
            {"type": "array", "items": {"type": "integer", "minimum": 0}},
            {"enum": [-1], "description": ""},
        ],
        "default": [0] if default is None else default,
        "transient": "alwaysPrint",
    }


def get_schema_feature_columns(default=None) -> JSON_TYPE:
    """Column indices of the features; None stands for a new list [0]."""
    return _column_indices("Column indices for columns to be included as features in the model.", default)


schema_feature_columns = get_schema_feature_columns()


def get_schema_target_columns(default=None) -> JSON_TYPE:
    """Column indices of the targets; None stands for a new list [0]."""
    return _column_indices("Column indices for columns to be forecasted.", default)


schema_target_columns = get_schema_target_columns()


def get_schema_time_column(default=-1) -> JSON_TYPE:
    """Index or name of the timestamp column, -1 for none."""
    return {
        "description": "Column index for column containing timestamps for the time series data.",
        "anyOf": [
            {"type": "integer", "minimum": 0, "description": "Index of timestamps column"},
            {"type": "string", "description": "Name of timestamps column"},
            {"enum": [-1], "description": "No timestamps column specified"},
        ],
        "default": default,
    }


schema_time_column = get_schema_time_column()


def get_schema_lookback_win(default=1) -> JSON_TYPE:
    """Length of the feature windows (at least 1)."""
    return {
        "description": "The number of time points to include in the generated feature windows.",
        "type": "integer",
        "minimum": 1,
        "default": default,
    }


schema_lookback_win = get_schema_lookback_win()

schema_store_lookback_history = {
    "description": "Whether the last lookback window should be stored in the model.",
    "type": "boolean",
    "default": True,
}

schema_distance_metric = {
    "description": "The distance metric to be used at the final estimator stage of the pipeline",
    "enum": ["mse", "euclidean", "logdet", "riemannian", "kullback", "Mahalanobis_Distance", "min"],
    "default": "mse",
}

schema_observation_window = {
    "description": "Observation window is used to compute anomaly scores by specified scoring_method",
    "type": "integer",
    "default": 10,
}

_SCORING_METHODS = (
    "iid", "Contextual-Anomaly", "Chi-Square", "Q-Score", "Sliding-Window", "Adaptive-Sliding-Window",
    "otsu", "otsu_label", "otsu_oneshot_label", "otsu_global_label",
    "contamination", "contamination_oneshot_label", "contamination_label",
    "adaptivecontamination", "adaptivecontamination_label", "adaptivecontamination_oneshot_label",
    "qfunction", "qfunction_oneshot_label", "qfunction_label",
    "medianabsolutedev", "medianabsolutedev_label", "medianabsolutedev_oneshot_label",
    "std", "std_oneshot_label", "std_label",
    "max", "max_oneshot_label", "max_label",
)


def get_schema_scoring_method(default="otsu_label") -> JSON_TYPE:
    """The scoring method, one of the known names."""
    return {
        "description": "Anomaly scoring method to compute anomaly score in specified mathematical,\n"
                       "        or statistical method. The computed score is used to label anomalies by\n"
                       "        analyzing residuals computed. Defaults to Chi-Square.",
        "enum": list(_SCORING_METHODS),
        "default": default,
    }


schema_scoring_threshold = {
    "description": "Scoring threshold is used to label computed anomaly score as anomaly or normal.",
    "type": "integer",
    "default": 2,
}


def get_schema_pred_win(default=0) -> JSON_TYPE:
    """Length of the target windows (no lower bound)."""
    return {
        "description": "The number of time points to include in the generated target windows.",
        "type": "integer",
        "default": default,
    }


def _step_schema():
    return {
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
    }


def get_schema_two_steps(default: str) -> JSON_TYPE:
    """The list of (name, step) pairs, or None; ``default`` (a str or None) describes the
    steps used when none are given."""
    if default is not None and type(default) is not str:
        raise TypeError("Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
                        % ("default", str.__name__, type(default).__name__))
    return {
        "description": "List of (name, transform) tuples (implementing fit/transform) that are chained, "
                       "in the order in which they are chained, with the last object an estimator.",
        "anyOf": [
            {"type": "array", "items": _step_schema()},
            {"enum": [None], "description": default},
        ],
        "default": None,
    }


def _flag(default):
    return {"description": "", "type": "boolean", "default": default}


schema_aggregate_ad_labels = _flag(True)
schema_aggregate_ad_score = _flag(False)
schema_reverse_windowing = _flag(False)
schema_remove_past_ad_score = _flag(True)
schema_scoring_noise_adjustment = {
    "description": "",
    "anyOf": [{"type": "number"}, {"enum": [None]}],
    "default": None,
}
