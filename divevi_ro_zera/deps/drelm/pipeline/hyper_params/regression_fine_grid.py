"""Candidate hyper-parameters of the regressors of the regression stage tables,
including the multi-output (``mo...``) and regression-chain (``rc...``) rows,
whose inner regressor is reached through the wrapper's parameter."""

_XGB = {"n_estimators": [50, 100, 200], "max_depth": [3, 5, 7], "learning_rate": [0.01, 0.1, 0.3]}
_SGD = {"alpha": [1e-5, 1e-4, 1e-3], "penalty": ["l2", "l1", "elasticnet"]}

PARAM_GRID = {
    "minmaxscaler__clip": [False, True],
    "linearregression__fit_intercept": [True, False],
    "ridge__alpha": [0.01, 0.1, 1.0, 10.0, 100.0],
    "lasso__alpha": [0.001, 0.01, 0.1, 1.0],
    "elasticnet__alpha": [0.001, 0.01, 0.1, 1.0],
    "elasticnet__l1_ratio": [0.1, 0.5, 0.9],
    "lassolars__alpha": [0.001, 0.01, 0.1, 1.0],
    "huberregressor__epsilon": [1.1, 1.35, 1.5, 2.0],
    "huberregressor__alpha": [1e-4, 1e-3, 1e-2],
    "sgdregressor__alpha": list(_SGD["alpha"]),
    "sgdregressor__penalty": list(_SGD["penalty"]),
    "linearsvr__C": [0.1, 1.0, 10.0],
    "linearsvr__epsilon": [0.0, 0.1, 0.5],
    "svr__C": [0.1, 1.0, 10.0, 100.0],
    "svr__gamma": ["scale", "auto"],
    "svr__epsilon": [0.01, 0.1, 0.5],
    "kneighborsregressor__n_neighbors": [3, 5, 7, 11, 15],
    "kneighborsregressor__weights": ["uniform", "distance"],
    "decisiontreeregressor__max_depth": [None, 3, 5, 10, 20],
    "decisiontreeregressor__min_samples_leaf": [1, 2, 5, 10],
    "randomforestregressor__n_estimators": [50, 100, 200],
    "randomforestregressor__max_depth": [None, 5, 10, 20],
    "randomforestregressor__max_features": [1.0, "sqrt", "log2"],
    "randomforestregressor__min_samples_leaf": [1, 2, 5],
    "extratreesregressor__n_estimators": [50, 100, 200],
    "extratreesregressor__max_depth": [None, 5, 10, 20],
    "extratreesregressor__min_samples_leaf": [1, 2, 5],
    "gradientboostingregressor__n_estimators": [50, 100, 200],
    "gradientboostingregressor__learning_rate": [0.01, 0.05, 0.1, 0.2],
    "gradientboostingregressor__max_depth": [2, 3, 5],
    "gradientboostingregressor__subsample": [0.8, 1.0],
    "adaboostregressor__n_estimators": [50, 100, 200],
    "adaboostregressor__learning_rate": [0.1, 0.5, 1.0],
    "baggingregressor__n_estimators": [10, 20, 50],
    "baggingregressor__max_samples": [0.5, 0.8, 1.0],
    "mlpregressor__hidden_layer_sizes": [(50,), (100,), (50, 50)],
    "mlpregressor__alpha": [1e-5, 1e-4, 1e-3, 1e-2],
    "xgbregressor__n_estimators": list(_XGB["n_estimators"]),
    "xgbregressor__max_depth": list(_XGB["max_depth"]),
    "xgbregressor__learning_rate": list(_XGB["learning_rate"]),
    "xgbregressor__subsample": [0.8, 1.0],
    # wrapped for several targets
    "molinearregression__estimator__fit_intercept": [True, False],
    "rclinearregression__base_estimator__fit_intercept": [True, False],
    "rcgradientboostingregressor__base_estimator__n_estimators": [50, 100, 200],
    "rcgradientboostingregressor__base_estimator__learning_rate": [0.05, 0.1, 0.2],
}
for _param, _values in _SGD.items():
    PARAM_GRID["mosgdregressor__estimator__" + _param] = list(_values)
for _param, _values in _XGB.items():
    PARAM_GRID["moxgbregressor__estimator__" + _param] = list(_values)
    PARAM_GRID["rcxgbregressor__base_estimator__" + _param] = list(_values)
del _param, _values
