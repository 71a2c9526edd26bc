"""Candidate hyper-parameters of the anomaly detectors of the anomaly stage table.

The anomaly pipelines run every detector inside a generalized anomaly model,
so a detector's parameters are reached through its ``base_learner``:
``"<row name>__base_learner__<parameter>"``.
"""

_DETECTORS = {
    "isolationforest": {
        "n_estimators": [50, 100, 200],
        "max_samples": ["auto", 0.5, 1.0],
        "max_features": [0.5, 0.8, 1.0],
    },
    "ellipticenvelope": {"support_fraction": [None, 0.6, 0.8, 0.95]},
    "mincovdet": {"support_fraction": [None, 0.6, 0.8, 0.95]},
    "shrunkcovariance": {"shrinkage": [0.01, 0.1, 0.3, 0.5]},
    "empiricalcovariance": {"assume_centered": [False, True]},
    "ledoitwolf": {"assume_centered": [False, True]},
    "oas": {"assume_centered": [False, True]},
    "oneclasssvm": {
        "nu": [0.01, 0.05, 0.1, 0.5],
        "gamma": ["scale", "auto", 0.01, 0.1],
        "kernel": ["rbf", "sigmoid"],
    },
    "kerneldensity": {
        "bandwidth": [0.1, 0.5, 1.0, 2.0],
        "kernel": ["gaussian", "tophat", "epanechnikov"],
    },
}

PARAM_GRID = {
    f"{row}__base_learner__{param}": list(values)
    for row, params in _DETECTORS.items()
    for param, values in params.items()
}
