"""Candidate hyper-parameters of imbalanced classification: the imbalanced-learn
samplers, standing alone as pipeline steps and inside the sampler-model rows
of the imbalanced classification stage table (``<sampler>_<model>``, whose
classifier holds them as ``base_sampler`` and ``base_model``), and the plain
classifiers of that table."""

_SAMPLERS = {
    "allknn": {"n_neighbors": [3, 5, 7], "kind_sel": ["all", "mode"]},
    "nearmiss": {"version": [1, 2, 3], "n_neighbors": [3, 5]},
    "editednearestneighbours": {"n_neighbors": [3, 5, 7], "kind_sel": ["all", "mode"]},
    "repeatededitednearestneighbours": {"n_neighbors": [3, 5], "max_iter": [50, 100]},
    "neighbourhoodcleaningrule": {"n_neighbors": [3, 5], "threshold_cleaning": [0.3, 0.5]},
    "tomeklinks": {"sampling_strategy": ["auto", "majority"]},
    "onesidedselection": {"n_neighbors": [None, 3], "n_seeds_S": [1, 3]},
    "randomundersampler": {"sampling_strategy": ["auto", 0.5, 0.8], "replacement": [False, True]},
}
_OVER_SAMPLERS = {
    "randomoversampler": {"sampling_strategy": ["auto", 0.5, 0.8]},
    "smote": {"k_neighbors": [3, 5, 7], "sampling_strategy": ["auto", 0.5, 0.8]},
    "borderlinesmote": {"k_neighbors": [3, 5], "kind": ["borderline-1", "borderline-2"]},
    "adasyn": {"n_neighbors": [3, 5, 7], "sampling_strategy": ["auto", 0.5, 0.8]},
    "svmsmote": {"k_neighbors": [3, 5]},
}
_MODELS = {
    "decisiontreeclassifier": {"max_depth": [None, 3, 5, 10], "class_weight": [None, "balanced"]},
    "kneighborsclassifier": {"n_neighbors": [3, 5, 7, 11], "weights": ["uniform", "distance"]},
    "logisticregression": {"C": [0.01, 0.1, 1.0, 10.0], "class_weight": [None, "balanced"]},
    "xgbclassifier": {"n_estimators": [50, 100, 200], "max_depth": [3, 5, 7]},
}
_PLAIN = {
    "extratreesclassifier": {"n_estimators": [50, 100, 200], "class_weight": [None, "balanced"]},
    "randomforestclassifier": {"n_estimators": [50, 100, 200], "class_weight": [None, "balanced"]},
}

PARAM_GRID = {}
for _name, _params in {**_SAMPLERS, **_OVER_SAMPLERS, **_MODELS, **_PLAIN}.items():
    for _param, _values in _params.items():
        PARAM_GRID[f"{_name}__{_param}"] = list(_values)
for _sampler, _sampler_params in _SAMPLERS.items():
    for _model, _model_params in _MODELS.items():
        for _param, _values in _sampler_params.items():
            PARAM_GRID[f"{_sampler}_{_model}__base_sampler__{_param}"] = list(_values)
        for _param, _values in _model_params.items():
            PARAM_GRID[f"{_sampler}_{_model}__base_model__{_param}"] = list(_values)
del _name, _params, _param, _values, _sampler, _sampler_params, _model, _model_params
